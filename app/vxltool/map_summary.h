// vxltool's figures about one map: voxel, span and colour counts and the range of ground levels.
// A MapSummary owns the list of colour words it collects while the columns go by.
#pragma once
#include "mapfile/vxl_read.h"

#include <cstdint>
#include <cstdio>
#include <vector>

// A column's ground is the World level (0 = bottom of the map, 63 = top) of its topmost solid voxel; a column
// without a solid voxel has none and counts as empty.
struct MapSummary {
  int64_t columns = 0;
  int64_t spans = 0;
  int64_t solid_voxels = 0;
  int64_t coloured_voxels = 0;  // voxels whose colour word the file stores
  int64_t empty_columns = 0;
  int32_t lowest_ground = -1;   // -1: no column has ground
  int32_t highest_ground = -1;
  std::vector<uint32_t> colours;  // every stored colour word, in file order
};

// Column sink for scan_vxl; `context` is the MapSummary.
void add_to_summary(void* context, int32_t column, const VxlColumn& decoded);

// The number of different colour words among `colours`. Sorts them.
int64_t count_distinct_colours(MapSummary& summary);

// Prints the summary as aligned "name: value" lines, with the file's size in bytes. Sorts `colours`.
void print_summary(FILE* out, MapSummary& summary, size_t file_size);
