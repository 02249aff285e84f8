// Adaptive pointer sets: a set of pointers held in one pointer-width value whose two low bits say how it is
// stored: empty and one-member sets cost no allocation, small sets a few words, large sets a hash table. Static
// state: the cell zub_pset_slots hands out for a single member. Threads: one thread only; nothing is guarded.
#pragma once
#include "zub/hashing/hash.h"

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) && UINTPTR_MAX == UINT64_MAX
#include <emmintrin.h>
#define ZUB_PSET_SSE2 1
#endif

// Tag (low 2 bits): 0 empty (the value 0) or one member (the value is the member); 1 a block of 4 slots, 2 to 4
// members; 2 a counted array, 4 to 13 members; 3 a hash table. Members are non-null pointers aligned to 4 bytes,
// other than 1. Operations that can change the form take the set and return its new value, which the caller stores
// back; storage is freed by zub_pset_free.
typedef uintptr_t PointerSet;

// Adds a member that is not in the set yet (not checked). A value that cannot be a member (0, 1, not aligned to 4)
// and a failed allocation leave the set as it was.
PointerSet zub_pset_add(PointerSet set, uintptr_t member);
// Removes a member; a value that is not a member leaves the set unchanged.
PointerSet zub_pset_remove(PointerSet set, uintptr_t member);
inline int zub_pset_has(PointerSet set, uintptr_t member);  // 1 or 0; never 1 for 0 or 1 (inline, below)
int32_t zub_pset_count(PointerSet set);
// Takes one member out into `member` (0 when the set is empty) and returns the smaller set.
PointerSet zub_pset_pop(PointerSet set, uintptr_t& member);
// A new heap array of the members (the caller frees it with free()), its length in `count`; null for the empty
// set or when memory runs out (count 0).
uintptr_t* zub_pset_to_array(PointerSet set, int32_t& count);
// Copies at most n members into `array`; returns how many were copied.
int32_t zub_pset_copy_out(PointerSet set, uintptr_t* array, int32_t n);
// Calls visit(member, argument) for each member; returns 0 as soon as a call returns 0, else 1. The visitor must
// not change the set.
int zub_pset_each(PointerSet set, void* argument, int (*visit)(uintptr_t member, void* argument));
// The slot storage itself, its length in `length`: 4 for a block, the count for an array, the slot count for a
// table, 1 for a single member (a static cell, valid until the next call), 0 and null for the empty set. Block and
// table slots may hold 0 (empty) or 1 (deleted).
const uintptr_t* zub_pset_slots(PointerSet set, int32_t& length);
int zub_pset_contains_all(PointerSet a, PointerSet b);  // 1 when every member of b is in a
int zub_pset_equal(PointerSet a, PointerSet b);         // 1 when both hold the same members
// An independent copy in the same form (an array copy has room for 13); 0 when memory runs out and the set is not
// empty.
PointerSet zub_pset_clone(PointerSet set);
// Frees the storage of blocks, arrays and tables; nothing to free for an empty or single-member set.
void zub_pset_free(PointerSet set);

// --- Membership, inline: sets are tested far more often than changed, and a call costs as much as the test. It
// reads the forms as they are laid out: a block's 4 slots; an array's count word and its room, 8 words and 13 while
// it holds more than 8, every word past the count 0; a table's record and then its slots. Words are compared two
// at a time with SSE2 on x86-64, one at a time elsewhere.

// The record in front of a table's slots.
struct PointerSetTable {
  int32_t slot_count;     // L, a power of two
  int32_t mask;           // L - 1
  int32_t count;          // members
  int32_t deleted;        // slots marked deleted
  int32_t grow_limit;     // truncate(0.8 L): at this count the table doubles
  int32_t shrink_limit;   // truncate(0.3 L): at this count after a removal it halves
  int32_t rebuild_limit;  // truncate(0.9 L): members plus deleted slots at which it is rebuilt at its size
  int32_t cursor;         // where popping goes on
};
static_assert(sizeof(PointerSetTable) % sizeof(uintptr_t) == 0, "slots follow the record aligned");

// The probe walk of a table from slot i on, `probed` of its slots passed over already: 1 when it meets the member
// before an empty slot, else 0. The part of zub_pset_has that is not inline.
int zub_pset_walk_table(const PointerSetTable* table, uintptr_t member, uint32_t i, uint32_t step, int32_t probed);

#if defined(ZUB_PSET_SSE2)
typedef __m128i PointerSetPair;  // two words
[[gnu::always_inline]] inline PointerSetPair zub_pset_pair_at(const uintptr_t* words) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
}
// Slots i and j as a pair.
[[gnu::always_inline]] inline PointerSetPair zub_pset_slot_pair(const uintptr_t* slots, uint32_t i, uint32_t j) {
  __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(slots + i));
  return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(low), reinterpret_cast<const double*>(slots + j)));
}
[[gnu::always_inline]] inline PointerSetPair zub_pset_halves_equal(PointerSetPair pair, uintptr_t value) {
  return _mm_cmpeq_epi32(pair, _mm_set1_epi64x(static_cast<long long>(value)));
}
// Of the 32-bit comparisons of 8 words (4 pairs, packed to one byte each): bit 2k set when both halves of word k
// are equal.
[[gnu::always_inline]] inline uint32_t zub_pset_words_equal(PointerSetPair w01, PointerSetPair w23, PointerSetPair w45,
                                                            PointerSetPair w67) {
  __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(w01, w23), _mm_packs_epi32(w45, w67));
  uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(bytes));
  return bits & (bits >> 1) & 0x5555u;
}
// Four slots of a table's walk, from i on: bit 2k set when the k-th holds the member, bit 8 + 2k when it is empty.
[[gnu::always_inline]] inline uint32_t zub_pset_walk_4(const uintptr_t* slots, uint32_t mask, uint32_t i,
                                                       uint32_t step, uintptr_t member) {
  PointerSetPair near = zub_pset_slot_pair(slots, i & mask, (i + step) & mask);
  PointerSetPair far = zub_pset_slot_pair(slots, (i + 2 * step) & mask, (i + 3 * step) & mask);
  return zub_pset_words_equal(zub_pset_halves_equal(near, member), zub_pset_halves_equal(far, member),
                              zub_pset_halves_equal(near, 0), zub_pset_halves_equal(far, 0));
}
#endif

// Every member of a block or array compared at once, without a branch on each: the room past an array's count
// holds 0, never a member here.
[[gnu::always_inline]] inline int zub_pset_block_has(const uintptr_t* block, uintptr_t member) {
#if defined(ZUB_PSET_SSE2)
  PointerSetPair w01 = zub_pset_halves_equal(zub_pset_pair_at(block), member);
  PointerSetPair w23 = zub_pset_halves_equal(zub_pset_pair_at(block + 2), member);
  return zub_pset_words_equal(w01, w23, w01, w23) != 0;
#else
  return (block[0] == member) | (block[1] == member) | (block[2] == member) | (block[3] == member);
#endif
}
[[gnu::always_inline]] inline int zub_pset_array_has(const uintptr_t* array, uintptr_t member) {
  const uintptr_t* members = array + 1;
#if defined(ZUB_PSET_SSE2)
  uint32_t found = zub_pset_words_equal(zub_pset_halves_equal(zub_pset_pair_at(members), member),
                                        zub_pset_halves_equal(zub_pset_pair_at(members + 2), member),
                                        zub_pset_halves_equal(zub_pset_pair_at(members + 4), member),
                                        zub_pset_halves_equal(zub_pset_pair_at(members + 6), member));
  if (array[0] > 8) {  // room for 13: words 8 to 12, as pairs at 8, 10 and 11
    PointerSetPair w1112 = zub_pset_halves_equal(zub_pset_pair_at(members + 11), member);
    found |= zub_pset_words_equal(zub_pset_halves_equal(zub_pset_pair_at(members + 8), member),
                                  zub_pset_halves_equal(zub_pset_pair_at(members + 10), member), w1112, w1112);
  }
  return found != 0;
#else
  int found = 0;
  for (uintptr_t k = 0; k < array[0]; ++k) found |= members[k] == member;
  return found;
#endif
}

// A table: the first slot of the walk alone (it decides most probes: the member, or empty), then the next four at
// once, which decide when one holds the member or is empty: a member is placed in the first free slot of its walk
// and slots never become empty again, so no empty slot lies before it. A longer walk goes on out of line.
[[gnu::always_inline]] inline int zub_pset_table_has(const PointerSetTable* table, uintptr_t member) {
  const uintptr_t* slots = reinterpret_cast<const uintptr_t*>(table + 1);
  uint32_t h = zub_hash_pointer(member), mask = static_cast<uint32_t>(table->mask);
  uintptr_t first = slots[h & mask];
  if ((first == member) | (first == 0)) return first != 0;
  uint32_t step = (h + (h >> 19) + (h >> 6)) | 1u;
#if defined(ZUB_PSET_SSE2)
  uint32_t stop = zub_pset_walk_4(slots, mask, h + step, step, member);
  if (stop != 0) return (stop & 0x55u) != 0;
  return zub_pset_walk_table(table, member, (h + 5 * step) & mask, step, 5);
#else
  return zub_pset_walk_table(table, member, (h + step) & mask, step, 1);
#endif
}

[[gnu::always_inline]] inline int zub_pset_has(PointerSet set, uintptr_t member) {
  if (member <= 1) return 0;  // 0 is an empty slot, 1 a deleted one; other non-members are never stored
  const uintptr_t* words = reinterpret_cast<const uintptr_t*>(set & ~static_cast<uintptr_t>(3));
  switch (set & 3) {
    case 0: return set == member;
    case 1: return zub_pset_block_has(words, member);
    case 2: return zub_pset_array_has(words, member);
    default: return zub_pset_table_has(reinterpret_cast<const PointerSetTable*>(words), member);
  }
}
