// The one program-wide World and its per-voxel operations.
#include "world/world.h"

#include "zub/memory/page_advice.h"

#include <cstring>

// Aligned to 2 MiB so that the whole World can live in large pages.
alignas(2 << 20) World world;

void set_solid(int x, int y, int z, uint8_t value) { world.solid[voxel_index(x, y, z)] = value; }

void set_colour(int x, int y, int z, uint32_t colour) { world.colour[voxel_index(x, y, z)] = colour; }

int is_surface_voxel(int x, int y, int z) {
  const uint8_t* solid = world.solid;
  int i = voxel_index(x, y, z);
  if (solid[i] == 0) return 0;
  if (x > 0 && solid[i - WORLD_SIZE * WORLD_HEIGHT] == 0) return 1;
  if (x + 1 < WORLD_SIZE && solid[i + WORLD_SIZE * WORLD_HEIGHT] == 0) return 1;
  if (y > 0 && solid[i - WORLD_HEIGHT] == 0) return 1;
  if (y + 1 < WORLD_SIZE && solid[i + WORLD_HEIGHT] == 0) return 1;
  if (z > 0 && solid[i - 1] == 0) return 1;
  if (z + 1 < WORLD_HEIGHT && solid[i + 1] == 0) return 1;
  return 0;
}

void clear_world() { std::memset(&world, 0, sizeof world); }

void world_use_large_pages() { zub_advise_large_pages(&world, sizeof world); }
