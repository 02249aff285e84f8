// Seeded random numbers: a 32-bit LCG with a mixed output, and a Mersenne Twister (MT19937) seeded from it.
// All state is program-wide and static; every constant and the order of every draw decide the maps.
// Names: lcg_*, rand_*, shuffle_items, reverse_items. One thread: the LCG and twister states are unguarded
// (lcg_step and reverse_items, which touch no state, may be called from any thread).
#pragma once
#include <cstdint>

// x * 0x7FF8A3ED + 0x2AA01D31, wrapping; pure.
uint32_t lcg_step(uint32_t x);
// Advances the LCG state and returns it with its 16-bit halves exchanged, XORed with 0x31415926.
uint32_t lcg_next();
// Stores a new LCG state and returns the previous one.
uint32_t lcg_swap_state(uint32_t state);
// lcg_next() * 2^-32, in [0, 1).
double lcg_unit();

// Fills the twister from the LCG started at `seed`; leaves the LCG state as it was. The next draw twists.
void rand_seed(uint32_t seed);
// The next twister output; a twister that was never seeded is first seeded with 0.
uint32_t rand_u32();
// rand_u32() * 2^-32 in double, in [0, 1); callers narrow it to float only where they store it.
double rand_unit();
// Number of rand_u32 calls (rand_unit included) since the last rand_seed.
uint64_t rand_draw_count();

// Shuffles `count` elements of `size` bytes in place with the LCG; a non-zero seed borrows the LCG and restores it.
void shuffle_items(void* base, int count, int size, uint32_t seed);
// Reverses `count` elements of `size` bytes in place.
void reverse_items(void* base, int count, int size);
