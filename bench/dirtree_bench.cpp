// The directory-tree cache against nftw(3) on a generated tree of 2,000 directories of 20 files each (40 top
// directories of 49 subdirectories, plus the root), every time aged with utimensat so that no directory counts as
// recent: a cold build (no cache: lists everything and writes the cache), a warm build of the unchanged tree (one
// status query per directory plus the cache read) and one nftw walk without following links.
#include "zub/containers/grow_array.h"
#include "zub/files/dirtree.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int TOP_DIRS = 40, SUB_DIRS = 49, FILES_PER_DIR = 20;
constexpr int64_t AGED = 1600000000;

struct GeneratedTree {
  std::string base;   // the temporary directory holding both
  std::string root;   // the tree
  std::string cache;  // its cache file
};

void age(const std::string& path) {
  struct timespec times[2] = {{AGED, 0}, {AGED, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void fill_dir(const std::string& dir) {
  for (int f = 0; f < FILES_PER_DIR; ++f) {
    std::string file = dir + "/file_" + std::to_string(f) + ".dat";
    int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd >= 0) {
      (void)!::write(fd, file.data(), static_cast<size_t>(f * 7));
      ::close(fd);
    }
    age(file);
  }
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path), 0; }

void remove_tree(const GeneratedTree& tree) { ::nftw(tree.base.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

// Made once, at the first benchmark that needs it; removed when the program ends.
const GeneratedTree& generated() {
  static GeneratedTree tree = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/zub_dirtree_bench_XXXXXX";
    GeneratedTree t;
    t.base = ::mkdtemp(&pattern[0]) ? pattern : "";
    t.root = t.base + "/tree";
    t.cache = t.base + "/cache.bin";
    ::mkdir(t.root.c_str(), 0755);
    for (int top = 0; top < TOP_DIRS; ++top) {
      std::string dir = t.root + "/top_" + std::to_string(top);
      ::mkdir(dir.c_str(), 0755);
      fill_dir(dir);
      for (int sub = 0; sub < SUB_DIRS; ++sub) {
        std::string inner = dir + "/sub_" + std::to_string(sub);
        ::mkdir(inner.c_str(), 0755);
        fill_dir(inner);
        age(inner);
      }
      age(dir);
    }
    std::atexit([] { remove_tree(tree); });
    return t;
  }();
  return tree;
}

void BM_DirTreeCold(benchmark::State& state) {
  const GeneratedTree& tree = generated();
  int64_t files = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ::unlink(tree.cache.c_str());
    state.ResumeTiming();
    DirTree* listed = zub_dirtree_scan_cached(tree.root.c_str(), tree.cache.c_str());
    files = zub_array_count(listed->files);
    zub_dirtree_release(listed);
  }
  state.counters["files"] = static_cast<double>(files);
}

void BM_DirTreeWarm(benchmark::State& state) {
  const GeneratedTree& tree = generated();
  zub_dirtree_release(zub_dirtree_scan_cached(tree.root.c_str(), tree.cache.c_str()));
  for (auto _ : state) {
    DirTree* listed = zub_dirtree_scan_cached(tree.root.c_str(), tree.cache.c_str());
    benchmark::DoNotOptimize(listed->files);
    zub_dirtree_release(listed);
  }
}

int64_t nftw_files = 0;
int count_file(const char*, const struct stat* status, int kind, struct FTW*) {
  if (kind == FTW_F || kind == FTW_SL) nftw_files += status->st_size >= 0;
  return 0;
}

void BM_Nftw(benchmark::State& state) {
  const GeneratedTree& tree = generated();
  for (auto _ : state) {
    nftw_files = 0;
    ::nftw(tree.root.c_str(), count_file, 64, FTW_PHYS);
    benchmark::DoNotOptimize(nftw_files);
  }
  state.counters["files"] = static_cast<double>(nftw_files);
}

}  // namespace

BENCHMARK(BM_DirTreeCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirTreeWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nftw)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
