// The generation pipeline: builds the whole map in the World, once per run, after rand_seed.
#pragma once
#include <cstdint>

extern int32_t debug_regions;  // set by -d: outline the two start regions at the end of the pipeline

// Runs every stage of map generation in its fixed order; each stage's draws follow the previous stage's.
void generate_map();
