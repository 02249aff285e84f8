// Wildcard matching against fnmatch(3) ("C" locale, no escapes) on the patterns a file listing filters with.
#include "zub/text/wildcard.h"

#include <benchmark/benchmark.h>
#include <fnmatch.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A mixed directory's worth of names: maps, text files, notes and the odd long name; most fail "map_??.vxl"
// at their first byte.
const std::vector<std::string>& file_names() {
  static std::vector<std::string> names = [] {
    std::vector<std::string> out;
    const char* stems[] = {"map_", "island", "README", "notes_", "castle_ruins_final_v", "a"};
    const char* exts[] = {".vxl", ".txt", ".md", ".png", ".VXL", ".vxl.bak"};
    char buffer[64];
    for (int i = 0; i < 600; ++i) {
      std::snprintf(buffer, sizeof buffer, "%s%02d%s", stems[i % 6], i % 100, exts[(i / 6) % 6]);
      out.push_back(buffer);
    }
    return out;
  }();
  return names;
}

// A map folder's worth: "map_00.vxl" to "map_99.vxl" and their backups, six hundred in all, so that "map_??.vxl"
// reads most of every name instead of stopping at its first byte.
const std::vector<std::string>& map_names() {
  static std::vector<std::string> names = [] {
    std::vector<std::string> out;
    char buffer[64];
    for (int i = 0; i < 600; ++i) {
      std::snprintf(buffer, sizeof buffer, "map_%02d%s", i % 100, i % 3 ? ".vxl" : ".vxl.bak");
      out.push_back(buffer);
    }
    return out;
  }();
  return names;
}

const std::vector<std::string>& names_for(const char* set) {
  return std::strcmp(set, "maps") == 0 ? map_names() : file_names();
}

void BM_ZubNames(benchmark::State& state, const char* pattern, const char* set) {
  const auto& names = names_for(set);
  for (auto _ : state) {
    int hits = 0;
    for (const std::string& name : names) hits += zub_wildcard_match(pattern, name.c_str());
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}

// fnmatch has no lists: a list of n patterns is n calls, stopping at the first that matches.
void BM_FnmatchNames(benchmark::State& state, std::vector<const char*> patterns, const char* set) {
  const auto& names = names_for(set);
  for (auto _ : state) {
    int hits = 0;
    for (const std::string& name : names)
      for (const char* pattern : patterns)
        if (fnmatch(pattern, name.c_str(), FNM_NOESCAPE) == 0) {
          ++hits;
          break;
        }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}

const std::string& long_text() {
  static const std::string text(10000, 'a');
  return text;
}

void BM_ZubStars(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zub_wildcard_match("*a*a*a*a*b", long_text().c_str()));
}

void BM_FnmatchStars(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(fnmatch("*a*a*a*a*b", long_text().c_str(), FNM_NOESCAPE));
}

}  // namespace

BENCHMARK_CAPTURE(BM_ZubNames, star_vxl, "*.vxl", "mixed");
BENCHMARK_CAPTURE(BM_FnmatchNames, star_vxl, {"*.vxl"}, "mixed");
BENCHMARK_CAPTURE(BM_ZubNames, map_qq_vxl, "map_??.vxl", "mixed");
BENCHMARK_CAPTURE(BM_FnmatchNames, map_qq_vxl, {"map_??.vxl"}, "mixed");
BENCHMARK_CAPTURE(BM_ZubNames, map_qq_vxl_map_folder, "map_??.vxl", "maps");
BENCHMARK_CAPTURE(BM_FnmatchNames, map_qq_vxl_map_folder, {"map_??.vxl"}, "maps");
BENCHMARK_CAPTURE(BM_ZubNames, txt_or_md, "*.txt;*.md", "mixed");
BENCHMARK_CAPTURE(BM_FnmatchNames, txt_or_md, {"*.txt", "*.md"}, "mixed");
BENCHMARK(BM_ZubStars);
BENCHMARK(BM_FnmatchStars);
