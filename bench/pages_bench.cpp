// The page allocator against the C library's malloc. Built twice: zub_pages_bench against glibc, and
// zub_pages_bench_mimalloc linked with mimalloc, which then serves malloc, free and realloc for the whole process.
#include "zub/memory/pages.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#if defined(ZUB_BENCH_MIMALLOC)
#include <mimalloc.h>
#endif

namespace {

struct Pages {
  static void* alloc(size_t n) { return zub_pages_alloc(n); }
  static void release(void* p) { zub_pages_free(p); }
  static void* resize(void* p, size_t n) { return zub_pages_realloc(p, n); }
};

struct Malloc {  // glibc, or mimalloc in zub_pages_bench_mimalloc
  static void* alloc(size_t n) { return std::malloc(n); }
  static void release(void* p) { std::free(p); }
  static void* resize(void* p, size_t n) { return std::realloc(p, n); }
};

// Request sizes spread evenly over [1, largest], and an order to visit slots in; both fixed by the seed.
std::vector<size_t> sizes(size_t count, size_t largest, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<size_t> out(count);
  for (size_t& s : out) s = 1 + random() % largest;
  return out;
}

std::vector<uint32_t> slots(size_t count, size_t range, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint32_t> out(count);
  for (uint32_t& s : out) s = static_cast<uint32_t>(random() % range);
  return out;
}

// Every allocation is checked: a null result ends the case with an error instead of a write through null.
bool refused(benchmark::State& state, const void* block) {
  if (block != nullptr) return false;
  state.SkipWithError("allocation refused");
  return true;
}

constexpr size_t SCRIPT = 1 << 16;  // length of the prepared size and slot sequences

// A working set of `live` objects with the prepared sizes: each step frees one in the prepared slot order and
// allocates the next size in its place, writing its first byte (and its last, with `touch_last`).
template <class A>
void churn(benchmark::State& state, const std::vector<size_t>& size, size_t live, uint32_t seed, bool touch_last) {
  std::vector<uint32_t> slot = slots(SCRIPT, live, seed);
  std::vector<char*> set(live);
  bool failed = false;
  for (size_t i = 0; i < live && !failed; ++i) {
    failed = refused(state, set[i] = static_cast<char*>(A::alloc(size[i & (SCRIPT - 1)])));  // live may pass SCRIPT
  }
  size_t step = 0;
  for (auto _ : state) {
    if (failed) break;
    size_t k = step++ & (SCRIPT - 1);
    char*& p = set[slot[k]];
    A::release(p);
    p = static_cast<char*>(A::alloc(size[k]));
    if (refused(state, p)) break;
    p[0] = 1;
    if (touch_last) p[size[k] - 1] = 1;
  }
  for (char* p : set) A::release(p);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// A working set of `live` small objects of 1..largest bytes.
template <class A>
void BM_SmallChurn(benchmark::State& state) {
  size_t live = static_cast<size_t>(state.range(0)), largest = static_cast<size_t>(state.range(1));
  churn<A>(state, sizes(SCRIPT, largest, 1), live, 2, false);
}

// Batches of 4096 objects of 1..largest bytes, allocated in a row and freed in a random order.
template <class A>
void BM_RandomOrderBatch(benchmark::State& state) {
  constexpr size_t BATCH = 4096;
  size_t largest = static_cast<size_t>(state.range(0));
  std::vector<size_t> size = sizes(BATCH, largest, 3);
  std::vector<uint32_t> order(BATCH);
  for (uint32_t i = 0; i < BATCH; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(4));
  std::vector<char*> batch(BATCH);
  for (auto _ : state) {
    for (size_t i = 0; i < BATCH; ++i) {
      batch[i] = static_cast<char*>(A::alloc(size[i]));
      if (batch[i] != nullptr) batch[i][0] = 1;
    }
    bool failed = std::count(batch.begin(), batch.end(), nullptr) != 0;
    for (uint32_t i : order) A::release(batch[i]);
    if (failed && refused(state, nullptr)) break;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * BATCH));
}

// One block grown 16 bytes at a time up to `end` bytes, as a text or array being built would grow.
template <class A>
void BM_ReallocGrowth(benchmark::State& state) {
  size_t end = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    char* p = nullptr;
    bool failed = false;
    for (size_t n = 16; n <= end && !failed; n += 16) {
      char* grown = static_cast<char*>(A::resize(p, n));
      if (!(failed = refused(state, grown))) p = grown;
      if (!failed) p[n - 1] = 1;
    }
    A::release(p);
    if (failed) break;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (end / 16)));
}

// 16 live blocks of 40 KB to 1 MB: each step frees one and allocates another, writing its first and last byte.
template <class A>
void BM_LargeBlocks(benchmark::State& state) {
  std::vector<size_t> size = sizes(SCRIPT, 1 << 20, 5);
  for (size_t& s : size) s = std::max<size_t>(s, 40960);
  churn<A>(state, size, 16, 6, true);
}

// One object of n bytes allocated and freed again and again, nothing else alive in its class.
template <class A>
void BM_OneObjectThrash(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    char* p = static_cast<char*>(A::alloc(n));
    benchmark::DoNotOptimize(p);
    if (refused(state, p)) break;
    p[0] = 1;
    A::release(p);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

size_t resident_bytes() {
  long pages_total = 0, pages_resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  if (std::fscanf(statm, "%ld %ld", &pages_total, &pages_resident) != 2) pages_resident = 0;
  std::fclose(statm);
  return static_cast<size_t>(pages_resident) * 4096;
}

// Bytes taken per byte live: 64 MB of objects of 1..largest bytes, each written whole; with keep = 2 every other
// one is freed again before the count. "resident" is the growth of the process's resident memory; for the page
// allocator "taken" is what it took from the system. Run each case in a process of its own (see the README):
// memory freed by an earlier case would be reused and hide the growth.
template <class A>
void BM_Footprint(benchmark::State& state) {
  size_t largest = static_cast<size_t>(state.range(0)), keep_every = static_cast<size_t>(state.range(1));
  std::vector<size_t> size = sizes(SCRIPT, largest, 7);
  // Room for 64 MB of objects averaging 16 bytes, written now so that its pages are resident before the count.
  std::vector<char*> blocks(size_t{4} << 20, nullptr);
  for (auto _ : state) {
    size_t before = resident_bytes(), taken_before = zub_pages_stats().system_bytes, live = 0, total = 0, count = 0;
    bool failed = false;
    for (; total < (size_t{64} << 20) && count < blocks.size() && !failed; ++count) {
      size_t n = size[count & (SCRIPT - 1)];
      blocks[count] = static_cast<char*>(A::alloc(n));
      if (!(failed = refused(state, blocks[count]))) std::memset(blocks[count], 1, n);
      total += n;
    }
    if (failed) {
      for (size_t i = 0; i < count; ++i) A::release(blocks[i]);
      break;
    }
    for (size_t i = 0; i < count; ++i) {
      if (i % keep_every == 0) {
        live += size[i & (SCRIPT - 1)];
      } else {
        A::release(blocks[i]);
        blocks[i] = nullptr;
      }
    }
    state.counters["resident_per_live"] = static_cast<double>(resident_bytes() - before) / live;
    if (std::is_same_v<A, Pages>) {
      state.counters["taken_per_live"] = static_cast<double>(zub_pages_stats().system_bytes - taken_before) / live;
    }
    for (size_t i = 0; i < count; ++i) A::release(blocks[i]);
  }
}

#define BOTH(name) \
  BENCHMARK_TEMPLATE(name, Pages)->ARGS; \
  BENCHMARK_TEMPLATE(name, Malloc)->ARGS

#define ARGS Args({1000, 64})->Args({1000, 512})->Args({100000, 64})->Args({100000, 512})
BOTH(BM_SmallChurn);
#undef ARGS
#define ARGS Arg(128)->Arg(1024)
BOTH(BM_RandomOrderBatch);
#undef ARGS
#define ARGS Arg(4096)->Arg(65536)->Arg(1 << 20)
BOTH(BM_ReallocGrowth);
#undef ARGS
#define ARGS Unit(benchmark::kNanosecond)
BOTH(BM_LargeBlocks);
#undef ARGS
#define ARGS Arg(16)->Arg(256)->Arg(4096)->Arg(32768)->Arg(100000)
BOTH(BM_OneObjectThrash);
#undef ARGS
#define ARGS Args({128, 1})->Args({128, 2})->Args({2048, 1})->Args({2048, 2})->Iterations(1)
BOTH(BM_Footprint);
#undef ARGS

}  // namespace

int main(int argc, char** argv) {
#if defined(ZUB_BENCH_MIMALLOC)
  void* probe = std::malloc(16);
  if (probe != nullptr) std::memset(probe, 0, 16);
  bool served = mi_is_in_heap_region(probe);
  std::free(probe);
  if (!served) {
    std::fprintf(stderr, "zub_pages_bench_mimalloc: malloc is not mimalloc's\n");
    return 1;
  }
  benchmark::AddCustomContext("malloc", "mimalloc");
#else
  benchmark::AddCustomContext("malloc", "glibc");
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
