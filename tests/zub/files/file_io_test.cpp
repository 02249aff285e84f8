#include "zub/files/file_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <functional>
#include <grp.h>
#include <sys/wait.h>
#include <algorithm>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t NOBODY = 65534;  // the unprivileged user and group the permission tests run as

// Runs `body` in a forked child, as user and group 65534 when `unprivileged` and this process is root, and
// returns the child's exit code: body's result, 126 when privileges could not be dropped, -1 when it did not
// exit. A signal that ends the child gives 128 + its number, as a shell would show it.
int in_child(bool unprivileged, const std::function<int()>& body) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0))
      ::_exit(126);
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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
  std::string names() const {
    std::vector<std::string> found;
    DIR* d = ::opendir(dir.c_str());
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') found.push_back(e->d_name);
    ::closedir(d);
    std::sort(found.begin(), found.end());
    std::string text;
    for (const std::string& name : found) text += (text.empty() ? "" : " ") + name;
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

  // A link whose file does not exist yet makes it, as `>` would, wherever the chain of links ends.
  ASSERT_EQ(::mkdir(path("maps").c_str(), 0755), 0);
  struct Case {
    const char* link;
    const char* points_to;  // relative names are read from the link's own directory
    const char* made;
  } cases[] = {
      {"dangling", "new.vxl", "new.vxl"},
      {"maps/up", "../from-maps.vxl", "from-maps.vxl"},
      {"into-maps", "maps/inner.vxl", "maps/inner.vxl"},
      {"chain", "maps/hop", "maps/end.vxl"},
  };
  ASSERT_EQ(::symlink("end.vxl", path("maps/hop").c_str()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    ASSERT_EQ(::symlink(c.points_to, path(c.link).c_str()), 0);
    ASSERT_EQ(zub_file_replace(path(c.link).c_str(), "made", 4), 1);
    EXPECT_EQ(get(c.made), "made");
    ASSERT_EQ(::lstat(path(c.link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
  EXPECT_EQ(names(), "chain dangling from-maps.vxl into-maps link maps new.vxl real");
  ASSERT_EQ(::symlink("loop", path("loop").c_str()), 0);
  EXPECT_EQ(zub_file_replace(path("loop").c_str(), "x", 1), 0);
  EXPECT_EQ(errno, ELOOP);
  ASSERT_EQ(::symlink("missing-dir/x.vxl", path("nowhere").c_str()), 0);
  EXPECT_EQ(zub_file_replace(path("nowhere").c_str(), "x", 1), 0);
  EXPECT_EQ(errno, ENOENT);

  EXPECT_EQ(zub_file_replace("/dev/null", "abc", 3), 1) << "devices are written directly";
  ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
  EXPECT_EQ(zub_file_replace(path("sub").c_str(), "abc", 3), 0);
  EXPECT_EQ(errno, EISDIR);
}

TEST_F(FileIo, HardLinkedTargetIsReplacedUnderItsOwnNameOnly) {
  put("map", "old map");
  ASSERT_EQ(::link(path("map").c_str(), path("other-name").c_str()), 0);
  ASSERT_EQ(zub_file_replace(path("map").c_str(), "new map", 7), 1);
  EXPECT_EQ(get("map"), "new map");
  EXPECT_EQ(get("other-name"), "old map");
}

TEST_F(FileIo, ReadOnlyTargetIsRefusedAsAUserWhoMayNotWriteIt) {
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0) << "the directory itself stays writable for the user";
  put("read-only", "kept");
  put("writable", "old");
  ASSERT_EQ(::chmod(path("read-only").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(path("writable").c_str(), 0666), 0);
  const std::string read_only = path("read-only"), writable = path("writable"), fresh = path("fresh");
  int code = in_child(true, [&] {
    if (::geteuid() == 0) return 3;  // a root that stayed root could write anything
    errno = 0;
    if (zub_replace_check(read_only.c_str()) != 0 || errno != EACCES) return 10;
    errno = 0;
    if (zub_file_replace(read_only.c_str(), "new", 3) != 0 || errno != EACCES) return 11;
    if (zub_file_replace(writable.c_str(), "new", 3) != 1) return 12;  // the file may be written: replaced
    if (zub_file_replace(fresh.c_str(), "new", 3) != 1) return 13;
    return 0;
  });
  if (code == 126) GTEST_SKIP() << "cannot drop privileges to user 65534 here";
  ASSERT_EQ(code, 0);
  EXPECT_EQ(get("read-only"), "kept");
  EXPECT_EQ(get("writable"), "new");
  struct stat st;
  ASSERT_EQ(::stat(path("writable").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u) << "the mode is kept; the owner becomes the user, who may not give it away";
  EXPECT_EQ(names(), "fresh read-only writable");
}

TEST_F(FileIo, ReplacedFileKeepsItsOwnerAndGroupWhereTheProcessMaySetThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  put("theirs", "old");
  ASSERT_EQ(::chown(path("theirs").c_str(), NOBODY, NOBODY), 0);
  ASSERT_EQ(::chmod(path("theirs").c_str(), 0604), 0);
  ASSERT_EQ(zub_file_replace(path("theirs").c_str(), "new", 3), 1);
  struct stat st;
  ASSERT_EQ(::stat(path("theirs").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, NOBODY);
  EXPECT_EQ(st.st_gid, NOBODY);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(get("theirs"), "new");
}

TEST_F(FileIo, CheckSaysWhetherAReplaceCouldStartAndLeavesNothing) {
  put("existing", "untouched");
  ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
  struct Case {
    std::string path;
    int result, error;
  } cases[] = {
      {path("existing"), 1, 0},          {path("new.vxl"), 1, 0},           {"/dev/null", 1, 0},
      {path("missing/x.vxl"), 0, ENOENT}, {path("sub"), 0, EISDIR},         {"", 0, ENOENT},
      {path("existing/x.vxl"), 0, ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    errno = 0;
    EXPECT_EQ(zub_replace_check(c.path.c_str()), c.result);
    EXPECT_EQ(c.result == 0 ? errno : 0, c.error);
  }
  EXPECT_EQ(get("existing"), "untouched");
  EXPECT_EQ(names(), "existing sub") << "no temporary file, and no new target, is left behind";
}

// A child opens a replacement, writes part of it and then receives the signal itself while the temporary file
// is on disk. `before` sets the child's action for the signal first.
TEST_F(FileIo, SignalDuringAReplaceRemovesTheTemporaryFileThenActsAsTheSignalWould) {
  struct Case {
    int signal_number;
    void (*before)(int);   // the action set before the replacement starts
    int code;              // how the child ends: 128 + the signal when it kills it
    const char* contents;  // of the target afterwards
  } cases[] = {
      {SIGINT, SIG_DFL, 128 + SIGINT, "old"},
      {SIGTERM, SIG_DFL, 128 + SIGTERM, "old"},
      {SIGHUP, SIG_DFL, 128 + SIGHUP, "old"},
      {SIGHUP, SIG_IGN, 0, "new!"},  // as under nohup: the signal stays ignored and the write completes
      {SIGTERM, [](int) {}, 0, "new!"},  // the program's own handler keeps the signal
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal_number)) + (c.before == SIG_DFL ? "" : ", not the default"));
    put("map", "old");
    const std::string target = path("map");
    int code = in_child(false, [&] {
      std::signal(c.signal_number, c.before);
      static ZubReplaceFile file;
      if (!zub_replace_open(file, target.c_str()) || !zub_replace_write(file, "ne", 2)) return 10;
      ::raise(c.signal_number);
      if (!zub_replace_write(file, "w!", 2) || !zub_replace_close(file, 1)) return 11;
      // The action is the caller's again once the last replacement is closed.
      struct sigaction now;
      ::sigaction(c.signal_number, nullptr, &now);
      return now.sa_handler == c.before ? 0 : 12;
    });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(get("map"), c.contents);
    EXPECT_EQ(names(), "map");
  }
}

}  // namespace
