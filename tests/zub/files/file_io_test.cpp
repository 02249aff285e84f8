#include "zub/files/file_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A fresh temporary directory per test, removed with everything in it afterwards.
class FileIo : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zub_file_io_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  std::string path(const char* name) const { return dir + "/" + name; }
  void put(const char* name, const std::string& text) const {
    FILE* f = std::fopen(path(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  std::string get(const char* name) const {
    size_t length = 0;
    char* data = zub_file_read_all(path(name).c_str(), &length);
    std::string text = data ? std::string(data, length) : "<unreadable>";
    std::free(data);
    return text;
  }
  int entries() const {
    int n = 0;
    DIR* d = ::opendir(dir.c_str());
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
    return n;
  }
  std::string dir;
};

TEST_F(FileIo, ReadAllGivesLengthAndATrailingZero) {
  put("a", std::string("ab\0cd", 5));
  size_t length = 99;
  char* data = zub_file_read_all(path("a").c_str(), &length);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(std::string(data, 6), std::string("ab\0cd\0", 6));
  std::free(data);

  put("empty", "");
  data = zub_file_read_all(path("empty").c_str(), nullptr);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[0], 0);
  std::free(data);

  errno = 0;
  EXPECT_EQ(zub_file_read_all(path("missing").c_str(), &length), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(zub_file_read_all(dir.c_str(), &length), nullptr);
  EXPECT_EQ(errno, EISDIR);
}

TEST_F(FileIo, ReplaceCreatesOrReplacesKeepingPermissions) {
  ASSERT_EQ(zub_file_replace(path("new").c_str(), "fresh", 5), 1);
  EXPECT_EQ(get("new"), "fresh");

  put("old", "old contents");
  ASSERT_EQ(::chmod(path("old").c_str(), 0640), 0);
  ASSERT_EQ(zub_file_replace(path("old").c_str(), "new", 3), 1);
  EXPECT_EQ(get("old"), "new");
  struct stat st;
  ASSERT_EQ(::stat(path("old").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(), 2) << "no temporary file is left behind";
}

TEST_F(FileIo, FailedReplaceLeavesTheOldFileIntact) {
  put("map", "the old map");
  // Writes beyond 4 bytes fail with EFBIG once the file-size limit is set.
  struct rlimit saved;
  ::getrlimit(RLIMIT_FSIZE, &saved);
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = {4, saved.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &small);
  int result = zub_file_replace(path("map").c_str(), "a much longer new map", 21);
  int error = errno;
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(result, 0);
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(get("map"), "the old map");
  EXPECT_EQ(entries(), 1) << "the temporary file is removed";

  errno = 0;
  EXPECT_EQ(zub_file_replace(path("no-such-dir/map").c_str(), "x", 1), 0);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileIo, ReplaceInPiecesOrAbandon) {
  put("map", "old");
  static ZubReplaceFile file;
  ASSERT_EQ(zub_replace_open(file, path("map").c_str()), 1);
  ASSERT_EQ(zub_replace_write(file, "ne", 2), 1);
  ASSERT_EQ(zub_replace_write(file, "w!", 2), 1);
  EXPECT_EQ(get("map"), "old") << "nothing changes before the close";
  ASSERT_EQ(zub_replace_close(file, 1), 1);
  EXPECT_EQ(get("map"), "new!");

  ASSERT_EQ(zub_replace_open(file, path("map").c_str()), 1);
  ASSERT_EQ(zub_replace_write(file, "half", 4), 1);
  EXPECT_EQ(zub_replace_close(file, 0), 0);
  EXPECT_EQ(get("map"), "new!");
  EXPECT_EQ(entries(), 1) << "an abandoned replacement leaves no temporary file";
}

TEST_F(FileIo, SymbolicLinksAndNonRegularTargets) {
  put("real", "before");
  ASSERT_EQ(::symlink(path("real").c_str(), path("link").c_str()), 0);
  ASSERT_EQ(zub_file_replace(path("link").c_str(), "after", 5), 1);
  EXPECT_EQ(get("real"), "after");
  struct stat st;
  ASSERT_EQ(::lstat(path("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself stays a link";

  EXPECT_EQ(zub_file_replace("/dev/null", "abc", 3), 1) << "devices are written directly";
  ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
  EXPECT_EQ(zub_file_replace(path("sub").c_str(), "abc", 3), 0);
  EXPECT_EQ(errno, EISDIR);
}

}  // namespace
