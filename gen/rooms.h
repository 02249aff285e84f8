// The last stages of a map: a room hollowed around each platform (some with a pillar), buried surfaces
// recoloured from noise, and the debug outlines of the two start regions. No state of its own.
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

// The colour of a buried surface voxel at (x, y, z), made from three noise samples and a wave along z.
uint32_t surface_colour(int x, int y, int z);

// Gives every surface voxel more than three levels below its column's ground_height the colour of
// surface_colour; solid flags are untouched. Draws nothing. Returns the number of voxels recoloured.
int recolour_surfaces();
// The same, with the World's solid masks already at hand (they stay valid: only colours change).
int recolour_surfaces(const WorldMasks& masks);

// Outlines the start regions on every level: blue around x = 16..128, green around x = 384..495, each open
// toward the map's edge. Writes colour words only; draws nothing.
void paint_start_regions();
