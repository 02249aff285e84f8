/*
 * Pins the generators to fixed outputs and to reference loops written out in the tests. The
 * twister and the LCG both keep state between calls, so each test seeds before it draws, and those
 * that set the LCG directly put its earlier state back at the end. Swapping the LCG state returns
 * the old value, which is how the tests read it.
 */
#include "zub/random.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace {

// Braced initialisers run left to right, so the array holds the draws in order.
std::array<uint32_t, 3> first_three() { return {rand_u32(), rand_u32(), rand_u32()}; }

TEST(Random, CheckValuesAfterSeeding) {
  rand_seed(1);
  EXPECT_EQ(first_three(), (std::array<uint32_t, 3>{893384187u, 1869952938u, 219595178u}));
  rand_seed(0);
  EXPECT_EQ(first_three(), (std::array<uint32_t, 3>{1389714085u, 190512437u, 792236180u}));
}

TEST(Random, LcgFromZeroAndSeedingLeavesItAlone) {
  uint32_t saved = lcg_swap_state(0);
  EXPECT_EQ(lcg_next(), 0x2C707386u);
  // The state differs from the output just returned, so the LCG scrambles its state on the way
  // out.
  EXPECT_EQ(lcg_swap_state(0), 0x2AA01D31u);
  // rand_seed borrows the LCG and puts it back.
  uint32_t before = lcg_next();
  lcg_swap_state(0);
  rand_seed(12345);
  EXPECT_EQ(lcg_next(), before);
  // Word 0 of the twister after seeding with 1 is the LCG's first output from state 1.
  lcg_swap_state(1);
  EXPECT_EQ(lcg_next(), 0xF05FF3BEu);
  lcg_swap_state(saved);
}

TEST(Random, SeedsAreTakenModulo32Bits) {
  rand_seed(static_cast<uint32_t>(-1));
  auto a = first_three();
  rand_seed(4294967295u);
  EXPECT_EQ(first_three(), a);
}

TEST(Random, SecondTwistStartsAtDraw625) {
  rand_seed(1);
  for (int i = 0; i < 624; ++i) rand_u32();
  EXPECT_EQ(rand_draw_count(), 624u);
  uint32_t draw625 = rand_u32();
  // Independent reference: the published MT19937 recurrence run over the LCG-filled state.
  uint32_t mt[624];
  uint32_t saved = lcg_swap_state(1);
  for (auto& word : mt) word = lcg_next();
  lcg_swap_state(saved);
  for (int twist = 0; twist < 2; ++twist)
    for (int k = 0; k < 624; ++k) {
      // Updating in place matters: at k = 623 the next word is mt[0], already twisted.
      uint32_t y = (mt[k] & 0x80000000u) | (mt[(k + 1) % 624] & 0x7FFFFFFFu);
      mt[k] = mt[(k + 397) % 624] ^ (y >> 1) ^ ((y & 1u) ? 0x9908B0DFu : 0u);
    }
  uint32_t y = mt[0];
  y ^= y >> 11;
  // Masking before the shift equals the usual form: 0xFF3A58AD << 7 keeps 0x9D2C5680 in 32 bits.
  y ^= (y & 0xFF3A58ADu) << 7;
  y ^= (y & 0xFFFFDF8Cu) << 15;
  y ^= y >> 18;
  EXPECT_EQ(draw625, y);
}

TEST(Random, UnitIsExactAndNarrowsToOneNearTheTop) {
  EXPECT_EQ(4294967295u * (1.0 / 4294967296.0), 1.0 - std::ldexp(1.0, -32));
  // 4294967168 is 2^32 - 128, giving 1 - 2^-25, halfway between the last float below 1 and 1; the
  // tie rounds to even, up to 1.
  EXPECT_EQ(static_cast<float>(4294967168u * (1.0 / 4294967296.0)), 1.0f);
  EXPECT_LT(static_cast<float>(4294967167u * (1.0 / 4294967296.0)), 1.0f);
  rand_seed(1);
  EXPECT_EQ(rand_unit(), 893384187u * (1.0 / 4294967296.0));
}

TEST(Random, ShuffleAndReverse) {
  std::vector<int> items{1, 2, 3, 4, 5, 6, 7, 8};
  uint32_t saved = lcg_swap_state(99);
  shuffle_items(items.data(), 1, sizeof(int), 0);
  shuffle_items(items.data(), 0, sizeof(int), 7);
  EXPECT_EQ(lcg_swap_state(99), 99u) << "count 0 or 1 draws nothing";
  EXPECT_EQ(items, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));

  shuffle_items(items.data(), 8, sizeof(int), 7);
  EXPECT_EQ(lcg_swap_state(99), 99u) << "a seeded shuffle restores the LCG";
  std::vector<int> expected{1, 2, 3, 4, 5, 6, 7, 8};
  lcg_swap_state(7);
  // With n = 8 the first draw picks the partner of element 7, and the range shrinks downward from
  // there.
  for (int n = 8; n >= 2; --n) std::swap(expected[n - 1], expected[lcg_next() % n]);
  EXPECT_EQ(items, expected);

  std::vector<int> odd{1, 2, 3, 4, 5};
  reverse_items(odd.data(), 5, sizeof(int));
  EXPECT_EQ(odd, (std::vector<int>{5, 4, 3, 2, 1}));
  lcg_swap_state(saved);
}

}  // namespace
