// zubmap's run once its options are read: one map, or with -n a batch of maps for consecutive seeds, with -m the
// server metadata beside each map. No state beyond one call.
#pragma once
#include <cstdint>
#include <cstdio>

struct MapsRequest {
  int32_t first_seed;      // -s, or the clock's seed
  const char* count_text;  // the text of -n; null: one map, to `path` as given
  const char* path;        // -o: with -n a pattern whose "{seed}" stands for each map's seed (signed decimal)
  bool metadata;           // -m: a metadata file beside each map
  int threads;             // -j: the worker threads each map is built with (the maps are the same for every count)
};

// Checks the request first: a count that is no number from 1 to 4294967296, a count above 1 without "{seed}"
// in the pattern, or metadata for a map written to a descriptor is reported on stderr and gives 2 before any
// map is built. Then builds the maps for the seeds first_seed, first_seed + 1, ... (wrapping at 2^32) in turn.
// 0 when every map was written; 1 when the memory to build in cannot be had (said after the first target line),
// or at the first map that failed, which leaves neither map nor metadata behind (the maps before it stay).
int run_maps(const MapsRequest& request);

// The lines on -n and -m that follow the fixed usage text (after a usage error of theirs, and in -h).
void print_maps_options(FILE* out);
