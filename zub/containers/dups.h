// Duplicate finder: groups equal items among many. Items are spread over buckets by the caller's seeded hash, an
// oversized bucket is split again with a new seed, and each bucket is grouped by sorting with the caller's
// comparison or, without one, by pairwise equality. Also bit arrays: arrays of 32-bit words, bit i being bit
// (i AND 31) of word i / 32. No static state; what these functions return is the caller's, freed as each says.
// Names: zub_dups_*, zub_bits_*. Distinct finders and arrays may be used from distinct threads.
#pragma once
#include <cstddef>
#include <cstdint>

// Items are opaque values (pointers or handles) that only the caller's functions interpret. The hash must give
// equal items equal values; equal returns non-zero for equal items; compare returns 0 for equal items, else
// their order (negative: a first).
typedef uint32_t (*ZubDupHash)(uintptr_t item, uint32_t seed);
typedef int (*ZubDupEqual)(uintptr_t a, uintptr_t b);
typedef int (*ZubDupCompare)(uintptr_t a, uintptr_t b);

struct DupFinder {
  uintptr_t** buckets;    // B growable arrays of items; null once run
  int32_t bucket_count;   // B, a power of two >= 16
  int32_t bucket_bits;    // log2 B
  int32_t item_count;     // items added
  uint32_t seed;          // passed to the hash; 0 for a new finder
  ZubDupHash hash;
  ZubDupEqual equal;
  ZubDupCompare compare;  // null: buckets are grouped by pairwise equality
  uintptr_t** groups;     // growable array of groups, each a growable array of two or more equal items
};

// A new finder sized for `expected` items: 16 buckets up to 256 items, else the smallest power of two B with
// B × B >= expected. `compare` may be null. Null when memory runs out or hash or equal is null; freed by
// zub_dups_free.
DupFinder* zub_dups_new(ZubDupHash hash, ZubDupEqual equal, int32_t expected, ZubDupCompare compare);
// Adds an item to bucket hash(item, seed) AND (B - 1). Returns 1, or 0 when memory runs out or the finder has
// already run (the item is then not counted).
int zub_dups_add(DupFinder* finder, uintptr_t item);
// Builds the groups and frees the buckets. Groups of one bucket come in the order the items were added (sorted by
// `compare` when there is one, a stable sort). Returns 1, or 0 when memory ran out on the way (some groups may
// then be missing) or the finder has already run.
int zub_dups_run(DupFinder* finder);
int32_t zub_dups_group_count(const DupFinder* finder);
// The group's items (a growable array owned by the finder), or null for an index outside 0..count-1.
const uintptr_t* zub_dups_group(const DupFinder* finder, int32_t index);
// The group's item count, or 0 for an index outside 0..count-1.
int32_t zub_dups_group_size(const DupFinder* finder, int32_t index);
// Frees the buckets (if not run), every group, the group list and the record. Null is ignored.
void zub_dups_free(DupFinder* finder);

// Bit arrays of n words (n <= 0: empty).
int zub_bits_equal(const uint32_t* a, const uint32_t* b, int32_t n);     // 1 when all words are equal
int zub_bits_disjoint(const uint32_t* a, const uint32_t* b, int32_t n);  // 1 when no bit is set in both
int zub_bits_cover_all(const uint32_t* a, const uint32_t* b, int32_t n); // 1 when a OR b has every bit set
int zub_bits_subset(const uint32_t* a, const uint32_t* b, int32_t n);    // 1 when every bit of b is set in a
// A new heap array (freed with free()) of a OR b; null when n <= 0 or memory runs out.
uint32_t* zub_bits_or_new(const uint32_t* a, const uint32_t* b, int32_t n);
// Sets the bits of b in a; 1 when a changed.
int zub_bits_or_into(uint32_t* a, const uint32_t* b, int32_t n);
// A new heap array (freed with free()) of n words, all ones when `fill` is non-zero, else zeros; null when n <= 0
// or memory runs out.
uint32_t* zub_bits_new_filled(int fill, int32_t n);
// A growable array (freed with zub_array_free) of the indices i in [start, end) whose bit is set; null when none
// is, or when memory runs out.
int32_t* zub_bits_list(const uint32_t* bits, int32_t start, int32_t end);
