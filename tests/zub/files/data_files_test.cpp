#include "zub/files/data_files.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs in ROOT/work, with a data directory ROOT/data; removes everything and restores the directory afterwards.
class DataFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
    char pattern[] = "/tmp/zub_data_files_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    ASSERT_EQ(::mkdir((root + "/work").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/data").c_str(), 0755), 0);
    ASSERT_EQ(::chdir((root + "/work").c_str()), 0);
  }
  void TearDown() override {
    set_data_dir(nullptr);
    ASSERT_EQ(::chdir(old_cwd), 0);
    std::system(("rm -rf '" + root + "'").c_str());
  }
  static void touch(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fclose(f);
  }
  char old_cwd[PATH_MAX];
  std::string root;
};

TEST_F(DataFiles, FirstExistingCandidateWins) {
  std::string data = root + "/data";
  touch(root + "/parent_only.txt");
  touch(data + "/both.txt");
  touch("both.txt");
  touch("here.txt");

  EXPECT_STREQ(find_data_file("parent_only.txt"), "../parent_only.txt");
  EXPECT_STREQ(find_data_file("both.txt"), "both.txt") << "no data directory yet";
  set_data_dir(data.c_str());
  EXPECT_STREQ(find_data_file("both.txt"), (data + "/both.txt").c_str());
  EXPECT_STREQ(find_data_file("here.txt"), "here.txt");
  EXPECT_STREQ(find_data_file("parent_only.txt"), "../parent_only.txt");
  const char* missing = "missing.txt";
  EXPECT_EQ(find_data_file(missing), missing) << "the caller's own pointer comes back";
  set_data_dir(nullptr);
  EXPECT_STREQ(find_data_file("both.txt"), "both.txt");
}

TEST_F(DataFiles, AnEmptyDataDirectoryIsStillSet) {
  // Its candidate is "/" + name: a directory counts as existing, and /tmp is always there.
  set_data_dir("");
  EXPECT_STREQ(find_data_file("tmp"), "/tmp");
}

TEST_F(DataFiles, ACandidateTooLongIsSkippedNeverCut) {
  // `cut` is an existing file whose path is 511 bytes: exactly what a 512-byte buffer would keep of the
  // candidate "<cut>/more/name.txt" if it were cut short.
  std::string cut = root + "/" + std::string(200, 'a');
  ASSERT_EQ(::mkdir(cut.c_str(), 0755), 0);
  cut += "/" + std::string(200, 'b');
  ASSERT_EQ(::mkdir(cut.c_str(), 0755), 0);
  cut += "/" + std::string(511 - cut.size() - 1, 'c');
  ASSERT_EQ(cut.size(), 511u);
  touch(cut);
  std::string data = cut + "/more";
  set_data_dir(data.c_str());
  const char* name = "name.txt";
  EXPECT_EQ(find_data_file(name), name);

  // A candidate of 511 bytes fits with its zero and is found; one of 512 has no room for the zero.
  std::string fits = root + "/data";
  for (char c : {'d', 'e'}) {
    fits += "/" + std::string(150, c);
    ASSERT_EQ(::mkdir(fits.c_str(), 0755), 0);
  }
  fits += "/" + std::string(511 - 2 - fits.size() - 1, 'f');
  ASSERT_EQ(::mkdir(fits.c_str(), 0755), 0);
  touch(fits + "/x");
  ASSERT_EQ((fits + "/x").size(), 511u);
  set_data_dir(fits.c_str());
  EXPECT_STREQ(find_data_file("x"), (fits + "/x").c_str());
  ASSERT_EQ((fits + "/xy").size(), 512u);
  touch(fits + "/xy");
  EXPECT_STREQ(find_data_file("xy"), "xy") << "a 512-byte candidate has no room for its zero";
}

TEST_F(DataFiles, DupStringCopiesWithItsZero) {
  // The copies are never released: static pointers keep them reachable for the leak checker.
  static char* copy;
  static char* empty;
  char text[] = "maps/zubmap.vxl";
  copy = dup_string(text);
  ASSERT_NE(copy, nullptr);
  text[0] = 'X';
  EXPECT_STREQ(copy, "maps/zubmap.vxl");
  empty = dup_string("");
  EXPECT_STREQ(empty, "");
}

}  // namespace
