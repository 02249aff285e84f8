// Stage 6 of a map: buried surface voxels recoloured from three noise layers. Keeps until the process ends three
// noise grids made on first use (0.8 MiB of lattice tables on the heap) and, for recolour_surfaces without masks,
// the World's solid masks (2 MiB, on the heap). Threads: recolouring runs on the worker threads; once the grids
// are made, colour_buried_surfaces may be called from several threads for different columns.
#pragma once
#include "world/column_masks.h"

#include <cstdint>

// The colour of a buried surface voxel at (x, y, z), made from three noise samples and a wave along z.
uint32_t surface_colour(int x, int y, int z);

// Makes the grids now rather than at the first recolouring; 1 on success, 0 when memory is refused
// (recolour_surfaces then ends the program).
int reserve_surface_colours();

// recolour_surfaces for the columns (x, first_y + k), k < count, whose surface masks are surface[k]: the colour of
// each recoloured level z goes to colours[k * 64 + z] (for the World's own columns, world.colour at voxel
// (x, first_y, 0)); nothing else is written. Returns the number of voxels coloured. reserve_surface_colours first.
int colour_buried_surfaces(int x, int first_y, int count, const uint64_t* surface, uint32_t* colours);

// Gives every surface voxel more than three levels below its column's ground_height the colour of
// surface_colour; solid flags are untouched. Draws nothing. Returns the number of voxels recoloured.
int recolour_surfaces();
// The same, with the World's solid masks already at hand (they stay valid: only colours change).
int recolour_surfaces(const WorldMasks& masks);
