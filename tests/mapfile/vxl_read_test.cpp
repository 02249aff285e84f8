/*
 * Tests the map reader from both ends: maps made by the writer must load back, and images
 * assembled byte by byte must decode to known levels or fail at a known place. Helpers join span
 * headers N, S, E, A with colour words into whole images. Files count levels from the top down and
 * the World from the bottom up, so file level z is World level 63 - z. The World is global, so
 * tests that fill it clear it before and after.
 */
#include "mapfile/vxl_read.h"
#include "mapfile/vxl_write.h"
#include "world/world.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// N = 0 marks the last span of a column. S = 64 puts the first solid level below the bottom level
// 63, and E = S - 1 means no top colours, so the record is the header alone.
const Bytes EMPTY_COLUMN = {0, 64, 63, 0};
const Bytes COLOUR = {0x10, 0x20, 0x30, 0x80};  // 0x80302010

// A count of 0 gives no bytes, which lets a record stand first or last in a map. Each column adds
// 4 bytes, so a record after n of them starts at offset 4n.
Bytes empty_columns(int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) out.insert(out.end(), EMPTY_COLUMN.begin(), EMPTY_COLUMN.end());
  return out;
}

Bytes colours(int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) out = out + COLOUR;
  return out;
}

// A whole map of empty columns in which file column `n` is the record `column`.
Bytes map_with(int n, const Bytes& column) { return empty_columns(n) + column + empty_columns(WORLD_COLUMNS - n - 1); }

// The colour is hashed from the position, so that a voxel loaded into the wrong place very likely
// shows a different value. The top byte is set to 0x80.
uint32_t voxel_colour(int x, int y, int z) {
  uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
               static_cast<uint32_t>(z) * 83492791u;
  return 0x80000000u | ((h ^ (h >> 13)) & 0xFFFFFFu);
}

// Bumpy ground with caves, floating blocks, empty columns, a block solid up to World level 63 (whose inner
// top voxels are hidden), and ground up to level 62 under the striped band: every kind of span the writer makes.
void build_sample_world() {
  clear_world();
  for (int x = 0; x < WORLD_SIZE; ++x)
    for (int y = 0; y < WORLD_SIZE; ++y) {
      int top = 4 + static_cast<int>((static_cast<uint32_t>(x * 31 + y * 17) ^ static_cast<uint32_t>(x * y)) % 40);
      if (x >= 100 && x < 104) top = -1;                         // empty columns: their neighbours show level 0
      if (x >= 226 && x <= 285 && y < 4) top = 62;               // under the striped band
      if (x >= 500 && x < 506 && y >= 500 && y < 506) top = 63;  // solid to the top of the map
      for (int z = 0; z <= top; ++z) set_solid(x, y, z, 1);
      // Stopping below top keeps a roof on the cave: with top = 5, levels 2, 3 and 4 are removed
      // and 5 stays solid. Empty columns, with top = -1, are left alone.
      if ((x / 8 + y / 8) % 5 == 0)
        for (int z = 2; z < 7 && z < top; ++z) set_solid(x, y, z, 0);  // caves
      if (x % 16 == 3 && y % 16 == 3)
        for (int z = 55; z <= 58; ++z) set_solid(x, y, z, 1);  // floating blocks
      // Air and buried voxels get a colour as well, so one stored for the wrong voxel can be told
      // from the 0 of a cleared World.
      for (int z = 0; z < WORLD_HEIGHT; ++z) set_colour(x, y, z, voxel_colour(x, y, z));
    }
}

struct SpanKinds {
  int hidden_first_voxel = 0;  // E = S - 1 with S < 64
  int stored_hidden_top = 0;   // S = 0, E = 0 for a hidden voxel at file level 0
  int with_bottom_colours = 0;
};

// Walks the spans of a well-formed image to show which kinds of span a fixture produced.
SpanKinds span_kinds(const Bytes& file) {
  SpanKinds kinds;
  size_t pos = 0;
  for (int n = 0; n < WORLD_COLUMNS; ++n)
    for (;;) {
      int size = file.at(pos), s = file.at(pos + 1), e = file.at(pos + 2);
      if (e + 1 == s && s < 64) ++kinds.hidden_first_voxel;
      if (s == 0 && e == 0) ++kinds.stored_hidden_top;
      // N counts words including the header, so N - 1 colours follow. The top run takes E - S + 1
      // of them and the rest are bottom colours: N = 3 with S = E = 10 gives 2 - 1 = 1.
      if (size != 0 && size - 1 > e - s + 1) ++kinds.with_bottom_colours;
      // The last span carries no length, so its size comes from the header plus the top run, E - S
      // + 2 words. An empty column, S = 64 and E = 63, gives 1 word, or 4 bytes.
      if (size == 0) {
        pos += 4u * static_cast<size_t>(e - s + 2);
        break;
      }
      pos += 4u * static_cast<size_t>(size);
    }
  EXPECT_EQ(pos, file.size());
  return kinds;
}

// A file that cannot be opened gives an empty result. The character is kept in an int, since a
// byte of 0xFF must differ from EOF.
Bytes read_bytes(const std::string& path) {
  Bytes bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  for (int c; file != nullptr && (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
  if (file != nullptr) std::fclose(file);
  return bytes;
}

std::string temp_path(const char* name) {
  return ::testing::TempDir() + "vxl_read_" + std::to_string(::getpid()) + "_" + name;
}

TEST(VxlRead, WrittenMapLoadsBackWithItsSolidsAndSurfaceColours) {
  build_sample_world();
  std::vector<uint8_t> solid(world.solid, world.solid + WORLD_VOXELS);
  std::vector<uint32_t> colour(world.colour, world.colour + WORLD_VOXELS);
  for (int x = 226; x <= 285; ++x)  // the writer paints the striped band before encoding
    for (int y = 0; y < WORLD_SIZE; ++y) colour[voxel_index(x, y, 62)] = (x & 1) ? 0x80C0C0A0u : 0x80C8B8A0u;
  std::string path = temp_path("round_trip.vxl");
  ASSERT_EQ(write_vxl(path.c_str()), 1);

  clear_world();
  VxlError error{};
  ASSERT_TRUE(load_vxl(path.c_str(), VXL_STRICT, error)) << error.message << " at byte " << error.offset;
  // Solids are compared first because the surface check below reads the loaded World, and its
  // answer is the expected one only once they match.
  ASSERT_TRUE(std::equal(solid.begin(), solid.end(), world.solid));
  // Colours come back exactly where the file lists them (surface voxels, and a hidden voxel at the very top,
  // which the writer stores because E = -1 has no byte); elsewhere the cleared World keeps 0.
  int64_t listed = 0;
  for (int x = 0; x < WORLD_SIZE; ++x)
    for (int y = 0; y < WORLD_SIZE; ++y)
      for (int z = 0; z < WORLD_HEIGHT; ++z) {
        int i = voxel_index(x, y, z);
        bool stored = is_surface_voxel(x, y, z) || (z == 63 && solid[i]);
        listed += stored;
        ASSERT_EQ(world.colour[i], stored ? colour[i] : 0u) << "voxel " << x << ", " << y << ", " << z;
      }
  // Guards against an empty pass: with nothing listed, the loop above would only compare zeros. A
  // million is about 4 voxels for each of the 262144 columns.
  EXPECT_GT(listed, 1000000);

  // Everything the file holds came back: writing the loaded World again gives the same bytes.
  Bytes file = read_bytes(path);
  Bytes again;
  // Colours the file did not list are now 0, yet the bytes must match, so the encoding may not
  // depend on anything the file leaves out.
  encode_vxl(again);
  EXPECT_TRUE(again == file);

  // The fixture really holds the awkward spans.
  SpanKinds kinds = span_kinds(file);
  EXPECT_GT(kinds.hidden_first_voxel, 0);
  EXPECT_EQ(kinds.stored_hidden_top, 16);  // the 4 x 4 inner columns of the 6 x 6 block
  EXPECT_GT(kinds.with_bottom_colours, 0);
  std::remove(path.c_str());
  clear_world();
}

// File column 3 is (3, 0), and 514 is 1 * 512 + 2, so (2, 1). Between them lie columns 4..513,
// which is 512 + 2 - 4 = 510 empty ones.
TEST(VxlRead, FileColumnYTimes512PlusXBecomesWorldColumnXYUpsideDown) {
  // File column 1 * 512 + 2 is solid from file level 60 down, coloured at 60. File column 3 is solid at levels
  // 61 and 62 only: a top colour at 61, a bottom colour at 62, and a last span that leaves level 63 empty.
  Bytes image = empty_columns(3) + Bytes{3, 61, 61, 0} + COLOUR + Bytes{1, 2, 3, 4} + Bytes{0, 64, 63, 63} +
                empty_columns(512 + 2 - 4) + Bytes{0, 60, 60, 0} + COLOUR + empty_columns(WORLD_COLUMNS - 515);
  clear_world();
  set_colour(2, 1, 0, 0x12345678u);  // not listed in the file: stays
  VxlError error{};
  ASSERT_TRUE(read_vxl(image.data(), image.size(), VXL_STRICT, error)) << error.message;
  // File level 60 turns into 63 - 60 = 3, hence solid up to 3, and file levels 61 and 62 into 2
  // and 1. Column (1, 2) must stay empty: swapped x and y would fill it.
  for (int z = 0; z < WORLD_HEIGHT; ++z) {
    EXPECT_EQ(world.solid[voxel_index(2, 1, z)], z <= 3 ? 1 : 0) << z;
    EXPECT_EQ(world.solid[voxel_index(1, 2, z)], 0) << z;
    EXPECT_EQ(world.solid[voxel_index(3, 0, z)], z == 1 || z == 2 ? 1 : 0) << z;
  }
  EXPECT_EQ(world.colour[voxel_index(2, 1, 3)], 0x80302010u);
  EXPECT_EQ(world.colour[voxel_index(2, 1, 0)], 0x12345678u);
  EXPECT_EQ(world.colour[voxel_index(3, 0, 2)], 0x80302010u);
  EXPECT_EQ(world.colour[voxel_index(3, 0, 1)], 0x04030201u);
  clear_world();
}

TEST(VxlRead, SinkSeesEveryColumnDecodedInFileOrder) {
  // The first span's N = 3 gives one top colour at level 10 and one bottom colour. The next span's
  // empty run starts at A = 30, so the bottom colour sits just above it at level 29, and S = 35
  // starts solid ground again.
  Bytes image = map_with(700, Bytes{3, 10, 10, 0} + COLOUR + colours(1) + Bytes{0, 35, 36, 30} + colours(2));
  struct Seen {
    int32_t next = 0;
    bool in_order = true;
    VxlColumn column700{};
  } seen;
  auto sink = [](void* context, int32_t n, const VxlColumn& column) {
    auto* s = static_cast<Seen*>(context);
    // The counter moves only while the order holds. A scan that stops early would leave in_order
    // true, so next must be checked against the full count as well.
    s->in_order = s->in_order && n == s->next++;
    if (n == 700) s->column700 = column;
  };
  VxlError error{};
  ASSERT_TRUE(scan_vxl(image.data(), image.size(), VXL_STRICT, sink, &seen, error)) << error.message;
  EXPECT_TRUE(seen.in_order);
  EXPECT_EQ(seen.next, WORLD_COLUMNS);
  // Levels 0..9 and 30..34 empty; colours at 10, 29 (bottom run), 35 and 36.
  uint64_t empty = ((1ull << 10) - 1) | (((1ull << 5) - 1) << 30);
  // Bit z stands for file level z. The first mask sets bits 0..9, and five ones moved up by 30 set
  // bits 30..34; the other levels, down to 63, are solid.
  EXPECT_EQ(seen.column700.solid, ~empty);
  EXPECT_EQ(seen.column700.coloured, (1ull << 10) | (1ull << 29) | (1ull << 35) | (1ull << 36));
  EXPECT_EQ(seen.column700.colour[29], 0x80302010u);
  EXPECT_EQ(seen.column700.spans, 2);
}

// Offset, column and message matter only when ok is false, since the test goes no further with an
// accepted image. A column of -1 means the problem belongs to no single column.
struct Outcome {
  bool ok;
  size_t offset;
  int32_t column;
  const char* message;  // a part of the message
};

struct BadImage {
  const char* name;
  Bytes image;
  Outcome lenient, strict;
};

const Outcome OK = {true, 0, 0, ""};

TEST(VxlRead, BadImagesReportTheFirstProblemWhereItIs) {
  // The 777 empty columns in front take 4 bytes each, so the record starts at byte 3108. Where a
  // sound span with one colour comes before the reported one, 8 bytes are added for its header and
  // colour.
  const size_t AT_777 = 4 * 777;
  // Images that cannot be followed fail in both modes, while those that still decode despite odd
  // runs or leftover bytes fail only when strict. For N = 5, S = 10, E = 12 there are 4 colours, 3
  // of them on top, leaving 1 at the bottom. It ends at the next A - 1, so A = 12 puts it on level
  // 11, inside the top run, and A = 6 on level 5, above it.
  const BadImage cases[] = {
      {"empty file", {}, {false, 0, -1, "empty file"}, {false, 0, -1, "empty file"}},
      {"truncated at a column", empty_columns(1000),
       {false, 4000, 1000, "file ends after 1000 of 262144 columns"},
       {false, 4000, 1000, "file ends after 1000 of 262144 columns"}},
      {"truncated in a header", empty_columns(10) + Bytes{0, 64},
       {false, 40, 10, "file ends inside a span header"},
       {false, 40, 10, "file ends inside a span header"}},
      {"truncated in the colours", empty_columns(5) + Bytes{0, 10, 12, 0} + colours(2),
       {false, 20, 5, "file ends inside the last span's 3 top colours"},
       {false, 20, 5, "file ends inside the last span's 3 top colours"}},
      {"span length past the end", empty_columns(3) + Bytes{9, 10, 10, 0} + COLOUR,
       {false, 12, 3, "span length N = 9 points past the end of the file (8 bytes left)"},
       {false, 12, 3, "span length N = 9 points past the end of the file (8 bytes left)"}},
      {"column that does not end", empty_columns(2) + Bytes{2, 10, 10, 0} + COLOUR + Bytes{2, 20, 20, 11} + COLOUR,
       {false, 16, 2, "column does not end: no span follows the span with N = 2"},
       {false, 16, 2, "column does not end: no span follows the span with N = 2"}},
      {"S > E + 1", map_with(777, Bytes{0, 20, 10, 0}),
       {false, AT_777, 777, "top colour run ends before it starts (S = 20, E = 10)"},
       {false, AT_777, 777, "top colour run ends before it starts (S = 20, E = 10)"}},
      {"S > 64", map_with(777, Bytes{0, 65, 64, 0}),
       {false, AT_777, 777, "span starts below the bottom of the column (S = 65, at most 64)"},
       {false, AT_777, 777, "span starts below the bottom of the column (S = 65, at most 64)"}},
      {"E > 63", map_with(777, Bytes{0, 10, 64, 0} + colours(55)),
       {false, AT_777, 777, "top colour run ends below the bottom of the column (E = 64, at most 63)"},
       {false, AT_777, 777, "top colour run ends below the bottom of the column (E = 64, at most 63)"}},
      {"negative bottom count", map_with(777, Bytes{2, 10, 11, 0} + colours(2) + Bytes{0, 30, 30, 20} + COLOUR),
       {false, AT_777, 777, "span length N = 2 is too short for its 2 top colours"},
       {false, AT_777, 777, "span length N = 2 is too short for its 2 top colours"}},
      {"next A below the bottom", map_with(777, Bytes{2, 10, 10, 0} + COLOUR + Bytes{0, 64, 63, 65}),
       {false, AT_777, 777, "next span's empty run starts below the bottom of the column (A = 65, at most 64)"},
       {false, AT_777, 777, "next span's empty run starts below the bottom of the column (A = 65, at most 64)"}},
      {"bottom colours above the top", map_with(777, Bytes{4, 10, 10, 0} + colours(3) + Bytes{0, 64, 63, 1}),
       {false, AT_777, 777, "bottom colours (2) do not fit above the next span's level 1"},
       {false, AT_777, 777, "bottom colours (2) do not fit above the next span's level 1"}},
      {"bottom colours overlap the top run",
       map_with(777, Bytes{5, 10, 12, 0} + colours(4) + Bytes{0, 20, 19, 12}), OK,
       {false, AT_777, 777, "bottom colours at levels 11..11 overlap the top colours at levels 10..12"}},
      {"bottom colours above the top run",
       map_with(777, Bytes{5, 10, 12, 0} + colours(4) + Bytes{0, 20, 19, 6}), OK,
       {false, AT_777, 777, "bottom colours at levels 5..5 lie above the top colours at levels 10..12"}},
      {"bottom colours above the first solid level of an empty top run",
       map_with(777, Bytes{3, 10, 9, 0} + colours(2) + Bytes{0, 20, 19, 8}), OK,
       {false, AT_777, 777, "bottom colours at levels 6..7 begin above the span's first solid level 10"}},
      {"next span inside the top run",
       map_with(777, Bytes{4, 1, 3, 0} + colours(3) + Bytes{0, 64, 63, 2}), OK,
       {false, AT_777, 777, "next span begins at level 2, inside the top colours at levels 1..3"}},
      {"next span above the top run",
       map_with(777, Bytes{4, 5, 7, 0} + colours(3) + Bytes{0, 64, 63, 3}), OK,
       {false, AT_777, 777, "next span begins at level 3, above the top colours at levels 5..7"}},
      {"next span above the first solid level of an empty top run",
       map_with(777, Bytes{1, 10, 9, 0} + Bytes{0, 64, 63, 3}), OK,
       {false, AT_777, 777, "next span begins at level 3, above the span's first solid level 10"}},
      {"first span not at level 0", map_with(777, Bytes{0, 64, 63, 7}), OK,
       {false, AT_777, 777, "first span of the column does not start at level 0 (A = 7)"}},
      {"solid run above the empty run",
       map_with(777, Bytes{2, 10, 10, 0} + COLOUR + Bytes{0, 12, 12, 20} + COLOUR), OK,
       {false, AT_777 + 8, 777, "span's first solid level lies above its empty run (S = 12, A = 20)"}},
      {"span that covers no level",
       map_with(777, Bytes{2, 10, 10, 0} + COLOUR + Bytes{1, 20, 19, 20} + Bytes{0, 30, 30, 20} + COLOUR), OK,
       {false, AT_777 + 8, 777, "span covers no level (the next span starts at level 20 too)"}},
      {"garbage after the last column", empty_columns(WORLD_COLUMNS) + Bytes{1, 2, 3}, OK,
       {false, 4u * WORLD_COLUMNS, -1, "3 bytes left over after the last column"}},
  };
  for (const BadImage& c : cases)
    for (bool strict : {false, true}) {
      const Outcome& want = strict ? c.strict : c.lenient;
      VxlError error{};
      bool ok = scan_vxl(c.image.data(), c.image.size(), strict ? VXL_STRICT : 0, nullptr, nullptr, error);
      SCOPED_TRACE(std::string(c.name) + (strict ? " (strict)" : " (lenient)") + ": " + error.message);
      ASSERT_EQ(ok, want.ok);
      if (ok) continue;
      EXPECT_EQ(error.offset, want.offset);
      EXPECT_EQ(error.column, want.column);
      EXPECT_NE(std::string(error.message).find(want.message), std::string::npos);
      EXPECT_EQ(error.system_error, 0);
    }
}

TEST(VxlRead, RandomBytesOfMapSizeAreRejectedInsideTheImage) {
  std::mt19937 random(12345);
  for (size_t size : {size_t{4} * WORLD_COLUMNS, size_t{3000000}}) {
    Bytes image(size);
    for (uint8_t& b : image) b = static_cast<uint8_t>(random());
    for (uint32_t flags : {0u, VXL_STRICT}) {
      VxlError error{};
      EXPECT_FALSE(read_vxl(image.data(), image.size(), flags, error));
      // The fault has to be found within some column, so neither an offset at the very end nor a
      // column of -1 will do.
      EXPECT_LT(error.offset, image.size());
      EXPECT_GE(error.column, 0);
      EXPECT_LT(error.column, WORLD_COLUMNS);
      EXPECT_NE(error.message[0], '\0');
    }
  }
}

TEST(VxlRead, DamagedImageLeavesTheWorldUnchanged) {
  clear_world();
  for (int z = 0; z < WORLD_HEIGHT; ++z) set_solid(0, 0, z, 1);
  set_colour(0, 0, 40, 0x80ABCDEFu);
  // Every column decodes except the last one, whose span runs past the end.
  Bytes image = empty_columns(WORLD_COLUMNS - 1) + Bytes{0, 10, 12, 0} + COLOUR;
  VxlError error{};
  EXPECT_FALSE(read_vxl(image.data(), image.size(), 0, error));
  EXPECT_EQ(error.column, WORLD_COLUMNS - 1);
  for (int z = 0; z < WORLD_HEIGHT; ++z) EXPECT_EQ(world.solid[voxel_index(0, 0, z)], 1) << z;
  EXPECT_EQ(world.colour[voxel_index(0, 0, 40)], 0x80ABCDEFu);
  clear_world();
}

TEST(VxlLoad, UnreadableOrDamagedFilesAreReported) {
  VxlError error{};
  std::string missing = temp_path("missing.vxl");
  EXPECT_FALSE(load_vxl(missing.c_str(), 0, error));
  EXPECT_EQ(error.system_error, ENOENT);
  EXPECT_EQ(error.column, -1);
  EXPECT_STREQ(error.message, "cannot read the file: No such file or directory");

  // Resetting the error keeps values from the previous failure from satisfying the next checks.
  error = VxlError{};
  // Linux lets a directory be opened for reading, and it is the read that fails with EISDIR.
  EXPECT_FALSE(load_vxl(::testing::TempDir().c_str(), 0, error));
  EXPECT_EQ(error.system_error, EISDIR);

  std::string damaged = temp_path("damaged.vxl");
  Bytes image = empty_columns(12);
  FILE* file = std::fopen(damaged.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(image.data(), 1, image.size(), file), image.size());
  std::fclose(file);
  error = VxlError{};
  EXPECT_FALSE(load_vxl(damaged.c_str(), 0, error));
  // The system read this file without trouble, so system_error stays 0, which tells damage apart
  // from the two cases above.
  EXPECT_EQ(error.system_error, 0);
  EXPECT_STREQ(error.message, "file ends after 12 of 262144 columns");
  std::remove(damaged.c_str());
}

// The largest valid column: 64 spans of one level each, every level coloured, and a last span below them, 129
// words. A map of such columns is exactly VXL_MAX_BYTES long and valid; one byte more is refused from the
// file's size alone, before anything is read.
TEST(VxlLoad, TheLargestValidMapLoadsAndOneByteMoreIsRefused) {
  Bytes column;
  // N = 2 is a header and one colour, and S = E = A = level makes a span of one solid level with
  // no air above. Each takes 8 bytes; with the closing header the column has 64 * 8 + 4 = 516
  // bytes, and 516 * 262144 = 135266304.
  for (uint8_t level = 0; level < 64; ++level) column = column + Bytes{2, level, level, level} + COLOUR;
  column = column + Bytes{0, 64, 63, 64};
  ASSERT_EQ(column.size() * WORLD_COLUMNS, VXL_MAX_BYTES);
  std::string path = temp_path("largest.vxl");
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  for (int n = 0; n < WORLD_COLUMNS; ++n) ASSERT_EQ(std::fwrite(column.data(), 1, column.size(), file), column.size());
  // Buffered bytes may fail to reach the disk only at close, so its result is checked too.
  ASSERT_EQ(std::fclose(file), 0);

  struct Count {
    int32_t columns = 0;
    int64_t spans = 0;
  } count;
  auto sink = [](void* context, int32_t, const VxlColumn& decoded) {
    static_cast<Count*>(context)->columns++;
    static_cast<Count*>(context)->spans += decoded.spans;
  };
  VxlError error{};
  size_t length = 0;
  EXPECT_TRUE(scan_vxl_file(path.c_str(), VXL_STRICT, sink, &count, error, &length)) << error.message;
  EXPECT_EQ(length, VXL_MAX_BYTES);
  EXPECT_EQ(count.columns, WORLD_COLUMNS);
  // The closing span counts too, although it has no solid level: 64 + 1.
  EXPECT_EQ(count.spans, int64_t{65} * WORLD_COLUMNS);

  file = std::fopen(path.c_str(), "ab");
  ASSERT_NE(file, nullptr);
  std::fputc(0, file);
  std::fclose(file);
  for (uint32_t flags : {0u, VXL_STRICT}) {
    error = VxlError{};
    EXPECT_FALSE(load_vxl(path.c_str(), flags, error));
    // The reported offset is the limit itself, the position of the first byte too many.
    EXPECT_EQ(error.offset, VXL_MAX_BYTES);
    EXPECT_EQ(error.column, -1);
    EXPECT_EQ(error.system_error, 0);
    EXPECT_STREQ(error.message, "file is larger than any valid map (at most 135266304 bytes)");
  }
  std::remove(path.c_str());
}

}  // namespace
