// Stage 6 of a map: buried surface voxels recoloured from three noise layers. Keeps until the process ends three
// noise grids made on first use (0.8 MiB of lattice tables on the heap), one row's gathered voxels (0.9 MiB) and,
// for recolour_surfaces without masks, the World's solid masks (2 MiB), all on the heap.
#pragma once
#include "world/column_masks.h"

#include <cstdint>

// The colour of a buried surface voxel at (x, y, z), made from three noise samples and a wave along z.
uint32_t surface_colour(int x, int y, int z);

// Makes the grids and the row buffer now rather than at the first recolouring; 1 on success, 0 when memory is
// refused (recolour_surfaces then ends the program).
int reserve_surface_colours();

// Gives every surface voxel more than three levels below its column's ground_height the colour of
// surface_colour; solid flags are untouched. Draws nothing. Returns the number of voxels recoloured.
int recolour_surfaces();
// The same, with the World's solid masks already at hand (they stay valid: only colours change).
int recolour_surfaces(const WorldMasks& masks);
