// Terrain shaping: builds the ground relief, ground levels, solid flags and column colours of the whole World
// from the seeded generator. Owns its four height fields (4 MiB on the heap from program start, read by nothing
// else) and the lattice data of its eight noise layers. Its passes run in bands of rows on the worker threads
// (gen/workers.h); call it from one thread.
#pragma once
#include "world/column_masks.h"
#include "world/shapes.h"

#include <cstdint>

// Overwrites every solid flag, colour word and ground level of the World; draws exactly 16 values.
void build_terrain();

// The terrain's 16 draws, in their order.
struct TerrainDraws {
  float relief_z[4];
  uint32_t row_shift[3], col_shift[3];
  float fine_z;
  float colour_z[3];
};

// build_terrain in two parts: the draws, then the World built from them. Nothing of the terrain reads the
// generator after its draws, so later stages that read nothing of the World may draw in between, and `beside`
// (when given) runs on the calling thread while the other threads make the first noise layers, before anything
// reads `carved`: the bridges may be marked there. With `carved`, the marked voxels are emptied as the ground is
// written (solid flag and colour 0), as carve_marked would do afterwards, and the marks are cleared. With
// `solid_masks`, the World's solid masks are stored there at the end; they may share the marks' storage, as each
// column's marks are read before its mask is written.
TerrainDraws take_terrain_draws();
void build_terrain_from(const TerrainDraws& draws, CarveMarks* carved, WorldMasks* solid_masks,
                        void (*beside)(void*) = nullptr, void* beside_context = nullptr);

// build_terrain_from for a map whose file is written from the solid masks, with its colours made as it is
// written: of the World only the ground levels are written (its 80 MiB of solid flags and colour words are not
// touched, so the system never hands them over); the masks stand for the solid flags, and each column's colour, by
// column index, is returned. The array is the terrain's own and lives until the next terrain is built.
const uint32_t* build_terrain_columns(const TerrainDraws& draws, CarveMarks& carved, WorldMasks& solid_masks,
                                      void (*beside)(void*) = nullptr, void* beside_context = nullptr);

// The terrain's memory (its fields and the World's ground levels) in TERRAIN_MEMORY_PARTS parts of up to 2 MiB,
// for a caller that shares out their first touch: writing part k from any thread before the terrain is built
// has the system hand its pages over then, not while the terrain's bands wait on it. Changes nothing the next
// terrain reads.
constexpr int TERRAIN_MEMORY_PARTS = 3;
void touch_terrain_memory(int part);

// 0 below 0, 1 above 1, else 3x^2 - 2x^3 evaluated as 3 * (x * x) - ((x * x) * x) * 2; unrounded.
double smoothstep(float x);
// 0 below 0, 1 above 1, else (x * x) * x; unrounded.
double cube_clamped(float x);
