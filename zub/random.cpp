// The LCG and the Mersenne Twister, with their static state.
#include "zub/random.h"

#include <cstddef>
#include <utility>

namespace {

constexpr int MT_WORDS = 624;
constexpr int MT_SHIFT = 397;

uint32_t lcg_state = 0;
uint32_t mt[MT_WORDS];
int mt_position = MT_WORDS + 1;  // 624: used up, twist before the next draw; above: never seeded
uint64_t draws = 0;

// Regenerates all 624 words in place, in index order; words below k are already new when read.
void twist() {
  for (int k = 0; k < MT_WORDS; ++k) {
    // The top bit comes from word k and the low 31 bits from its successor; at k = 623 the
    // successor wraps to word 0, already regenerated.
    uint32_t y = (mt[k] & 0x80000000u) | (mt[(k + 1) % MT_WORDS] & 0x7FFFFFFFu);
    // From k = 227 on, the index wraps to k - 227, a word this pass has already replaced, so the
    // loop must run upward.
    mt[k] = mt[(k + MT_SHIFT) % MT_WORDS] ^ (y >> 1) ^ ((y & 1u) ? 0x9908B0DFu : 0u);
  }
  mt_position = 0;
}

void swap_bytes(unsigned char* a, unsigned char* b, int size) {
  for (int i = 0; i < size; ++i) std::swap(a[i], b[i]);
}

}  // namespace

uint32_t lcg_step(uint32_t x) { return x * 0x7FF8A3EDu + 0x2AA01D31u; }

uint32_t lcg_next() {
  lcg_state = lcg_step(lcg_state);
  // Only the output is mixed; the stored state stays raw for the next step. From state 0 the step
  // gives 0x2AA01D31, the exchange 0x1D312AA0 and the XOR 0x2C707386.
  return ((lcg_state << 16) + (lcg_state >> 16)) ^ 0x31415926u;
}

uint32_t lcg_swap_state(uint32_t state) {
  uint32_t previous = lcg_state;
  lcg_state = state;
  return previous;
}

double lcg_unit() { return lcg_next() * (1.0 / 4294967296.0); }

void rand_seed(uint32_t seed) {
  uint32_t saved = lcg_swap_state(seed);
  for (int i = 0; i < MT_WORDS; ++i) mt[i] = lcg_next();
  lcg_swap_state(saved);
  mt_position = MT_WORDS;
  draws = 0;
}

uint32_t rand_u32() {
  if (mt_position >= MT_WORDS) {
    // Seeding leaves the position at 624, so the twist below is still needed.
    if (mt_position > MT_WORDS) rand_seed(0);
    twist();
  }
  uint32_t y = mt[mt_position++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  ++draws;
  return y;
}

double rand_unit() { return rand_u32() * (1.0 / 4294967296.0); }

uint64_t rand_draw_count() { return draws; }

void shuffle_items(void* base, int count, int size, uint32_t seed) {
  // Seed 0 draws from the current LCG stream and leaves it advanced by count - 1 steps when count
  // is at least 2.
  uint32_t saved = seed != 0 ? lcg_swap_state(seed) : 0;
  auto* bytes = static_cast<unsigned char*>(base);
  for (int n = count; n >= 2; --n) {
    // j may equal n - 1, which swaps an element with itself.
    uint32_t j = lcg_next() % static_cast<uint32_t>(n);
    swap_bytes(bytes + static_cast<size_t>(n - 1) * size, bytes + static_cast<size_t>(j) * size, size);
  }
  if (seed != 0) lcg_swap_state(saved);
}

void reverse_items(void* base, int count, int size) {
  auto* bytes = static_cast<unsigned char*>(base);
  // With 5 elements this swaps 0 with 4 and 1 with 3; the middle stays.
  for (int i = 0; i < count - 1 - i; ++i)
    swap_bytes(bytes + static_cast<size_t>(i) * size, bytes + static_cast<size_t>(count - 1 - i) * size, size);
}
