// Map comparison: A is decoded into per-column solid and colour masks with its stored colour words packed in
// column order (a column's words start at colour_start[column], one per set bit of its colour mask, topmost
// level first); B is then compared column by column as the reader hands its columns over, so B is never held.
#include "app/vxltool/map_diff.h"

#include "app/output_target.h"
#include "app/vxltool/input_guard.h"
#include "app/vxltool/map_error.h"
#include "app/vxltool/map_picture.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Finds the voxels and colours in which two maps differ, then prints counts and bounds and can
// draw the result. run_diff scans A into a DecodedMap first, then scans B with compare_column,
// which looks up the same column index in A and gathers its findings in a Comparison. A must be
// complete before B is scanned and must outlive the Comparison, which only points to it. A
// column's 64 levels are bits of one mask, with bit 0 the topmost level, so most tests are
// bitwise.
constexpr int COLUMNS = MAP_SIZE * MAP_SIZE;
constexpr uint8_t MARK[3] = {255, 0, 255};  // a differing column on the picture

// The per-column vectors are sized up front and indexed by file column. At most 512 * 512 * 64 =
// 16777216 colour words can be stored, so a 32-bit start is wide enough.
struct DecodedMap {
  std::vector<uint64_t> solid = std::vector<uint64_t>(COLUMNS, 0);
  std::vector<uint64_t> coloured = std::vector<uint64_t>(COLUMNS, 0);
  std::vector<uint32_t> colour_start = std::vector<uint32_t>(COLUMNS, 0);
  std::vector<uint32_t> colours;
  TopView top;  // for the picture
};

void add_to_decoded(void* context, int32_t column, const VxlColumn& decoded) {
  auto& map = *static_cast<DecodedMap*>(context);
  map.solid[column] = decoded.solid;
  map.coloured[column] = decoded.coloured;
  // Taken before the words are added: if 10 words are stored and this column colours levels 3 and
  // 5, its start is 10 and its words land at 10 and 11.
  map.colour_start[column] = static_cast<uint32_t>(map.colours.size());
  // Each round clears the lowest set bit, so the words are stored in rising file level, the order
  // colour_of_a counts on.
  for (uint64_t left = decoded.coloured; left != 0; left &= left - 1)
    map.colours.push_back(decoded.colour[__builtin_ctzll(left)]);
  add_to_top_view(&map.top, column, decoded);
}

struct Comparison {
  const DecodedMap* a;
  MapDifference difference;
  std::vector<uint8_t> differs = std::vector<uint8_t>(COLUMNS, 0);
};

// A's colour word at file level `level` of the column, whose bit in its colour mask is set.
uint32_t colour_of_a(const DecodedMap& a, int32_t column, int level) {
  // Counts the coloured levels above this one. With levels 3, 5 and 9 coloured, level 9 keeps bits
  // 3 and 5, which gives offset 2, the third word.
  uint64_t above = a.coloured[column] & ((uint64_t{1} << level) - 1);
  return a.colours[a.colour_start[column] + static_cast<uint32_t>(__builtin_popcountll(above))];
}

void include_level(MapDifference& d, int x, int y, int file_level) {
  // File levels count down from the top and World levels up from the bottom: file level 0 becomes
  // 63.
  int level = VXL_LEVELS - 1 - file_level;
  // A negative max_x means that no voxel has been included yet. The first one must set all six
  // bounds, or the initial minimums of 0 would stick.
  bool first = d.max_x < 0;
  d.min_x = first ? x : std::min(d.min_x, x);
  d.max_x = first ? x : std::max(d.max_x, x);
  d.min_y = first ? y : std::min(d.min_y, y);
  d.max_y = first ? y : std::max(d.max_y, y);
  d.min_level = first ? level : std::min(d.min_level, level);
  d.max_level = first ? level : std::max(d.max_level, level);
}

void compare_column(void* context, int32_t column, const VxlColumn& b) {
  auto& comparison = *static_cast<Comparison*>(context);
  const DecodedMap& a = *comparison.a;
  MapDifference& d = comparison.difference;
  const uint64_t solid_a = a.solid[column], coloured_a = a.coloured[column];
  const uint64_t both = solid_a & b.solid;
  // Levels solid in both: a colour differs where only one file stores one, or where the words differ.
  uint64_t colour_differs = both & (coloured_a ^ b.coloured);
  // Only levels coloured in both maps are looked up, as colour_of_a needs the level's bit set in
  // A's mask.
  for (uint64_t left = both & coloured_a & b.coloured; left != 0; left &= left - 1) {
    int level = __builtin_ctzll(left);
    if (colour_of_a(a, column, level) != b.colour[level]) colour_differs |= uint64_t{1} << level;
  }
  // The two parts cannot overlap, since colour_differs holds only levels solid in both maps; no
  // voxel is counted twice.
  const uint64_t any = (solid_a ^ b.solid) | colour_differs;
  // Also keeps zero from the bit scans below, whose result for it is undefined.
  if (any == 0) return;
  d.only_in_a += __builtin_popcountll(solid_a & ~b.solid);
  d.only_in_b += __builtin_popcountll(b.solid & ~solid_a);
  d.colours += __builtin_popcountll(colour_differs);
  ++d.columns;
  if (d.first_column < 0) d.first_column = column;
  int x = column % MAP_SIZE, y = column / MAP_SIZE;
  // The lowest and highest set bits are enough for the box, as the levels between them lie inside
  // it. Bits 10 and 20 give World levels 53 and 43.
  include_level(d, x, y, __builtin_ctzll(any));
  include_level(d, x, y, 63 - __builtin_clzll(any));
  comparison.differs[column] = 1;
}

void print_difference(const MapDifference& d) {
  std::printf("columns that differ:  %" PRId64 "\n", d.columns);
  std::printf("voxels only in A:     %" PRId64 "\n", d.only_in_a);
  std::printf("voxels only in B:     %" PRId64 "\n", d.only_in_b);
  std::printf("colour differences:   %" PRId64 "\n", d.colours);
  // Without a differing column the bounds still hold their starting values, which must not be
  // printed as a box.
  if (d.first_column < 0) {
    std::printf("bounding box:         none\nfirst difference:     none\n");
    return;
  }
  std::printf("bounding box:         x %d..%d, y %d..%d, level %d..%d\n", d.min_x, d.max_x, d.min_y, d.max_y,
              d.min_level, d.max_level);
  // Column 1030 is printed as (6, 2), as 1030 = 2 * 512 + 6.
  std::printf("first difference:     column (%d, %d)\n", d.first_column % MAP_SIZE, d.first_column / MAP_SIZE);
}

bool write_marked_picture(const Comparison& comparison, const char* picture_path) {
  // Marks go on after drawing, so they do not affect the shading of neighbours. The picture has
  // one pixel per column in file order, so a column's bytes start at three times its index.
  Picture picture = draw_top_view(comparison.a->top);
  for (int column = 0; column < COLUMNS; ++column)
    if (comparison.differs[column]) std::memcpy(&picture.rgb[static_cast<size_t>(column) * 3], MARK, 3);
  std::vector<uint8_t> png;
  std::string why;
  if (!encode_png(picture, png, why)) {
    std::fprintf(stderr, "vxltool: cannot encode the picture: %s\n", why.c_str());
    return false;
  }
  FILE* file = output_open(picture_path);
  if (file == nullptr || !output_close(file, output_write(file, png.data(), png.size()))) {
    std::fprintf(stderr, "vxltool: cannot write %s: %s\n", picture_path, std::strerror(errno));
    return false;
  }
  return true;
}

bool scan(const char* path, VxlColumnSink sink, void* context) {
  VxlError error{};
  if (scan_vxl_file(path, 0, sink, context, error, nullptr)) return true;
  std::fprintf(stderr, "vxltool: %s\n", map_error_text(path, error).c_str());
  return false;
}

}  // namespace

int run_diff(const char* path_a, const char* path_b, const char* picture_path) {
  constexpr int SAME = 0, DIFFERENT = 1, ERROR = 2;
  // Both maps are compared with the target before anything is read or written, and an unwritable
  // target is reported before the scans.
  if (picture_path != nullptr) {
    for (const char* map : {path_a, path_b})
      if (is_input(map, picture_path)) {
        std::fprintf(stderr, "vxltool: cannot write %s: it is one of the maps\n", picture_path);
        return ERROR;
      }
    if (!output_check(picture_path)) {
      std::fprintf(stderr, "vxltool: cannot write %s: %s\n", picture_path, std::strerror(errno));
      return ERROR;
    }
  }
  auto a = std::make_unique<DecodedMap>();
  if (!scan(path_a, add_to_decoded, a.get())) return ERROR;
  auto comparison = std::make_unique<Comparison>();
  // Must be set before the scan of B, as compare_column follows this pointer for each column.
  comparison->a = a.get();
  if (!scan(path_b, compare_column, comparison.get())) return ERROR;
  // Reached only when B was read to its end, so counts from a partial scan are not printed.
  print_difference(comparison->difference);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "vxltool: cannot write the output: %s\n", std::strerror(errno));
    return ERROR;
  }
  // A failed picture returns ERROR even though the figures are already out.
  if (picture_path != nullptr && !write_marked_picture(*comparison, picture_path)) return ERROR;
  return comparison->difference.columns == 0 ? SAME : DIFFERENT;
}
