#include "zub/containers/hash_table.h"

#include "tests/zub/failing_alloc.h"
#include "zub/hashing/hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// The capacity and the three limits derived from it, compared as one value so that a mismatch
// prints all four. The grow limits expected in this file, 13 of 16, 27 of 32, 54 of 64 and 108 of
// 128, all equal 27/32 of the capacity rounded down.
struct Geometry {
  uint32_t capacity, grow_limit, deleted_limit, shrink_limit;
  bool operator==(const Geometry& o) const {
    return capacity == o.capacity && grow_limit == o.grow_limit && deleted_limit == o.deleted_limit &&
           shrink_limit == o.shrink_limit;
  }
};
template <class K, class V>
Geometry geometry(const HashTable<K, V>& t) {
  return {t.capacity, t.grow_limit, t.deleted_limit, t.shrink_limit};
}
// Lets a failed comparison print the numbers by name instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << "{" << g.capacity << ", grow " << g.grow_limit << ", deleted " << g.deleted_limit << ", shrink "
             << g.shrink_limit << "}";
}

// Makes a pointer out of a number for use as a key or value; the tests never dereference one.
void* addr(uintptr_t value) { return reinterpret_cast<void*>(value); }

TEST(HashTable, NewTableGrowsAtTheFourteenthInsertion) {
  IntTable* t = zub_int_table_new();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(geometry(*t), (Geometry{16, 13, 1, 0}));
  EXPECT_EQ(t->owns_record, 1);
  // Keys start at 100 to stay clear of 1 and 3, the marker keys of this table, which would not
  // take a slot. Thirteen entries reach the grow limit without exceeding it.
  for (int32_t k = 100; k < 113; ++k) ASSERT_EQ(zub_int_table_set(t, k, k), 1);
  EXPECT_EQ(t->capacity, 16u);
  ASSERT_EQ(zub_int_table_set(t, 113, 113), 1);
  EXPECT_EQ(geometry(*t), (Geometry{32, 27, 2, 0}));
  EXPECT_EQ(t->count, 14u);
  for (int32_t k = 100; k < 114; ++k) {
    int32_t v = 0;
    ASSERT_EQ(zub_int_table_get(t, k, &v), 1);
    EXPECT_EQ(v, k);
  }
  // The memory figure covers the slots and the record itself.
  EXPECT_EQ(zub_int_table_memory(t), 32 * sizeof(IntTable::Slot) + sizeof(IntTable));
  zub_int_table_free(t);
}

TEST(HashTable, RemovalsRebuildAtTheSameSizeAndHalveBelowTheShrinkLimit) {
  IntTable* t = zub_int_table_new();
  for (int32_t k = 10; k < 15; ++k) zub_int_table_set(t, k, k);
  // One deleted slot equals the limit of 1 and is left in place; only going over the limit
  // triggers a rebuild.
  ASSERT_EQ(zub_int_table_remove(t, 10, nullptr), 1);
  EXPECT_EQ(t->deleted, 1u);
  ASSERT_EQ(zub_int_table_remove(t, 11, nullptr), 1);  // deleted 2 > 1: rebuilt at 16
  EXPECT_EQ(t->deleted, 0u);
  EXPECT_EQ(t->capacity, 16u);
  EXPECT_EQ(t->count, 3u);

  // The hundred new keys join 12, 13 and 14. The 103 entries fit under the limit of 108 at 128
  // slots but are past the 54 allowed at 64.
  for (int32_t k = 100; k < 200; ++k) zub_int_table_set(t, k, k);
  ASSERT_EQ(geometry(*t), (Geometry{128, 108, 9, 48}));
  // Removal starts with the newer keys, so 55 removals lead from 103 entries to the shrink limit
  // of 48.
  int32_t k = 100;
  while (t->count > 48) zub_int_table_remove(t, k++, nullptr);
  EXPECT_EQ(t->capacity, 128u) << "48 live entries are not below the limit";
  // The 47th remaining entry is the first count below 48, so the table halves, and moving the
  // entries also drops the deleted slots. At 64 slots the shrink limit is 0, which no count can
  // fall below.
  zub_int_table_remove(t, k++, nullptr);
  EXPECT_EQ(geometry(*t), (Geometry{64, 54, 4, 0}));
  EXPECT_EQ(t->deleted, 0u);
  while (t->count > 3) zub_int_table_remove(t, k++, nullptr);
  EXPECT_EQ(t->capacity, 64u) << "64 slots and fewer never shrink";
  zub_int_table_free(t);
}

TEST(HashTable, CapacitiesRoundUpAndResizeKeepsRoomForTheEntries) {
  struct Case {
    uint32_t request, capacity;
  };
  for (const Case& c : {Case{0, 4}, Case{3, 4}, Case{5, 8}, Case{16, 16}, Case{100, 128}}) {
    // The record belongs to the caller here, so owns_record is 0 and freeing the table must not
    // free the record, which is a local variable. zub_int_table_new_sized below allocates the
    // record as well.
    IntTable t{};
    ASSERT_EQ(zub_int_table_init(&t, c.request), 1);
    EXPECT_EQ(t.capacity, c.capacity) << c.request;
    EXPECT_EQ(t.owns_record, 0);
    zub_int_table_free(&t);
    IntTable* sized = zub_int_table_new_sized(c.request);
    EXPECT_EQ(sized->capacity, c.capacity) << c.request;
    zub_int_table_free(sized);
  }
  AddrTable t{};
  // The next power of two after 0x80000000 is 2^32, which does not fit 32 bits, so the request is
  // refused.
  EXPECT_EQ(zub_addr_table_init(&t, 0x80000001u), 0);
  EXPECT_EQ(t.slots, nullptr) << "a failed init leaves the record as it was";

  ASSERT_EQ(zub_addr_table_init(&t, 16), 1);
  for (uintptr_t k = 1000; k < 1020; ++k) zub_addr_table_set(&t, addr(k), addr(k + 1));
  // The 20 entries decide here, not the request: a table of 16 may hold 13 entries and one of 32
  // may hold 27, so 32 is the smallest that fits.
  ASSERT_EQ(zub_addr_table_resize(&t, 4), 1);
  EXPECT_EQ(t.capacity, 32u) << "16 slots hold only 13 entries";
  ASSERT_EQ(zub_addr_table_resize(&t, 1000), 1);
  EXPECT_EQ(t.capacity, 1024u);
  // A refused resize keeps the old slots, which is why the entries are looked up only after it.
  EXPECT_EQ(zub_addr_table_resize(&t, 0xffffffffu), 0);
  EXPECT_EQ(t.capacity, 1024u);
  for (uintptr_t k = 1000; k < 1020; ++k) EXPECT_EQ(zub_addr_table_lookup(&t, addr(k)), addr(k + 1));
  EXPECT_EQ(t.count, 20u);
  EXPECT_EQ(zub_addr_table_memory(&t), 1024 * 16 + sizeof(AddrTable));
  // A slot array of 2 MiB and more sits on large pages where the system has them; the table is the same.
  ASSERT_EQ(zub_addr_table_resize(&t, 1u << 17), 1);
  // 131,072 slots of 16 bytes come to exactly 2 MiB. The copy has to reach the same size through
  // its own allocation.
  AddrTable* large_copy = zub_addr_table_copy(&t);
  ASSERT_NE(large_copy, nullptr);
  for (const AddrTable* table : {static_cast<const AddrTable*>(&t), static_cast<const AddrTable*>(large_copy)}) {
    EXPECT_EQ(table->capacity, 1u << 17);
    for (uintptr_t k = 1000; k < 1020; ++k) EXPECT_EQ(zub_addr_table_lookup(table, addr(k)), addr(k + 1));
  }
  zub_addr_table_free(large_copy);
  zub_addr_table_free(&t);
}

TEST(HashTable, SetAddAndUpdateResults) {
  AddrTable* t = zub_addr_table_new();
  void* v = nullptr;
  EXPECT_EQ(zub_addr_table_update(t, addr(40), addr(1)), 0);
  // The failed update must not have inserted the key.
  EXPECT_EQ(zub_addr_table_get(t, addr(40), &v), 0);
  EXPECT_EQ(zub_addr_table_set(t, addr(40), addr(1)), 1);
  // set returns 1 for a new key and 0 for a replaced value, so 0 is not a failure here. add
  // returns 0 for a present key too, but leaves its value alone.
  EXPECT_EQ(zub_addr_table_set(t, addr(40), addr(2)), 0);
  EXPECT_EQ(zub_addr_table_lookup(t, addr(40)), addr(2));
  EXPECT_EQ(zub_addr_table_add(t, addr(40), addr(3)), 0);
  EXPECT_EQ(zub_addr_table_lookup(t, addr(40)), addr(2));
  EXPECT_EQ(zub_addr_table_add(t, addr(48), addr(3)), 1);
  EXPECT_EQ(zub_addr_table_update(t, addr(48), addr(4)), 1);
  EXPECT_EQ(zub_addr_table_lookup(t, addr(48)), addr(4));
  void* stored = nullptr;
  EXPECT_EQ(zub_addr_table_stored_key(t, addr(48), &stored), 1);
  EXPECT_EQ(stored, addr(48));
  EXPECT_EQ(zub_addr_table_remove(t, addr(48), &v), 1);
  EXPECT_EQ(v, addr(4));
  EXPECT_EQ(zub_addr_table_remove(t, addr(48), &v), 0);
  // lookup gives null for an absent key, so it cannot tell one from a stored null; get reports
  // presence separately.
  EXPECT_EQ(zub_addr_table_lookup(t, addr(48)), nullptr);
  EXPECT_EQ(t->count, 1u);
  zub_addr_table_free(t);
}

// Every marker key of every kind behaves as an ordinary key, never takes a slot and is not counted.
TEST(HashTable, MarkerKeysAreOrdinaryKeys) {
  AddrTable* a = zub_addr_table_new();
  for (uintptr_t key : {uintptr_t{2}, uintptr_t{6}}) {
    void* v = nullptr;
    void* stored = nullptr;
    EXPECT_EQ(zub_addr_table_get(a, addr(key), &v), 0);
    EXPECT_EQ(zub_addr_table_update(a, addr(key), addr(9)), 0);
    EXPECT_EQ(zub_addr_table_set(a, addr(key), addr(key * 10)), 1);
    EXPECT_EQ(zub_addr_table_set(a, addr(key), addr(key * 100)), 0);
    EXPECT_EQ(zub_addr_table_add(a, addr(key), addr(9)), 0);
    EXPECT_EQ(zub_addr_table_lookup(a, addr(key)), addr(key * 100));
    EXPECT_EQ(zub_addr_table_update(a, addr(key), addr(key * 7)), 1);
    // No slot holds a marker key, so there is no stored key to hand out even though the entry
    // exists.
    EXPECT_EQ(zub_addr_table_stored_key(a, addr(key), &stored), 0);
    EXPECT_EQ(a->count, 0u);
  }
  AddrTable* copy = zub_addr_table_copy(a);
  // The original is emptied and freed first, so the copy passes only if it carries its own marker
  // values.
  for (AddrTable* t : {a, copy}) {
    for (uintptr_t key : {uintptr_t{2}, uintptr_t{6}}) {
      void* v = nullptr;
      EXPECT_EQ(zub_addr_table_remove(t, addr(key), &v), 1);
      EXPECT_EQ(v, addr(key * 7));
      EXPECT_EQ(zub_addr_table_remove(t, addr(key), &v), 0);
      EXPECT_EQ(zub_addr_table_lookup(t, addr(key)), nullptr);
    }
    zub_addr_table_free(t);
  }

  IntTable* i = zub_int_table_new();
  PairTable* p = zub_pair_table_new();
  TextTable* s = zub_text_table_new();
  // An address that must never be read as text: the table has to recognise it by the pointer value
  // before it hashes or compares characters.
  const char* text_deleted = reinterpret_cast<const char*>(uintptr_t{1});
  int32_t iv = 0;
  for (int32_t key : {1, 3}) {
    EXPECT_EQ(zub_int_table_add(i, key, key + 50), 1);
    EXPECT_EQ(zub_int_table_get(i, key, &iv), 1);
    EXPECT_EQ(iv, key + 50);
    // Maps the loop's keys 1 and 3 to the pairs (1, 1) and (2, 2), which are the markers of the
    // pair table.
    EXPECT_EQ(zub_pair_table_add(p, key == 1 ? 1 : 2, key == 1 ? 1 : 2, addr(key + 50)), 1);
  }
  EXPECT_EQ(zub_pair_table_lookup(p, 1, 1), addr(51));
  EXPECT_EQ(zub_pair_table_lookup(p, 2, 2), addr(53));
  EXPECT_EQ(zub_pair_table_lookup(p, 1, 2), nullptr);
  EXPECT_EQ(zub_text_table_set(s, nullptr, 5), 1);
  EXPECT_EQ(zub_text_table_set(s, text_deleted, 6), 1);
  EXPECT_EQ(zub_text_table_lookup(s, nullptr), 5);
  EXPECT_EQ(zub_text_table_lookup(s, text_deleted), 6);
  EXPECT_EQ(zub_text_table_lookup(s, ""), 0) << "the empty text is an ordinary key";
  EXPECT_EQ(i->count + p->table.count + zub_text_table_count(s), 0u);
  zub_int_table_clear(i);
  EXPECT_EQ(zub_int_table_get(i, 1, &iv), 0) << "clear drops the marker keys too";
  zub_int_table_free(i);
  zub_pair_table_free(p);
  zub_text_table_free_keys(s);
}

// Every entry of a table as its walk gives them, or a failure when the walk repeats an entry or does not stay
// finished.
template <class Table, class Key, class Value, class Next>
std::vector<std::pair<Key, Value>> walk(const Table* t, Next next) {
  std::vector<std::pair<Key, Value>> seen;
  uint32_t cursor = 0;
  Key key{};
  Value value{};
  while (next(t, &cursor, &key, &value)) seen.emplace_back(key, value);
  EXPECT_EQ(next(t, &cursor, &key, &value), 0) << "a finished walk stays finished";
  return seen;
}

template <class Model, class Seen>
void expect_walk_is_model(const Model& model, Seen seen) {
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end(),
                               [](const auto& a, const auto& b) { return a.first == b.first; }),
            seen.end())
      << "a key seen twice";
  std::vector<typename Seen::value_type> expected(model.begin(), model.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
}

// Long random sequences of every operation against std::unordered_map. Keys come from a small range that holds
// both markers, so keys return after removal and the table grows, rebuilds and shrinks many times.
class Differential : public ::testing::TestWithParam<uint32_t> {};

void check_invariants(uint32_t count, uint32_t deleted, uint32_t capacity, size_t expected_count) {
  // At least one slot must be neither live nor deleted, because an empty slot is what ends the
  // search for an absent key.
  ASSERT_LT(count + deleted, capacity);
  ASSERT_EQ(count, expected_count);
}

TEST_P(Differential, IntTableAgreesWithUnorderedMap) {
  std::mt19937 rng(GetParam());
  IntTable* t = zub_int_table_new();
  std::unordered_map<int32_t, int32_t> model;
  auto marker = [](int32_t k) { return k == 1 || k == 3; };
  auto slotted = [&] { return model.size() - model.count(1) - model.count(3); };
  int32_t range = 40;
  for (int step = 0; step < 60000; ++step) {
    if (step % 5000 == 0) range = std::vector<int32_t>{40, 400, 4000, 60}[(step / 5000) % 4];
    int32_t key = static_cast<int32_t>(rng() % static_cast<uint32_t>(range)) - 8;
    if (rng() % 64 == 0) key = static_cast<int32_t>(rng());  // anywhere, negative ones included
    int32_t value = static_cast<int32_t>(rng());
    bool present = model.count(key) != 0;
    int32_t got = 0;
    switch (rng() % 8) {
      case 0:
      case 1:
        ASSERT_EQ(zub_int_table_set(t, key, value), present ? 0 : 1);
        model[key] = value;
        break;
      case 2:
        ASSERT_EQ(zub_int_table_add(t, key, value), present ? 0 : 1);
        model.emplace(key, value);
        break;
      case 3:
        ASSERT_EQ(zub_int_table_update(t, key, value), present ? 1 : 0);
        if (present) model[key] = value;
        break;
      case 4:
      case 5:
        ASSERT_EQ(zub_int_table_remove(t, key, &got), present ? 1 : 0);
        if (present) {
          ASSERT_EQ(got, model[key]);
        }
        model.erase(key);
        break;
      case 6:
        ASSERT_EQ(zub_int_table_get(t, key, &got), present ? 1 : 0);
        if (present) {
          ASSERT_EQ(got, model[key]);
        }
        ASSERT_EQ(zub_int_table_stored_key(t, key, &got), present && !marker(key) ? 1 : 0);
        break;
      default:
        if (rng() % 500 == 0) {
          IntTable* copy = zub_int_table_copy(t);
          ASSERT_NE(copy, nullptr);
          zub_int_table_free(t);
          t = copy;
        } else if (rng() % 500 == 0) {
          ASSERT_EQ(zub_int_table_resize(t, rng() % 2048), 1);
        } else if (rng() % 2000 == 0) {
          zub_int_table_clear(t);
          model.clear();
        }
    }
    check_invariants(t->count, t->deleted, t->capacity, slotted());
    if (step % 5000 == 4999) {
      expect_walk_is_model(model, walk<IntTable, int32_t, int32_t>(t, zub_int_table_next));
    }
  }
  for (auto& e : model) {
    int32_t got = 0;
    ASSERT_EQ(zub_int_table_get(t, e.first, &got), 1) << e.first;
    EXPECT_EQ(got, e.second);
  }
  zub_int_table_free(t);
}

TEST_P(Differential, AddrTableAgreesWithUnorderedMap) {
  std::mt19937_64 rng(GetParam());
  AddrTable* t = zub_addr_table_new();
  std::unordered_map<uintptr_t, uintptr_t> model;
  auto slotted = [&] { return model.size() - model.count(2) - model.count(6); };
  uint64_t range = 64;
  for (int step = 0; step < 60000; ++step) {
    if (step % 5000 == 0) range = std::vector<uint64_t>{64, 600, 6000, 100}[(step / 5000) % 4];
    // Small numbers, and the same numbers as heap-like addresses whose high half differs.
    uintptr_t key = static_cast<uintptr_t>(rng() % range);
    if (rng() % 2) key = (key << 4) + (uintptr_t{0x7f12} << 32);
    void* value = addr(static_cast<uintptr_t>(rng()));
    bool present = model.count(key) != 0;
    void* got = nullptr;
    switch (rng() % 8) {
      case 0:
      case 1:
        ASSERT_EQ(zub_addr_table_set(t, addr(key), value), present ? 0 : 1);
        model[key] = reinterpret_cast<uintptr_t>(value);
        break;
      case 2:
        ASSERT_EQ(zub_addr_table_add(t, addr(key), value), present ? 0 : 1);
        model.emplace(key, reinterpret_cast<uintptr_t>(value));
        break;
      case 3:
        ASSERT_EQ(zub_addr_table_update(t, addr(key), value), present ? 1 : 0);
        if (present) model[key] = reinterpret_cast<uintptr_t>(value);
        break;
      case 4:
      case 5:
        ASSERT_EQ(zub_addr_table_remove(t, addr(key), &got), present ? 1 : 0);
        if (present) {
          ASSERT_EQ(got, addr(model[key]));
        }
        model.erase(key);
        break;
      case 6:
        ASSERT_EQ(zub_addr_table_lookup(t, addr(key)), present ? addr(model[key]) : nullptr);
        break;
      default:
        if (rng() % 500 == 0) {
          AddrTable* copy = zub_addr_table_copy(t);
          ASSERT_NE(copy, nullptr);
          zub_addr_table_free(t);
          t = copy;
        } else if (rng() % 500 == 0) {
          ASSERT_EQ(zub_addr_table_resize(t, static_cast<uint32_t>(rng() % 4096)), 1);
        }
    }
    check_invariants(t->count, t->deleted, t->capacity, slotted());
    if (step % 5000 == 4999) {
      std::vector<std::pair<uintptr_t, uintptr_t>> seen;
      for (auto& e : walk<AddrTable, void*, void*>(t, zub_addr_table_next))
        seen.emplace_back(reinterpret_cast<uintptr_t>(e.first), reinterpret_cast<uintptr_t>(e.second));
      expect_walk_is_model(model, seen);
    }
  }
  for (auto& e : model) EXPECT_EQ(zub_addr_table_lookup(t, addr(e.first)), addr(e.second)) << e.first;
  zub_addr_table_free(t);
}

// The parameter seeds the generators, so each sequence can be repeated from the seed in the test's
// name or value.
INSTANTIATE_TEST_SUITE_P(HashTable, Differential, ::testing::Values(1u, 2u, 12345u));

// The table rules written the plain way, slot by slot, to hold the library's faster code to the same slots: every
// probe, insertion, removal, purge, growth and shrink gives the same array, capacity and limits.
template <class Key, class Value>
struct PlainTable {
  Key empty, deleted;
  uint32_t (*hash)(Key);
  std::vector<std::pair<Key, Value>> slots;
  uint32_t count = 0, deleted_count = 0;

  uint32_t mask() const { return static_cast<uint32_t>(slots.size()) - 1; }
  static uint32_t step(uint32_t h) { return (h + (h >> 19) + (h >> 6)) | 1; }
  uint32_t capacity() const { return static_cast<uint32_t>(slots.size()); }
  uint32_t grow_limit() const { return static_cast<uint32_t>(capacity() * 0.85); }
  uint32_t deleted_limit() const { return static_cast<uint32_t>(capacity() * 0.075); }
  uint32_t shrink_limit() const { return capacity() > 64 ? static_cast<uint32_t>(capacity() * 0.3777777883741591) : 0; }

  void reset(uint32_t capacity) {
    slots.assign(capacity, {empty, Value{}});
    count = deleted_count = 0;
  }
  void rebuild(uint32_t capacity) {
    std::vector<std::pair<Key, Value>> old = slots;
    reset(capacity);
    for (const auto& slot : old) {
      if (slot.first == empty || slot.first == deleted) continue;
      uint32_t h = hash(slot.first), i = h & mask();
      while (slots[i].first != empty) i = (i + step(h)) & mask();
      slots[i] = slot;
      ++count;
    }
  }
  // The slot of the key, or the empty slot ending the probe; the first deleted slot met in first_deleted.
  uint32_t probe(Key key, bool& found, int64_t& first_deleted) const {
    uint32_t h = hash(key), i = h & mask();
    first_deleted = -1;
    for (;; i = (i + step(h)) & mask()) {
      found = slots[i].first == key;
      if (found || slots[i].first == empty) return i;
      if (slots[i].first == deleted && first_deleted < 0) first_deleted = i;
    }
  }
  // Ordinary keys only (the markers live beside the slots and never touch them).
  int put(Key key, Value value, bool may_insert, bool may_replace) {
    bool found;
    int64_t first_deleted;
    uint32_t i = probe(key, found, first_deleted);
    if (found) {
      if (may_replace) slots[i].second = value;
      return may_replace && !may_insert;
    }
    if (!may_insert) return 0;
    if (first_deleted >= 0) {
      i = static_cast<uint32_t>(first_deleted);
      --deleted_count;
    }
    slots[i] = {key, value};
    if (++count > grow_limit()) rebuild(capacity() * 2);
    return 1;
  }
  int remove(Key key) {
    bool found;
    int64_t first_deleted;
    uint32_t i = probe(key, found, first_deleted);
    if (!found) return 0;
    slots[i] = {deleted, Value{}};
    --count;
    ++deleted_count;
    if (count < shrink_limit())
      rebuild(capacity() / 2);
    else if (deleted_count > deleted_limit())
      rebuild(capacity());
    return 1;
  }
  void resize(uint32_t request) {
    uint32_t capacity = 4;
    while (capacity < request) capacity *= 2;
    while (static_cast<uint32_t>(capacity * 0.85) < count) capacity *= 2;
    rebuild(capacity);
  }
};

// A slot's key as the plain model holds it: the same value, or for a text table a copy of the same text (the
// markers compared as values).
template <class Key>
bool same_stored_key(Key stored, Key plain) {
  return stored == plain;
}
template <>
bool same_stored_key<const char*>(const char* stored, const char* plain) {
  bool marker = plain == nullptr || plain == reinterpret_cast<const char*>(uintptr_t{1});
  return marker ? stored == plain : stored != nullptr && std::strcmp(stored, plain) == 0;
}

template <class Key, class Value>
void expect_same_slots(const HashTable<Key, Value>& t, const PlainTable<Key, Value>& plain) {
  ASSERT_EQ(t.capacity, plain.capacity());
  ASSERT_EQ(t.mask, plain.mask());
  ASSERT_EQ(t.count, plain.count);
  ASSERT_EQ(t.deleted, plain.deleted_count);
  ASSERT_EQ(geometry(t), (Geometry{plain.capacity(), plain.grow_limit(), plain.deleted_limit(), plain.shrink_limit()}));
  for (uint32_t i = 0; i < t.capacity; ++i) {
    ASSERT_TRUE(same_stored_key(t.slots[i].key, plain.slots[i].first)) << "slot " << i;
    ASSERT_EQ(t.slots[i].value, plain.slots[i].second) << "slot " << i;
  }
}

// A lookup of `key` finds what the plain model holds for it, or nothing when it holds nothing.
template <class Ops, class Table, class Key, class Value>
void expect_same_lookup(Ops ops, Table* t, PlainTable<Key, Value>& plain, Key key) {
  bool found;
  int64_t first_deleted;
  uint32_t i = plain.probe(key, found, first_deleted);
  Value got{};
  ASSERT_EQ(ops.get(t, key, &got), found ? 1 : 0);
  if (found) {
    ASSERT_EQ(got, plain.slots[i].second);
  }
}

// Random insertions, replacements, removals, lookups and resizes over key ranges that grow and shrink, so that
// the tables grow, purge and shrink often; the slots are compared after every step.
template <class Key, class Value, class Ops>
void run_against_plain(uint32_t seed, HashTable<Key, Value>* t, PlainTable<Key, Value> plain, Ops ops,
                       Key (*key_of)(uint32_t), Value (*value_of)(uint32_t)) {
  std::mt19937 rng(seed);
  plain.reset(16);
  uint32_t range = 50;
  for (int step = 0; step < 40000; ++step) {
    if (step % 4000 == 0) range = std::vector<uint32_t>{50, 900, 5000, 200, 12000}[(step / 4000) % 5];
    Key key = key_of(rng() % range);
    Value value = value_of(rng());
    uint32_t op = rng() % 16;
    if (key == plain.empty || key == plain.deleted) continue;  // marker keys: see MarkerKeysAreOrdinaryKeys
    if (op < 5) {
      ASSERT_EQ(ops.set(t, key, value), plain.put(key, value, true, true));
    } else if (op < 7) {
      ASSERT_EQ(ops.add(t, key, value), plain.put(key, value, true, false));
    } else if (op < 8) {
      ASSERT_EQ(ops.update(t, key, value), plain.put(key, value, false, true));
    } else if (op < 13) {
      ASSERT_EQ(ops.remove(t, key), plain.remove(key));
    } else if (op < 15) {
      ASSERT_NO_FATAL_FAILURE(expect_same_lookup(ops, t, plain, key));
    } else if (rng() % 50 == 0) {
      uint32_t request = rng() % 20000;
      ASSERT_EQ(ops.resize(t, request), 1);
      plain.resize(request);
    }
    if (plain.capacity() <= 2048 || step % 97 == 0) {
      ASSERT_NO_FATAL_FAILURE(expect_same_slots(*t, plain)) << "step " << step;
    }
  }
  expect_same_slots(*t, plain);
}

uint32_t int_hash(int32_t k) { return zub_hash_int(static_cast<uint32_t>(k)); }
uint32_t addr_hash(void* k) { return zub_hash_pointer(reinterpret_cast<uintptr_t>(k)); }
int32_t int_key(uint32_t r) { return static_cast<int32_t>(r * 2654435761u) >> (r % 3 == 0 ? 20 : 0); }
void* addr_key(uint32_t r) { return addr(r % 4 == 0 ? r : (uintptr_t{0x7f3a} << 32) + uintptr_t{r} * 16); }
int32_t int_value(uint32_t r) { return static_cast<int32_t>(r); }
void* addr_value(uint32_t r) { return addr(r); }

struct IntOps {
  int set(IntTable* t, int32_t k, int32_t v) const { return zub_int_table_set(t, k, v); }
  int add(IntTable* t, int32_t k, int32_t v) const { return zub_int_table_add(t, k, v); }
  int update(IntTable* t, int32_t k, int32_t v) const { return zub_int_table_update(t, k, v); }
  int remove(IntTable* t, int32_t k) const { return zub_int_table_remove(t, k, nullptr); }
  int get(IntTable* t, int32_t k, int32_t* v) const { return zub_int_table_get(t, k, v); }
  int resize(IntTable* t, uint32_t c) const { return zub_int_table_resize(t, c); }
};
struct AddrOps {
  int set(AddrTable* t, void* k, void* v) const { return zub_addr_table_set(t, k, v); }
  int add(AddrTable* t, void* k, void* v) const { return zub_addr_table_add(t, k, v); }
  int update(AddrTable* t, void* k, void* v) const { return zub_addr_table_update(t, k, v); }
  int remove(AddrTable* t, void* k) const { return zub_addr_table_remove(t, k, nullptr); }
  int get(AddrTable* t, void* k, void** v) const { return zub_addr_table_get(t, k, v); }
  int resize(AddrTable* t, uint32_t c) const { return zub_addr_table_resize(t, c); }
};

TEST_P(Differential, IntTableKeepsTheSlotsOfThePlainRules) {
  IntTable* t = zub_int_table_new();
  run_against_plain<int32_t, int32_t>(GetParam(), t, {1, 3, int_hash, {}}, IntOps{}, int_key, int_value);
  zub_int_table_free(t);
}

TEST_P(Differential, AddrTableKeepsTheSlotsOfThePlainRules) {
  AddrTable* t = zub_addr_table_new();
  run_against_plain<void*, void*>(GetParam(), t, {addr(2), addr(6), addr_hash, {}}, AddrOps{}, addr_key, addr_value);
  zub_addr_table_free(t);
}

// Insertions right at the limits, where the quick path hands over to the general one: a table filled to just
// below grow_limit, then sets, adds, updates and removals of keys from a range a little larger than the limit,
// so that deleted slots come and go, count + deleted passes grow_limit with and without growth, and probes meet
// empty, taken and deleted first slots. Capacities on both sides of 131072 slots, where probes and rebuilds read
// the slots another way. Results are compared at every step, the slots after every step in small tables.
template <class Key, class Value, class Ops>
void run_at_the_limits(uint32_t seed, HashTable<Key, Value>* t, PlainTable<Key, Value> plain, Ops ops,
                       Key (*key_of)(uint32_t), Value (*value_of)(uint32_t)) {
  std::mt19937 rng(seed);
  for (uint32_t capacity : {16u, 64u, 1024u, 131072u, 262144u}) {
    for (uint32_t r = 0; t->count > 0; ++r) ops.remove(t, key_of(r));  // every key came from key_of
    plain.reset(4);
    ASSERT_EQ(ops.resize(t, capacity), 1);
    plain.resize(capacity);
    uint32_t limit = plain.grow_limit(), range = limit + limit / 4 + 2;
    for (uint32_t r = 0; plain.count + 2 < limit; ++r) {
      ASSERT_EQ(ops.set(t, key_of(r), value_of(r)), plain.put(key_of(r), value_of(r), true, true));
    }
    ASSERT_NO_FATAL_FAILURE(expect_same_slots(*t, plain)) << capacity;
    for (int step = 0; step < 3000; ++step) {
      Key key = key_of(rng() % range);
      Value value = value_of(rng());
      uint32_t op = rng() % 20;  // insertions 0.7, removals 0.2: count drifts about grow_limit
      if (op < 10) {
        ASSERT_EQ(ops.set(t, key, value), plain.put(key, value, true, true));
      } else if (op < 14) {
        ASSERT_EQ(ops.add(t, key, value), plain.put(key, value, true, false));
      } else if (op < 16) {
        ASSERT_EQ(ops.update(t, key, value), plain.put(key, value, false, true));
      } else {
        ASSERT_EQ(ops.remove(t, key), plain.remove(key));
      }
      ASSERT_EQ(t->count, plain.count);
      ASSERT_EQ(t->deleted, plain.deleted_count);
      if (capacity <= 1024 || step % 500 == 0) {
        ASSERT_NO_FATAL_FAILURE(expect_same_slots(*t, plain)) << capacity << ", step " << step;
      }
    }
    ASSERT_NO_FATAL_FAILURE(expect_same_slots(*t, plain)) << capacity;
  }
}

// Distinct keys for distinct r below 2^28, none of them a marker.
int32_t int_key_at(uint32_t r) { return static_cast<int32_t>(r * 2654435761u << 2); }
void* addr_key_at(uint32_t r) { return addr((uintptr_t{0x7f3a} << 32) + uintptr_t{r} * 16 + 8); }

TEST_P(Differential, InsertionsAtTheLimitsKeepTheSlotsOfThePlainRules) {
  IntTable* t = zub_int_table_new();
  run_at_the_limits<int32_t, int32_t>(GetParam(), t, {1, 3, int_hash, {}}, IntOps{}, int_key_at, int_value);
  zub_int_table_free(t);
  AddrTable* a = zub_addr_table_new();
  run_at_the_limits<void*, void*>(GetParam(), a, {addr(2), addr(6), addr_hash, {}}, AddrOps{}, addr_key_at,
                                  addr_value);
  zub_addr_table_free(a);
}

// The markers are told apart from ordinary keys in one comparison: keys one bit away from them, or equal to
// them in their low bits only, are ordinary keys that take slots.
TEST(HashTable, KeysBesideTheMarkersTakeSlots) {
  IntTable* t = zub_int_table_new();
  const int32_t ints[] = {0, 2, 5, 7, -1, -3, 0x101, 0x103, INT32_MIN | 1, INT32_MIN | 3};
  for (int32_t key : ints) ASSERT_EQ(zub_int_table_set(t, key, key ^ 0x55), 1) << key;
  EXPECT_EQ(t->count, sizeof ints / sizeof ints[0]);
  EXPECT_EQ(t->has_empty_key + t->has_deleted_key, 0);
  for (int32_t key : ints) {
    int32_t stored = 0, v = 0;
    EXPECT_EQ(zub_int_table_stored_key(t, key, &stored), 1) << key;
    EXPECT_EQ(zub_int_table_get(t, key, &v), 1);
    EXPECT_EQ(v, key ^ 0x55);
  }
  zub_int_table_free(t);

  AddrTable* a = zub_addr_table_new();
  const uintptr_t addrs[] = {0, 3, 4, 7, 10, 14, 0x102, 0x106, uintptr_t{1} << 32 | 2, uintptr_t{1} << 32 | 6};
  for (uintptr_t key : addrs) ASSERT_EQ(zub_addr_table_add(a, addr(key), addr(key + 1)), 1) << key;
  EXPECT_EQ(a->count, sizeof addrs / sizeof addrs[0]);
  EXPECT_EQ(a->has_empty_key + a->has_deleted_key, 0);
  for (uintptr_t key : addrs) {
    void* stored = nullptr;
    EXPECT_EQ(zub_addr_table_stored_key(a, addr(key), &stored), 1) << key;
    EXPECT_EQ(zub_addr_table_lookup(a, addr(key)), addr(key + 1));
  }
  zub_addr_table_free(a);
}

// Tables past a few hundred thousand slots are rebuilt through another path (their fresh arrays do not stay in
// cache): growth into them, purges and the shrink out of them give the slots of the plain rules too.
TEST(HashTable, LargeTablesKeepTheSlotsOfThePlainRules) {
  IntTable* t = zub_int_table_new();
  PlainTable<int32_t, int32_t> plain{1, 3, int_hash, {}};
  plain.reset(16);
  std::mt19937 rng(99);
  std::vector<int32_t> keys;
  for (int i = 0; i < 240000; ++i) {
    int32_t key = static_cast<int32_t>(rng());
    if (key == 1 || key == 3) continue;
    if (zub_int_table_set(t, key, i) == 1) keys.push_back(key);
    plain.put(key, i, true, true);
  }
  ASSERT_EQ(t->capacity, 524288u);
  ASSERT_NO_FATAL_FAILURE(expect_same_slots(*t, plain));
  std::shuffle(keys.begin(), keys.end(), rng);
  size_t removed = 0;
  for (uint32_t capacity = t->capacity; t->capacity == capacity; ++removed) {
    ASSERT_EQ(zub_int_table_remove(t, keys[removed], nullptr), 1);
    plain.remove(keys[removed]);
  }
  ASSERT_EQ(t->capacity, 262144u);
  ASSERT_NO_FATAL_FAILURE(expect_same_slots(*t, plain));
  zub_int_table_free(t);

  AddrTable* a = zub_addr_table_new();
  PlainTable<void*, void*> plain_addr{addr(2), addr(6), addr_hash, {}};
  plain_addr.reset(16);
  for (uint32_t r = 0; r < 200000; ++r) {
    void* key = addr_key(rng());
    if (key == addr(2) || key == addr(6)) continue;
    zub_addr_table_set(a, key, addr(r));
    plain_addr.put(key, addr(r), true, true);
  }
  ASSERT_NO_FATAL_FAILURE(expect_same_slots(*a, plain_addr));
  zub_addr_table_free(a);
}

std::vector<void*> freed_values;
// The table takes a plain function, which cannot carry state, so the values are collected in a
// global that the test clears first.
void note_freed(void* value) { freed_values.push_back(value); }

TEST(HashTable, FreeValuesSeesEverySlotAndBothMarkerValues) {
  freed_values.clear();
  AddrTable* t = zub_addr_table_new();
  for (uintptr_t k = 10; k < 40; ++k) zub_addr_table_set(t, addr(k), addr(k + 1000));
  // The value 1010 of the removed key must not be reported, although its slot once held it.
  zub_addr_table_remove(t, addr(10), nullptr);
  zub_addr_table_set(t, addr(2), addr(2000));
  zub_addr_table_set(t, addr(6), addr(6000));
  zub_addr_table_free_values(t, note_freed);
  std::vector<void*> expected;
  for (uintptr_t k = 11; k < 40; ++k) expected.push_back(addr(k + 1000));
  expected.push_back(addr(2000));
  expected.push_back(addr(6000));
  // Values arrive in slot order, which depends on the hash, so both lists are sorted. The expected
  // list has 29 values from slots and two from the marker keys.
  std::sort(freed_values.begin(), freed_values.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(freed_values, expected);
}

// A walk gives every entry once, the marker keys first, for every kind; an empty table has none; removed
// entries are gone, also after the removals rebuilt the table; the key and value pointers may be null.
TEST(HashTable, NextWalksEveryEntryOnceMarkersIncluded) {
  IntTable* i = zub_int_table_new();
  EXPECT_TRUE((walk<IntTable, int32_t, int32_t>(i, zub_int_table_next).empty()));
  std::vector<std::pair<int32_t, int32_t>> expected = {{3, 30}, {1, 10}};
  for (int32_t k = 100; k < 140; ++k) zub_int_table_set(i, k, -k);
  zub_int_table_set(i, 3, 30);
  zub_int_table_set(i, 1, 10);
  for (int32_t k = 100; k < 130; ++k) zub_int_table_remove(i, k, nullptr);  // same-size rebuilds on the way
  for (int32_t k = 130; k < 140; ++k) expected.emplace_back(k, -k);
  auto seen = walk<IntTable, int32_t, int32_t>(i, zub_int_table_next);
  ASSERT_EQ(seen.size(), 12u);
  EXPECT_EQ(seen[0], (std::pair<int32_t, int32_t>{1, 10})) << "the empty marker's entry comes first";
  EXPECT_EQ(seen[1], (std::pair<int32_t, int32_t>{3, 30}));
  expect_walk_is_model(expected, seen);
  uint32_t cursor = 0, entries = 0;
  while (zub_int_table_next(i, &cursor, nullptr, nullptr)) ++entries;
  EXPECT_EQ(entries, 12u);
  zub_int_table_free(i);

  AddrTable* a = zub_addr_table_new();
  zub_addr_table_set(a, addr(6), addr(60));
  zub_addr_table_set(a, addr(64), addr(640));
  expect_walk_is_model(std::vector<std::pair<void*, void*>>{{addr(6), addr(60)}, {addr(64), addr(640)}},
                       walk<AddrTable, void*, void*>(a, zub_addr_table_next));
  zub_addr_table_free(a);

  PairTable* p = zub_pair_table_new();
  int blocks[3];
  zub_pair_table_add(p, 2, 2, &blocks[0]);
  zub_pair_table_add(p, 2, 1, &blocks[1]);
  zub_pair_table_add(p, -5, 9, &blocks[2]);
  std::vector<std::pair<std::pair<int32_t, int32_t>, void*>> pairs;
  for (auto& e : walk<PairTable, IntPair, void*>(p, zub_pair_table_next))
    pairs.push_back({{e.first.x, e.first.y}, e.second});
  expect_walk_is_model(std::vector<std::pair<std::pair<int32_t, int32_t>, void*>>{
                           {{2, 2}, &blocks[0]}, {{2, 1}, &blocks[1]}, {{-5, 9}, &blocks[2]}},
                       pairs);
  zub_pair_table_free(p);

  TextTable* s = zub_text_table_new();
  zub_text_table_set(s, "one", 1);
  zub_text_table_set(s, "two", 2);
  zub_text_table_set(s, nullptr, 0);
  zub_text_table_remove(s, "one", nullptr);
  std::vector<std::pair<std::string, int32_t>> texts;
  for (auto& e : walk<TextTable, const char*, int32_t>(s, zub_text_table_next))
    texts.push_back({e.first ? e.first : "(null)", e.second});
  expect_walk_is_model(std::vector<std::pair<std::string, int32_t>>{{"(null)", 0}, {"two", 2}}, texts);
  zub_text_table_free_keys(s);
}

// Pooled and heap key copies alike: the table keeps its own copy of each text, frees it on removal (ASan
// reports a leak or a double free otherwise) and a copy of the table owns copies of its own.
TEST(HashTable, TextTablesKeepTheirOwnKeyCopies) {
  // Both ways of storing keys go through the same steps; the trace adds the mode to each failure
  // message.
  for (int pooled : {0, 1}) {
    SCOPED_TRACE(pooled);
    TextTable* t = zub_text_table_new_pooled(pooled);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->key_pool != nullptr, pooled == 1);
    char buffer[32];
    for (int k = 0; k < 40; ++k) {
      std::snprintf(buffer, sizeof buffer, "key %d", k);
      ASSERT_EQ(zub_text_table_add(t, buffer, k), 1);
    }
    // All forty keys were passed in this one buffer, so a table that had kept the caller's pointer
    // would now find none of them.
    std::strcpy(buffer, "overwritten");
    EXPECT_EQ(zub_text_table_lookup(t, "key 7"), 7);
    EXPECT_EQ(zub_text_table_lookup(t, "key 39"), 39);
    const char* stored = nullptr;
    // A second buffer with the same characters shows that keys match by content, and that the key
    // handed back is the table's own copy.
    std::string probe = "key 12";
    ASSERT_EQ(zub_text_table_stored_key(t, probe.c_str(), &stored), 1);
    EXPECT_NE(stored, probe.c_str());
    EXPECT_STREQ(stored, "key 12");

    // exchange returns the value it replaces, or 0 when the key was absent, so a stored 0 looks
    // the same as no entry.
    EXPECT_EQ(zub_text_table_exchange(t, "key 12", 1200), 12);
    EXPECT_EQ(zub_text_table_exchange(t, "new", 5), 0);
    EXPECT_EQ(zub_text_table_exchange(t, nullptr, 8), 0) << "the null text is a marker key";
    EXPECT_EQ(zub_text_table_exchange(t, nullptr, 9), 8);
    EXPECT_EQ(zub_text_table_lookup(t, "new"), 5);
    EXPECT_EQ(zub_text_table_update(t, "absent", 1), 0);
    EXPECT_EQ(zub_text_table_update(t, "new", 6), 1);
    int32_t v = 0;
    for (int k = 0; k < 30; ++k) {
      std::snprintf(buffer, sizeof buffer, "key %d", k);
      ASSERT_EQ(zub_text_table_remove(t, buffer, &v), 1);
      EXPECT_EQ(v, k == 12 ? 1200 : k);
    }
    // Forty keys plus "new" less the thirty removed leave 11; the null text is still present but
    // is not counted.
    EXPECT_EQ(zub_text_table_count(t), 11u);

    TextTable* copy = zub_text_table_copy(t);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->key_pool != nullptr, pooled == 1);
    if (pooled) {
      EXPECT_NE(copy->key_pool, t->key_pool);
    }
    // The original goes first, so the lookups that follow would read freed memory if the copy
    // shared any key with it. Each mode has its own freeing call: the pool releases its keys
    // together, the other frees them one by one.
    if (pooled)
      zub_text_table_free_pooled(t);
    else
      zub_text_table_free_keys(t);
    EXPECT_EQ(zub_text_table_count(copy), 11u);
    EXPECT_EQ(zub_text_table_lookup(copy, "key 35"), 35);
    EXPECT_EQ(zub_text_table_lookup(copy, "new"), 6);
    EXPECT_EQ(zub_text_table_lookup(copy, "key 3"), 0);
    if (pooled)
      zub_text_table_free_pooled(copy);
    else
      zub_text_table_free_keys(copy);
  }
}

TEST(HashTable, PairTableFetchesZeroedBlocks) {
  PairTable* t = zub_pair_table_new_blocks(24);
  ASSERT_NE(t, nullptr);
  // The last argument says whether to create a missing block; with 0 an absent pair gives null.
  EXPECT_EQ(zub_pair_table_fetch(t, 5, -7, 0), nullptr);
  auto* block = static_cast<unsigned char*>(zub_pair_table_fetch(t, 5, -7, 1));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(block[i], 0);
  std::memset(block, 0xab, 24);
  // Fetching an existing pair returns the same block, which must not be zeroed again.
  EXPECT_EQ(zub_pair_table_fetch(t, 5, -7, 1), block);
  EXPECT_EQ(zub_pair_table_lookup(t, 5, -7), block);
  EXPECT_EQ(zub_pair_table_lookup(t, -7, 5), nullptr) << "(x, y) is ordered";
  // Includes (1, 1) and (2, 2), the marker pairs, whose blocks are kept outside the slots. With
  // (5, -7) there are 51 pairs, hence the count of 49 below.
  for (int32_t x = 0; x < 50; ++x) ASSERT_NE(zub_pair_table_fetch(t, x, x, 1), nullptr);
  EXPECT_EQ(zub_pair_table_fetch(t, 1, 1, 0), zub_pair_table_lookup(t, 1, 1)) << "a marker key holds a block";
  void* v = nullptr;
  EXPECT_EQ(zub_pair_table_get(t, 2, 2, &v), 1);
  EXPECT_NE(v, nullptr);
  EXPECT_EQ(t->table.count, 49u);
  // A resize moves the slots but not the blocks, so pointers handed out earlier remain valid.
  ASSERT_EQ(zub_pair_table_resize(t, 512), 1);
  EXPECT_EQ(zub_pair_table_lookup(t, 5, -7), block);
  zub_pair_table_free_blocks(t);

  PairTable* plain = zub_pair_table_new();
  EXPECT_EQ(zub_pair_table_fetch(plain, 1, 2, 1), nullptr) << "no pool to make blocks in";
  int local = 0;
  EXPECT_EQ(zub_pair_table_add(plain, 1, 2, &local), 1);
  // Without a pool fetch still finds values that were added by hand. The value is a local
  // variable, so this table is freed with the call that leaves values alone.
  EXPECT_EQ(zub_pair_table_fetch(plain, 1, 2, 1), &local);
  zub_pair_table_free(plain);
}

}  // namespace

#if ZUB_TEST_FAILING_ALLOC
namespace {

TEST(HashTable, WithoutMemoryCallsFailAndLeaveTheTableAsItWas) {
  EXPECT_EQ(with_malloc_failing([] { return zub_int_table_new(); }), nullptr);
  IntTable* t = zub_int_table_new();
  for (int32_t k = 100; k < 113; ++k) zub_int_table_set(t, k, -k);
  // Kept to show that a failed growth leaves the same slot array in place, not merely an equal
  // one.
  IntTable::Slot* slots = t->slots;
  // The 14th key cannot grow the table but still fits: it stays, and the next insertion grows the table.
  EXPECT_EQ(with_malloc_failing([&] { return zub_int_table_set(t, 113, -113); }), 1);
  EXPECT_EQ(t->slots, slots);
  EXPECT_EQ(t->capacity, 16u);
  EXPECT_EQ(with_malloc_failing([&] { return zub_int_table_set(t, 114, -114); }), 1);
  // 15 of 16 slots used: one more would leave no empty slot, so without memory it is refused.
  EXPECT_EQ(with_malloc_failing([&] { return zub_int_table_add(t, 115, -115); }), 0);
  EXPECT_EQ(t->count, 15u);
  int32_t v = 0;
  EXPECT_EQ(zub_int_table_get(t, 115, &v), 0);
  EXPECT_EQ(with_malloc_failing([&] { return zub_int_table_resize(t, 64); }), 0);
  EXPECT_EQ(with_malloc_failing([&] { return zub_int_table_copy(t); }), nullptr);
  EXPECT_EQ(t->capacity, 16u);
  // Includes 113 and 114, which were accepted past the grow limit of 13.
  for (int32_t k = 100; k < 115; ++k) {
    ASSERT_EQ(zub_int_table_get(t, k, &v), 1);
    EXPECT_EQ(v, -k);
  }
  // With memory back, the insertion that was refused first grows the table and then succeeds.
  EXPECT_EQ(zub_int_table_set(t, 115, -115), 1);
  EXPECT_EQ(t->capacity, 32u);
  zub_int_table_free(t);

  TextTable* s = zub_text_table_new();
  EXPECT_EQ(zub_text_table_set(s, "kept", 1), 1);
  // A new text needs a copy of its key, and without one the entry must not be added. Replacing the
  // value of "kept" needs no memory, so there 0 means replaced.
  EXPECT_EQ(with_malloc_failing([&] { return zub_text_table_set(s, "no copy", 2); }), 0);
  EXPECT_EQ(with_malloc_failing([&] { return zub_text_table_set(s, "kept", 3); }), 0) << "replaced, no copy";
  EXPECT_EQ(zub_text_table_lookup(s, "kept"), 3);
  EXPECT_EQ(zub_text_table_count(s), 1u);
  mallocs_before_failure = 2;  // the record and the slots of the copy, then not its key copy
  EXPECT_EQ(zub_text_table_copy(s), nullptr);
  mallocs_before_failure = -1;
  zub_text_table_free_keys(s);
}

// Removals whose rebuilds found no memory leave more deleted slots than the limit allows. Insertions that follow
// (with memory again, but no growth due) must still leave an empty slot, or a search for an absent key never ends.
TEST(HashTable, InsertionsAfterFailedRebuildsKeepAnEmptySlot) {
  // Thirteen keys fill the table to its grow limit. Removing eight without memory leaves 5 live
  // and 8 deleted slots, so only 3 of the 16 are empty.
  IntTable* t = zub_int_table_new();
  for (int32_t k = 100; k < 113; ++k) zub_int_table_set(t, k, k);
  for (int32_t k = 100; k < 108; ++k)
    EXPECT_EQ(with_malloc_failing([&] { return zub_int_table_remove(t, k, nullptr); }), 1);
  ASSERT_EQ(t->capacity, 16u);
  ASSERT_EQ(t->deleted, 8u);
  // Keys whose first slot is empty take an empty slot, never a deleted one.
  for (int32_t k = 1000; t->count < t->grow_limit; ++k) {
    // A slot whose key is 1 is empty, and the hash under the mask gives the slot where a search
    // for k begins. Other candidates are skipped, since they might reuse a deleted slot and leave
    // the empty ones untouched.
    if (t->slots[zub_hash_int(static_cast<uint32_t>(k)) & t->mask].key != 1) continue;
    // Two such insertions bring 13 used slots to 15. The third would use the last empty one, so by
    // then the table has to clear out its deleted slots, although 8 live entries are far below the
    // grow limit.
    ASSERT_EQ(zub_int_table_set(t, k, k), 1);
    ASSERT_LT(t->count + t->deleted, t->capacity) << k;
  }
  int32_t v = 0;
  // The search for an absent key returns only if it meets an empty slot.
  EXPECT_EQ(zub_int_table_get(t, 99, &v), 0);
  for (int32_t k = 108; k < 113; ++k) EXPECT_EQ(zub_int_table_get(t, k, &v), 1);
  EXPECT_EQ(t->capacity, 16u);
  zub_int_table_free(t);
}

// A rebuild without memory for its bitmap of taken slots probes the slots themselves, to the same layout.
TEST(HashTable, RebuildLayoutDoesNotDependOnTheBitmap) {
  // Both tables receive the same operations, and calloc fails only while the second one works, so
  // any difference in layout comes from the way its rebuilds find free slots.
  IntTable* with = zub_int_table_new();
  IntTable* without = zub_int_table_new();
  std::mt19937 rng(7);
  for (int step = 0; step < 3000; ++step) {
    int32_t key = static_cast<int32_t>(rng() % 1500);
    // Two adds for each removal on average, over 1500 keys, so the tables grow while deletions
    // keep causing rebuilds.
    bool add = rng() % 3 != 0;
    for (IntTable* t : {with, without}) {
      callocs_fail = t == without;
      if (add)
        zub_int_table_set(t, key, step);
      else
        zub_int_table_remove(t, key, nullptr);
      callocs_fail = false;
    }
    // Has to hold before the memory comparison, which uses one table's capacity to read both slot
    // arrays.
    ASSERT_EQ(with->capacity, without->capacity);
    // Compares the slots byte for byte, so the same entries in a different order would fail as
    // well.
    ASSERT_EQ(std::memcmp(with->slots, without->slots, with->capacity * sizeof(IntTable::Slot)), 0) << step;
  }
  zub_int_table_free(with);
  zub_int_table_free(without);
}

}  // namespace
#endif

namespace {

// Long random mixes of insertions and removals over keys that crowd into a few first slots, with the marker keys
// mixed in, against the plain rules: the whole slot array is compared after every purge and every shrink (and
// every 50th step besides), for each kind that removes. A pair table never removes, so never purges.
template <class Key, class Value>
struct CrowdedCase {
  Key empty, deleted;
  uint32_t (*hash)(Key);
  std::vector<Key> keys;  // distinct ordinary keys; each text has exactly one pointer, so == compares texts
  Value (*value_of)(uint32_t);
};


template <class Key, class Value, class Ops>
void run_crowded(uint32_t seed, const CrowdedCase<Key, Value>& c, Ops ops) {
  auto* table = ops.create();
  ASSERT_NE(table, nullptr);
  PlainTable<Key, Value> plain{c.empty, c.deleted, c.hash, {}};
  plain.reset(16);
  Value side[2] = {};  // the marker keys' values, and whether they are held
  bool held[2] = {false, false};
  std::mt19937 rng(seed);
  // Phases of 2500 steps: the keys drawn from, and the share of insertions out of 16 (removals take the rest
  // but two, lookups those). A phase of no insertions removes the keys in turn: the table grows to thousands
  // of keys, drains and grows again.
  struct Phase {
    size_t range;
    uint32_t inserts;
  };
  const Phase phases[] = {{40, 7}, {700, 8}, {2500, 9}, {2500, 0}, {300, 7}, {2500, 10}, {2500, 0}, {60, 7}};
  uint32_t purges = 0, shrinks = 0, turn = 0;
  for (int step = 0; step < 40000; ++step) {
    const Phase& phase = phases[step / 2500 % 8];
    size_t range = phase.range;
    uint32_t r = rng();
    Value value = c.value_of(rng());
    uint32_t op = rng() % 16;
    if (r % 23 == 0) {  // a marker key: kept beside the slots, never in them
      int m = static_cast<int>(r / 23 % 2);
      Key key = m == 0 ? c.empty : c.deleted;
      if (op < 8) {
        ASSERT_EQ(ops.set(table, key, value), held[m] ? 0 : 1);
        side[m] = value;
        held[m] = true;
      } else if (op < 12) {
        ASSERT_EQ(ops.remove(table, key), held[m] ? 1 : 0);
        held[m] = false;
      } else {
        Value got{};
        ASSERT_EQ(ops.get(table, key, &got), held[m] ? 1 : 0);
        if (held[m]) {
          ASSERT_EQ(got, side[m]);
        }
      }
      continue;
    }
    bool draining = phase.inserts == 0;
    Key key = c.keys[(draining ? turn++ : r) % std::min(range, c.keys.size())];
    if (draining) op = 8;
    uint32_t capacity = plain.capacity(), deleted = plain.deleted_count;
    bool rebuilt = false;
    if (op < phase.inserts && op % 4 < 2) {
      ASSERT_EQ(ops.set(table, key, value), plain.put(key, value, true, true)) << "step " << step;
    } else if (op < phase.inserts && op % 4 == 2) {
      ASSERT_EQ(ops.add(table, key, value), plain.put(key, value, true, false)) << "step " << step;
    } else if (op < phase.inserts) {
      ASSERT_EQ(ops.update(table, key, value), plain.put(key, value, false, true)) << "step " << step;
    } else if (op < 14) {
      ASSERT_EQ(ops.remove(table, key), plain.remove(key)) << "step " << step;
      rebuilt = plain.capacity() < capacity || (deleted > 0 && plain.deleted_count == 0);
      shrinks += plain.capacity() < capacity;
      purges += plain.capacity() == capacity && deleted > 0 && plain.deleted_count == 0;
    } else {
      ASSERT_NO_FATAL_FAILURE(expect_same_lookup(ops, table, plain, key)) << "step " << step;
    }
    if (rebuilt || step % 50 == 0) {
      ASSERT_NO_FATAL_FAILURE(expect_same_slots(ops.slots(table), plain)) << "step " << step;
    }
  }
  ASSERT_NO_FATAL_FAILURE(expect_same_slots(ops.slots(table), plain));
  EXPECT_GT(purges, 100u) << "the mix must purge often";
  EXPECT_GT(shrinks, 8u) << "and shrink";
  ops.destroy(table);
}

// Keys of `make(r)` for r = 0, 1, ... whose hash has its low six bits below 4, so that in every table of 64
// slots or more all of them start their probes in one of four slots out of 64; distinct, never a marker.
template <class Key, class Make>
std::vector<Key> crowded_keys(size_t n, uint32_t (*hash)(Key), Key empty, Key deleted, Make make) {
  std::vector<Key> keys;
  for (uint32_t r = 0; keys.size() < n; ++r) {
    Key key = make(r);
    if (key != empty && key != deleted && (hash(key) & 63) < 4) keys.push_back(key);
  }
  return keys;
}

struct CrowdedIntOps : IntOps {
  int32_t deleted() const { return 3; }
  IntTable* create() const { return zub_int_table_new(); }
  void destroy(IntTable* t) const { zub_int_table_free(t); }
  const IntTable& slots(IntTable* t) const { return *t; }
};
struct CrowdedAddrOps : AddrOps {
  void* deleted() const { return addr(6); }
  AddrTable* create() const { return zub_addr_table_new(); }
  void destroy(AddrTable* t) const { zub_addr_table_free(t); }
  const AddrTable& slots(AddrTable* t) const { return *t; }
};
struct CrowdedTextOps {
  bool pooled;
  TextTable* create() const { return zub_text_table_new_pooled(pooled ? 1 : 0); }
  void destroy(TextTable* t) const { pooled ? zub_text_table_free_pooled(t) : zub_text_table_free_keys(t); }
  const HashTable<const char*, int32_t>& slots(TextTable* t) const { return t->table; }
  int set(TextTable* t, const char* k, int32_t v) const { return zub_text_table_set(t, k, v); }
  int add(TextTable* t, const char* k, int32_t v) const { return zub_text_table_add(t, k, v); }
  int update(TextTable* t, const char* k, int32_t v) const { return zub_text_table_update(t, k, v); }
  int remove(TextTable* t, const char* k) const { return zub_text_table_remove(t, k, nullptr); }
  int get(TextTable* t, const char* k, int32_t* v) const { return zub_text_table_get(t, k, v); }
};

uint32_t text_hash(const char* k) { return zub_hash_text(k); }

TEST_P(Differential, CrowdedKeysKeepTheSlotsOfThePlainRulesThroughPurgesAndShrinks) {
  CrowdedCase<int32_t, int32_t> ints{1, 3, int_hash, {}, int_value};
  ints.keys = crowded_keys<int32_t>(3000, int_hash, 1, 3, [](uint32_t r) { return int_key(r); });
  {
    SCOPED_TRACE("int");
    run_crowded(GetParam(), ints, CrowdedIntOps{});
  }
  CrowdedCase<void*, void*> addrs{addr(2), addr(6), addr_hash, {}, addr_value};
  addrs.keys = crowded_keys<void*>(3000, addr_hash, addr(2), addr(6), [](uint32_t r) { return addr_key(r); });
  {
    SCOPED_TRACE("addr");
    run_crowded(GetParam(), addrs, CrowdedAddrOps{});
  }
  std::vector<std::string> texts;
  for (uint32_t r = 0; texts.size() < 3000; ++r) {
    std::string text = "key " + std::to_string(r);
    if ((zub_hash_text(text.c_str()) & 63) < 4) texts.push_back(text);
  }
  const char* text_deleted = reinterpret_cast<const char*>(uintptr_t{1});
  CrowdedCase<const char*, int32_t> text_case{nullptr, text_deleted, text_hash, {}, int_value};
  for (const std::string& text : texts) text_case.keys.push_back(text.c_str());
  for (bool pooled : {false, true}) {
    SCOPED_TRACE(pooled ? "pooled text" : "text");
    run_crowded(GetParam(), text_case, CrowdedTextOps{pooled});
  }
}

}  // namespace

#if ZUB_TEST_FAILING_ALLOC
namespace {

// A removal that purges without any memory leaves every other entry where it was (the removed one's slot marked
// deleted) and the table usable; rebuilding that table later gives the slots the in-place purge gave the same
// table with memory. For the int table's own gathering of live slots and for the one the other kinds share.
template <class Table, class Key, class Ops>
void purge_without_memory(Ops ops, Table* (*copy)(const Table*), Key (*key_of)(uint32_t)) {
  Table* with = ops.create();
  std::vector<Key> keys;
  for (uint32_t r = 0; keys.size() < 700; ++r) {
    Key key = key_of(r);
    if (ops.set(with, key, key_of(r + 1)) == 1) keys.push_back(key);
  }
  size_t next = 0;
  while (with->deleted < with->deleted_limit) ASSERT_EQ(ops.remove(with, keys[next++]), 1);
  Table* without = copy(with);
  ASSERT_NE(without, nullptr);
  Key last = keys[next++];
  std::vector<typename Table::Slot> before(without->slots, without->slots + without->capacity);
  ASSERT_EQ(with_malloc_failing([&] { return ops.remove(without, last); }), 1);
  ASSERT_EQ(ops.remove(with, last), 1);
  ASSERT_EQ(with->deleted, 0u) << "purged";
  ASSERT_EQ(without->deleted, without->deleted_limit + 1) << "not purged";
  ASSERT_EQ(without->count, with->count);
  ASSERT_EQ(without->capacity, before.size());
  uint32_t changed = 0;
  for (uint32_t i = 0; i < without->capacity; ++i) {
    if (without->slots[i].key == before[i].key && without->slots[i].value == before[i].value) continue;
    ++changed;
    EXPECT_EQ(before[i].key, last);
    EXPECT_EQ(without->slots[i].key, ops.deleted());
  }
  EXPECT_EQ(changed, 1u);
  for (size_t k = 0; k < keys.size(); ++k) {
    decltype(without->slots[0].value) got{};
    ASSERT_EQ(ops.get(without, keys[k], &got), k < next ? 0 : 1) << k;
  }
  ASSERT_EQ(ops.resize(without, without->capacity), 1);
  ASSERT_EQ(without->capacity, with->capacity);
  ASSERT_EQ(without->deleted, 0u);
  ASSERT_EQ(std::memcmp(without->slots, with->slots, with->capacity * sizeof(with->slots[0])), 0);
  ops.destroy(with);
  ops.destroy(without);
}

TEST(HashTable, PurgeWithoutMemoryLeavesTheTableAndRebuildsToTheSameSlotsLater) {
  {
    SCOPED_TRACE("int");
    purge_without_memory<IntTable, int32_t>(CrowdedIntOps{}, zub_int_table_copy, [](uint32_t r) { return int_key(r); });
  }
  {
    SCOPED_TRACE("addr");
    purge_without_memory<AddrTable, void*>(CrowdedAddrOps{}, zub_addr_table_copy,
                                           [](uint32_t r) { return addr_key(r); });
  }
}

}  // namespace
#endif
