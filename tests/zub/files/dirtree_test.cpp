#include "zub/files/dirtree.h"

#include "tests/zub/failing_alloc.h"
#include "tests/zub/files/user_dirs_fixture.h"
#include "zub/containers/grow_array.h"
#include "zub/files/file_io.h"
#include "zub/files/registry.h"
#include "zub/files/user_files.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <vector>

namespace {

const std::string GOLDEN =
    from_hex("7a55624469527452654530322f7200 01000000 05000000 042f722f61 01000000 00 06 07000000 0178");

// The golden tree: root "/r" with a file of its own, and "/r/a" (time 5) holding "x" (3 bytes, time 7).
DirTree golden_tree() {
  DirTree tree{};
  zub_dirtree_append_dir(&tree, "/r", 0);
  zub_dirtree_append_file(&tree, "root_file", 0, 10, 9);
  zub_dirtree_append_dir(&tree, "/r/a", 5);
  zub_dirtree_append_file(&tree, "x", 1, 3, 7);
  return tree;
}

std::string encoded(const DirTree& tree, const char* root) {
  uint8_t* image = nullptr;
  EXPECT_EQ(zub_dirtree_encode(&tree, root, &image), 1);
  std::string bytes(reinterpret_cast<const char*>(image), static_cast<size_t>(zub_array_count(image)));
  zub_array_free(&image);
  return bytes;
}

// What a listing found: directories (the root aside) and files as (path, size, time).
using Listing = std::pair<std::set<std::string>, std::set<std::tuple<std::string, int64_t, int32_t>>>;

Listing listing_of(const DirTree& tree, const std::string& root) {
  Listing out;
  for (int i = 0; i < zub_array_count(tree.dirs); ++i)
    if (tree.dirs[i].path != root) out.first.insert(tree.dirs[i].path);
  std::vector<int> counted(static_cast<size_t>(zub_array_count(tree.dirs)));
  for (int i = 0; i < zub_array_count(tree.files); ++i) {
    const FileEntry& f = tree.files[i];
    out.second.insert({std::string(tree.dirs[f.dir_index].path) + "/" + f.name, f.size, f.write_time});
    ++counted[static_cast<size_t>(f.dir_index)];
  }
  for (int i = 0; i < zub_array_count(tree.dirs); ++i)
    EXPECT_EQ(tree.dirs[i].file_count, counted[static_cast<size_t>(i)]);
  return out;
}

// The same found by nftw(3) without following links; dot-directories, names that are not UTF-8 and paths
// longer than 4095 bytes are pruned as the tree skips them.
Listing nftw_listing;
std::string nftw_root;

bool valid_utf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

int nftw_visit(const char* path, const struct stat* status, int kind, struct FTW* where) {
  std::string name = path + where->base;
  if (where->level == 0) return FTW_CONTINUE;
  if (!valid_utf8(name) || std::strlen(path) > 4095) return kind == FTW_D ? FTW_SKIP_SUBTREE : FTW_CONTINUE;
  if (kind == FTW_D || kind == FTW_DNR) {
    if (name[0] == '.') return FTW_SKIP_SUBTREE;
    nftw_listing.first.insert(path);
  } else {
    nftw_listing.second.insert({path, status->st_size, static_cast<int32_t>(status->st_mtime)});
  }
  return FTW_CONTINUE;
}

Listing nftw_of(const std::string& root) {
  nftw_listing = Listing{};
  nftw_root = root;
  ::nftw(root.c_str(), nftw_visit, 16, FTW_PHYS | FTW_ACTIONRETVAL);
  return nftw_listing;
}

class DirTreeFiles : public UserDirs {
 protected:
  void SetUp() override {
    UserDirs::SetUp();
    tree_ = root_ + "/t";
    cache_ = root_ + "/cache/zub/tree.bin";
    ::mkdir(tree_.c_str(), 0755);
  }
  void make_dir(const std::string& path) { ASSERT_EQ(::mkdir((tree_ + path).c_str(), 0755), 0) << path; }
  void make_file(const std::string& path, size_t size) { write_file(tree_ + path, std::string(size, 'f')); }
  // Sets a path's time (a directory's or a file's) without following a link.
  void set_time(const std::string& path, int64_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (tree_ + path).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }
  int64_t time_of(const std::string& path) {
    struct stat status;
    return ::lstat((tree_ + path).c_str(), &status) == 0 ? status.st_mtime : -1;
  }
  // Builds with the cache; `saved` tells whether the cache file was written.
  Listing build(bool* saved = nullptr) {
    struct stat before = {}, after = {};
    bool existed = ::stat(cache_.c_str(), &before) == 0;
    DirTree* tree = zub_dirtree_scan_cached(tree_.c_str(), cache_.c_str());
    EXPECT_NE(tree, nullptr);
    Listing out = listing_of(*tree, tree_);
    zub_dirtree_release(tree);
    bool exists = ::stat(cache_.c_str(), &after) == 0;
    if (saved) *saved = exists && (!existed || before.st_ino != after.st_ino);
    return out;
  }
  // The cache file's directories and their stored times.
  std::vector<std::pair<std::string, int32_t>> cached_dirs() {
    DirTree tree{};
    EXPECT_EQ(zub_dirtree_read_cache_file(&tree, cache_.c_str(), tree_.c_str()), 1);
    std::vector<std::pair<std::string, int32_t>> out;
    for (int i = 0; i < zub_array_count(tree.dirs); ++i) out.push_back({tree.dirs[i].path, tree.dirs[i].write_time});
    zub_dirtree_clear(&tree);
    return out;
  }

  std::string tree_, cache_;
};

TEST(DirTree, GoldenBytesAndCacheNames) {
  DirTree tree = golden_tree();
  EXPECT_EQ(encoded(tree, "/r"), GOLDEN);
  DirTree loaded{};
  ASSERT_EQ(zub_dirtree_decode(&loaded, GOLDEN.data(), GOLDEN.size(), "/r/"), 1) << "the root is trimmed first";
  ASSERT_EQ(zub_array_count(loaded.dirs), 1);
  EXPECT_STREQ(loaded.dirs[0].path, "/r/a");
  EXPECT_EQ(loaded.dirs[0].write_time, 5);
  EXPECT_EQ(loaded.dirs[0].file_count, 1);
  ASSERT_EQ(zub_array_count(loaded.files), 1);
  EXPECT_STREQ(loaded.files[0].name, "x");
  EXPECT_EQ(loaded.files[0].size, 3);
  EXPECT_EQ(loaded.files[0].write_time, 7);
  EXPECT_EQ(zub_dirtree_decode(&loaded, GOLDEN.data(), GOLDEN.size(), "/R"), 0) << "roots compare exactly";
  EXPECT_EQ(loaded.dirs, nullptr);
  EXPECT_EQ(encoded(tree, nullptr).substr(12, 5), std::string("\0\x02\0\0\0", 5)) << "no root: just its zero, then D";
  zub_dirtree_clear(&tree);

  char name[29];
  struct {
    const char* root;
    const char* file;
  } names[] = {{"C:/Maps", "dirtree_d2264b1ded5049b5.bin"},
               {"c:/maps", "dirtree_d2264b1ded5049b5.bin"},
               {"/r/", "dirtree_43430c065c7dbf09.bin"}};
  for (const auto& c : names) {
    ASSERT_EQ(zub_dirtree_cache_name(name, sizeof name, c.root), 1);
    EXPECT_STREQ(name, c.file) << c.root;
  }
  EXPECT_EQ(zub_dirtree_cache_name(name, 28, "/r"), 0);

  struct {
    const char* path;
    const char* trimmed;
  } trims[] = {{"/", "/"}, {"", ""}, {"/r/", "/r"}, {"/r", "/r"}, {"a//", "a/"}, {"c:/", "c:"}, {"a\\", "a\\"}};
  for (const auto& c : trims) {
    std::string path = c.path;
    EXPECT_STREQ(zub_dir_trim_slash(path.data()), c.trimmed) << c.path;
  }
}

// Every malformed cache is rejected whole: the tree stays empty and nothing is read past the bytes.
TEST(DirTree, TheLoaderRejectsAnyMalformedCache) {
  for (size_t cut = 0; cut < GOLDEN.size(); ++cut) {
    DirTree tree{};
    std::string bytes = GOLDEN.substr(0, cut);
    EXPECT_EQ(zub_dirtree_decode(&tree, bytes.data(), bytes.size(), "/r"), 0) << "cut at " << cut;
    EXPECT_EQ(tree.dirs, nullptr);
    EXPECT_EQ(tree.name_pool, nullptr);
  }
  const std::string head = GOLDEN.substr(0, 15);
  const std::string dirs = GOLDEN.substr(15, 13), files = GOLDEN.substr(28);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"absurd D", head + from_hex("ffffff7f") + GOLDEN.substr(19)},
      {"negative D", head + from_hex("ffffffff") + GOLDEN.substr(19)},
      {"absurd F", head + dirs + from_hex("ffffff7f 00 06 07000000 0178")},
      {"negative F", head + dirs + from_hex("feffffff 00 06 07000000 0178")},
      {"dir_index = D", head + dirs + from_hex("01000000 01 06 07000000 0178")},
      {"files without dirs", head + from_hex("00000000 01000000 00 06 07000000 0178")},
      {"negative size", head + dirs + from_hex("01000000 00 01 07000000 0178")},
      {"a byte after the records", GOLDEN + "!"},
      {"a string of 4097 bytes",
       head + from_hex("01000000 05000000 9001") + std::string(4097, 'p') + from_hex("00000000")},
      {"another magic", "zUbDiRtReE01" + GOLDEN.substr(12)},
  };
  for (const Case& c : cases) {
    DirTree tree{};
    EXPECT_EQ(zub_dirtree_decode(&tree, c.bytes.data(), c.bytes.size(), "/r"), 0) << c.what;
    EXPECT_EQ(tree.dirs, nullptr) << c.what;
  }
  std::string longest = head + from_hex("01000000 05000000 9000") + std::string(4096, 'p') + from_hex("00000000");
  DirTree tree{};
  EXPECT_EQ(zub_dirtree_decode(&tree, longest.data(), longest.size(), "/r"), 1) << "4096 bytes are allowed";
  zub_dirtree_clear(&tree);
}

TEST_F(DirTreeFiles, ListsRealDirectoriesOnlyAndSkipsWhatItMust) {
  make_dir("/a");
  make_dir("/a/b");
  make_dir("/.git");
  make_file("/.git/config", 5);
  make_file("/.gitignore", 3);
  make_file("/a/one", 1);
  make_file("/a/b/two", 2000);
  ASSERT_EQ(::symlink(tree_.c_str(), (tree_ + "/a/loop").c_str()), 0);  // a link to the root: never followed
  ASSERT_EQ(::symlink("a/b/two", (tree_ + "/to_file").c_str()), 0);
  ASSERT_EQ(::symlink("missing", (tree_ + "/dangling").c_str()), 0);
  make_dir("/bad\xff");
  make_file("/bad\xff/inside", 1);
  make_file("/a/bad\xc3name", 1);
  std::string deep = "/a";
  while (tree_.size() + deep.size() + 101 <= 4095) {
    deep += "/" + std::string(100, 'd');
    make_dir(deep);
  }
  make_file(deep + "/" + std::string(4095 - tree_.size() - deep.size() - 1, 'k'), 1);  // exactly 4095 bytes
  // 4096 bytes: too long for a path of the system's own, so made relative to its directory; skipped.
  int deep_fd = ::open((tree_ + deep).c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(deep_fd, 0);
  std::string too_long = std::string(4095 - tree_.size() - deep.size(), 'l');
  int fd = ::openat(deep_fd, too_long.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  set_time("/a/one", (int64_t{1} << 32) + 7);  // past 2038 and 2106: the low 32 bits are kept
  DirTree* tree = zub_dirtree_scan_cached((tree_ + "/").c_str(), nullptr);
  ASSERT_NE(tree, nullptr);
  Listing found = listing_of(*tree, tree_);
  EXPECT_EQ(found, nftw_of(tree_));
  EXPECT_EQ(found.first.count(tree_ + "/.git"), 0u);
  EXPECT_EQ(found.second.count({tree_ + "/to_file", 7, static_cast<int32_t>(time_of("/to_file"))}), 1u)
      << "a link is a file of its own size";
  EXPECT_EQ(found.second.count({tree_ + "/.gitignore", 3, static_cast<int32_t>(time_of("/.gitignore"))}), 1u);
  EXPECT_EQ(found.second.count({tree_ + "/a/one", 1, 7}), 1u);
  EXPECT_EQ(found.second.size(), 7u) << ".gitignore one two to_file dangling loop and the 4095-byte path";
  EXPECT_STREQ(tree->dirs[0].path, tree_.c_str()) << "the root, trimmed, with time 0";
  EXPECT_EQ(tree->dirs[0].write_time, 0);
  zub_dirtree_release(tree);
  ::unlinkat(deep_fd, too_long.c_str(), 0);  // the fixture's cleanup could not name it
  ::close(deep_fd);
}

// A cache file that is a FIFO with no writer, or a directory, is refused at once (ESPIPE, EISDIR), never waited on: the
// reads run in a child that an alarm would stop, and a build with such a cache still lists its root.
TEST_F(DirTreeFiles, ACacheThatIsNoRegularFileIsRefusedWithoutWaiting) {
  make_file("/a", 1);
  const std::string fifo = root_ + "/fifo.bin", dir = root_ + "/dir.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  for (const auto& [cache, expected] : {std::pair{fifo, ESPIPE}, std::pair{dir, EISDIR}}) {
    EXPECT_EXIT(
        {
          ::alarm(5);
          DirTree tree{};
          errno = 0;
          int loaded = zub_dirtree_read_cache_file(&tree, cache.c_str(), tree_.c_str());
          int error = errno;
          DirTree* built = zub_dirtree_scan_cached(tree_.c_str(), cache.c_str());
          bool listed = built != nullptr && zub_array_count(built->files) == 1;
          std::_Exit(loaded == 0 && tree.dirs == nullptr && error == expected && listed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << cache;
  }
}

// A second build lists only the root and the directories whose time differs from the cached one; a time moved
// by 1, 2 or 3600 seconds is a change, an equal one is not (so a file added without a time change stays unseen).
TEST_F(DirTreeFiles, RefreshListsAgainExactlyTheDirectoriesWhoseTimeChanged) {
  const int64_t aged = 1500000000;
  const int64_t moves[] = {0, 1, 2, 3600, -1};
  for (int d = 0; d < 5; ++d) {
    make_dir("/d" + std::to_string(d));
    make_file("/d" + std::to_string(d) + "/old", 1);
    set_time("/d" + std::to_string(d), aged);
  }
  bool saved = false;
  Listing first = build(&saved);
  EXPECT_TRUE(saved);
  EXPECT_EQ(first, nftw_of(tree_));
  Listing again = build(&saved);
  EXPECT_FALSE(saved) << "nothing changed: the cache stays as it is";
  EXPECT_EQ(again, first);
  for (int d = 0; d < 5; ++d) {
    make_file("/d" + std::to_string(d) + "/new", 1);
    set_time("/d" + std::to_string(d), aged + moves[d]);
  }
  Listing refreshed = build(&saved);
  EXPECT_TRUE(saved);
  for (int d = 0; d < 5; ++d) {
    std::string file = tree_ + "/d" + std::to_string(d) + "/new";
    bool listed =
        refreshed.second.count({file, 1, static_cast<int32_t>(time_of("/d" + std::to_string(d) + "/new"))}) == 1;
    EXPECT_EQ(listed, moves[d] != 0) << "time moved by " << moves[d];
  }
}

// A root given with trailing slashes ("t/", "t//") is listed as "t" or "t/"; either way its cache carries the
// unchanged directories over on the next build instead of listing them all again.
TEST_F(DirTreeFiles, ARootWithTrailingSlashesStillCarriesItsCache) {
  make_dir("/a");
  make_dir("/a/b");
  make_file("/a/b/f", 1);
  set_time("/a/b", 1500000000);
  set_time("/a", 1500000000);
  for (const std::string& root : {tree_ + "/", tree_ + "//"}) {
    std::string cache = root_ + "/cache/" + std::to_string(root.size()) + ".bin";
    DirTree* first = zub_dirtree_scan_cached(root.c_str(), cache.c_str());
    ASSERT_TRUE(zub_file_exists(cache.c_str())) << root;
    DirTree* second = zub_dirtree_scan_cached(root.c_str(), cache.c_str());
    ASSERT_EQ(zub_array_count(second->dirs), 3) << root;
    EXPECT_STREQ(second->dirs[0].path, first->dirs[1].path) << root << ": carried over first, not listed again";
    EXPECT_EQ(zub_array_count(second->files), 1);
    zub_dirtree_release(first);
    zub_dirtree_release(second);
  }
}

// A directory changed less than 2 s before its listing is cached with time 0, so a change made later within
// the same second is still found; a new subdirectory of the root and a removed directory cause a save.
TEST_F(DirTreeFiles, RecentDirectoriesAreListedAgainAndChangesAreSaved) {
  make_dir("/old");
  make_dir("/recent");
  set_time("/old", 1500000000);
  build();
  auto cached = cached_dirs();
  ASSERT_EQ(cached.size(), 2u);
  for (const auto& [path, time] : cached) EXPECT_EQ(time, path == tree_ + "/old" ? 1500000000 : 0) << path;
  int64_t recent = time_of("/recent");
  make_file("/recent/late", 4);
  set_time("/recent", recent);  // as if changed again within the second of its listing
  bool saved = false;
  Listing found = build(&saved);
  EXPECT_EQ(found, nftw_of(tree_));
  EXPECT_TRUE(saved);

  make_dir("/fresh");
  EXPECT_EQ(build(&saved), nftw_of(tree_));
  EXPECT_TRUE(saved) << "a new directory under the root";
  ASSERT_EQ(::rmdir((tree_ + "/old").c_str()), 0);
  EXPECT_EQ(build(&saved), nftw_of(tree_));
  EXPECT_TRUE(saved) << "a directory gone";
}

// Roots that differ only in case share a cache file name but never each other's directories; a cache with
// foreign directories (not under the root) or a directory swapped for a link carries nothing wrong over.
TEST_F(DirTreeFiles, CachesNeverLendDirectoriesToAnotherRoot) {
  std::string upper = root_ + "/Maps", lower = root_ + "/maps";
  ::mkdir(upper.c_str(), 0755);
  ::mkdir(lower.c_str(), 0755);
  ::mkdir((upper + "/U").c_str(), 0755);
  ::mkdir((lower + "/l").c_str(), 0755);
  std::string cache_dir = root_ + "/cache/zub";
  for (int round = 0; round < 2; ++round) {
    for (const std::string& root : {upper, lower}) {
      DirTree* tree = zub_dirtree_scan_in(root.c_str(), cache_dir.c_str());
      EXPECT_EQ(listing_of(*tree, root), nftw_of(root)) << root;
      zub_dirtree_release(tree);
    }
  }
  char name[29];
  zub_dirtree_cache_name(name, sizeof name, upper.c_str());
  EXPECT_TRUE(zub_file_exists((cache_dir + "/" + name).c_str()));

  // /t/a with an aged subdirectory b; then a is replaced by a link to a directory with a b of the same time.
  make_dir("/a");
  make_dir("/a/b");
  make_file("/a/b/mine", 1);
  set_time("/a/b", 1500000000);
  set_time("/a", 1500000000);
  build();
  ASSERT_EQ(::mkdir((root_ + "/elsewhere").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root_ + "/elsewhere/b").c_str(), 0755), 0);
  write_file(root_ + "/elsewhere/b/theirs", "x");
  struct timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
  ::utimensat(AT_FDCWD, (root_ + "/elsewhere/b").c_str(), times, 0);
  ::unlink((tree_ + "/a/b/mine").c_str());
  ::rmdir((tree_ + "/a/b").c_str());
  ::rmdir((tree_ + "/a").c_str());
  ASSERT_EQ(::symlink((root_ + "/elsewhere").c_str(), (tree_ + "/a").c_str()), 0);
  EXPECT_EQ(build(), nftw_of(tree_));

  // A cache naming directories outside the root.
  DirTree forged{};
  zub_dirtree_append_dir(&forged, (root_ + "/elsewhere/b").c_str(), 1500000000);
  zub_dirtree_append_file(&forged, "theirs", 0, 1, 1);
  uint8_t* image = nullptr;
  zub_dirtree_encode(&forged, tree_.c_str(), &image);
  zub_user_file_save(cache_.c_str(), image, static_cast<size_t>(zub_array_count(image)));
  zub_array_free(&image);
  zub_dirtree_clear(&forged);
  EXPECT_EQ(build(), nftw_of(tree_));
}

// After each step of a random run of changes, with times aged as time would pass, a build with the cache
// equals nftw's listing.
TEST_F(DirTreeFiles, EqualsNftwThroughARandomRunOfChanges) {
  std::mt19937 random(20261222);
  std::vector<std::string> dirs = {""};
  std::vector<std::string> files;
  int64_t next_age = 1400000000;
  auto pick = [&](std::vector<std::string>& from) -> std::string& { return from[random() % from.size()]; };
  auto age_recent = [&]() {  // every path changed during this step gets an old time of its own
    int64_t now = ::time(nullptr);
    std::vector<std::string> all = dirs;
    all.insert(all.end(), files.begin(), files.end());
    for (const std::string& p : all)
      if (time_of(p) >= now - 10) set_time(p, next_age += 7);
  };
  int name = 0;
  for (int step = 0; step < 120; ++step) {
    std::string dir = pick(dirs);
    std::string fresh = dir + "/n" + std::to_string(name++);
    switch (random() % 9) {
      case 0:
      case 1:
        make_file(fresh, random() % 5000);
        files.push_back(fresh);
        break;
      case 2:
        if (dir.size() < 60) {
          make_dir(fresh);
          dirs.push_back(fresh);
        }
        break;
      case 3:  // remove a file
        if (!files.empty()) {
          std::string& victim = pick(files);
          ::unlink((tree_ + victim).c_str());
          victim = files.back();
          files.pop_back();
        }
        break;
      case 4:  // rename a file into another directory
        if (!files.empty()) {
          std::string& moved = pick(files);
          ::rename((tree_ + moved).c_str(), (tree_ + fresh).c_str());
          moved = fresh;
        }
        break;
      case 5:  // replace a file by renaming a new one over it
        if (!files.empty()) {
          std::string target = pick(files);
          write_file(tree_ + fresh, std::string(random() % 300, 'r'));
          ::rename((tree_ + fresh).c_str(), (tree_ + target).c_str());
        }
        break;
      case 6: {  // links: to a directory, to the root (a loop), dangling
        const std::string targets[] = {tree_ + pick(dirs), tree_, "nowhere"};
        ::symlink(targets[random() % 3].c_str(), (tree_ + fresh).c_str());
        files.push_back(fresh);
        break;
      }
      case 7:  // a name that is not UTF-8, or a dot-directory
        if (random() % 2) {
          make_file(fresh + "\xfe", 1);
        } else {
          make_dir(dir + "/.hidden" + std::to_string(name));
          make_file(dir + "/.hidden" + std::to_string(name) + "/f", 1);
        }
        break;
      case 8:  // rename a whole directory (not the root)
        if (dirs.size() > 1) {
          size_t i = 1 + random() % (dirs.size() - 1);
          std::string old = dirs[i];
          std::string moved = old.substr(0, old.rfind('/')) + "/m" + std::to_string(name);
          ::rename((tree_ + old).c_str(), (tree_ + moved).c_str());
          for (std::vector<std::string>* list : {&dirs, &files})
            for (std::string& p : *list)
              if (p == old || p.compare(0, old.size() + 1, old + "/") == 0) p = moved + p.substr(old.size());
        }
        break;
    }
    if (step % 3 != 2) age_recent();  // every third step the changes stay recent
    ASSERT_EQ(build(), nftw_of(tree_)) << "after step " << step;
  }
}

// A writer killed mid-save leaves a whole cache: it loads as one tree or the other, never as neither.
TEST_F(DirTreeFiles, AKilledSaveLeavesAWholeCache) {
  DirTree trees[2] = {};
  for (int t = 0; t < 2; ++t) {
    zub_dirtree_append_dir(&trees[t], "", 0);
    for (int d = 0; d < 200; ++d) {
      zub_dirtree_append_dir(&trees[t], ("/dir" + std::to_string(d)).c_str(), d + t);
      for (int f = 0; f < 100; ++f)
        zub_dirtree_append_file(&trees[t], ("file" + std::to_string(f)).c_str(), d + 1, f * (t + 1), f);
    }
  }
  std::string images[2] = {encoded(trees[0], nullptr), encoded(trees[1], nullptr)};
  ASSERT_EQ(zub_dirtree_write_cache_file(&trees[0], cache_.c_str()), 1);
  for (int round = 0; round < 12; ++round) {
    pid_t child = ::fork();
    if (child == 0)
      for (int i = 0;; ++i) zub_dirtree_write_cache_file(&trees[i % 2], cache_.c_str());
    ::usleep(static_cast<useconds_t>(3000 + 1000 * round));
    ::kill(child, round % 2 ? SIGKILL : SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::string now = read_file(cache_);
    EXPECT_TRUE(now == images[0] || now == images[1]) << "round " << round << ": " << now.size() << " bytes";
    DirTree loaded{};
    EXPECT_EQ(zub_dirtree_read_cache_file(&loaded, cache_.c_str(), ""), 1);
    zub_dirtree_clear(&loaded);
  }
  zub_dirtree_clear(&trees[0]);
  zub_dirtree_clear(&trees[1]);
}

// What the two settings print: the missing cache, each directory met again, and the paced progress lines.
TEST_F(DirTreeFiles, VerboseAndProgressOutput) {
  make_dir("/sub");
  set_time("/sub", 1500000000);
  zub_dirtree_verbose = 1;
  testing::internal::CaptureStdout();
  zub_dirtree_release(zub_dirtree_scan_cached(tree_.c_str(), nullptr));
  build();
  build();  // /sub is carried over, then met again by the root's listing
  std::string printed = testing::internal::GetCapturedStdout();
  zub_dirtree_verbose = 0;
  EXPECT_EQ(printed, "No cache file\nD");

  zub_dirtree_progress_mask = 1;  // every second step
  testing::internal::CaptureStdout();
  for (int i = 0; i < 2; ++i) zub_dirtree_release(zub_dirtree_scan_cached(tree_.c_str(), nullptr));
  printed = testing::internal::GetCapturedStdout();
  zub_dirtree_progress_mask = 0;
  const std::string clear = std::string(78, ' ') + "\r";
  EXPECT_TRUE(printed == clear + tree_ + "/sub\r" + clear || printed == tree_ + "/sub\r" + clear + clear) << printed;
}

#if ZUB_TEST_FAILING_ALLOC
// A scan that runs out of memory after any number of allocations gives null or a tree of real directories: a
// child whose name could not be copied is left out, never kept as an empty record. Nine subdirectories, so that
// the list of children has room to spare when a copy fails.
TEST_F(DirTreeFiles, AScanOutOfMemoryKeepsOnlyRealDirectories) {
  std::set<std::string> real = {tree_};
  for (char c = 'a'; c <= 'i'; ++c) {
    make_dir(std::string("/") + c);
    real.insert(tree_ + "/" + c);
  }
  for (int allowed = 0;; ++allowed) {
    mallocs_before_failure = allowed;
    DirTree* tree = zub_dirtree_scan_cached(tree_.c_str(), nullptr);
    bool refused_some = mallocs_before_failure == 0;
    mallocs_before_failure = -1;
    for (int i = 0; tree != nullptr && i < zub_array_count(tree->dirs); ++i) {
      const char* path = tree->dirs[i].path;
      EXPECT_TRUE(path == nullptr || real.count(path) == 1) << allowed;
    }
    zub_dirtree_release(tree);
    if (!refused_some) break;
    ASSERT_LT(allowed, 10000);
  }
}
#endif

// zub_dirtree_scan finds its cache directory in the registry, else under $XDG_CACHE_HOME.
TEST_F(DirTreeFiles, ScanKeepsItsCacheWhereTheRegistryOrXdgSays) {
  make_dir("/sub");
  char name[29];
  zub_dirtree_cache_name(name, sizeof name, tree_.c_str());
  zub_dirtree_release(zub_dirtree_scan(tree_.c_str()));
  EXPECT_TRUE(zub_file_exists((root_ + "/cache/zub/" + name).c_str()));
  struct stat status;
  ASSERT_EQ(::stat((root_ + "/cache/zub").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  ZubRegistryKey* key = zub_registry_open("wHKLM", "Software\\Marrowlight\\zub");
  zub_registry_put_text(key, "dirtree", (root_ + "/chosen/").c_str());
  zub_registry_close(key);
  zub_dirtree_release(zub_dirtree_scan(tree_.c_str()));
  EXPECT_TRUE(zub_file_exists((root_ + "/chosen/" + name).c_str()));
}

}  // namespace
