// Stage 5 of a map: a room hollowed around each platform, some with a white pillar. No state of its own.
#pragma once
#include "world/column_masks.h"

#include <cstdint>

// Hollows a randomly sized, randomly turned ellipsoid centred three layers above (x, y, z); four draws. Stands
// a white pillar z - 1..z + 5 when the column's ground is above z + 1 and 96 <= x <= 416. Returns 1 for a pillar.
int carve_platform(int x, int y, int z);

// A room's horizontal semi-axes are ROOM_AXIS_MIN + ROOM_AXIS_RANGE * u for draws u in [0, 1]; its ellipsoid
// reaches the larger one, truncated, along x and y, and its pillar stands in the platform's own column.
constexpr int ROOM_AXIS_MIN = 3, ROOM_AXIS_RANGE = 4;
// So no room, and no pillar, reaches further than this from its platform's column along x or along y.
constexpr int ROOM_REACH = ROOM_AXIS_MIN + ROOM_AXIS_RANGE;

// carve_platform for every platform in list order; returns the number of pillars stood.
int carve_rooms();

constexpr uint32_t PILLAR_COLOUR = 0x80ffffffu;

// The pillars of a map whose colours are made only as its file is written: each pillar's column index and levels
// (bit z), in list order; at most one per platform.
struct Pillars {
  int count;
  int32_t column[1024];
  uint64_t levels[1024];
};

// carve_rooms for such a map, on the World's solid masks instead of the World: the same draws and the same solid
// voxels, the World itself untouched, and the pillars recorded in `pillars` instead of painted. A solid voxel that
// a pillar covers is white: after a room empties a pillar's voxel, only another pillar makes it solid again.
// Returns the number of pillars.
int carve_rooms_in_masks(WorldMasks& masks, Pillars& pillars);

// The levels of `column` that pillars cover (0 for most columns).
uint64_t pillar_levels(const Pillars& pillars, int column);
