// zub_regex_bench: the regex matcher against RE2 and std::regex on 1 MiB of log-like text that none of the
// patterns matches, so every engine reads the whole text; then the perfect hash and the pointer sets against
// std::unordered_set and absl::flat_hash_set.
#include "zub/containers/perfect_hash.h"
#include "zub/containers/pointer_set.h"
#include "zub/hashing/hash.h"
#include "zub/text/regex.h"

#include <absl/container/flat_hash_set.h>
#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include <regex>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// The three patterns, in our syntax, RE2's and std::regex's (ECMAScript, multiline where `^` and `$` need it).
struct Pattern {
  // Each row holds one pattern in three spellings. `ours` is also the label on all three engines'
  // results, so rows for the same pattern can be matched up in the output.
  const char* ours;
  const char* re2;
  const char* ecma;
};
// The benchmark argument is an index into this table, so a new row is run only once the
// DenseRange(0, 2) registrations are widened too.
const Pattern PATTERNS[] = {
    {"[0-9]+\\.[0-9]+\\.[0-9]+", "[0-9]+\\.[0-9]+\\.[0-9]+", "[0-9]+\\.[0-9]+\\.[0-9]+"},
    {"(error|warning): .*not found", "(error|warning): .*not found", "(error|warning): .*not found"},
    {"^[a-z_]+ *= *[0-9]+$", "(?m)^[a-z_]+ *= *[0-9]+$", "^[a-z_]+ *= *[0-9]+$"},
};

// Lines of words, settings with non-numeric values, numbers with one dot and messages that never say "not found".
const std::string& text() {
  static std::string text;
  // The text is built on the first call and the same string is returned afterwards, so all engines
  // read identical bytes.
  if (!text.empty()) return text;
  const char* words[] = {"alpha", "beta_gamma", "delta", "error:", "warning:", "file", "missing", "12.5", "7",
                         "value", "= x9", "found", "nothing", "3.14", "key_name =", "path/to/map.vxl"};
  uint32_t state = 1;
  // The size is tested only between lines, so the text ends with a whole line at or slightly above
  // 1 MiB.
  while (text.size() < (1u << 20)) {
    // The top three bits of the 32-bit state give 0 to 7, hence 3 to 10 words per line. From state
    // 1 the first step gives 1103527590, whose top bits are 2, so the first line has 5 words.
    int n = 3 + static_cast<int>((state = state * 1103515245u + 12345u) >> 29);
    for (int i = 0; i < n; ++i) {
      // The shift skips the low bits, which repeat after very few steps in a generator that wraps
      // at a power of two; the lowest four alone have a period of 16.
      text += words[((state = state * 1103515245u + 12345u) >> 16) % 16];
      text += ' ';
    }
    // Ending in "end" keeps digits away from the line break, so even a line starting "key_name =
    // 7" cannot satisfy the third pattern's `$`.
    text += "end\n";
  }
  return text;
}

void BM_Regex_Zub(benchmark::State& state) {
  const Pattern& p = PATTERNS[state.range(0)];
  ReProgram* program = zub_re_compile(p.ours);
  // This untimed search proves that the pattern is absent. A match would let the search stop early
  // and make the throughput meaningless, so the case is reported as an error instead.
  if (zub_re_search(program, text().c_str()) != 0) state.SkipWithError("the text matches");
  for (auto _ : state) benchmark::DoNotOptimize(zub_re_search(program, text().c_str()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text().size()));
  state.SetLabel(p.ours);
  zub_re_release(program);
}

void BM_Regex_RE2(benchmark::State& state) {
  const Pattern& p = PATTERNS[state.range(0)];
  RE2 re(p.re2);
  // PartialMatch looks for the pattern anywhere in the text, as the other two engines' searches
  // do; FullMatch would demand that the whole text match.
  if (RE2::PartialMatch(text(), re)) state.SkipWithError("the text matches");
  for (auto _ : state) benchmark::DoNotOptimize(RE2::PartialMatch(text(), re));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text().size()));
  state.SetLabel(p.ours);
}

void BM_Regex_StdRegex(benchmark::State& state) {
  const Pattern& p = PATTERNS[state.range(0)];
  std::regex re(p.ecma, std::regex::ECMAScript | std::regex::multiline);
  for (auto _ : state) benchmark::DoNotOptimize(std::regex_search(text(), re));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text().size()));
  state.SetLabel(p.ours);
}

BENCHMARK(BM_Regex_Zub)->DenseRange(0, 2);
// Three fixed passes replace the library's own choice of iteration count.
BENCHMARK(BM_Regex_RE2)->DenseRange(0, 2);
BENCHMARK(BM_Regex_StdRegex)->DenseRange(0, 2)->Iterations(3);

// Keys that look like heap addresses of 48-byte objects; lookups alternate members and non-members.
std::vector<uintptr_t> addresses(int64_t n, uintptr_t offset) {
  std::vector<uintptr_t> keys;
  uint64_t state = 99;
  for (int64_t i = 0; i < n; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    // The top four bits of the state add 0 to 240 bytes in steps of 16. With offset 0 every key is
    // therefore a multiple of 16, which probes() relies on for its non-members.
    keys.push_back(0x7f3a00000000u + static_cast<uintptr_t>(i) * 48 + ((state >> 60) << 4) + offset);
  }
  return keys;
}

std::vector<uintptr_t> probes(const std::vector<uintptr_t>& keys) {
  std::vector<uintptr_t> probe;
  // Even positions take a key and odd ones a key plus 8, which cannot be a member because keys are
  // multiples of 16. The multiplier scatters the visits: with 100 keys, positions 0 to 3 probe
  // keys[0], keys[61] + 8, keys[22] and keys[83] + 8. `keys` must not be empty, because its size
  // is the divisor.
  for (size_t i = 0; i < 4096; ++i) probe.push_back(keys[(i * 2654435761u) % keys.size()] + (i & 1 ? 8 : 0));
  return probe;
}

void BM_Find_Perfect(benchmark::State& state) {
  std::vector<uintptr_t> keys = addresses(state.range(0), 0), probe = probes(keys);
  PerfectHash hash{};
  zub_perfect_build(hash, keys.data(), static_cast<int32_t>(keys.size()));
  size_t i = 0;
  // The mask cycles through the probes without a division; it works because probes() returns
  // exactly 4096, a power of two, so the two numbers must change together.
  for (auto _ : state) benchmark::DoNotOptimize(zub_perfect_find(hash, probe[i++ & 4095]));
  zub_perfect_free(hash);
}

template <typename Set>
void find_in(benchmark::State& state) {
  // Keys, probes and the set are made before the loop, so only lookups are timed. The Find and
  // SetProbe benchmarks share this body and differ just in the sizes they are registered with.
  std::vector<uintptr_t> keys = addresses(state.range(0), 0), probe = probes(keys);
  Set set(keys.begin(), keys.end());
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(set.count(probe[i++ & 4095]));
}
void BM_Find_UnorderedSet(benchmark::State& state) { find_in<std::unordered_set<uintptr_t>>(state); }
void BM_Find_AbslFlatSet(benchmark::State& state) { find_in<absl::flat_hash_set<uintptr_t>>(state); }

BENCHMARK(BM_Find_Perfect)->RangeMultiplier(10)->Range(10, 100000);
BENCHMARK(BM_Find_UnorderedSet)->RangeMultiplier(10)->Range(10, 100000);
BENCHMARK(BM_Find_AbslFlatSet)->RangeMultiplier(10)->Range(10, 100000);

// Sets of n members: building one (and freeing it), and probing a built one for a member and a non-member in
// turn. Small sets are what pointer sets are for: the empty and one-member sets allocate nothing.
void BM_SetBuild_PointerSet(benchmark::State& state) {
  std::vector<uintptr_t> keys = addresses(state.range(0), 0);
  for (auto _ : state) {
    PointerSet set = 0;
    // Adding returns the set to use from then on, so the result has to replace the old value each
    // time, starting from 0 for the empty set.
    for (uintptr_t k : keys) set = zub_pset_add(set, k);
    benchmark::DoNotOptimize(set);
    zub_pset_free(set);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

template <typename Set>
void build_set(benchmark::State& state) {
  std::vector<uintptr_t> keys = addresses(state.range(0), 0);
  for (auto _ : state) {
    // The set is declared inside the loop so that its destructor runs within the timed iteration,
    // matching the zub_pset_free call in the pointer set's version.
    Set set;
    for (uintptr_t k : keys) set.insert(k);
    benchmark::DoNotOptimize(set);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
void BM_SetBuild_UnorderedSet(benchmark::State& state) { build_set<std::unordered_set<uintptr_t>>(state); }
void BM_SetBuild_AbslFlatSet(benchmark::State& state) { build_set<absl::flat_hash_set<uintptr_t>>(state); }

void BM_SetProbe_PointerSet(benchmark::State& state) {
  std::vector<uintptr_t> keys = addresses(state.range(0), 0), probe = probes(keys);
  PointerSet set = 0;
  for (uintptr_t k : keys) set = zub_pset_add(set, k);
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(zub_pset_has(set, probe[i++ & 4095]));
  zub_pset_free(set);
}

// The floor under a pointer-set table probe, whose hash is fixed: zub_hash_pointer of each probe and one read of a
// slot array the size of the set's table, compared with the probe. No walk, no form dispatch.
void BM_SetProbe_HashFloor(benchmark::State& state) {
  std::vector<uintptr_t> keys = addresses(state.range(0), 0), probe = probes(keys);
  uint32_t slot_count = 32;
  while (slot_count * 8 / 10 <= static_cast<uint32_t>(state.range(0))) slot_count *= 2;  // the grow limit
  std::vector<uintptr_t> slots(slot_count, 4);
  size_t i = 0;
  for (auto _ : state) {
    uintptr_t p = probe[i++ & 4095];
    benchmark::DoNotOptimize(slots[zub_hash_pointer(p) & (slot_count - 1)] == p);
  }
}

// The floor the fixed walk sets: a bare copy of the set's table slots, walked from zub_hash_pointer of each probe
// by the fixed step until the probe or an empty slot, the step computed only when the first slot does not decide.
// No form dispatch, no record, no test of the probe.
void BM_SetProbe_WalkFloor(benchmark::State& state) {
  std::vector<uintptr_t> keys = addresses(state.range(0), 0), probe = probes(keys);
  PointerSet set = 0;
  for (uintptr_t k : keys) set = zub_pset_add(set, k);
  int32_t length = 0;
  const uintptr_t* table = zub_pset_slots(set, length);
  std::vector<uintptr_t> slots(table, table + length);
  zub_pset_free(set);
  const uint32_t mask = static_cast<uint32_t>(length - 1);
  size_t i = 0;
  for (auto _ : state) {
    uintptr_t p = probe[i++ & 4095];
    uint32_t h = zub_hash_pointer(p), at = h & mask;
    uintptr_t slot = slots[at];
    if (slot != p && slot != 0) {
      uint32_t step = (h + (h >> 19) + (h >> 6)) | 1u;
      do slot = slots[at = (at + step) & mask];
      while (slot != p && slot != 0);
    }
    benchmark::DoNotOptimize(slot != 0);
  }
}

void BM_SetProbe_UnorderedSet(benchmark::State& state) { find_in<std::unordered_set<uintptr_t>>(state); }
void BM_SetProbe_AbslFlatSet(benchmark::State& state) { find_in<absl::flat_hash_set<uintptr_t>>(state); }

#define SET_SIZES Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(13)->Arg(14)->Arg(100)->Arg(1000)->Arg(10000)
BENCHMARK(BM_SetBuild_PointerSet)->SET_SIZES;
BENCHMARK(BM_SetBuild_UnorderedSet)->SET_SIZES;
BENCHMARK(BM_SetBuild_AbslFlatSet)->SET_SIZES;
BENCHMARK(BM_SetProbe_PointerSet)->SET_SIZES;
BENCHMARK(BM_SetProbe_HashFloor)->Arg(14)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_SetProbe_WalkFloor)->Arg(14)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_SetProbe_UnorderedSet)->SET_SIZES;
BENCHMARK(BM_SetProbe_AbslFlatSet)->SET_SIZES;

}  // namespace

BENCHMARK_MAIN();
