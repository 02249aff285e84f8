#include "mapfile/vxl_write.h"
#include "world/column_masks.h"
#include "world/world.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int CX = 100, CY = 100;

// Builds columns in file levels (0 = top), the way the file describes them.
void set_file_solid(int x, int y, int level, uint8_t value) { set_solid(x, y, WORLD_HEIGHT - 1 - level, value); }
void set_file_colour(int x, int y, int level, uint32_t c) { set_colour(x, y, WORLD_HEIGHT - 1 - level, c); }

// Offset of column n's record, found by walking the spans of every column before it.
size_t column_offset(const std::vector<uint8_t>& file, int n) {
  size_t pos = 0;
  for (int c = 0; c < n; ++c) {
    while (file.at(pos) != 0) pos += 4u * file[pos];
    pos += 4u * (file.at(pos + 2) - file.at(pos + 1) + 2);
  }
  return pos;
}

std::vector<uint8_t> column_bytes(const std::vector<uint8_t>& file, int x, int y) {
  size_t start = column_offset(file, y * WORLD_SIZE + x);
  size_t end = column_offset(file, y * WORLD_SIZE + x + 1);
  return {file.begin() + static_cast<long>(start), file.begin() + static_cast<long>(end)};
}

std::vector<uint8_t> encode() {
  std::vector<uint8_t> file;
  encode_vxl(file);
  return file;
}

// The column at (CX, CY) has fully solid neighbours, so only voxels next to its own empty levels are exposed;
// each voxel's colour is 0x80000000 + its file level, so the bytes show which levels were written.
class VxlWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_world();
    for (int level = 0; level < WORLD_HEIGHT; ++level) {
      for (auto [x, y] : {std::pair{CX - 1, CY}, {CX + 1, CY}, {CX, CY - 1}, {CX, CY + 1}})
        set_file_solid(x, y, level, 1);
      set_file_colour(CX, CY, level, 0x80000000u + static_cast<uint32_t>(level));
    }
  }
  void TearDown() override { clear_world(); }
  static void solid_levels(int from, int to) {
    for (int level = from; level <= to; ++level) set_file_solid(CX, CY, level, 1);
  }
  static std::vector<uint8_t> colour_of(int level) { return {static_cast<uint8_t>(level), 0, 0, 0x80}; }
};

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(VxlWriter, EmptyWorldIsFourBytesPerColumn) {
  clear_world();
  std::vector<uint8_t> file = encode();
  ASSERT_EQ(file.size(), 4u * WORLD_COLUMNS);
  for (size_t i = 0; i < file.size(); i += 4)
    ASSERT_EQ((std::vector<uint8_t>(file.begin() + static_cast<long>(i), file.begin() + static_cast<long>(i) + 4)),
              (std::vector<uint8_t>{0, 64, 63, 0}));
}

TEST_F(VxlWriter, SingleExposedTopIsOneSpan) {
  solid_levels(10, 63);
  EXPECT_EQ(column_bytes(encode(), CX, CY), (std::vector<uint8_t>{0, 10, 10, 0} + colour_of(10)));
}

TEST_F(VxlWriter, GapGivesBottomColoursThenLastSpan) {
  solid_levels(10, 29);
  solid_levels(35, 63);
  EXPECT_EQ(column_bytes(encode(), CX, CY),
            (std::vector<uint8_t>{3, 10, 10, 0} + colour_of(10) + colour_of(29) + std::vector<uint8_t>{0, 35, 35, 30} +
             colour_of(35)));
}

TEST_F(VxlWriter, SurfaceRunReachingTheBottomBecomesTheLastTopRun) {
  solid_levels(10, 63);
  for (int level = 60; level < 64; ++level) set_file_solid(CX + 1, CY, level, 0);
  EXPECT_EQ(column_bytes(encode(), CX, CY),
            (std::vector<uint8_t>{2, 10, 10, 0} + colour_of(10) + std::vector<uint8_t>{0, 60, 63, 60} + colour_of(60) +
             colour_of(61) + colour_of(62) + colour_of(63)));
}

TEST_F(VxlWriter, HiddenVoxelsGiveEmptyTopRunsAndATopColour) {
  solid_levels(0, 63);
  set_file_solid(CX, CY, 5, 0);       // exposes levels 4 and 6
  set_file_solid(CX + 1, CY, 40, 0);  // exposes level 40 from the side
  // Level 0 is hidden but E = -1 cannot be stored, so its colour is written; the last span has no empty run
  // (A = S) and a hidden first voxel (E = S - 1).
  EXPECT_EQ(column_bytes(encode(), CX, CY),
            (std::vector<uint8_t>{3, 0, 0, 0} + colour_of(0) + colour_of(4) + std::vector<uint8_t>{3, 6, 6, 5} +
             colour_of(6) + colour_of(40) + std::vector<uint8_t>{0, 41, 40, 41}));
}

TEST_F(VxlWriter, StripeShowsOnlyAtFileLevelOneOfRows226To285) {
  clear_world();
  for (int x = 225; x <= 286; ++x)
    for (int z = 0; z <= 62; ++z) set_solid(x, 0, z, 1);
  std::vector<uint8_t> file = encode();
  auto level_one_colour = [&file](int x) {
    std::vector<uint8_t> column = column_bytes(file, x, 0);
    EXPECT_EQ((std::vector<uint8_t>(column.begin(), column.begin() + 4)), (std::vector<uint8_t>{0, 1, 63, 0}));
    return std::vector<uint8_t>(column.begin() + 4, column.begin() + 8);
  };
  EXPECT_EQ(level_one_colour(226), (std::vector<uint8_t>{0xA0, 0xB8, 0xC8, 0x80}));
  EXPECT_EQ(level_one_colour(285), (std::vector<uint8_t>{0xA0, 0xC0, 0xC0, 0x80}));
  EXPECT_EQ(level_one_colour(225), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(level_one_colour(286), (std::vector<uint8_t>{0, 0, 0, 0}));
}

// Solid masks handed to the writer stand in for the solid flags; debug builds refuse masks that are not the
// World's, which would otherwise give a wrong map without any other sign. Release builds trust them.
TEST_F(VxlWriter, DebugBuildsRefuseStaleSolidMasks) {
  static WorldMasks masks;
  world_solid_masks(masks);
  std::vector<uint8_t> file;
  encode_vxl(file, &masks);
  EXPECT_EQ(file, encode());
  set_file_solid(CX, CY, 30, 1);  // the masks no longer say so
  EXPECT_DEBUG_DEATH(encode_vxl(file, &masks), "masks_are_current");
}

}  // namespace
