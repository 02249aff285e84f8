// Solid flags of whole columns as 64-bit masks (bit z is level z), and the surface test on such masks: a few bit
// operations per column in place of a neighbour lookup per voxel. No state.
#pragma once
#include "world/world.h"

#include <cstdint>

// The solid flags of column (x, y): bit z is set when voxel (x, y, z) is solid (non-zero).
uint64_t column_solid_mask(int x, int y);

// The surface voxels of a column with solid mask `self`, given the masks of its four face neighbours; a neighbour
// outside the grid is passed as ~0 (all solid), since the outside of the map never exposes a voxel. Bit z of the
// result equals is_surface_voxel for level z.
inline uint64_t surface_mask(uint64_t self, uint64_t x_before, uint64_t x_after, uint64_t y_before,
                             uint64_t y_after) {
  uint64_t below_solid = (self << 1) | 1;                      // level z - 1 solid, or z = 0
  uint64_t above_solid = (self >> 1) | (uint64_t{1} << 63);   // level z + 1 solid, or z = 63
  return self & ~(x_before & x_after & y_before & y_after & below_solid & above_solid);
}

// The solid masks of every column of the World, by column index (x * 512 + y): 2 MiB.
struct WorldMasks {
  uint64_t solid[WORLD_COLUMNS];
};

// Fills `masks` from the World's solid flags, in one sweep of them.
void world_solid_masks(WorldMasks& masks);

// The surface mask of column (x, y) of the World, neighbours looked up in the World.
uint64_t column_surface_mask(int x, int y);
