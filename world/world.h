// The voxel world under construction: 512 x 512 columns of 64 voxels (81 MiB), reserved once at run time by
// world_reserve and held until the process ends; one process builds one map.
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

// The arrays of the one World, laid out as a World in one block aligned to 2 MiB; null until world_reserve.
// They are pointers: `sizeof world.solid` is a pointer's size, the arrays' lengths are the constants above.
struct WorldArrays {
  uint8_t* solid;          // WORLD_VOXELS flags
  uint32_t* colour;        // WORLD_VOXELS colour words
  int32_t* ground_height;  // WORLD_COLUMNS levels
};

extern WorldArrays world;

// Reserves the World, all zero, with the advice to back it with large pages (41 page faults instead of some 20000
// when a map is first built); its pages are taken from the system as they are first touched. 1 on success or when
// it is already reserved, 0 when the system refuses the memory (the World then stays unreserved).
int world_reserve();

// The reserved World as one record, for copies of the whole of it (snapshots in tests and benchmarks).
World& world_storage();

inline int voxel_index(int x, int y, int z) { return x * (WORLD_SIZE * WORLD_HEIGHT) + y * WORLD_HEIGHT + z; }
inline int column_index(int x, int y) { return x * WORLD_SIZE + y; }

// Unchecked stores of one voxel's solid flag or colour word; the caller keeps x, y in 0..511 and z in 0..63.
void set_solid(int x, int y, int z, uint8_t value);
void set_colour(int x, int y, int z, uint32_t colour);

// 1 when the voxel is solid and at least one of its six face neighbours inside the grid is empty, else 0.
// Neighbours outside the grid are skipped: the outside of the map never exposes a voxel, and nothing wraps.
int is_surface_voxel(int x, int y, int z);

// Empties the whole world back to its start state (all zero; nothing to do before world_reserve); for tools and
// tests that build several maps.
void clear_world();
