// A test fixture that gives each test its own empty directory and points $ZUB_REGISTRY, $XDG_CONFIG_HOME and
// $XDG_CACHE_HOME into it, so that no test reads or writes the real user's files. Removed again afterwards.
#pragma once
#include "zub/files/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

class UserDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zub_user_dirs_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    registry_ = root_ + "/registry";
    ::setenv("ZUB_REGISTRY", registry_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_ + "/cache").c_str(), 1);
    zub_config_set_dir("");
  }
  void TearDown() override {
    zub_config_set_dir("");
    ::nftw(root_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  }
  static int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    ::chmod(path, 0700);
    ::remove(path);
    return 0;
  }

  std::string root_;
  std::string registry_;
};

// The whole contents of a file ("" when it cannot be read), and a file written with exact bytes.
inline std::string read_file(const std::string& path) {
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
  }
  return text;
}

inline void write_file(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// Bytes from a hex text ("7a55 62" -> "zUb"), spaces ignored.
inline std::string from_hex(const std::string& hex) {
  std::string bytes, digits;
  for (char c : hex)
    if (c != ' ') digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  return bytes;
}
