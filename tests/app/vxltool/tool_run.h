// Running vxltool and zubmap from the gallery and diff tests: a temporary folder for each test, shell command
// lines with their output captured, and whole-file and PNG reading.
#pragma once
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace tool_run {

struct Outcome {
  int code;  // -1 when the command did not exit
  std::string out, err;
};

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The word in single quotes for the shell, any quote inside it kept.
inline std::string shell_word(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::string vxltool() { return shell_word(VXLTOOL_PATH); }
inline std::string zubmap() { return shell_word(ZUBMAP_PATH); }

struct Png {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  std::vector<int> at(int x, int y) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

inline bool read_png(const std::string& path, Png& png) {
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

// A test's own folder (`dir`, ending in '/'), removed afterwards; commands run inside it.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "vxltool_XXXXXX";
    ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
    dir = pattern + "/";
  }
  void TearDown() override { std::system(("rm -rf " + shell_word(dir)).c_str()); }

  // Runs a shell command line in `dir` with its output and error captured.
  Outcome run(const std::string& command) const {
    std::string line = "cd " + shell_word(dir) + " && (" + command + ") >" + shell_word(dir + ".stdout") + " 2>" +
                       shell_word(dir + ".stderr") + " </dev/null";
    int status = std::system(line.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(dir + ".stdout"), read_text(dir + ".stderr")};
  }
  // Writes the map of the seed to `name` in `dir` with zubmap (and its metadata with -m).
  void make_map(const std::string& name, int seed, const std::string& options = "") const {
    Outcome made = run(zubmap() + " -s " + std::to_string(seed) + " " + options + " -o " + shell_word(name));
    ASSERT_EQ(made.code, 0) << made.err;
  }

  std::string dir;
};

}  // namespace tool_run
