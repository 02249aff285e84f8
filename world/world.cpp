// The program-wide World, reserved at run time, and its per-voxel operations.
#include "world/world.h"

#include "zub/memory/page_advice.h"

#include <cstdint>
#include <cstring>

#include <sys/mman.h>

WorldArrays world = {nullptr, nullptr, nullptr};

namespace {

constexpr size_t LARGE_PAGE = size_t{2} << 20;

World* reserved = nullptr;  // set once by world_reserve, never given back

// Anonymous pages read as zero until written; the block is cut to a 2 MiB boundary so that the whole World can
// live in large pages.
World* map_aligned_block() {
  const size_t length = sizeof(World) + LARGE_PAGE;
  void* block = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t aligned = (start + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
  if (aligned > start) ::munmap(block, aligned - start);
  const uintptr_t end = aligned + sizeof(World), block_end = start + length;
  if (block_end > end) ::munmap(reinterpret_cast<void*>(end), block_end - end);
  return reinterpret_cast<World*>(aligned);
}

}  // namespace

int world_reserve() {
  if (reserved != nullptr) return 1;
  reserved = map_aligned_block();
  if (reserved == nullptr) return 0;
  zub_advise_large_pages(reserved, sizeof(World));
  world = {reserved->solid, reserved->colour, reserved->ground_height};
  return 1;
}

World& world_storage() { return *reserved; }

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

void clear_world() {
  if (reserved != nullptr) std::memset(reserved, 0, sizeof(World));  // an unreserved World reads as nothing yet
}
