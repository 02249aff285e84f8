#include "mapfile/vxl_write.h"
#include "world/world.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Outcome {
  int code;
  std::string out, err;
};

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes empty_columns(int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) out.insert(out.end(), {0, 64, 63, 0});
  return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void solid_column(int x, int y, int from, int to, uint32_t colour) {
  for (int z = from; z <= to; ++z) {
    set_solid(x, y, z, 1);
    set_colour(x, y, z, colour);
  }
}

// Each test works in a directory of its own and runs the real executables there.
class VxlTool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "vxltool_XXXXXX";
    ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
    dir = pattern + "/";
    clear_world();
  }
  void TearDown() override {
    clear_world();
    std::system(("rm -rf '" + dir + "'").c_str());
  }

  Outcome run(const std::vector<std::string>& args, const char* program = VXLTOOL_PATH,
              const std::string& out = "") const {
    std::string command = std::string("'") + program + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " >'" + (out.empty() ? dir + "stdout" : out) + "' 2>'" + dir + "stderr' </dev/null";
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(dir + "stdout"), read_text(dir + "stderr")};
  }

  // Writes the World as a map with the real writer.
  std::string write_world(const char* name) const {
    std::string path = dir + name;
    EXPECT_EQ(write_vxl(path.c_str()), 1);
    return path;
  }

  std::string write_file(const char* name, const Bytes& bytes) const {
    write_bytes(dir + name, bytes);
    return dir + name;
  }

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    DIR* listing = ::opendir(dir.c_str());
    while (dirent* entry = ::readdir(listing))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    ::closedir(listing);
    return names;
  }

  std::string dir;
};

struct Png {
  int width = 0, height = 0;
  Bytes rgb;
  std::vector<int> at(int x, int y) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

bool read_png(const std::string& path, Png& png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  png.width = static_cast<int>(image.width);
  png.height = static_cast<int>(image.height);
  png.rgb.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, png.rgb.data(), 0, nullptr) != 0;
}

TEST_F(VxlTool, CheckAcceptsGeneratedAndWrittenMaps) {
  std::string generated = dir + "seed1.vxl";
  ASSERT_EQ(run({"-s", "1", "-o", generated}, ZUBMAP_PATH).code, 0);
  solid_column(3, 4, 0, 63, 0x80112233u);  // a solid voxel at the very top of the map
  for (int x = 0; x < 512; ++x) solid_column(x, 7, 0, x % 60, 0x80445566u);
  std::string written = write_world("written.vxl");
  for (const std::string& path : {generated, written}) {
    Outcome r = run({"check", path});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, path + ": valid map\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(VxlTool, CheckNamesTheFirstProblemWithItsByteAndColumn) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* problem;
  } cases[] = {
      {"empty.vxl", {}, "at byte 0: empty file"},
      {"short.vxl", empty_columns(1000), "at byte 4000, column (488, 1): file ends after 1000 of 262144 columns"},
      {"span.vxl", empty_columns(777) + Bytes{0, 20, 10, 0} + empty_columns(262144 - 778),
       "at byte 3108, column (265, 1): top colour run ends before it starts (S = 20, E = 10)"},
      {"endless.vxl", empty_columns(5) + Bytes{2, 10, 10, 0, 1, 2, 3, 4},
       "at byte 20, column (5, 0): column does not end: no span follows the span with N = 2"},
      {"garbage.vxl", empty_columns(262144) + Bytes{9, 9},
       "at byte 1048576: 2 bytes left over after the last column"},
  };
  for (const Case& c : cases) {
    std::string path = write_file(c.name, c.bytes);
    Outcome r = run({"check", path});
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vxltool: " + path + ": not a valid map: " + c.problem + "\n");
  }
}

TEST_F(VxlTool, UnreadableFileFailsEveryCommandWithTheSystemsReason) {
  std::string missing = dir + "missing.vxl";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"check", missing}, {"info", missing}, {"render", missing, dir + "out.png"}}) {
    Outcome r = run(args);
    EXPECT_EQ(r.code, 1) << args[0];
    EXPECT_EQ(r.err, "vxltool: cannot read " + missing + ": No such file or directory\n");
  }
  Outcome r = run({"check", dir});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vxltool: cannot read " + dir + ": Is a directory\n");
}

TEST_F(VxlTool, UsageErrorsExitWithTwo) {
  const std::vector<std::string> cases[] = {
      {}, {"frob"}, {"check"}, {"check", "a", "b"}, {"info"}, {"render", "a"}, {"render", "--side", "a"},
      {"render", "a", "b", "c"},
  };
  for (const std::vector<std::string>& args : cases) {
    Outcome r = run(args);
    EXPECT_EQ(r.code, 2) << (args.empty() ? "(none)" : args[0]) << " with " << args.size() << " words";
    EXPECT_EQ(r.err.rfind("vxltool: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Usage: vxltool check FILE"), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
  Outcome help = run({"-h"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.rfind("Usage: vxltool check FILE", 0), 0u);
}

TEST_F(VxlTool, InfoCountsASmallWorld) {
  solid_column(10, 20, 0, 5, 0x80102030u);  // one span: all six voxels exposed
  solid_column(11, 20, 0, 9, 0x80405060u);
  set_solid(11, 20, 3, 0);  // a gap: two spans
  set_solid(11, 20, 4, 0);
  std::string path = write_world("small.vxl");
  Outcome r = run({"info", path});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "columns:          262144\n"
            "empty columns:    262142\n"
            "solid voxels:     14\n"
            "coloured voxels:  14\n"
            "spans:            262145\n"
            "lowest ground:    5\n"
            "highest ground:   9\n"
            "distinct colours: 2\n"
            "file size:        1048636 bytes\n");

  for (const char* command : {"info", "check"}) {
    Outcome full = run({command, path}, VXLTOOL_PATH, "/dev/full");
    EXPECT_EQ(full.code, 1) << command;
    EXPECT_EQ(full.err, "vxltool: cannot write the output: No space left on device\n");
  }

  clear_world();
  r = run({"info", write_world("empty.vxl")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("lowest ground:    none\nhighest ground:   none\ndistinct colours: 0\n"), std::string::npos)
      << r.out;
}

// A plateau at World level 31 over x = 10..19, y = 20..29, with column (15, 25) four levels higher.
void build_plateau() {
  for (int x = 10; x < 20; ++x)
    for (int y = 20; y < 30; ++y) solid_column(x, y, 0, 31, 0x80406080u);
  solid_column(15, 25, 0, 35, 0x80FF8040u);
}

TEST_F(VxlTool, RenderDrawsTheTopViewShadedByHeight) {
  build_plateau();
  std::string map = write_world("plateau.vxl");
  std::string out = dir + "top.png";
  write_file("top.png", Bytes{1, 2, 3});  // an old picture is replaced
  Outcome r = run({"render", map, out});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  Png png;
  ASSERT_TRUE(read_png(out, png));
  ASSERT_EQ(png.width, 512);
  ASSERT_EQ(png.height, 512);
  EXPECT_EQ(png.at(0, 0), (std::vector<int>{0, 0, 0}));       // empty column
  EXPECT_EQ(png.at(25, 15), (std::vector<int>{0, 0, 0}));     // x to the right, y downward: not transposed
  EXPECT_EQ(png.at(12, 22), (std::vector<int>{43, 65, 87}));  // level 31, flat: factor 96 + 160 * 31 / 63
  EXPECT_EQ(png.at(10, 20), (std::vector<int>{43, 65, 87}));  // an empty neighbour gives no slope
  EXPECT_EQ(png.at(15, 25), (std::vector<int>{247, 124, 62}));  // 4 levels above its top-left neighbour
  EXPECT_EQ(png.at(16, 26), (std::vector<int>{27, 41, 55}));    // 4 levels below it
  std::vector<std::string> names = files();
  for (const std::string& name : names) EXPECT_EQ(name.rfind("stmp", 0), std::string::npos) << name;
}

TEST_F(VxlTool, RenderSideDrawsTheViewFromTheHighYEdge) {
  build_plateau();
  std::string out = dir + "side.png";
  Outcome r = run({"render", "--side", write_world("plateau.vxl"), out});
  ASSERT_EQ(r.code, 0) << r.err;
  Png png;
  ASSERT_TRUE(read_png(out, png));
  ASSERT_EQ(png.width, 512);
  ASSERT_EQ(png.height, 256);
  // World level 35 is file level 28, rows 112..115; the column stands at y = 25.
  for (int row = 112; row < 116; ++row) EXPECT_EQ(png.at(15, row), (std::vector<int>{102, 51, 25})) << row;
  EXPECT_EQ(png.at(15, 111), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(png.at(12, 128), (std::vector<int>{26, 39, 52}));  // the plateau's nearest row, y = 29
  EXPECT_EQ(png.at(12, 124), (std::vector<int>{0, 0, 0}));
}

TEST_F(VxlTool, RenderFailuresExitWithOneAndWriteNothing) {
  build_plateau();
  std::string map = write_world("plateau.vxl");
  std::string unwritable = dir + "missing/top.png";
  Outcome r = run({"render", map, unwritable});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vxltool: cannot write " + unwritable + ": No such file or directory\n");

  std::string bad = write_file("bad.vxl", empty_columns(3));
  r = run({"render", bad, dir + "bad.png"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vxltool: " + bad + ": not a valid map: at byte 12, column (3, 0): file ends after 3 of 262144 columns\n");
  EXPECT_EQ(::access((dir + "bad.png").c_str(), F_OK), -1);
}

}  // namespace
