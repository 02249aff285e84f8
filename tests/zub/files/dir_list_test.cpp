#include "zub/files/dir_list.h"

#include "zub/containers/grow_array.h"

#include <gtest/gtest.h>

#include <fnmatch.h>
#include <ftw.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

std::set<std::string> take(char** list) {
  std::set<std::string> paths;
  for (int i = 0; i < zub_array_count(list); ++i) paths.insert(list[i]);
  zub_list_free(&list);
  EXPECT_EQ(list, nullptr);
  return paths;
}

void write_file(const std::string& path) { std::ofstream(path) << "x"; }

bool exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

// A small tree with what a walk must not be fooled by: dot-directories (never descended), a dot-file (listed),
// links to a directory, to a file, to the directory's own parent and to nowhere (all files, none followed), a
// directory outside the tree reached only through a link, and names that are not UTF-8 (reported and skipped).
class DirListTest : public testing::Test {
 protected:
  void SetUp() override {
    char base_template[] = "/tmp/zub_dir_list_XXXXXX";
    ASSERT_NE(mkdtemp(base_template), nullptr);
    base = base_template;
    root = base + "/root";
    outside = base + "/outside";
    for (const std::string& dir : {root, outside, root + "/sub", root + "/sub/deep", root + "/.git",
                                   root + "/bad\xfe", root + "/Maps"})
      ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
    for (const char* file : {"a.txt", "B.TXT", "c.md", "d.bin", ".hidden.txt", "caf\xc3\xa9.txt", "bad\xff.txt",
                             "sub/x.txt", "sub/y.MD", "sub/deep/z.TXT", "sub/deep/w.bin", ".git/inside.txt",
                             "bad\xfe/lost.txt", "Maps/m.txt"})
      write_file(root + "/" + file);
    write_file(outside + "/keep.txt");
    ASSERT_EQ(symlink("sub", (root + "/link_to_sub").c_str()), 0);
    ASSERT_EQ(symlink("a.txt", (root + "/link_file.txt").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (root + "/dangling.txt").c_str()), 0);
    ASSERT_EQ(symlink("..", (root + "/sub/up").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (root + "/sub/deep/out.txt").c_str()), 0);
  }

  void TearDown() override {
    std::string command = "rm -rf '" + base + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  std::set<std::string> under_root(std::initializer_list<const char*> names) {
    std::set<std::string> paths;
    for (const char* name : names) paths.insert(root + "/" + name);
    return paths;
  }

  std::string base, root, outside;
};

TEST_F(DirListTest, ListsFilesAndDirectories) {
  testing::internal::CaptureStderr();
  std::set<std::string> files = take(zub_list_files(root.c_str()));
  std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(files, under_root({"a.txt", "B.TXT", "c.md", "d.bin", ".hidden.txt", "caf\xc3\xa9.txt", "link_to_sub",
                               "link_file.txt", "dangling.txt"}));
  EXPECT_EQ(errors, "Unable to convert 'bad\\xFF.txt' to utf8!\n");

  testing::internal::CaptureStderr();
  EXPECT_EQ(take(zub_list_dirs(root.c_str())), under_root({"sub", "Maps"}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to convert 'bad\\xFE' to utf8!\n");

  testing::internal::CaptureStderr();
  EXPECT_EQ(take(zub_list_files_matching(root.c_str(), "*.txt;*.md")),
            under_root({"a.txt", "B.TXT", "c.md", ".hidden.txt", "caf\xc3\xa9.txt", "link_file.txt", "dangling.txt"}));
  EXPECT_EQ(take(zub_list_dirs_matching(root.c_str(), "m*")), under_root({"Maps"}));
  EXPECT_EQ(zub_list_files_matching(root.c_str(), "*.none"), nullptr) << "nothing qualifies: null";
  testing::internal::GetCapturedStderr();
}

TEST_F(DirListTest, DirectoryFormsGiveTheSamePaths) {
  const std::set<std::string> expected = {root + "/sub/x.txt", root + "/sub/y.MD"};
  for (const std::string& dir : {root + "/sub", root + "/sub/", root + "\\sub\\", root + "\\sub"})
    EXPECT_EQ(take(zub_list_files_matching(dir.c_str(), "*.txt;*.md")), expected) << dir;

  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir((root + "/sub").c_str()), 0);
  std::set<std::string> here = take(zub_list_files("."));
  std::set<std::string> deep = take(zub_list_files("./deep"));
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_EQ(here, (std::set<std::string>{"x.txt", "y.MD", "up"})) << "no leading ./";
  EXPECT_EQ(deep, (std::set<std::string>{"deep/z.TXT", "deep/w.bin", "deep/out.txt"}));
}

TEST_F(DirListTest, UnreadableDirectoriesGiveNull) {
  errno = 0;
  EXPECT_EQ(zub_list_files((root + "/missing").c_str()), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(zub_list_files((root + "/a.txt").c_str()), nullptr) << "a file is no directory";
  EXPECT_EQ(zub_list_files((root + "/Maps/empty_nothing").c_str()), nullptr);
  ASSERT_EQ(mkdir((root + "/empty").c_str(), 0755), 0);
  EXPECT_EQ(zub_list_files((root + "/empty").c_str()), nullptr) << "nothing qualifies";
  EXPECT_EQ(zub_find_files((root + "/empty").c_str(), nullptr), nullptr);
}

// The reference search: nftw without following links, names matched by fnmatch with case folding, paths below a
// dot-directory or a name that is not UTF-8 (here: any byte above 0x7f but the two of "é") left out.
std::vector<const char*> nftw_patterns;
std::set<std::string>* nftw_found;

int collect(const char* path, const struct stat*, int type, struct FTW* where) {
  if (type != FTW_F && type != FTW_SL && type != FTW_SLN) return 0;
  for (const char* pattern : nftw_patterns)
    if (fnmatch(pattern, path + where->base, FNM_NOESCAPE | FNM_CASEFOLD) == 0) {
      nftw_found->insert(path);
      break;
    }
  return 0;
}

std::set<std::string> reference_find(const std::string& root, std::vector<const char*> patterns) {
  std::set<std::string> found, kept;
  nftw_patterns = patterns;
  nftw_found = &found;
  EXPECT_EQ(nftw(root.c_str(), collect, 16, FTW_PHYS), 0);
  for (const std::string& path : found) {
    std::string rest = path.substr(root.size());
    bool hidden = rest.find("/.") != std::string::npos && rest.find("/.") < rest.rfind('/');
    bool bad = rest.find('\xff') != std::string::npos || rest.find('\xfe') != std::string::npos;
    if (!hidden && !bad) kept.insert(path);
  }
  return kept;
}

TEST_F(DirListTest, FindFilesAgreesWithNftw) {
  testing::internal::CaptureStderr();
  std::set<std::string> found = take(zub_find_files(root.c_str(), "*.txt;*.md"));
  std::set<std::string> all = take(zub_find_files(root.c_str(), nullptr));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(found, reference_find(root, {"*.txt", "*.md"}));
  EXPECT_EQ(all, reference_find(root, {"*"}));
  EXPECT_EQ(found.count(root + "/sub/deep/z.TXT"), 1u);
  EXPECT_EQ(found.count(root + "/.hidden.txt"), 1u) << "a dot-file is listed";
  EXPECT_EQ(found.count(root + "/.git/inside.txt"), 0u) << "a dot-directory is not";
  EXPECT_EQ(all.count(root + "/sub/up"), 1u) << "a link to the parent is a file, not a loop";
}

TEST_F(DirListTest, FindFilesKeepsBackslashesInNamesFoundOnDisk) {
  // "back\slash" is one directory here; read as "back/slash" it would name the other one.
  const std::string top = base + "/names";
  for (const std::string& dir : {top, top + "/back", top + "/back/slash", top + "/back\\slash"})
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
  write_file(top + "/back/slash/wrong.txt");
  write_file(top + "/back\\slash/right.txt");
  EXPECT_EQ(take(zub_find_files(top.c_str(), "*.txt")),
            (std::set<std::string>{top + "/back/slash/wrong.txt", top + "/back\\slash/right.txt"}));
  EXPECT_EQ(take(zub_find_files(top.c_str(), "*.txt")), reference_find(top, {"*.txt"}));
}

TEST_F(DirListTest, FindLimitStopsInsideTheFirstDirectory) {
  const int32_t saved = zub_find_limit;
  zub_find_limit = 3;
  testing::internal::CaptureStderr();
  char** list = zub_find_files(root.c_str(), nullptr);
  testing::internal::GetCapturedStderr();
  zub_find_limit = saved;
  ASSERT_EQ(zub_array_count(list), 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(std::string(list[i]).rfind('/'), root.size()) << list[i] << " lies in the root itself";
  zub_list_free(&list);
  zub_find_limit = 0;
  EXPECT_EQ(zub_find_files(root.c_str(), nullptr), nullptr);
  zub_find_limit = saved;
}

TEST_F(DirListTest, RemoveTreeNeverGoesThroughALink) {
  // The tree through a link: refused, the target untouched (also with a trailing separator, which would make
  // the system resolve the link).
  ASSERT_EQ(symlink("sub", (base + "/link_to_tree").c_str()), 0);
  ASSERT_EQ(symlink(root.c_str(), (base + "/link_to_root").c_str()), 0);
  EXPECT_EQ(zub_remove_tree((base + "/link_to_root").c_str()), -1);
  EXPECT_EQ(zub_remove_tree((base + "/link_to_root/").c_str()), -1);
  EXPECT_TRUE(exists(root + "/sub/deep/z.TXT"));

  // The .git directory stays, so the root cannot go; everything else does, and no link target outside is touched.
  EXPECT_EQ(zub_remove_tree(root.c_str()), -1);
  EXPECT_EQ(errno, ENOTEMPTY);
  EXPECT_TRUE(exists(outside + "/keep.txt"));
  EXPECT_TRUE(exists(root + "/.git/inside.txt"));
  for (const char* gone : {"a.txt", "link_to_sub", "dangling.txt", "sub", "bad\xfe", "bad\xff.txt", "Maps"})
    EXPECT_FALSE(exists(root + "/" + gone)) << gone;

  ASSERT_EQ(unlink((root + "/.git/inside.txt").c_str()), 0);
  ASSERT_EQ(rmdir((root + "/.git").c_str()), 0);
  EXPECT_EQ(zub_remove_tree((root + "/").c_str()), 0);
  EXPECT_FALSE(exists(root));
  EXPECT_TRUE(exists(outside + "/keep.txt"));
  EXPECT_EQ(zub_remove_tree(root.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

// Runs `body` in a child process with a mount namespace of its own (a user namespace too where the process may
// not make one alone), so that what it mounts or where it changes its root never reaches the test's own system.
// The body's exit code comes back; SANDBOX_SKIP when no namespace could be made.
constexpr int SANDBOX_SKIP = 77;

// In a new user namespace the process is its root, mapped to its own user and group outside, so that what it
// makes on a file system it mounts has an owner.
bool map_to_root(uid_t user, gid_t group) {
  auto put = [](const char* file, const std::string& text) {
    std::ofstream out(file);
    return static_cast<bool>(out << text << std::flush);
  };
  return put("/proc/self/setgroups", "deny") && put("/proc/self/uid_map", "0 " + std::to_string(user) + " 1") &&
         put("/proc/self/gid_map", "0 " + std::to_string(group) + " 1");
}

int in_sandbox(const std::function<int()>& body) {
  std::fflush(nullptr);
  uid_t user = getuid();
  gid_t group = getgid();
  pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 && (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !map_to_root(user, group)))
      _exit(SANDBOX_SKIP);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(SANDBOX_SKIP);
    _exit(body());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file system mounted inside the tree (a tmpfs) and a directory bound into it from outside (the same device)
// are never entered: what they hold stays, the removal fails with EXDEV, everything else goes.
TEST_F(DirListTest, RemoveTreeNeverEntersAnotherFileSystem) {
  const std::string tree = base + "/tree";
  for (const std::string& dir : {tree, tree + "/fs", tree + "/bound", tree + "/plain"})
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
  write_file(tree + "/plain/gone.txt");
  int result = in_sandbox([&]() {
    if (mount("zub_test", (tree + "/fs").c_str(), "tmpfs", 0, nullptr) != 0 ||
        mount(outside.c_str(), (tree + "/bound").c_str(), nullptr, MS_BIND, nullptr) != 0)
      return SANDBOX_SKIP;
    write_file(tree + "/fs/kept.txt");
    if (!exists(tree + "/fs/kept.txt")) return SANDBOX_SKIP;
    int removed = zub_remove_tree(tree.c_str());
    int error = errno;
    return (removed == -1 ? 0 : 1) | (error == EXDEV ? 0 : 2) | (exists(tree + "/fs/kept.txt") ? 0 : 4) |
           (exists(tree + "/bound/keep.txt") ? 0 : 8) | (exists(tree + "/plain") ? 16 : 0);
  });
  if (result == SANDBOX_SKIP) GTEST_SKIP() << "no mount namespace here: mounts inside the tree are not tried";
  EXPECT_EQ(result, 0) << "1: removal reported success, 2: errno not EXDEV, 4: the tmpfs was emptied, "
                          "8: the bound directory was emptied, 16: the plain directory stayed";
  EXPECT_TRUE(exists(outside + "/keep.txt"));
}

// The empty path and the root directory, however it is written, are refused before anything is removed. The root
// cases run with a scratch directory as the root of a sandbox, so a fault here empties only that.
TEST_F(DirListTest, RemoveTreeRefusesTheRootAndTheEmptyPath) {
  errno = 0;
  EXPECT_EQ(zub_remove_tree(""), -1);
  EXPECT_EQ(errno, EINVAL);
  const std::string jail = base + "/jail";
  ASSERT_EQ(mkdir(jail.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((jail + "/d").c_str(), 0755), 0);
  write_file(jail + "/j.txt");
  int result = in_sandbox([&]() {
    if (chroot(jail.c_str()) != 0 || chdir("/d") != 0) return SANDBOX_SKIP;
    int faults = 0, bit = 1;
    for (const char* root_path : {"/", "//", "/.", "/d/..", ".."}) {
      errno = 0;
      if (zub_remove_tree(root_path) != -1 || errno != EINVAL) faults |= bit;
      bit <<= 1;
    }
    return faults | (exists("/j.txt") && exists("/d") ? 0 : 64);
  });
  if (result == SANDBOX_SKIP) GTEST_SKIP() << "no sandbox here: the root directory is not tried";
  EXPECT_EQ(result, 0) << "bits 1..16: \"/\", \"//\", \"/.\", \"/d/..\", \"..\" not refused; 64: files removed";
}

TEST(PathTree, PathUnder) {
  struct Case {
    const char* dir;
    size_t length;
    const char* path;
    int under;
  };
  const Case cases[] = {
      {"", 0, "anything", 1},  {"a", 1, "a/x", 1},    {"a", 1, "a\\x", 1},  {"a", 1, "ab/x", 0},
      {"a", 1, "a", 0},        {"a", 1, "A/x", 0},    {"a/b", 3, "a/b/c", 1}, {"a/bcd", 3, "a/b/c", 1},
      {"a/b", 3, "a/c/b", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(zub_path_under(c.dir, c.length, c.path), c.under) << c.dir << " " << c.path;
}

// A length past the end of `dir` never reads past the end of `path`: the bytes behind "ab" in the buffer below
// hold a "/" where path[length] would be, and the sanitizer build sees any read of the short literals' ends.
TEST(PathTree, PathUnderALengthPastTheDirectoryReadsNoFurther) {
  const char behind[16] = {'a', 'b', 0, 'x', 'x', 'x', 'x', 'x', '/', 0};
  EXPECT_EQ(zub_path_under("ab", 8, behind), 0);
  EXPECT_EQ(zub_path_under("ab", 8, "ab"), 0);
  EXPECT_EQ(zub_path_under("ab", 3, "ab/c"), 0) << "the directory's zero is no byte of a path";
  EXPECT_EQ(zub_path_under(behind, 8, behind), 0);
}

// The tree as text: each node's path, its files in brackets, then its children indented below it.
void describe(const PathNode* node, int depth, std::string& out) {
  out += std::string(static_cast<size_t>(depth) * 2, ' ') + node->full_path + " (" + node->name + ")";
  for (int i = 0; i < zub_array_count(node->files); ++i) out += std::string(i ? ", " : " [") + node->files[i];
  out += zub_array_count(node->files) ? "]\n" : "\n";
  EXPECT_EQ(node->child_count, zub_array_count(node->children));
  for (int i = 0; i < node->child_count; ++i) describe(node->children[i], depth + 1, out);
}

std::string tree_of(const char* prefix, std::vector<const char*> paths) {
  const std::vector<const char*> given = paths;
  PathNode* root = zub_path_tree_under(prefix, paths.data(), static_cast<int>(paths.size()));
  EXPECT_EQ(paths, given) << "the caller's array is never reordered";
  if (!root) return "null";
  std::string out;
  describe(root, 0, out);
  zub_path_tree_free(root);
  return out;
}

TEST(PathTree, Builds) {
  struct Case {
    const char* prefix;
    std::vector<const char*> paths;
    const char* tree;
  };
  const Case cases[] = {
      {"", {"a/x", "a/b/y", "a/b/z"}, " ()\n  a (a) [a/x]\n    a/b (b) [a/b/y, a/b/z]\n"},
      // Files keep the given order; children come in case-insensitive order, case-sensitive as paths.
      {"", {"top", "B/1", "a/2", "C/3", "b/4", "b/0", "other"},
       " () [top, other]\n  a (a) [a/2]\n  B (B) [B/1]\n  b (b) [b/4, b/0]\n  C (C) [C/3]\n"},
      // Each path skips its own leading separator: "/c/d" neither forms an empty child nor recurses forever.
      {"", {".a/b", "/c/d"}, " ()\n  .a (.a) [.a/b]\n  /c (c) [/c/d]\n"},
      {"", {"/c/d", "c/e", "/c/f"}, " ()\n  /c (c) [/c/d, /c/f]\n  c (c) [c/e]\n"},
      // Mixed separators: "a/x" and "a\y" share the child a although "a0/q" sorts between them.
      {"", {"a/x", "a0/q", "a\\y"}, " ()\n  a (a) [a/x, a\\y]\n  a0 (a0) [a0/q]\n"},
      {"", {"/", "//x"}, " () [/]\n  / () [//x]\n"},
      {"maps", {"maps/x.vxl", "maps2/y.vxl", "Maps/z.vxl", "maps/old/w.vxl", "maps"},
       "maps (maps) [maps/x.vxl]\n  maps/old (old) [maps/old/w.vxl]\n"},
      {"maps", {"other/x", "maps"}, "null"},
      {"", {}, "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(tree_of(c.prefix, c.paths), c.tree) << c.prefix << " " << c.paths.size();
  EXPECT_EQ(zub_path_tree(nullptr, 0), nullptr);
}

// A node per level, each holding its own path: a path of a hundred thousand levels would take gigabytes and a
// recursion as deep, so a path longer than PATH_TREE_MAX refuses the whole build. One under it may be deep.
TEST(PathTree, PathsPastTheLimitAreRefused) {
  std::string deep;
  while (deep.size() + 2 <= PATH_TREE_MAX) deep += "a/";
  std::string deeper = deep + "ab";
  const char* fits[] = {"x", deep.c_str()};
  PathNode* root = zub_path_tree(fits, 2);
  ASSERT_NE(root, nullptr);
  zub_path_tree_free(root);
  const char* too_long[] = {"x", deeper.c_str()};
  EXPECT_EQ(zub_path_tree(too_long, 2), nullptr);
  EXPECT_NE(tree_of("x", {"x/y", deeper.c_str()}), "null") << "paths outside the prefix do not count";
}

TEST(PathTree, FilesBorrowTheCallersTexts) {
  std::vector<std::string> texts = {"d/one", "d/two", "three"};
  std::vector<const char*> paths;
  for (const std::string& t : texts) paths.push_back(t.c_str());
  PathNode* root = zub_path_tree(paths.data(), 3);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->child_count, 1);
  EXPECT_EQ(root->files[0], paths[2]);
  EXPECT_EQ(root->children[0]->files[0], paths[0]);
  EXPECT_EQ(root->children[0]->files[1], paths[1]);
  zub_path_tree_free(root);
  zub_path_tree_free(nullptr);
  EXPECT_EQ(texts[0], "d/one");
}

}  // namespace
