// vxltool diff: equal maps whatever their encoding, exact counts against a comparison made here from two maps
// loaded into the World, the marked picture, and every error.
#include "mapfile/vxl_read.h"
#include "mapfile/vxl_write.h"
#include "tests/app/vxltool/tool_run.h"
#include "world/world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace tool_run;

// The map at `path` loaded into the World, which it empties first: a voxel whose colour the file does not
// store keeps colour 0 (no map stores the word 0).
void load(const std::string& path) {
  clear_world();
  VxlError error{};
  ASSERT_TRUE(load_vxl(path.c_str(), 0, error)) << error.message;
}

struct Voxels {
  std::vector<uint8_t> solid;
  std::vector<uint32_t> colour;
};

Voxels copy_world() {
  return {std::vector<uint8_t>(world.solid, world.solid + WORLD_VOXELS),
          std::vector<uint32_t>(world.colour, world.colour + WORLD_VOXELS)};
}

// What vxltool diff should print for maps A and B, worked out voxel by voxel in the World.
std::string expected_difference(const std::string& a, const std::string& b) {
  load(a);
  Voxels first = copy_world();
  load(b);
  long long columns = 0, only_a = 0, only_b = 0, colours = 0;
  int box[6] = {512, -1, 512, -1, 64, -1};  // x, y, level: least and most
  int first_x = -1, first_y = -1;
  for (int y = 0; y < WORLD_SIZE; ++y)  // file order: y outer, x inner
    for (int x = 0; x < WORLD_SIZE; ++x) {
      bool differs = false;
      for (int z = 0; z < WORLD_HEIGHT; ++z) {
        int i = voxel_index(x, y, z);
        bool in_a = first.solid[i] != 0, in_b = world.solid[i] != 0;
        bool here = in_a != in_b || (in_a && in_b && first.colour[i] != world.colour[i]);
        only_a += in_a && !in_b;
        only_b += in_b && !in_a;
        colours += in_a && in_b && first.colour[i] != world.colour[i];
        if (!here) continue;
        differs = true;
        box[0] = std::min(box[0], x), box[1] = std::max(box[1], x);
        box[2] = std::min(box[2], y), box[3] = std::max(box[3], y);
        box[4] = std::min(box[4], z), box[5] = std::max(box[5], z);
      }
      columns += differs;
      if (differs && first_x < 0) first_x = x, first_y = y;
    }
  std::string text = "columns that differ:  " + std::to_string(columns) + "\nvoxels only in A:     " +
                     std::to_string(only_a) + "\nvoxels only in B:     " + std::to_string(only_b) +
                     "\ncolour differences:   " + std::to_string(colours) + "\n";
  if (columns == 0) return text + "bounding box:         none\nfirst difference:     none\n";
  char box_text[200];
  std::snprintf(box_text, sizeof box_text,
                "bounding box:         x %d..%d, y %d..%d, level %d..%d\nfirst difference:     column (%d, %d)\n",
                box[0], box[1], box[2], box[3], box[4], box[5], first_x, first_y);
  return text + box_text;
}

// The same voxels in other bytes: the last span of each column whose top colour run holds two levels or more is
// split in two, the first span keeping one colour and the second starting right below it without an empty run.
std::string split_last_spans(const std::string& map) {
  std::string out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(map.data());
  for (size_t at = 0; at < map.size();) {
    uint8_t n = bytes[at], s = bytes[at + 1], e = bytes[at + 2];
    if (n != 0) {
      out.append(map, at, 4u * n);
      at += 4u * n;
      continue;
    }
    size_t length = 4u * (e - s + 2u);
    if (e > s) {
      const char first[4] = {2, static_cast<char>(s), static_cast<char>(s), static_cast<char>(bytes[at + 3])};
      out.append(first, 4);
      out.append(map, at + 4, 4);  // the colour of level S
      const char second[4] = {0, static_cast<char>(s + 1), static_cast<char>(e), static_cast<char>(s + 1)};
      out.append(second, 4);
      out.append(map, at + 8, length - 8);
    } else {
      out.append(map, at, length);
    }
    at += length;
  }
  return out;
}

class VxlDiff : public ToolTest {
 protected:
  void TearDown() override {
    clear_world();
    ToolTest::TearDown();
  }
  std::string diff(const std::string& a, const std::string& b, const std::string& more = "") const {
    return vxltool() + " diff " + shell_word(a) + " " + shell_word(b) + more;
  }
};

TEST_F(VxlDiff, MapAndItsReencodingsAreEqual) {
  make_map("a.vxl", 5);
  load(dir + "a.vxl");
  ASSERT_EQ(write_vxl((dir + "written.vxl").c_str()), 1);  // through the writer again
  std::string split = split_last_spans(read_text(dir + "a.vxl"));
  write_text(dir + "split.vxl", split);
  ASSERT_GT(split.size(), read_text(dir + "a.vxl").size()) << "the split encoding should be longer";
  ASSERT_EQ(run(vxltool() + " check split.vxl").code, 0) << "the split encoding is a valid map";
  const std::string equal =
      "columns that differ:  0\nvoxels only in A:     0\nvoxels only in B:     0\ncolour differences:   0\n"
      "bounding box:         none\nfirst difference:     none\n";
  for (const std::string& command :
       {diff("a.vxl", "a.vxl"), diff("a.vxl", "written.vxl"), diff("a.vxl", "split.vxl"), diff("split.vxl", "a.vxl"),
        "cat split.vxl | " + diff("a.vxl", "-"), diff("-", "a.vxl") + " <split.vxl"}) {
    SCOPED_TRACE(command);
    Outcome r = run(command);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, equal);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(VxlDiff, CountsAgreeWithAVoxelByVoxelComparison) {
  make_map("five.vxl", 5);
  make_map("six.vxl", 6);
  make_map("five-outlined.vxl", 5, "-d");
  // One voxel changed: a new colour on the ground voxel of column (100, 200), then one more voxel on top of
  // a column of row y = 40.
  load(dir + "five.vxl");
  int ground = 63;
  while (world.solid[voxel_index(100, 200, ground)] == 0) --ground;
  uint32_t old_colour = world.colour[voxel_index(100, 200, ground)];
  ASSERT_NE(old_colour, 0u) << "a ground voxel always has its colour stored";
  set_colour(100, 200, ground, old_colour ^ 0x00010101u);
  ASSERT_EQ(write_vxl((dir + "recoloured.vxl").c_str()), 1);
  load(dir + "five.vxl");
  int x = 0, top = 63;  // the first column along y = 40 with room above its ground
  for (;; ++x, top = 63) {
    ASSERT_LT(x, 512);
    while (world.solid[voxel_index(x, 40, top)] == 0) --top;
    if (top < 60) break;
  }
  set_solid(x, 40, top + 1, 1);
  set_colour(x, 40, top + 1, 0x80FF0000u);
  ASSERT_EQ(write_vxl((dir + "added.vxl").c_str()), 1);

  // The recoloured voxel is the only difference, in words as well.
  Outcome one = run(diff("five.vxl", "recoloured.vxl"));
  EXPECT_EQ(one.code, 1) << one.err;
  char expected[400];
  std::snprintf(expected, sizeof expected,
                "columns that differ:  1\nvoxels only in A:     0\nvoxels only in B:     0\ncolour differences:   1\n"
                "bounding box:         x 100..100, y 200..200, level %d..%d\nfirst difference:     column (100, 200)\n",
                ground, ground);
  EXPECT_EQ(one.out, expected);

  const std::pair<std::string, std::string> pairs[] = {
      {"five.vxl", "six.vxl"},   {"six.vxl", "five.vxl"},          {"five.vxl", "added.vxl"},
      {"added.vxl", "five.vxl"}, {"five.vxl", "five-outlined.vxl"}, {"recoloured.vxl", "added.vxl"},
  };
  for (const auto& [a, b] : pairs) {
    SCOPED_TRACE(a + " against " + b);
    Outcome r = run(diff(a, b));
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out, expected_difference(dir + a, dir + b));
    EXPECT_EQ(r.err, "");
  }
}

// The picture is A's top-down view, with each differing column in magenta.
TEST_F(VxlDiff, PictureMarksTheDifferingColumnsOverTheFirstMap) {
  make_map("a.vxl", 5);
  load(dir + "a.vxl");
  for (int x = 10; x < 13; ++x) {  // a new colour on the ground voxel, whose colour the file stores
    int ground = 63;
    while (world.solid[voxel_index(x, 7, ground)] == 0) --ground;
    set_colour(x, 7, ground, 0x80010203u);
  }
  ASSERT_EQ(write_vxl((dir + "b.vxl").c_str()), 1);
  Outcome r = run(diff("a.vxl", "b.vxl", " --picture marked.png"));
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.out.find("columns that differ:  3\n"), std::string::npos) << r.out;
  ASSERT_EQ(run(vxltool() + " render a.vxl plain.png").code, 0);
  Png marked, plain;
  ASSERT_TRUE(read_png(dir + "marked.png", marked));
  ASSERT_TRUE(read_png(dir + "plain.png", plain));
  ASSERT_EQ(marked.width, 512);
  ASSERT_EQ(marked.height, 512);
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x) {
      bool differs = y == 7 && x >= 10 && x < 13;
      if (differs)
        EXPECT_EQ(marked.at(x, y), (std::vector<int>{255, 0, 255}));
      else if (marked.at(x, y) != plain.at(x, y))
        FAIL() << "pixel (" << x << ", " << y << ") is not the top-down view's";
    }
  // The option may also stand first.
  r = run(vxltool() + " diff --picture again.png a.vxl b.vxl");
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(read_text(dir + "again.png"), read_text(dir + "marked.png"));
}

TEST_F(VxlDiff, ErrorsExitWithTwo) {
  make_map("a.vxl", 5);
  write_text(dir + "short.vxl", std::string(4000, '\0'));
  struct Case {
    std::string command;
    std::string error;  // the start of stderr
  };
  const Case cases[] = {
      {diff("missing.vxl", "a.vxl"), "vxltool: cannot read missing.vxl: No such file or directory\n"},
      {diff("a.vxl", "missing.vxl"), "vxltool: cannot read missing.vxl: No such file or directory\n"},
      {diff("a.vxl", "."), "vxltool: cannot read .: Is a directory\n"},
      {diff("a.vxl", "short.vxl"), "vxltool: short.vxl: not a valid map: at byte "},
      {diff("a.vxl", "-") + " </dev/null", "vxltool: -: not a valid map: at byte 0: empty file\n"},
      {diff("a.vxl", "a.vxl", " --picture no/such/folder.png"),
       "vxltool: cannot write no/such/folder.png: No such file or directory\n"},
      {diff("a.vxl", "short.vxl", " --picture a.vxl"), "vxltool: cannot write a.vxl: it is one of the maps\n"},
      {vxltool() + " diff", "vxltool: diff takes two maps, A and B\n"},
      {vxltool() + " diff a.vxl", "vxltool: diff takes two maps, A and B\n"},
      {diff("a.vxl", "a.vxl", " a.vxl"), "vxltool: diff takes two maps, A and B\n"},
      {diff("-", "-"), "vxltool: diff reads standard input for one map only\n"},
      {diff("a.vxl", "a.vxl", " --picture"), "vxltool: diff takes one --picture OUT.png\n"},
      {diff("a.vxl", "a.vxl", " --picture p.png --picture q.png"), "vxltool: diff takes one --picture OUT.png\n"},
      {diff("a.vxl", "a.vxl", " --picture -"),
       "vxltool: diff prints its figures on standard output: --picture needs another target\n"},
  };
  std::string map = read_text(dir + "a.vxl");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Outcome r = run(c.command);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.compare(0, c.error.size(), c.error), 0) << r.err;
  }
  EXPECT_TRUE(read_text(dir + "a.vxl") == map);
  EXPECT_EQ(::access((dir + "p.png").c_str(), F_OK), -1);
}

}  // namespace
