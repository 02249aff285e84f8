// The voxel world under construction: 512 x 512 columns of 64 voxels, held in static storage for the whole run.
// Nothing allocates or frees it; one process builds one map.
#pragma once
#include <cstdint>

constexpr int WORLD_SIZE = 512;   // columns along x and along y
constexpr int WORLD_HEIGHT = 64;  // levels per column; level 0 is the bottom
constexpr int WORLD_COLUMNS = WORLD_SIZE * WORLD_SIZE;
constexpr int WORLD_VOXELS = WORLD_COLUMNS * WORLD_HEIGHT;

// Voxel (x, y, z) is element x * 32768 + y * 64 + z of `solid` and `colour`; column (x, y) is element
// x * 512 + y of `ground_height`. A column's 64 voxels lie next to each other, from level 0 upward.
struct World {
  uint8_t solid[WORLD_VOXELS];           // 0 empty, 1 solid
  uint32_t colour[WORLD_VOXELS];         // 0x80RRGGBB; meaningless for an empty voxel
  int32_t ground_height[WORLD_COLUMNS];  // level of the topmost solid ground voxel, 0..62
};

extern World world;

inline int voxel_index(int x, int y, int z) { return x * (WORLD_SIZE * WORLD_HEIGHT) + y * WORLD_HEIGHT + z; }
inline int column_index(int x, int y) { return x * WORLD_SIZE + y; }

// Unchecked stores of one voxel's solid flag or colour word; the caller keeps x, y in 0..511 and z in 0..63.
void set_solid(int x, int y, int z, uint8_t value);
void set_colour(int x, int y, int z, uint32_t colour);

// 1 when the voxel is solid and at least one of its six face neighbours inside the grid is empty, else 0.
// Neighbours outside the grid are skipped: the outside of the map never exposes a voxel, and nothing wraps.
int is_surface_voxel(int x, int y, int z);

// Asks the system to back the World with large pages where it can: 41 page faults instead of some 20000 when
// the map is first built. Call before the World is first touched; a system without them keeps small pages.
void world_use_large_pages();

// Empties the whole world back to its start state (all zero); for tools and tests that build several maps.
void clear_world();
