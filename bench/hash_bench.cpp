// The int and addr tables against std::unordered_map and absl::flat_hash_map: insertion into an empty table and
// into one sized beforehand (the growth rebuilds left out), each beside the floor the fixed hash, probe order and
// growth set, lookups that hit and that miss, and erasing every key (beside the purge rule done plainly), at 10^3
// to 10^6 random keys. Times are per operation (items per second); bench/hash_ratios.py turns a JSON run into
// the ratios against each other map.
#include "zub/containers/hash_table.h"
#include "zub/hashing/hash.h"

#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

// 2n distinct keys: the first n are inserted, the last n never are (the misses). Integers are uniform over all
// 32 bits; addresses look like 16-byte-aligned heap blocks in a 4 GiB range above 0x7f0000000000. Hits and
// erasures take the present keys in an order of their own: in insertion order a node map would find its
// nodes one after another in memory.
template <class Key>
struct Keys {
  std::vector<Key> present, absent, reordered;
};

template <class Key>
Key make_key(uint64_t r);
template <>
int32_t make_key<int32_t>(uint64_t r) {
  return static_cast<int32_t>(static_cast<uint32_t>(r));
}
template <>
void* make_key<void*>(uint64_t r) {
  return reinterpret_cast<void*>(uintptr_t{0x7f0000000000} + (r & 0xfffffff0u));
}

template <class Key>
const Keys<Key>& keys_for(size_t n) {
  static std::vector<std::pair<size_t, Keys<Key>>> cache;
  for (auto& entry : cache)
    if (entry.first == n) return entry.second;
  std::mt19937_64 rng(n * 7919 + sizeof(Key));
  std::vector<Key> all;
  while (all.size() < 2 * n) {
    for (size_t i = all.size(); i < 2 * n + n / 8 + 16; ++i) all.push_back(make_key<Key>(rng()));
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
  }
  std::shuffle(all.begin(), all.end(), rng);
  Keys<Key> k;
  k.present.assign(all.begin(), all.begin() + static_cast<ptrdiff_t>(n));
  k.absent.assign(all.begin() + static_cast<ptrdiff_t>(n), all.begin() + static_cast<ptrdiff_t>(2 * n));
  k.reordered = k.present;
  std::shuffle(k.reordered.begin(), k.reordered.end(), rng);
  cache.emplace_back(n, std::move(k));
  return cache.back().second;
}

// Adapters: one shape for every map, so that one benchmark body serves them all.
struct ZubInt {
  using Key = int32_t;
  IntTable* t = zub_int_table_new();
  ZubInt() = default;
  ZubInt(const ZubInt& o) : t(zub_int_table_copy(o.t)) {}
  ZubInt& operator=(const ZubInt&) = delete;
  ~ZubInt() { zub_int_table_free(t); }
  void insert(Key k) { zub_int_table_set(t, k, k); }
  bool find(Key k) const {
    int32_t v;
    return zub_int_table_get(t, k, &v) != 0;
  }
  void erase(Key k) { zub_int_table_remove(t, k, nullptr); }
  void reserve(size_t n) { zub_int_table_resize(t, static_cast<uint32_t>(n * 20 / 17 + 1)); }
};

struct ZubAddr {
  using Key = void*;
  AddrTable* t = zub_addr_table_new();
  ZubAddr() = default;
  ZubAddr(const ZubAddr& o) : t(zub_addr_table_copy(o.t)) {}
  ZubAddr& operator=(const ZubAddr&) = delete;
  ~ZubAddr() { zub_addr_table_free(t); }
  void insert(Key k) { zub_addr_table_set(t, k, k); }
  bool find(Key k) const { return zub_addr_table_lookup(t, k) != nullptr; }
  void erase(Key k) { zub_addr_table_remove(t, k, nullptr); }
  void reserve(size_t n) { zub_addr_table_resize(t, static_cast<uint32_t>(n * 20 / 17 + 1)); }
};

template <class Map>
struct Std {
  using Key = typename Map::key_type;
  Map m;
  void insert(Key k) { m[k] = k; }
  bool find(Key k) const { return m.find(k) != m.end(); }
  void erase(Key k) { m.erase(k); }
  void reserve(size_t n) { m.reserve(n); }
};

using StdInt = Std<std::unordered_map<int32_t, int32_t>>;
using StdAddr = Std<std::unordered_map<void*, void*>>;
using AbslInt = Std<absl::flat_hash_map<int32_t, int32_t>>;
using AbslAddr = Std<absl::flat_hash_map<void*, void*>>;

// The floor under an insertion: the keys' own slot array, each key hashed with the table's fixed hash, its probe
// walked in the fixed order (first slot h & mask, odd step from h) to the first empty slot, and the key and value
// stored there. Sized beforehand, the array has the capacity the table would have; otherwise it starts at 16
// slots and, once count passes 0.85 of them, doubles, the live slots placed again in index order by the same
// probe (through a bitmap of the taken slots, so that placing a slot only writes it). Left out: the test for an
// equal key, the marker keys, the deleted slots and the limits' other work; the keys are distinct, never markers.
template <class K, class V>
struct Floor {
  using Key = K;
  struct Slot {
    K key;
    V value;
  };
  std::vector<Slot> slots;
  uint32_t mask = 0, count = 0, grow_limit = 0;
  const K empty;  // the table's empty marker: 1 for ints, the address 2 for addresses
  explicit Floor(K empty_key) : empty(empty_key) { make(16); }
  static uint32_t fold(K k) {
    if constexpr (sizeof(K) == 8) {
      uint64_t wide = reinterpret_cast<uintptr_t>(k);
      return static_cast<uint32_t>(wide) ^ static_cast<uint32_t>(wide >> 32);
    } else {
      return static_cast<uint32_t>(k);
    }
  }
  void make(size_t capacity) {
    slots.assign(capacity, Slot{empty, V{}});
    mask = static_cast<uint32_t>(capacity - 1);
    grow_limit = static_cast<uint32_t>(static_cast<double>(capacity) * 0.85);
  }
  void reserve(size_t n) {
    size_t capacity = 16;
    while (capacity < n * 20 / 17 + 1) capacity *= 2;  // what the tables' resize gives for this request
    make(capacity);
  }
  void place(const Slot& slot) {
    uint32_t h = zub_hash_mix_folded(fold(slot.key)), step = (h + (h >> 19) + (h >> 6)) | 1;
    uint32_t i = h & mask;
    while (slots[i].key != empty) i = (i + step) & mask;
    slots[i] = slot;
  }
  void insert(K k) {
    place(Slot{k, static_cast<V>(k)});
    if (++count <= grow_limit) return;
    // The fresh array's taken slots are found in a bitmap, which stays in cache where the slots do not.
    std::vector<Slot> old;
    old.swap(slots);
    make(old.size() * 2);
    std::vector<uint64_t> taken(slots.size() / 64 + 1);
    for (const Slot& slot : old) {
      if (slot.key == empty) continue;
      uint32_t h = zub_hash_mix_folded(fold(slot.key)), step = (h + (h >> 19) + (h >> 6)) | 1;
      uint32_t i = h & mask;
      while (taken[i >> 6] >> (i & 63) & 1) i = (i + step) & mask;
      taken[i >> 6] |= uint64_t{1} << (i & 63);
      slots[i] = slot;
    }
  }
};
struct FloorInt : Floor<int32_t, int32_t> {
  FloorInt() : Floor(1) {}
};
struct FloorAddr : Floor<void*, void*> {
  FloorAddr() : Floor(reinterpret_cast<void*>(uintptr_t{2})) {}
};

// The purge rule done plainly, one key at a time, as the measure of what the rule itself costs (absl's erase
// leaves a tombstone and never rebuilds): the slots of the table the same keys would have built (doubling past
// 0.85 of the capacity, live slots placed again in index order), each removal walking the key's probe to its
// slot and marking it deleted, and the live slots placed again in index order into the emptied array of the same
// capacity once more than 7.5 % of the slots are deleted, or into half the capacity once fewer than 0.378 of them
// are live. Every purge re-places 7 to 8 keys per removal that led to it. No marker keys, results or failures.
template <class K, class V>
struct PurgePlain : Floor<K, V> {
  using Base = Floor<K, V>;
  using Slot = typename Base::Slot;
  const K deleted_key;
  uint32_t count = 0, deleted = 0, deleted_limit = 0, grow_limit = 0, shrink_limit = 0;
  std::vector<Slot> live;  // the live slots of a rebuild, in index order

  PurgePlain(K empty_key, K deleted_marker) : Base(empty_key), deleted_key(deleted_marker) { resize(16); }
  static uint32_t hash(K k) { return zub_hash_mix_folded(Base::fold(k)); }
  void resize(uint32_t capacity) {
    live.clear();
    for (const Slot& s : this->slots)
      if (s.key != this->empty && s.key != deleted_key) live.push_back(s);
    this->slots.assign(capacity, Slot{this->empty, V{}});
    this->mask = capacity - 1;
    count = static_cast<uint32_t>(live.size());
    deleted = 0;
    deleted_limit = static_cast<uint32_t>(capacity * 0.075);
    grow_limit = static_cast<uint32_t>(capacity * 0.85);
    shrink_limit = capacity > 64 ? static_cast<uint32_t>(capacity * 0.3777777883741591) : 0;
    for (const Slot& s : live) {
      uint32_t h = hash(s.key), step = (h + (h >> 19) + (h >> 6)) | 1, i = h & this->mask;
      while (this->slots[i].key != this->empty) i = (i + step) & this->mask;
      this->slots[i] = s;
    }
  }
  void insert(K k) {
    Base::insert(k);
    if (++count > grow_limit) resize(static_cast<uint32_t>(this->slots.size()) * 2);
  }
  void erase(K k) {
    uint32_t h = hash(k), step = (h + (h >> 19) + (h >> 6)) | 1, i = h & this->mask;
    while (this->slots[i].key != k) i = (i + step) & this->mask;
    this->slots[i].key = deleted_key;
    --count;
    ++deleted;
    if (count < shrink_limit) {
      resize(static_cast<uint32_t>(this->slots.size()) / 2);
    } else if (deleted > deleted_limit) {
      resize(static_cast<uint32_t>(this->slots.size()));
    }
  }
};
struct PurgePlainInt : PurgePlain<int32_t, int32_t> {
  PurgePlainInt() : PurgePlain(1, 3) {}
};
struct PurgePlainAddr : PurgePlain<void*, void*> {
  PurgePlainAddr() : PurgePlain(reinterpret_cast<void*>(uintptr_t{2}), reinterpret_cast<void*>(uintptr_t{6})) {}
};

// Making and destroying the maps is left out of the timed part (a node map pays much to free its nodes). `sized`:
// the map is made large enough for every key beforehand, so that no growth rebuild is timed.
template <class Map, bool sized>
void insert_all(benchmark::State& state) {
  const auto& k = keys_for<typename Map::Key>(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto map = std::make_unique<Map>();
    if constexpr (sized) map->reserve(k.present.size());
    state.ResumeTiming();
    for (auto key : k.present) map->insert(key);
    benchmark::DoNotOptimize(map.get());
    state.PauseTiming();
    map.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
template <class Map>
void BM_Insert(benchmark::State& state) { insert_all<Map, false>(state); }
template <class Map>
void BM_InsertSized(benchmark::State& state) { insert_all<Map, true>(state); }

template <class Map, bool hit>
void BM_Lookup(benchmark::State& state) {
  const auto& k = keys_for<typename Map::Key>(static_cast<size_t>(state.range(0)));
  Map map;
  for (auto key : k.present) map.insert(key);
  const auto& probes = hit ? k.reordered : k.absent;
  for (auto _ : state) {
    size_t found = 0;
    for (auto key : probes) found += map.find(key);
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <class Map>
void BM_EraseAll(benchmark::State& state) {
  const auto& k = keys_for<typename Map::Key>(static_cast<size_t>(state.range(0)));
  Map full;
  for (auto key : k.present) full.insert(key);
  for (auto _ : state) {
    state.PauseTiming();
    auto map = std::make_unique<Map>(full);
    state.ResumeTiming();
    for (auto key : k.reordered) map->erase(key);
    benchmark::DoNotOptimize(map.get());
    state.PauseTiming();
    map.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

#define HASH_BENCHES(Map)                                                                  \
  BENCHMARK_TEMPLATE(BM_Insert, Map)->RangeMultiplier(10)->Range(1000, 1000000);          \
  BENCHMARK_TEMPLATE(BM_InsertSized, Map)->RangeMultiplier(10)->Range(1000, 1000000);     \
  BENCHMARK_TEMPLATE(BM_Lookup, Map, true)->RangeMultiplier(10)->Range(1000, 1000000);    \
  BENCHMARK_TEMPLATE(BM_Lookup, Map, false)->RangeMultiplier(10)->Range(1000, 1000000);   \
  BENCHMARK_TEMPLATE(BM_EraseAll, Map)->RangeMultiplier(10)->Range(1000, 1000000)

HASH_BENCHES(ZubInt);
HASH_BENCHES(StdInt);
HASH_BENCHES(AbslInt);
HASH_BENCHES(ZubAddr);
HASH_BENCHES(StdAddr);
HASH_BENCHES(AbslAddr);
BENCHMARK_TEMPLATE(BM_Insert, FloorInt)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK_TEMPLATE(BM_InsertSized, FloorInt)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK_TEMPLATE(BM_Insert, FloorAddr)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK_TEMPLATE(BM_InsertSized, FloorAddr)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK_TEMPLATE(BM_EraseAll, PurgePlainInt)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK_TEMPLATE(BM_EraseAll, PurgePlainAddr)->RangeMultiplier(10)->Range(1000, 1000000);

}  // namespace

BENCHMARK_MAIN();
