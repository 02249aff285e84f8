// The generation pipeline: builds the whole map in the World after rand_seed, stage by stage. Owns the
// debug_regions flag and 2 MiB of column words, reserved at run time with the World: the bridges' marks while the
// terrain is built, then the solid masks.
#pragma once
#include "world/column_masks.h"
#include "world/shapes.h"

#include <cstdint>

extern int32_t debug_regions;  // set by -d: outline the two start regions at the end of the pipeline

// Reserves the World and the pipeline's memory (once; later calls do nothing). 1 on success, 0 when the system
// refuses the memory. generate_map reserves them itself, and ends the program when it cannot.
int reserve_map_memory();
// The same without the surface colours' grids and the World writer's buffers (for the map file's pipeline).
int reserve_pipeline_memory();

// Runs every stage of map generation in its fixed order; each stage's draws follow the previous stage's.
// The World and the platform list are expected empty (as at program start, or after clear_world and
// clear_platforms); nothing else of an earlier map matters.
void generate_map();

// Parts of generate_map for the map file's pipeline (gen/map_file.h), which shares its memory: the column words
// as bridge marks, all zero (an earlier map's masks cleared); the same words as the solid masks; and the masks
// made the World's again after the rooms, by reading the columns around each platform.
CarveMarks& clear_bridge_marks();
WorldMasks& pipeline_solid_masks();
void refresh_masks_around_platforms();

// The solid masks of the World as the last generate_map left it, for the map writer; they stay valid until
// something changes a solid flag or generate_map runs again.
const WorldMasks& generated_solid_masks();
