// Hash tables. The family is written once (Family<Keys, Value>) over a key description: its two markers, its
// hash and its equality. Probe for hash h: first slot h & mask, step (h + (h >> 19) + (h >> 6)) | 1, odd, so a
// probe visits every slot of the power-of-two array. Invariant: count + deleted < capacity, so each probe ends at
// an empty slot; growth at grow_limit and rebuilds at deleted_limit keep it, and an insertion that would take
// the last empty slot when the table could not be rebuilt is undone. A slot holding a marker holds Value{}.
//
// Outline: the key descriptions (AddrKeys, IntKeys, PairKeys, TextKeys); Family: slot arrays and geometry,
// probes, rebuilds, put / get / remove, the walk, copies; then the public calls of addr, int, pair and text.
#include "zub/containers/hash_table.h"

#include "zub/hashing/hash.h"
#include "zub/memory/halloc.h"
#include "zub/memory/page_advice.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__) && defined(__GNUC__)
#include <emmintrin.h>  // part of every x86-64 processor
#define HASH_TABLE_SSE2 1
#else
#define HASH_TABLE_SSE2 0
#endif

#ifdef ZUB_TRACK_HEAP
#include "zub/memory/track.h"
#define TRACK_ALLOC(block, size) zub_track_alloc(block, size, __FILE__, __LINE__)
#define TRACK_FREE(block) zub_track_free(block, __FILE__, __LINE__)
#else
#define TRACK_ALLOC(block, size) ((void)0)
#define TRACK_FREE(block) ((void)0)
#endif

namespace {

constexpr uint32_t NEW_CAPACITY = 16;
constexpr uint32_t MIN_CAPACITY = 4;
constexpr uint32_t MAX_CAPACITY = 0x80000000u;
constexpr uint32_t NO_SLOT = UINT32_MAX;
// Limits as fractions of the capacity, truncated in double. The shrink fraction is the float nearest 0.85
// divided by 2.25, written out: recomputing it in double moves the limits of large tables.
constexpr double DELETED_FRACTION = 0.075;
constexpr double GROW_FRACTION = 0.85;
constexpr double SHRINK_FRACTION = 0.3777777883741591;
constexpr uint32_t SHRINK_FROM = 64;  // tables of this size or smaller never shrink
constexpr size_t LARGE_PAGE = size_t{2} << 20;
// Up to this many slots an array mostly stays in cache: a probe there reads four slots at once (an insertion
// into a table at most half full only when its first slot is taken), and a rebuild into it tests the slots
// themselves. A larger one is probed slot by slot and rebuilt through a bitmap.
constexpr uint32_t CLEAN_PROBE_SLOTS = 131072;

// A hint that `address` is read soon; nothing where the compiler has no such hint.
inline void prefetch(const void* address) {
#if defined(__GNUC__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

// The same for a line about to be written.
inline void prefetch_write(const void* address) {
#if defined(__GNUC__)
  __builtin_prefetch(address, 1);
#else
  (void)address;
#endif
}

// The index of the lowest set bit of a non-zero word.
inline uint32_t lowest_bit(uint32_t word) {
#if defined(__GNUC__)
  return static_cast<uint32_t>(__builtin_ctz(word));
#else
  uint32_t index = 0;
  while ((word >> index & 1) == 0) ++index;
  return index;
#endif
}

uint32_t grow_limit_of(uint32_t capacity) { return static_cast<uint32_t>(capacity * GROW_FRACTION); }

// The power of two >= max(request, 4), or 0 when that exceeds MAX_CAPACITY.
uint32_t round_capacity(uint32_t request) {
  if (request > MAX_CAPACITY) return 0;
  uint32_t capacity = MIN_CAPACITY;
  while (capacity < request) capacity <<= 1;
  return capacity;
}

struct AddrKeys {
  using Key = void*;
  static Key empty() { return reinterpret_cast<void*>(uintptr_t{2}); }
  static Key deleted() { return reinterpret_cast<void*>(uintptr_t{6}); }
  static constexpr bool folds = true;  // hash(k) is zub_hash_int(fold(k)), so keys can be hashed in batches
  static bool same(Key a, Key b) { return a == b; }
  static bool equal(Key a, Key b) { return a == b; }
  static bool marker(Key k) { return (reinterpret_cast<uintptr_t>(k) | 4) == 6; }  // 2 and 6 differ in one bit
  static uint32_t hash(Key k) { return zub_hash_mix_folded(fold(k)); }  // zub_hash_pointer, kept inline
  static uint32_t fold(Key k) {
    uint64_t wide = reinterpret_cast<uintptr_t>(k);
    return static_cast<uint32_t>(wide) ^ static_cast<uint32_t>(wide >> 32);
  }
};

struct IntKeys {
  using Key = int32_t;
  static Key empty() { return 1; }
  static Key deleted() { return 3; }
  static constexpr bool folds = true;
  static bool same(Key a, Key b) { return a == b; }
  static bool equal(Key a, Key b) { return a == b; }
  static bool marker(Key k) { return (static_cast<uint32_t>(k) | 2) == 3; }  // 1 and 3 differ in one bit
  static uint32_t hash(Key k) { return zub_hash_mix_folded(fold(k)); }  // zub_hash_int, kept inline
  static uint32_t fold(Key k) { return static_cast<uint32_t>(k); }
};

struct PairKeys {
  using Key = IntPair;
  static Key empty() { return {1, 1}; }
  static Key deleted() { return {2, 2}; }
  static constexpr bool folds = false;
  static bool same(Key a, Key b) { return a.x == b.x && a.y == b.y; }
  static bool equal(Key a, Key b) { return same(a, b); }
  static uint32_t hash(Key k) {
    uint32_t h = zub_hash_pointer(static_cast<uint32_t>(k.x));
    return h + (h >> 19) + zub_hash_pointer(static_cast<uint32_t>(k.y)) + (h >> 6);
  }
};

// Markers are compared as pointers; stored keys are compared as text.
struct TextKeys {
  using Key = const char*;
  static Key empty() { return nullptr; }
  static Key deleted() { return reinterpret_cast<const char*>(uintptr_t{1}); }
  static constexpr bool folds = false;
  static bool same(Key a, Key b) { return a == b; }
  static bool equal(Key a, Key b) { return std::strcmp(a, b) == 0; }
  static uint32_t hash(Key k) { return zub_hash_text(k); }
};

template <class Keys, class Value>
struct Family {
  using Key = typename Keys::Key;
  using Table = HashTable<Key, Value>;
  using Slot = typename Table::Slot;

  static bool live(const Slot& slot) {
    return !Keys::same(slot.key, Keys::empty()) && !Keys::same(slot.key, Keys::deleted());
  }

  // The side value of a marker key and its flag, or null for an ordinary key.
  static Value* side_of(Table& t, Key key, uint8_t*& flag) {
    if (Keys::same(key, Keys::empty())) {
      flag = &t.has_empty_key;
      return &t.empty_key_value;
    }
    if (Keys::same(key, Keys::deleted())) {
      flag = &t.has_deleted_key;
      return &t.deleted_key_value;
    }
    return nullptr;
  }
  static const Value* side_of(const Table& t, Key key, const uint8_t*& flag) {
    uint8_t* f = nullptr;
    const Value* side = side_of(const_cast<Table&>(t), key, f);
    flag = f;
    return side;
  }

  // Slot array of `capacity` empty slots (freed by release_slots), or null. An array of LARGE_PAGE bytes or
  // more (a power of two, so a whole number of them) is aligned to them and asks for large pages: its probes
  // then miss the TLB far less often and filling it takes one page fault per LARGE_PAGE.
  static Slot* new_slots(uint32_t capacity) {
    size_t bytes = sizeof(Slot) * capacity;
    bool large = bytes >= LARGE_PAGE;
    auto* slots = static_cast<Slot*>(large ? std::aligned_alloc(LARGE_PAGE, bytes) : std::malloc(bytes));
    if (slots == nullptr) return nullptr;
    if (large) zub_advise_large_pages(slots, bytes);
    fill_empty(slots, capacity);
    TRACK_ALLOC(slots, bytes);
    return slots;
  }

  // Makes every slot empty: one chunk is filled by doubling and then copied along, so that the copies use the
  // widest stores the C library has.
  static void fill_empty(Slot* slots, uint32_t capacity) {
    constexpr uint32_t CHUNK = 4096 / sizeof(Slot) > 0 ? 4096 / sizeof(Slot) : 1;
    slots[0] = Slot{Keys::empty(), Value{}};
    uint32_t chunk = 1;
    for (; chunk < CHUNK && chunk < capacity; chunk *= 2)
      std::memcpy(static_cast<void*>(slots + chunk), slots, sizeof(Slot) * std::min(chunk, capacity - chunk));
    chunk = std::min(chunk, capacity);
    for (uint32_t at = chunk; at < capacity; at += chunk)
      std::memcpy(static_cast<void*>(slots + at), slots, sizeof(Slot) * std::min(chunk, capacity - at));
  }
  static void release_slots(Slot* slots) {
    if (slots == nullptr) return;
    TRACK_FREE(slots);
    std::free(slots);
  }

  // Fresh geometry: empty slots, count and deleted 0, limits for `capacity` (a power of two >= 4).
  static bool init_geometry(Table& t, uint32_t capacity) {
    Slot* slots = new_slots(capacity);
    if (slots == nullptr) return false;
    t.slots = slots;
    t.capacity = capacity;
    t.mask = capacity - 1;
    t.count = 0;
    t.deleted = 0;
    t.deleted_limit = static_cast<uint32_t>(capacity * DELETED_FRACTION);
    t.grow_limit = grow_limit_of(capacity);
    t.shrink_limit = capacity > SHRINK_FROM ? static_cast<uint32_t>(capacity * SHRINK_FRACTION) : 0;
    return true;
  }

  static int init(Table& t, uint32_t request) {
    uint32_t capacity = round_capacity(request);
    if (capacity == 0) return 0;
    Table fresh{};
    if (!init_geometry(fresh, capacity)) return 0;
    t = fresh;
    return 1;
  }

  static uint32_t step_of(uint32_t h) { return (h + (h >> 19) + (h >> 6)) | 1; }

  // The slot holding `key` (found), or the empty slot that ended the search, with the first deleted slot met
  // in `first_deleted` (NO_SLOT: none). Where no slot holds the deleted marker (as in a table that was only
  // added to) and the array stays in cache, the walk of probe_clean.
  [[gnu::always_inline]] static uint32_t probe(const Table& t, Key key, bool& found, uint32_t& first_deleted) {
    if constexpr (Keys::folds) {
      if (t.deleted == 0 && t.capacity <= CLEAN_PROBE_SLOTS) {
        uint32_t h = Keys::hash(key);
        uint32_t i = probe_clean(t, key, h, step_of(h));
        first_deleted = NO_SLOT;
        found = Keys::same(t.slots[i].key, key);
        return i;
      }
    }
    return probe_marked(t, key, found, first_deleted);
  }
  [[gnu::noinline]] static uint32_t probe_marked(const Table& t, Key key, bool& found, uint32_t& first_deleted) {
    uint32_t h = Keys::hash(key), step = step_of(h);
    first_deleted = NO_SLOT;
    for (uint32_t i = h & t.mask;; i = (i + step) & t.mask) {
      const Key& k = t.slots[i].key;
      found = false;
      if (Keys::same(k, Keys::empty())) return i;
      if (Keys::same(k, Keys::deleted())) {
        if (first_deleted == NO_SLOT) first_deleted = i;
      } else if (Keys::equal(k, key)) {
        found = true;
        return i;
      }
    }
  }

  // probe() where no slot holds the deleted marker and keys are compared as values: the slot of `key` or the
  // empty slot that ends its probe. The probe's slots are read four at a time, their addresses known from the
  // hash alone, and the first that ends the probe is taken from a mask, so that a branch is taken only when all
  // four are other keys.
  static uint32_t probe_clean(const Table& t, Key key, uint32_t h, uint32_t step) {
    uint32_t i = h & t.mask;
    for (;;) {
      uint32_t i1 = (i + step) & t.mask, i2 = (i1 + step) & t.mask, i3 = (i2 + step) & t.mask;
      uint32_t ends = ends_probe(t.slots[i].key, key) | ends_probe(t.slots[i1].key, key) << 1 |
                      ends_probe(t.slots[i2].key, key) << 2 | ends_probe(t.slots[i3].key, key) << 3;
      if (ends != 0) return (i + step * lowest_bit(ends)) & t.mask;
      i = (i3 + step) & t.mask;
    }
  }
  // 1 when a slot holding slot_key ends the probe for key (it is empty or holds the key), else 0.
  static uint32_t ends_probe(Key slot_key, Key key) {
    return static_cast<uint32_t>(Keys::same(slot_key, Keys::empty())) |
           static_cast<uint32_t>(Keys::same(slot_key, key));
  }

  // The slot holding `key` (no marker), or null. A slot whose key is the same value (for text: the same
  // pointer) is the key itself, so only other slots need the full comparison. The probe's second slot is
  // fetched with the first: in a full table a third of the keys lie beyond their first slot.
  static const Slot* find(const Table& t, Key key) {
    uint32_t h = Keys::hash(key), step = step_of(h);
    uint32_t i = h & t.mask;
    prefetch(&t.slots[(i + step) & t.mask]);
    for (;; i = (i + step) & t.mask) {
      const Key& k = t.slots[i].key;
      if (Keys::same(k, key)) return &t.slots[i];
      if (Keys::same(k, Keys::empty())) return nullptr;
      if (!Keys::same(k, Keys::deleted()) && Keys::equal(k, key)) return &t.slots[i];
    }
  }

  // Stores the live slots of `old`, in index order, into `fresh`, which holds no deleted slot and gets no equal
  // keys. The live slots go through a small buffer a batch at a time, gathered without a branch on each slot's
  // state and hashed in a loop of their own. A fresh array that stays in cache is probed through its own slots,
  // the first slot of a key eight places ahead fetched while the current key is placed; a larger one through a
  // bitmap of the taken slots, which stays in cache where the slots do not, so that a slot is only written.
  static void place_all(Table& fresh, const Table& old) {
    if (fresh.capacity > CLEAN_PROBE_SLOTS)
      place_by_bitmap(fresh, old);
    else
      place_by_slots(fresh, old);
  }
  // The live slots of old.slots[from, end): their indexes into live_at and their hashes into `hashes` (room for
  // end - from each), gathered without a branch on each slot's state. Returns how many are live.
  static uint32_t gather_live(const Table& old, uint32_t from, uint32_t end, uint32_t* live_at, uint32_t* hashes) {
    uint32_t n = 0;
    for (uint32_t k = from; k < end; ++k) {
      live_at[n] = k;
      if constexpr (Keys::folds) hashes[n] = Keys::fold(old.slots[k].key);
      n += static_cast<uint32_t>(live(old.slots[k]));
    }
    hash_batch(old.slots, live_at, n, hashes);
    return n;
  }
  // Without memory for its bitmap, place_by_bitmap falls back to place_by_slots: the same layout.
  static void place_by_bitmap(Table& fresh, const Table& old) {
    auto* taken = static_cast<uint64_t*>(std::calloc((fresh.capacity + 63) / 64, sizeof(uint64_t)));  // freed below
    if (taken == nullptr) {
      place_by_slots(fresh, old);
      return;
    }
    constexpr uint32_t BATCH = 256;
    uint32_t live_at[BATCH], hashes[BATCH];
    for (uint32_t from = 0; from < old.capacity; from += BATCH) {
      uint32_t n = gather_live(old, from, std::min(old.capacity, from + BATCH), live_at, hashes);
      for (uint32_t j = 0; j < n; ++j) {
        uint32_t h = hashes[j], step = step_of(h);
        uint32_t i = h & fresh.mask;
        while (taken[i >> 6] >> (i & 63) & 1) i = (i + step) & fresh.mask;
        taken[i >> 6] |= uint64_t{1} << (i & 63);
        fresh.slots[i] = old.slots[live_at[j]];
      }
      fresh.count += n;
    }
    std::free(taken);
  }
  static void place_by_slots(Table& fresh, const Table& old) {
    constexpr uint32_t BATCH = 256, AHEAD = 8;
    uint32_t live_at[BATCH], hashes[BATCH + AHEAD] = {};
    for (uint32_t from = 0; from < old.capacity; from += BATCH) {
      uint32_t n = gather_live(old, from, std::min(old.capacity, from + BATCH), live_at, hashes);
      for (uint32_t j = n; j < n + AHEAD; ++j) hashes[j] = 0;
      for (uint32_t j = 0; j < AHEAD; ++j) prefetch_write(&fresh.slots[hashes[j] & fresh.mask]);
      for (uint32_t j = 0; j < n; ++j) {
        prefetch_write(&fresh.slots[hashes[j + AHEAD] & fresh.mask]);
        uint32_t h = hashes[j], step = step_of(h);
        uint32_t i = h & fresh.mask;
        if (!Keys::same(fresh.slots[i].key, Keys::empty())) i = free_after(fresh, i, step);
        fresh.slots[i] = old.slots[live_at[j]];
      }
      fresh.count += n;
    }
  }

  // The first empty slot of the probe that goes on from the taken slot i: four slots read at a time.
  static uint32_t free_after(const Table& fresh, uint32_t i, uint32_t step) {
    for (;;) {
      uint32_t i1 = (i + step) & fresh.mask, i2 = (i1 + step) & fresh.mask, i3 = (i2 + step) & fresh.mask,
               i4 = (i3 + step) & fresh.mask;
      uint32_t free = static_cast<uint32_t>(Keys::same(fresh.slots[i1].key, Keys::empty())) |
                      static_cast<uint32_t>(Keys::same(fresh.slots[i2].key, Keys::empty())) << 1 |
                      static_cast<uint32_t>(Keys::same(fresh.slots[i3].key, Keys::empty())) << 2 |
                      static_cast<uint32_t>(Keys::same(fresh.slots[i4].key, Keys::empty())) << 3;
      if (free != 0) return (i + step * (lowest_bit(free) + 1)) & fresh.mask;
      i = i4;
    }
  }

  // The hashes of the n keys slots[at[0]], slots[at[1]], ...; where the key folds to one word, `hashes` holds
  // the folded keys already and they are mixed as a batch.
  static void hash_batch(const Slot* slots, const uint32_t* at, uint32_t n, uint32_t* hashes) {
    if constexpr (Keys::folds) {
      zub_hash_ints(hashes, hashes, n);
    } else {
      for (uint32_t j = 0; j < n; ++j) hashes[j] = Keys::hash(slots[at[j]].key);
    }
  }

  // Rebuilds the slots at `capacity`, re-inserting live slots in index order; false (table unchanged) when
  // the new array cannot be allocated.
  static bool rebuild(Table& t, uint32_t capacity) {
    if (capacity == 0 || capacity > MAX_CAPACITY) return false;
    Table fresh{};
    if (!init_geometry(fresh, capacity)) return false;
    place_all(fresh, t);
    release_slots(t.slots);
    t.slots = fresh.slots;
    t.mask = fresh.mask;
    t.count = fresh.count;
    t.capacity = fresh.capacity;
    t.deleted = 0;
    t.deleted_limit = fresh.deleted_limit;
    t.grow_limit = fresh.grow_limit;
    t.shrink_limit = fresh.shrink_limit;
    return true;
  }

  static int resize(Table& t, uint32_t request) {
    uint32_t capacity = round_capacity(request);
    while (capacity != 0 && grow_limit_of(capacity) < t.count) capacity = capacity < MAX_CAPACITY ? capacity * 2 : 0;
    return rebuild(t, capacity) ? 1 : 0;
  }

  // The step that _set, _add and _update share. `copy_key(key, stored)` makes the key the slot keeps and
  // `drop_key(stored)` gives it back when the insertion is undone; `previous` (may be null) receives the value
  // a present key had.
  template <class CopyKey, class DropKey>
  [[gnu::always_inline]] static int put(Table& t, Key key, Value value, bool may_insert, bool may_replace,
                                        CopyKey copy_key, DropKey drop_key, Value* previous = nullptr) {
    uint8_t* flag = nullptr;
    if (Value* side = side_of(t, key, flag)) {
      if (*flag) {
        if (previous != nullptr) *previous = *side;
        if (!may_replace) return 0;
        *side = value;
        return may_insert ? 0 : 1;
      }
      if (!may_insert) return 0;
      *side = value;
      *flag = 1;
      return 1;
    }
    bool found;
    uint32_t first_deleted;
    uint32_t i = probe(t, key, found, first_deleted);
    if (found) {
      if (previous != nullptr) *previous = t.slots[i].value;
      if (may_replace) t.slots[i].value = value;
      return may_replace && !may_insert ? 1 : 0;
    }
    if (!may_insert) return 0;
    Key stored;
    if (!copy_key(key, stored)) return 0;
    bool reused = first_deleted != NO_SLOT;
    if (reused) {
      i = first_deleted;
      --t.deleted;
    }
    t.slots[i] = Slot{stored, value};
    ++t.count;
    if (t.count <= t.grow_limit && t.count + t.deleted < t.capacity) return 1;
    return settle(t, i, reused, stored, drop_key);
  }

  // After an insertion into slot i that reached grow_limit or took the last empty slot: the table doubles; not
  // grown, the last empty slot must stay free. Removals whose rebuilds found no memory may have left more deleted
  // slots than the limit: those are purged at the same size, and when even that fails, the insertion is undone
  // (the slot gets back its marker; a marker slot always holds Value{}). Apart from the put above, since it is
  // rare and calls out.
  template <class DropKey>
  [[gnu::noinline]] static int settle(Table& t, uint32_t i, bool reused, Key stored, DropKey drop_key) {
    bool grown = t.count > t.grow_limit && rebuild(t, t.capacity < MAX_CAPACITY ? t.capacity * 2 : 0);
    if (!grown && t.count + t.deleted >= t.capacity && !(t.deleted > 0 && rebuild(t, t.capacity))) {
      t.slots[i] = Slot{reused ? Keys::deleted() : Keys::empty(), Value{}};
      --t.count;
      if (reused) ++t.deleted;
      drop_key(stored);
      return 0;
    }
    return 1;
  }

  [[gnu::always_inline]] static int put(Table& t, Key key, Value value, bool may_insert, bool may_replace) {
    if constexpr (Keys::folds) {
      return may_insert ? (may_replace ? put_value<true, true>(t, key, value) : put_value<true, false>(t, key, value))
                        : put_value<false, true>(t, key, value);
    } else {
      return put_any(t, key, value, may_insert, may_replace);
    }
  }
  // The general step for every kind of key, and its copy out of line for put_value.
  [[gnu::always_inline]] static int put_any(Table& t, Key key, Value value, bool may_insert, bool may_replace) {
    return put(
        t, key, value, may_insert, may_replace, [](Key k, Key& stored) { return stored = k, true; }, [](Key) {});
  }
  template <bool may_insert, bool may_replace>
  [[gnu::noinline]] static int put_other(Table& t, Key key, Value value) {
    return put_any(t, key, value, may_insert, may_replace);
  }

  // put() where keys are compared as values and copied as they are (int and addr), inline: a key that is no
  // marker, probed where no deleted slot lies on its way, and stored while the table stays below grow_limit.
  // Marker keys and probes that meet a deleted slot take the general step, growth insert_at, both out of line.
  // At most half full, the first slot is mostly empty and ends the probe alone; fuller, the four-slot read
  // saves the branch on it, which then goes either way.
  template <bool may_insert, bool may_replace>
  [[gnu::always_inline]] static int put_value(Table& t, Key key, Value value) {
    if (Keys::marker(key)) return put_other<may_insert, may_replace>(t, key, value);
    Slot* slots = t.slots;
    uint32_t mask = t.mask, h = Keys::hash(key), i = h & mask;
    if (t.deleted == 0 && t.capacity <= CLEAN_PROBE_SLOTS &&
        (t.count > t.capacity / 2 || !Keys::same(slots[i].key, Keys::empty()))) {
      i = probe_clean(t, key, h, step_of(h));
    } else if (!Keys::same(slots[i].key, Keys::empty())) {
      // An empty first slot ends the probe before any deleted slot; past a taken one, deleted slots matter.
      if (t.deleted != 0) return put_other<may_insert, may_replace>(t, key, value);
      uint32_t step = step_of(h);
      while (!Keys::same(slots[i].key, key) && !Keys::same(slots[i].key, Keys::empty())) i = (i + step) & mask;
    }
    if (Keys::same(slots[i].key, key)) {
      if (may_replace) slots[i].value = value;
      return may_replace && !may_insert ? 1 : 0;
    }
    if (!may_insert) return 0;
    if (t.count + t.deleted >= t.grow_limit) return insert_at(t, i, key, value);
    slots[i] = Slot{key, value};
    ++t.count;
    return 1;
  }
  // The end of put_value for an insertion into the empty slot i that may reach grow_limit.
  [[gnu::noinline]] static int insert_at(Table& t, uint32_t i, Key key, Value value) {
    t.slots[i] = Slot{key, value};
    ++t.count;
    if (t.count <= t.grow_limit && t.count + t.deleted < t.capacity) return 1;
    return settle(t, i, false, key, [](Key) {});
  }

  static int get(const Table& t, Key key, Value* value) {
    const uint8_t* flag = nullptr;
    const Value* found = side_of(t, key, flag);
    if (found != nullptr) {
      if (!*flag) return 0;
    } else {
      const Slot* slot = find(t, key);
      if (slot == nullptr) return 0;
      found = &slot->value;
    }
    if (value != nullptr) *value = *found;
    return 1;
  }

  static int stored_key(const Table& t, Key key, Key* stored) {
    const uint8_t* flag = nullptr;
    if (side_of(t, key, flag) != nullptr) return 0;
    const Slot* slot = find(t, key);
    if (slot == nullptr) return 0;
    if (stored != nullptr) *stored = slot->key;
    return 1;
  }

  template <class DropKey>
  static int remove(Table& t, Key key, Value* value, DropKey drop_key) {
    uint8_t* flag = nullptr;
    if (Value* side = side_of(t, key, flag)) {
      if (!*flag) return 0;
      *flag = 0;
      if (value != nullptr) *value = *side;
      return 1;
    }
    Slot* found = const_cast<Slot*>(find(t, key));
    if (found == nullptr) return 0;
    Slot& slot = *found;
    if (value != nullptr) *value = slot.value;
    drop_key(slot.key);
    slot = Slot{Keys::deleted(), Value{}};
    --t.count;
    ++t.deleted;
    if (t.count < t.shrink_limit)
      rebuild(t, t.capacity / 2);
    else if (t.deleted > t.deleted_limit)
      purge(t);
    return 1;
  }

  // The same-size rebuild that clears the deleted markers, done in place: the live slots are moved out, in
  // index order, to a buffer while the array is emptied, and placed back as rebuild places them, so the layout
  // is the one a fresh array would get, without a fresh array to fill and fault in. Without memory for the
  // buffer, rebuild itself (which may fail too, leaving the table as it was).
  static bool purge(Table& t) {
    if (t.capacity > CLEAN_PROBE_SLOTS) return rebuild(t, t.capacity);
    size_t bytes = sizeof(Slot) * (size_t{t.count} + MOVE_SPARE);
    auto* moved = static_cast<Slot*>(std::malloc(bytes));  // freed below
    if (moved == nullptr) return rebuild(t, t.capacity);
    uint32_t n = move_live(t, moved);
    TRACK_ALLOC(moved, bytes);
    place_moved(t, moved, n);
    t.count = n;
    t.deleted = 0;
    TRACK_FREE(moved);
    std::free(moved);
    return true;
  }

  // Room move_live needs past the last live slot: it writes every slot it reads to the buffer's next place, and
  // keeps it only when live.
  static constexpr uint32_t MOVE_SPARE = 4;

  // Moves the live slots of t, in index order, to `moved` (room for t.count + MOVE_SPARE) and empties every slot;
  // returns how many moved. No branch on a slot's state: each is copied and the count advances when it is live.
  static uint32_t move_live(Table& t, Slot* moved) {
#if HASH_TABLE_SSE2
    if constexpr (std::is_same<Keys, IntKeys>::value) return move_live_int(t, moved);
#endif
    const Slot empty{Keys::empty(), Value{}};
    uint32_t n = 0;
    for (uint32_t k = 0; k < t.capacity; ++k) {
      Slot slot = t.slots[k];
      moved[n] = slot;
      n += static_cast<uint32_t>(live(slot));
      t.slots[k] = empty;
    }
    return n;
  }

#if HASH_TABLE_SSE2
  // move_live for the int table's 8-byte slots, four slots a step. Its markers 1 and 3 differ only in bit 1:
  // a key is a marker when, with that bit cleared, it is 1.
  static uint32_t move_live_int(Table& t, Slot* moved) {
    static_assert(sizeof(Slot) == 8, "key in the low four bytes of eight");
    const __m128i marker = _mm_set1_epi32(1), not_bit = _mm_set1_epi32(~2);
    const __m128i empty = _mm_set_epi32(0, 1, 0, 1);
    uint32_t n = 0, k = 0;
    for (; k + 4 <= t.capacity; k += 4) {
      auto* four = reinterpret_cast<__m128i*>(t.slots + k);
      __m128i a = _mm_loadu_si128(four), b = _mm_loadu_si128(four + 1);
      __m128i marked_a = _mm_cmpeq_epi32(_mm_and_si128(a, not_bit), marker);
      __m128i marked_b = _mm_cmpeq_epi32(_mm_and_si128(b, not_bit), marker);
      __m128 keys = _mm_shuffle_ps(_mm_castsi128_ps(marked_a), _mm_castsi128_ps(marked_b), _MM_SHUFFLE(2, 0, 2, 0));
      uint32_t alive = ~static_cast<uint32_t>(_mm_movemask_ps(keys));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(moved + n), a);
      n += alive & 1;
      _mm_storel_epi64(reinterpret_cast<__m128i*>(moved + n), _mm_srli_si128(a, 8));
      n += alive >> 1 & 1;
      _mm_storel_epi64(reinterpret_cast<__m128i*>(moved + n), b);
      n += alive >> 2 & 1;
      _mm_storel_epi64(reinterpret_cast<__m128i*>(moved + n), _mm_srli_si128(b, 8));
      n += alive >> 3 & 1;
      _mm_storeu_si128(four, empty);
      _mm_storeu_si128(four + 1, empty);
    }
    return n;  // the capacity is a power of two >= 4: no slot is left over
  }
#endif

  // Places moved[0, n) into the emptied array of t in order, each at the first empty slot of its probe: the
  // placement of rebuild, into an array that stays in cache. Hashes are taken a batch at a time.
  static void place_moved(Table& t, const Slot* moved, uint32_t n) {
    constexpr uint32_t BATCH = 256;
    uint32_t hashes[BATCH];
    for (uint32_t from = 0; from < n; from += BATCH) {
      uint32_t size = std::min(BATCH, n - from);
      const Slot* batch = moved + from;
      if constexpr (Keys::folds) {
        for (uint32_t j = 0; j < size; ++j) hashes[j] = Keys::fold(batch[j].key);
        zub_hash_ints(hashes, hashes, size);
      } else {
        for (uint32_t j = 0; j < size; ++j) hashes[j] = Keys::hash(batch[j].key);
      }
      for (uint32_t j = 0; j < size; ++j) {
        uint32_t h = hashes[j];
        uint32_t i = h & t.mask;
        if (!Keys::same(t.slots[i].key, Keys::empty())) {
          uint32_t step = step_of(h);
          do i = (i + step) & t.mask;
          while (!Keys::same(t.slots[i].key, Keys::empty()));
        }
        t.slots[i] = batch[j];
      }
    }
  }

  static int remove(Table& t, Key key, Value* value) {
    return remove(t, key, value, [](Key) {});
  }

  // The walk of _next: cursor 0 is the empty marker's entry, 1 the deleted marker's, 2 + i slot i.
  static int next(const Table& t, uint32_t& cursor, Key* key, Value* value) {
    const uint8_t* flags[2] = {&t.has_empty_key, &t.has_deleted_key};
    const Key markers[2] = {Keys::empty(), Keys::deleted()};
    const Value* sides[2] = {&t.empty_key_value, &t.deleted_key_value};
    for (; cursor < 2; ++cursor) {
      if (!*flags[cursor]) continue;
      if (key != nullptr) *key = markers[cursor];
      if (value != nullptr) *value = *sides[cursor];
      ++cursor;
      return 1;
    }
    for (uint32_t i = cursor - 2; i < t.capacity; ++i) {
      if (!live(t.slots[i])) continue;
      if (key != nullptr) *key = t.slots[i].key;
      if (value != nullptr) *value = t.slots[i].value;
      cursor = i + 3;
      return 1;
    }
    cursor = t.capacity + 2;
    return 0;
  }

  // A new record of type Record holding a copy of `source`'s table (reached through `table_of`), or null.
  template <class Record, class TableOf>
  static Record* copy(const Record& source, TableOf table_of) {
    auto* record = static_cast<Record*>(std::malloc(sizeof(Record)));
    if (record == nullptr) return nullptr;
    *record = source;
    Table& t = table_of(*record);
    t.slots = new_slots(t.capacity);
    if (t.slots == nullptr) {
      std::free(record);
      return nullptr;
    }
    std::memcpy(static_cast<void*>(t.slots), table_of(source).slots, sizeof(Slot) * t.capacity);
    t.owns_record = 1;
    return record;
  }

  template <class Record>
  static Record* create(uint32_t capacity, Table& (*table_of)(Record&)) {
    auto* record = static_cast<Record*>(std::calloc(1, sizeof(Record)));
    if (record == nullptr) return nullptr;
    if (!init(table_of(*record), capacity)) {
      std::free(record);
      return nullptr;
    }
    table_of(*record).owns_record = 1;
    return record;
  }

  // Frees the slots, and `record` (the whole table record) when the table owns it.
  static void release(Table& t, void* record) {
    release_slots(t.slots);
    t.slots = nullptr;
    if (t.owns_record) std::free(record);
  }
};

using Addr = Family<AddrKeys, void*>;
using Int = Family<IntKeys, int32_t>;
using Pair = Family<PairKeys, void*>;
using Text = Family<TextKeys, int32_t>;

AddrTable& addr_of(AddrTable& t) { return t; }
IntTable& int_of(IntTable& t) { return t; }
HashTable<IntPair, void*>& pair_of(PairTable& t) { return t.table; }
HashTable<const char*, int32_t>& text_of(TextTable& t) { return t.table; }

}  // namespace

// ---- addr: pointer -> pointer

int zub_addr_table_init(AddrTable* table, uint32_t capacity) { return Addr::init(*table, capacity); }
AddrTable* zub_addr_table_new() { return Addr::create<AddrTable>(NEW_CAPACITY, addr_of); }
void zub_addr_table_free(AddrTable* table) {
  if (table != nullptr) Addr::release(*table, table);
}
int zub_addr_table_get(const AddrTable* table, void* key, void** value) { return Addr::get(*table, key, value); }
void* zub_addr_table_lookup(const AddrTable* table, void* key) {
  void* value = nullptr;
  return Addr::get(*table, key, &value) ? value : nullptr;
}
int zub_addr_table_stored_key(const AddrTable* table, void* key, void** stored) {
  return Addr::stored_key(*table, key, stored);
}
int zub_addr_table_set(AddrTable* table, void* key, void* value) { return Addr::put(*table, key, value, true, true); }
int zub_addr_table_add(AddrTable* table, void* key, void* value) { return Addr::put(*table, key, value, true, false); }
int zub_addr_table_update(AddrTable* table, void* key, void* value) {
  return Addr::put(*table, key, value, false, true);
}
int zub_addr_table_remove(AddrTable* table, void* key, void** value) { return Addr::remove(*table, key, value); }
AddrTable* zub_addr_table_copy(const AddrTable* table) {
  return Addr::copy(*table, [](auto& t) -> auto& { return t; });
}
int zub_addr_table_resize(AddrTable* table, uint32_t capacity) { return Addr::resize(*table, capacity); }
size_t zub_addr_table_memory(const AddrTable* table) {
  return table->capacity * sizeof(AddrTable::Slot) + sizeof(AddrTable);
}
int zub_addr_table_next(const AddrTable* table, uint32_t* cursor, void** key, void** value) {
  return Addr::next(*table, *cursor, key, value);
}
void zub_addr_table_free_values(AddrTable* table, void (*free_value)(void*)) {
  if (table == nullptr) return;
  for (uint32_t i = 0; i < table->capacity; ++i)
    if (Addr::live(table->slots[i])) free_value(table->slots[i].value);
  if (table->has_empty_key) free_value(table->empty_key_value);
  if (table->has_deleted_key) free_value(table->deleted_key_value);
  zub_addr_table_free(table);
}

// ---- int: int32 -> int32

int zub_int_table_init(IntTable* table, uint32_t capacity) { return Int::init(*table, capacity); }
IntTable* zub_int_table_new() { return Int::create<IntTable>(NEW_CAPACITY, int_of); }
IntTable* zub_int_table_new_sized(uint32_t capacity) { return Int::create<IntTable>(capacity, int_of); }
void zub_int_table_free(IntTable* table) {
  if (table != nullptr) Int::release(*table, table);
}
int zub_int_table_get(const IntTable* table, int32_t key, int32_t* value) { return Int::get(*table, key, value); }
int zub_int_table_stored_key(const IntTable* table, int32_t key, int32_t* stored) {
  return Int::stored_key(*table, key, stored);
}
int zub_int_table_set(IntTable* table, int32_t key, int32_t value) { return Int::put(*table, key, value, true, true); }
int zub_int_table_add(IntTable* table, int32_t key, int32_t value) { return Int::put(*table, key, value, true, false); }
int zub_int_table_update(IntTable* table, int32_t key, int32_t value) {
  return Int::put(*table, key, value, false, true);
}
int zub_int_table_remove(IntTable* table, int32_t key, int32_t* value) { return Int::remove(*table, key, value); }
IntTable* zub_int_table_copy(const IntTable* table) {
  return Int::copy(*table, [](auto& t) -> auto& { return t; });
}
int zub_int_table_resize(IntTable* table, uint32_t capacity) { return Int::resize(*table, capacity); }
size_t zub_int_table_memory(const IntTable* table) {
  return table->capacity * sizeof(IntTable::Slot) + sizeof(IntTable);
}
int zub_int_table_next(const IntTable* table, uint32_t* cursor, int32_t* key, int32_t* value) {
  return Int::next(*table, *cursor, key, value);
}
void zub_int_table_clear(IntTable* table) {
  for (uint32_t i = 0; i < table->capacity; ++i) table->slots[i] = IntTable::Slot{IntKeys::empty(), 0};
  table->has_empty_key = table->has_deleted_key = 0;
  table->count = table->deleted = 0;
}

// ---- pair: (x, y) -> value block

int zub_pair_table_init(PairTable* table, uint32_t capacity) {
  if (!Pair::init(table->table, capacity)) return 0;
  table->block_size = 0;
  table->block_pool = nullptr;
  return 1;
}
PairTable* zub_pair_table_new() { return Pair::create<PairTable>(NEW_CAPACITY, pair_of); }
PairTable* zub_pair_table_new_blocks(uint32_t block_size) {
  PairTable* table = zub_pair_table_new();
  if (table == nullptr) return nullptr;
  table->block_pool = zub_halloc_root(0);
  if (table->block_pool == nullptr) {
    zub_pair_table_free(table);
    return nullptr;
  }
  table->block_size = block_size;
  return table;
}
void zub_pair_table_free(PairTable* table) {
  if (table != nullptr) Pair::release(table->table, table);
}
int zub_pair_table_get(const PairTable* table, int32_t x, int32_t y, void** value) {
  return Pair::get(table->table, IntPair{x, y}, value);
}
void* zub_pair_table_lookup(const PairTable* table, int32_t x, int32_t y) {
  void* value = nullptr;
  return Pair::get(table->table, IntPair{x, y}, &value) ? value : nullptr;
}
int zub_pair_table_add(PairTable* table, int32_t x, int32_t y, void* value) {
  return Pair::put(table->table, IntPair{x, y}, value, true, false);
}
int zub_pair_table_resize(PairTable* table, uint32_t capacity) { return Pair::resize(table->table, capacity); }
void* zub_pair_table_fetch(PairTable* table, int32_t x, int32_t y, int create) {
  void* block = nullptr;
  if (Pair::get(table->table, IntPair{x, y}, &block)) return block;
  if (!create || table->block_pool == nullptr) return nullptr;
  block = zub_halloc_packed(table->block_pool, table->block_size);
  if (block == nullptr) return nullptr;
  std::memset(block, 0, table->block_size);
  // A block whose insertion failed stays in the pool, which frees it with the others.
  return Pair::put(table->table, IntPair{x, y}, block, true, false) ? block : nullptr;
}
int zub_pair_table_next(const PairTable* table, uint32_t* cursor, IntPair* key, void** value) {
  return Pair::next(table->table, *cursor, key, value);
}
void zub_pair_table_free_blocks(PairTable* table) {
  if (table == nullptr) return;
  zub_hfree(table->block_pool);
  table->block_pool = nullptr;
  zub_pair_table_free(table);
}

// ---- text: copied text -> int32

namespace {

// A copy of `text` in `pool`, or on the heap when there is no pool; null when memory runs out.
const char* copy_text(void* pool, const char* text) {
  size_t bytes = std::strlen(text) + 1;
  char* copy = static_cast<char*>(pool != nullptr ? zub_halloc_bytes(pool, bytes) : std::malloc(bytes));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, bytes);
  if (pool == nullptr) TRACK_ALLOC(copy, bytes);
  return copy;
}

void drop_text(void* pool, const char* copy) {
  if (pool != nullptr) return;  // lives until the pool is released
  TRACK_FREE(copy);
  std::free(const_cast<char*>(copy));
}

int put_text(TextTable* table, const char* key, int32_t value, bool may_insert, bool may_replace,
             int32_t* previous = nullptr) {
  void* pool = table->key_pool;
  return Text::put(
      table->table, key, value, may_insert, may_replace,
      [pool](const char* k, const char*& stored) { return (stored = copy_text(pool, k)) != nullptr; },
      [pool](const char* stored) { drop_text(pool, stored); }, previous);
}

void free_text_table(TextTable* table, bool drop_keys) {
  if (table == nullptr) return;
  HashTable<const char*, int32_t>& t = table->table;
  if (drop_keys && table->key_pool == nullptr)
    for (uint32_t i = 0; i < t.capacity; ++i)
      if (Text::live(t.slots[i])) drop_text(nullptr, t.slots[i].key);
  Text::release(t, table);
}

}  // namespace

int zub_text_table_init(TextTable* table, uint32_t capacity) {
  if (!Text::init(table->table, capacity)) return 0;
  table->key_pool = nullptr;
  return 1;
}
TextTable* zub_text_table_new() { return Text::create<TextTable>(NEW_CAPACITY, text_of); }
TextTable* zub_text_table_new_pooled(int pooled) {
  TextTable* table = zub_text_table_new();
  if (table == nullptr || !pooled) return table;
  table->key_pool = zub_halloc_root(0);
  if (table->key_pool == nullptr) {
    zub_text_table_free_keys(table);
    return nullptr;
  }
  return table;
}
int zub_text_table_get(const TextTable* table, const char* key, int32_t* value) {
  return Text::get(table->table, key, value);
}
int32_t zub_text_table_lookup(const TextTable* table, const char* key) {
  int32_t value = 0;
  return Text::get(table->table, key, &value) ? value : 0;
}
int zub_text_table_stored_key(const TextTable* table, const char* key, const char** stored) {
  return Text::stored_key(table->table, key, stored);
}
int zub_text_table_set(TextTable* table, const char* key, int32_t value) {
  return put_text(table, key, value, true, true);
}
int zub_text_table_add(TextTable* table, const char* key, int32_t value) {
  return put_text(table, key, value, true, false);
}
int zub_text_table_update(TextTable* table, const char* key, int32_t value) {
  return Text::put(table->table, key, value, false, true);
}
int zub_text_table_remove(TextTable* table, const char* key, int32_t* value) {
  void* pool = table->key_pool;
  return Text::remove(table->table, key, value, [pool](const char* stored) { drop_text(pool, stored); });
}
TextTable* zub_text_table_copy(const TextTable* table) {
  TextTable* copy = Text::copy(*table, [](auto& t) -> auto& { return t.table; });
  if (copy == nullptr) return nullptr;
  // Until every key is copied the copy's slots still point at the source's keys: a failure releases only the
  // copies made so far.
  copy->key_pool = nullptr;
  if (table->key_pool != nullptr && (copy->key_pool = zub_halloc_root(0)) == nullptr) {
    Text::release(copy->table, copy);
    return nullptr;
  }
  HashTable<const char*, int32_t>& t = copy->table;
  for (uint32_t i = 0; i < t.capacity; ++i) {
    if (!Text::live(t.slots[i])) continue;
    const char* key = copy_text(copy->key_pool, t.slots[i].key);
    if (key == nullptr) {
      if (copy->key_pool != nullptr) {
        zub_hfree(copy->key_pool);
      } else {
        for (uint32_t j = 0; j < i; ++j)
          if (Text::live(t.slots[j])) drop_text(nullptr, t.slots[j].key);
      }
      Text::release(t, copy);
      return nullptr;
    }
    t.slots[i].key = key;
  }
  return copy;
}
int zub_text_table_resize(TextTable* table, uint32_t capacity) { return Text::resize(table->table, capacity); }
size_t zub_text_table_memory(const TextTable* table) {
  return table->table.capacity * sizeof(HashTable<const char*, int32_t>::Slot) + sizeof(TextTable);
}
uint32_t zub_text_table_count(const TextTable* table) { return table->table.count; }
int zub_text_table_next(const TextTable* table, uint32_t* cursor, const char** key, int32_t* value) {
  return Text::next(table->table, *cursor, key, value);
}
int32_t zub_text_table_exchange(TextTable* table, const char* key, int32_t value) {
  int32_t before = 0;  // stays 0 when the key was absent
  put_text(table, key, value, true, true, &before);
  return before;
}
void zub_text_table_free_keys(TextTable* table) { free_text_table(table, true); }
void zub_text_table_free_pooled(TextTable* table) {
  if (table == nullptr) return;
  zub_hfree(table->key_pool);  // every key copy goes with the pool
  free_text_table(table, false);
}
