// Solid shapes drawn into the World: a column run, banded spheres, a turned ellipsoid and a line of spheres, and
// carve marks that gather many lines to empty at once. Every shape paints colour and solid flag together: a
// non-zero colour makes a voxel solid, colour 0 empties it.
#pragma once
#include "world/column_masks.h"
#include "world/world.h"

#include <cstdint>

// Paints (x, y, z) for z = z_lo..z_hi inclusive; nothing when z_lo > z_hi. Parts of the run outside the grid
// (x or y outside 0..511, z outside 0..63) are skipped; nothing wraps.
void fill_column(int x, int y, int z_lo, int z_hi, uint32_t colour);

// The sphere of radius r about (cx, cy, cz): every offset with dx^2 + dy^2 + dz^2 < r^2. x and y wrap into
// 0..511, layers outside 0..63 are skipped; r <= 0 paints nothing.
void fill_sphere(int cx, int cy, int cz, int r, uint32_t colour);
// The same sphere restricted to the layers cz + dz_lo .. cz + dz_hi; an empty band paints nothing.
void fill_sphere_clipped(int cx, int cy, int cz, int r, uint32_t colour, int dz_lo, int dz_hi);

// The ellipsoid about (cx, cy, cz) with horizontal semi-axes ra (along the direction `angle`, in radians) and
// rb, and vertical semi-axis rc. Wraps and clips like the spheres; ra, rb and rc are expected positive.
void fill_ellipsoid(int cx, int cy, int cz, float angle, float ra, float rb, float rc, uint32_t colour);

// fill_ellipsoid with colour 0 on solid masks instead of the World: the ellipsoid's levels are cleared in `masks`.
void empty_ellipsoid_in_masks(WorldMasks& masks, int cx, int cy, int cz, float angle, float ra, float rb, float rc);

// Empties a chain of spheres of radius r, all cut to the band dz_lo..dz_hi, from (x0, y0, z0) to (x1, y1, z1):
// max(|x1 - x0|, |y1 - y0|) + 2 centres, both ends included, at most one voxel apart horizontally.
void carve_line(int x0, int y0, int z0, int x1, int y1, int z1, int r, int dz_lo, int dz_hi);

// Voxels to be emptied, gathered from many carves and then emptied in one pass over the World in memory order:
// far cheaper than carving each shape where it lies when the shapes overlap, as the spheres of a chain do.
// 2 MiB; keep it in static storage.
struct CarveMarks {
  uint64_t levels[WORLD_COLUMNS];  // by column index: bit z set when level z is to be emptied; all zero when fresh
};

// Marks the voxels that carve_line with the same arguments would empty; the World is not touched.
void mark_line(CarveMarks& marks, int x0, int y0, int z0, int x1, int y1, int z1, int r, int dz_lo, int dz_hi);
// Empties every marked voxel (solid flag and colour 0, as carve_line does) and clears the marks.
void carve_marked(CarveMarks& marks);
