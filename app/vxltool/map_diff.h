// vxltool diff: compares two maps by their voxels and colours, not their bytes, and can mark the columns that
// differ on a picture of the first. Owns nothing past the call.
#pragma once
#include "mapfile/vxl_read.h"

#include <cstdint>

// What differs between maps A and B. Levels are World levels (0 at the bottom, 63 at the top).
struct MapDifference {
  int64_t columns = 0;         // columns with any difference below
  int64_t only_in_a = 0;       // voxels solid in A and empty in B
  int64_t only_in_b = 0;
  int64_t colours = 0;         // voxels solid in both whose colour words differ, or that only one file colours
  int32_t first_column = -1;   // the first differing file column (y * 512 + x) in file order; -1: none
  int32_t min_x = 0, max_x = -1, min_y = 0, max_y = -1, min_level = 0, max_level = -1;  // bounds of the voxels
};

// Compares the maps at `path_a` and `path_b` ("-": standard input, for one of them) and prints the difference
// on stdout; with `picture_path`, also writes A's top-down picture with the differing columns marked. Returns
// 0 for the same voxels and colours, 1 when they differ, 2 when a map cannot be read (the reader's message on
// stderr) or an output cannot be written.
int run_diff(const char* path_a, const char* path_b, const char* picture_path);
