// Perfect hashing. A key k (folded to 32 bits: low half XOR high half) with multiplier m has a = k × m and
// hi = k >> 16; its bucket is (hi + (a >> 24)) AND (B - 1), its base slot ((a + hi) >> 12) AND (T - 1), and its slot
// the base slot XOR its bucket's displacement. A build gives the buckets displacements, largest buckets first, so
// that their keys land on free slots; a failed attempt retries with new multipliers and, later, more buckets and
// slots. The table only answers for the keys it was built over: a lookup compares the whole key with its slot.
#include "zub/containers/perfect_hash.h"

#include "zub/containers/grow_array.h"
#include "zub/random.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int MAX_ATTEMPTS = 256;
constexpr uint32_t MAX_SLOTS = uint32_t{1} << 30;

uint32_t random_state = 0;  // the builds' own LCG state, apart from the random module's

uint32_t fold(uintptr_t key) {
  uint64_t wide = key;
  return static_cast<uint32_t>(wide) ^ static_cast<uint32_t>(wide >> 32);
}

struct Place {
  uint32_t bucket, base;
};

Place place(uintptr_t key, uint32_t multiplier, uint32_t bucket_mask, uint32_t slot_mask) {
  uint32_t k = fold(key), a = k * multiplier, hi = k >> 16;
  return {(hi + (a >> 24)) & bucket_mask, ((a + hi) >> 12) & slot_mask};
}

// 1 when two keys are equal, 0 when none are, -1 when there is no memory for the sorted copy.
int has_duplicates(const uintptr_t* keys, int32_t n) {
  if (n < 2) return 0;
  auto* sorted = static_cast<uintptr_t*>(std::malloc(static_cast<size_t>(n) * sizeof(uintptr_t)));  // freed below
  if (sorted == nullptr) return -1;
  std::memcpy(sorted, keys, static_cast<size_t>(n) * sizeof(uintptr_t));
  std::sort(sorted, sorted + n);
  bool repeated = std::adjacent_find(sorted, sorted + n) != sorted + n;
  std::free(sorted);
  return repeated ? 1 : 0;
}

// The working arrays of one attempt with B buckets and T slots, carved from one heap block (freed by
// release_scratch). `start` holds B + 1 bucket starts into `bases`; `seen` and `taken` are per slot.
struct Scratch {
  void* block;
  Place* places;           // n: each key's bucket and base slot
  uint32_t* bases;         // n: base slots grouped by bucket
  uint32_t* start;         // B + 1
  uint32_t* fill;          // B
  uint32_t* order;         // B: buckets, largest first
  uint32_t* displacement;  // B: the result
  uint32_t* seen;          // T: bucket + 1 that last used a base slot
  uint8_t* taken;          // T
};

bool make_scratch(Scratch& s, int32_t n, uint32_t buckets, uint32_t slots) {
  size_t keys = static_cast<size_t>(n), b = buckets, t = slots;
  size_t bytes = keys * sizeof(Place) + keys * 4 + (b + 1) * 4 + 3 * b * 4 + t * 4 + t;  // n, B, T <= 2^30
  auto* block = static_cast<char*>(std::malloc(bytes));
  if (block == nullptr) return false;
  s.block = block;
  s.places = reinterpret_cast<Place*>(block);
  auto* words = reinterpret_cast<uint32_t*>(block + keys * sizeof(Place));
  s.bases = words;
  s.start = s.bases + keys;
  s.fill = s.start + b + 1;
  s.order = s.fill + b;
  s.displacement = s.order + b;
  s.seen = s.displacement + b;
  s.taken = reinterpret_cast<uint8_t*>(s.seen + t);
  return true;
}

void release_scratch(Scratch& s) { std::free(s.block); }

// One attempt with buckets B and slots T: the displacement of every bucket in s.displacement, or false when some
// bucket holds two keys with one base slot or finds no displacement that puts all its keys on free slots.
bool try_displacements(const uintptr_t* keys, int32_t n, uint32_t multiplier, uint32_t buckets, uint32_t slots,
                       Scratch& s) {
  std::fill(s.start, s.start + buckets + 1, 0u);
  for (int32_t i = 0; i < n; ++i) {
    s.places[i] = place(keys[i], multiplier, buckets - 1, slots - 1);
    ++s.start[s.places[i].bucket + 1];
  }
  for (uint32_t b = 0; b < buckets; ++b) s.start[b + 1] += s.start[b];
  std::copy(s.start, s.start + buckets, s.fill);
  for (int32_t i = 0; i < n; ++i) s.bases[s.fill[s.places[i].bucket]++] = s.places[i].base;

  for (uint32_t b = 0; b < buckets; ++b) s.order[b] = b;
  const uint32_t* start = s.start;
  std::sort(s.order, s.order + buckets,
            [start](uint32_t x, uint32_t y) { return start[x + 1] - start[x] > start[y + 1] - start[y]; });

  std::fill(s.seen, s.seen + slots, 0u);
  for (uint32_t b = 0; b < buckets; ++b)
    for (uint32_t i = start[b]; i < start[b + 1]; ++i) {
      if (s.seen[s.bases[i]] == b + 1) return false;
      s.seen[s.bases[i]] = b + 1;
    }

  std::fill(s.taken, s.taken + slots, uint8_t{0});
  std::fill(s.displacement, s.displacement + buckets, 0u);
  for (uint32_t k = 0; k < buckets; ++k) {
    uint32_t b = s.order[k], first = start[b], end = start[b + 1];
    if (first == end) break;  // sorted by size: only empty buckets follow
    uint32_t d = 0;
    for (; d < slots; ++d) {
      uint32_t i = first;
      while (i < end && !s.taken[s.bases[i] ^ d]) ++i;
      if (i == end) break;
    }
    if (d == slots) return false;
    for (uint32_t i = first; i < end; ++i) s.taken[s.bases[i] ^ d] = 1;
    s.displacement[b] = d;
  }
  return true;
}

// The record of a successful attempt, its tables copied out of the scratch; false when memory runs out.
bool fill_record(PerfectHash& built, const uintptr_t* keys, int32_t n, uint32_t buckets, uint32_t slots,
                 const uint32_t* displacement) {
  built.bucket_mask = buckets - 1;
  built.slot_mask = slots - 1;
  if (buckets <= 16 && slots <= 256) {
    for (uint32_t b = 0; b < buckets; ++b) built.small_displacements[b] = static_cast<uint8_t>(displacement[b]);
  } else {
    // 32-bit displacements: a slot count past 65536 needs more than 16 bits. Freed by zub_perfect_free.
    built.large_displacements = static_cast<uint32_t*>(std::malloc(buckets * sizeof(uint32_t)));
    if (built.large_displacements == nullptr) return false;
    std::memcpy(built.large_displacements, displacement, buckets * sizeof(uint32_t));
  }
  if (n == 0) return true;
  built.slots = static_cast<uintptr_t*>(std::malloc(slots * sizeof(uintptr_t)));  // freed by zub_perfect_free
  if (built.slots == nullptr) {
    std::free(built.large_displacements);
    return false;
  }
  std::fill(built.slots, built.slots + slots, keys[0]);
  for (int32_t i = 0; i < n; ++i) {
    Place p = place(keys[i], built.multiplier, buckets - 1, slots - 1);
    built.slots[p.base ^ displacement[p.bucket]] = keys[i];
  }
  return true;
}

}  // namespace

// The random module's LCG, run on the builds' own state.
uint32_t zub_perfect_random() {
  uint32_t outer = lcg_swap_state(random_state);
  uint32_t r = lcg_next();
  random_state = lcg_swap_state(outer);
  return r;
}

void zub_perfect_seed(uint32_t state) { random_state = state; }

uint32_t zub_perfect_build(PerfectHash& hash, const uintptr_t* keys, int32_t n) {
  if (n < 0 || (n > 0 && keys == nullptr) || static_cast<uint32_t>(n) > MAX_SLOTS / 4) return 0;
  uint32_t slots = 1, buckets = 8;
  while (slots < static_cast<uint32_t>(n)) slots *= 2;
  uint32_t slot_limit = std::max<uint32_t>(4 * static_cast<uint32_t>(n), 16);
  PerfectHash built{};
  for (int failed = 0;;) {
    built.first_word = zub_perfect_random();
    built.multiplier = zub_perfect_random() | 1u;
    Scratch scratch;
    if (!make_scratch(scratch, n, buckets, slots)) return 0;
    bool placed = try_displacements(keys, n, built.multiplier, buckets, slots, scratch);
    bool filled = placed && fill_record(built, keys, n, buckets, slots, scratch.displacement);
    release_scratch(scratch);
    if (filled) break;
    if (placed) return 0;  // no memory for the tables
    ++failed;
    if (failed >= 4 && buckets < slots) buckets *= 2;
    if (failed >= 8 && failed % 4 == 0 && slots < slot_limit) {
      slots *= 2;
      buckets *= 2;
    }
    if (failed == 6 && has_duplicates(keys, n) != 0) return 0;  // repeated keys, or no memory to tell
    if (failed >= MAX_ATTEMPTS) return 0;
  }
  zub_perfect_free(hash);
  hash = built;
  return slots;
}

int32_t zub_perfect_find(const PerfectHash& hash, uintptr_t key) {
  if (hash.slots == nullptr) return -1;
  Place p = place(key, hash.multiplier, hash.bucket_mask, hash.slot_mask);
  uint32_t d = hash.large_displacements ? hash.large_displacements[p.bucket] : hash.small_displacements[p.bucket];
  uint32_t slot = p.base ^ d;
  return hash.slots[slot] == key ? static_cast<int32_t>(slot) : -1;
}

void zub_perfect_free(PerfectHash& hash) {
  std::free(hash.large_displacements);
  std::free(hash.slots);
  hash = PerfectHash{};
}

// The byte-set cache: every set text seen so far, by address; a perfect hash over the addresses; and per slot s
// a bit (s AND 7) in each byte's row of 256, so that a lookup is one hash and one read.
namespace {

struct ByteSetCache {
  const char** sets = nullptr;  // growable array of registered set texts
  PerfectHash hash{};
  uint8_t* bits = nullptr;      // ((T + 7) / 8) × 256 bytes; null when the cache could not be built
};

ByteSetCache cache;

int scan(unsigned char byte, const char* set) {
  if (*set == 0) return byte == 0;
  return byte != 0 && std::strchr(set, byte) != nullptr;
}

void release_cache() {
  zub_array_free(&cache.sets);
  zub_perfect_free(cache.hash);
  std::free(cache.bits);
  cache.bits = nullptr;
}

// Registers a new set and rebuilds the hash and the bit table over every set; on failure the bit table is
// dropped and the sets are answered by scanning.
void register_set(const char* set) {
  int32_t count = zub_array_count(cache.sets);
  if (!zub_array_push(&cache.sets, sizeof(const char*))) return;
  cache.sets[count] = set;
  std::free(cache.bits);
  cache.bits = nullptr;
  size_t n = static_cast<size_t>(count) + 1;
  auto* keys = static_cast<uintptr_t*>(std::malloc(n * sizeof(uintptr_t)));  // freed below
  if (keys == nullptr) return;
  for (size_t i = 0; i < n; ++i) keys[i] = reinterpret_cast<uintptr_t>(cache.sets[i]);
  uint32_t slots = zub_perfect_build(cache.hash, keys, count + 1);
  size_t size = (static_cast<size_t>(slots) + 7) / 8 * 256;
  // Freed by the next rebuild or a null set.
  cache.bits = slots != 0 ? static_cast<uint8_t*>(std::calloc(size, 1)) : nullptr;
  for (size_t i = 0; cache.bits != nullptr && i < n; ++i) {
    uint32_t s = static_cast<uint32_t>(zub_perfect_find(cache.hash, keys[i]));
    uint8_t* row = cache.bits + (s / 8) * 256;
    const auto* text = reinterpret_cast<const unsigned char*>(cache.sets[i]);
    if (*text == 0) row[0] |= static_cast<uint8_t>(1u << (s & 7));
    for (; *text != 0; ++text) row[*text] |= static_cast<uint8_t>(1u << (s & 7));
  }
  std::free(keys);
}

bool registered(const char* set) {
  for (int32_t i = 0; i < zub_array_count(cache.sets); ++i)
    if (cache.sets[i] == set) return true;
  return false;
}

}  // namespace

int zub_byte_in_set(unsigned char byte, const char* set) {
  if (set == nullptr) {
    release_cache();
    return 0;
  }
  uintptr_t key = reinterpret_cast<uintptr_t>(set);
  int32_t s = cache.bits ? zub_perfect_find(cache.hash, key) : -1;
  if (s < 0) {
    if (cache.bits == nullptr && registered(set)) return scan(byte, set);
    register_set(set);
    s = cache.bits ? zub_perfect_find(cache.hash, key) : -1;
    if (s < 0) return scan(byte, set);
  }
  return cache.bits[byte + (static_cast<uint32_t>(s) / 8) * 256] & (1u << (s & 7));
}
