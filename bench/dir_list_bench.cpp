// The recursive file search against nftw(3) without following links, both collecting heap copies of the paths
// whose names match "*.vxl;*.txt" (folded), over a tree of 4 x 8 x 8 directories with 24 files each.
#include "zub/containers/grow_array.h"
#include "zub/files/dir_list.h"

#include <benchmark/benchmark.h>
#include <fnmatch.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* EXTENSIONS[] = {".vxl", ".txt", ".png", ".bak"};

char made[64];  // the tree's path, for its removal at exit (after the std::string below is gone)

// Made once per run in a fresh temporary directory and removed at exit.
const std::string& tree() {
  static std::string root = [] {
    char base[] = "/tmp/zub_dir_list_bench_XXXXXX";
    if (!mkdtemp(base)) std::abort();
    std::string top = base;
    auto make_files = [](const std::string& dir) {
      for (int f = 0; f < 24; ++f) {
        std::string path = dir + "/file" + std::to_string(f) + EXTENSIONS[f % 4];
        if (FILE* file = std::fopen(path.c_str(), "w")) std::fclose(file);
      }
    };
    make_files(top);
    for (int a = 0; a < 4; ++a) {
      std::string da = top + "/a" + std::to_string(a);
      mkdir(da.c_str(), 0755);
      make_files(da);
      for (int b = 0; b < 8; ++b) {
        std::string db = da + "/b" + std::to_string(b);
        mkdir(db.c_str(), 0755);
        make_files(db);
        for (int c = 0; c < 8; ++c) {
          std::string dc = db + "/c" + std::to_string(c);
          mkdir(dc.c_str(), 0755);
          make_files(dc);
        }
      }
    }
    std::snprintf(made, sizeof made, "%s", base);
    std::atexit([] { zub_remove_tree(made); });
    return top;
  }();
  return root;
}

void BM_ZubFindFiles(benchmark::State& state) {
  const std::string& root = tree();
  for (auto _ : state) {
    char** list = zub_find_files(root.c_str(), "*.vxl;*.txt");
    benchmark::DoNotOptimize(list);
    state.counters["paths"] = zub_array_count(list);
    zub_list_free(&list);
  }
}

std::vector<char*>* found;

int collect(const char* path, const struct stat*, int type, struct FTW* where) {
  if (type == FTW_F || type == FTW_SL) {
    const char* name = path + where->base;
    if (fnmatch("*.vxl", name, FNM_NOESCAPE | FNM_CASEFOLD) == 0 ||
        fnmatch("*.txt", name, FNM_NOESCAPE | FNM_CASEFOLD) == 0)
      found->push_back(strdup(path));
  }
  return 0;
}

void BM_Nftw(benchmark::State& state) {
  const std::string& root = tree();
  std::vector<char*> paths;
  found = &paths;
  for (auto _ : state) {
    nftw(root.c_str(), collect, 32, FTW_PHYS);
    state.counters["paths"] = static_cast<double>(paths.size());
    for (char* path : paths) std::free(path);
    paths.clear();
  }
}

}  // namespace

BENCHMARK(BM_ZubFindFiles)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Nftw)->Unit(benchmark::kMicrosecond);
