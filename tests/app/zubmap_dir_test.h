// Test fixture: a fresh directory of its own for each test, removed afterwards, in which zubmap runs.
#pragma once
#include "tests/app/zubmap_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <stdlib.h>

// The first line of every run: where the map goes and the seed it is built from.
inline std::string target_line(const std::string& path, long long seed) {
  return "Generating to '" + path + "' using seed '" + std::to_string(seed) + "'\n";
}

class ZubmapDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zubmap_test_XXXXXX").string();
    ASSERT_NE(::mkdtemp(&pattern[0]), nullptr) << std::strerror(errno);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  // zubmap with these arguments, run in the test's directory.
  Outcome run(const std::vector<std::string>& args, const RunOptions& options = {}) {
    return run_zubmap(args, dir_, options);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }
  std::string contents(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }

  std::string dir_;
};
