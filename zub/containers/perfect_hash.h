// Perfect hashing (names zub_perfect_*) over sets of distinct keys, in practice addresses: after a build every key
// has a slot of its own, found with one multiplication, two table reads and one comparison; and zub_byte_in_set, a
// cached byte-set test. Static state: the builds' random generator (never reset between builds) and the byte-set
// cache (set addresses, a perfect hash over them, a bit table), released by a null set. One thread at a time.
#pragma once
#include <cstdint>

struct PerfectHash {
  uint32_t first_word;               // the first random number of the attempt that succeeded (unused by lookups)
  uint32_t multiplier;               // odd
  uint32_t bucket_mask;              // bucket count B - 1
  uint8_t small_displacements[16];   // one per bucket when B <= 16 and T <= 256
  uint32_t* large_displacements;     // B entries otherwise, null when the small ones serve; freed by zub_perfect_free
  uint32_t slot_mask;                // slot count T - 1
  uintptr_t* slots;                  // T keys (an empty slot holds the first key); null for an empty set
};

// Builds `hash` over n distinct keys. `hash` must be zeroed or hold an earlier build, which a successful build
// frees. Returns the slot count T (1 for n = 0), or 0 when the keys are not distinct, no table was found within 256
// attempts, or memory ran out; `hash` is then left as it was.
uint32_t zub_perfect_build(PerfectHash& hash, const uintptr_t* keys, int32_t n);
// The key's slot, or -1 when the key is not in the set or nothing was built.
int32_t zub_perfect_find(const PerfectHash& hash, uintptr_t key);
// Frees the tables and clears the record; a zeroed record is left as it is.
void zub_perfect_free(PerfectHash& hash);
// The next number of the builds' generator: the random module's LCG (lcg_next) on a state of its own.
uint32_t zub_perfect_random();
// Sets the generator's state (0 at start), so that tests can repeat a sequence of builds.
void zub_perfect_seed(uint32_t state);

// Non-zero when the byte occurs in the set text (the empty text holds the byte 0 only). Sets are told apart by
// address, so a text must stay in place and unchanged while it is in use; each new address rebuilds the cache. A
// null set releases the cache and gives 0. Where the cache cannot be built the texts are scanned instead.
int zub_byte_in_set(unsigned char byte, const char* set);
