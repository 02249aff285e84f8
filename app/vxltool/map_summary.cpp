// vxltool's figures about one map, gathered column by column from the reader's decoded columns.
#include "app/vxltool/map_summary.h"

#include <algorithm>
#include <cinttypes>

// The column index goes unused because the totals don't depend on it; the colour words simply pile
// up in call order.
void add_to_summary(void* context, int32_t, const VxlColumn& decoded) {
  auto& summary = *static_cast<MapSummary*>(context);
  ++summary.columns;
  summary.spans += decoded.spans;
  summary.solid_voxels += __builtin_popcountll(decoded.solid);
  summary.coloured_voxels += __builtin_popcountll(decoded.coloured);
  for (int level = 0; level < VXL_LEVELS; ++level)
    if ((decoded.coloured >> level) & 1) summary.colours.push_back(decoded.colour[level]);
  // An empty column must leave here, since __builtin_ctzll is undefined for 0.
  if (decoded.solid == 0) {
    ++summary.empty_columns;
    return;
  }
  // The lowest set bit is the topmost solid voxel: with bits 2 and 3 set, ground is 63 - 2 = 61.
  int32_t ground = VXL_LEVELS - 1 - __builtin_ctzll(decoded.solid);  // file level 0 is World level 63
  // Without the test for -1 no ground could ever count as lower; the highest needs none, as every
  // ground exceeds -1.
  if (summary.lowest_ground < 0 || ground < summary.lowest_ground) summary.lowest_ground = ground;
  if (ground > summary.highest_ground) summary.highest_ground = ground;
}

namespace {

// The width 17 fits the longest label, "distinct colours:", so values line up.
void print_line(FILE* out, const char* name, int64_t value) {
  std::fprintf(out, "%-17s %" PRId64 "\n", name, value);
}

// Level 0 is real ground, so only negatives print "none".
void print_ground(FILE* out, const char* name, int32_t level) {
  if (level < 0)
    std::fprintf(out, "%-17s none\n", name);
  else
    print_line(out, name, level);
}

}  // namespace

int64_t count_distinct_colours(MapSummary& summary) {
  std::vector<uint32_t>& colours = summary.colours;
  std::sort(colours.begin(), colours.end());
  // Equal words must be adjacent for unique: 5, 3, 5 sorts to 3, 5, 5 and gives 2.
  return std::unique(colours.begin(), colours.end()) - colours.begin();
}

void print_summary(FILE* out, MapSummary& summary, size_t file_size) {
  int64_t distinct = count_distinct_colours(summary);
  print_line(out, "columns:", summary.columns);
  print_line(out, "empty columns:", summary.empty_columns);
  print_line(out, "solid voxels:", summary.solid_voxels);
  print_line(out, "coloured voxels:", summary.coloured_voxels);
  print_line(out, "spans:", summary.spans);
  print_ground(out, "lowest ground:", summary.lowest_ground);
  print_ground(out, "highest ground:", summary.highest_ground);
  print_line(out, "distinct colours:", distinct);
  std::fprintf(out, "%-17s %zu bytes\n", "file size:", file_size);
}
