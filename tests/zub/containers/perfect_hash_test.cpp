#include "zub/containers/perfect_hash.h"

#include "tests/zub/failing_alloc.h"
#include "zub/random.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Every key has a slot of its own below T, and keys outside the set are not found.
void expect_valid(const PerfectHash& hash, uint32_t slots, const std::vector<uintptr_t>& keys,
                  const std::vector<uintptr_t>& others) {
  std::set<int32_t> used;
  for (uintptr_t key : keys) {
    int32_t slot = zub_perfect_find(hash, key);
    ASSERT_GE(slot, 0) << key;
    ASSERT_LT(static_cast<uint32_t>(slot), slots);
    ASSERT_TRUE(used.insert(slot).second) << "two keys share slot " << slot;
  }
  for (uintptr_t other : others) ASSERT_EQ(zub_perfect_find(hash, other), -1) << other;
}

TEST(PerfectHash, GeneratorValuesAndTheDuplicateCheck) {
  zub_perfect_seed(0);
  uint32_t outer = lcg_swap_state(99);
  EXPECT_EQ(zub_perfect_random(), 0x2C707386u);
  EXPECT_EQ(lcg_swap_state(outer), 99u) << "the builds' generator leaves the random module's state alone";

  // 5, 6, 5 can never be placed: the sixth failed attempt finds the repeated key and gives up after 12 draws.
  std::vector<uint32_t> draws;
  zub_perfect_seed(0);
  for (int i = 0; i < 13; ++i) draws.push_back(zub_perfect_random());
  zub_perfect_seed(0);
  PerfectHash hash{};
  const uintptr_t repeated[] = {5, 6, 5};
  EXPECT_EQ(zub_perfect_build(hash, repeated, 3), 0u);
  EXPECT_EQ(zub_perfect_random(), draws[12]);
  EXPECT_EQ(hash.slots, nullptr) << "a failed build leaves the record as it was";
  EXPECT_EQ(zub_perfect_find(hash, 5), -1);
}

TEST(PerfectHash, SmallSetsAndSlotCounts) {
  PerfectHash hash{};
  const uintptr_t one[] = {77};
  EXPECT_EQ(zub_perfect_build(hash, one, 1), 1u);
  EXPECT_EQ(zub_perfect_find(hash, 77), 0);
  EXPECT_EQ(zub_perfect_find(hash, 78), -1);

  const uintptr_t five[] = {10, 20, 30, 40, 50};
  uint32_t slots = zub_perfect_build(hash, five, 5);
  EXPECT_GE(slots, 8u);
  expect_valid(hash, slots, {10, 20, 30, 40, 50}, {0, 11, 60});
  // The first key also fills every empty slot, yet it is found at its own slot only.
  EXPECT_EQ(hash.slots[zub_perfect_find(hash, 10)], 10u);

  EXPECT_EQ(zub_perfect_build(hash, nullptr, 0), 1u) << "the empty set";
  EXPECT_EQ(zub_perfect_find(hash, 0), -1);
  EXPECT_EQ(zub_perfect_find(hash, 10), -1);
  zub_perfect_free(hash);
  EXPECT_EQ(zub_perfect_find(hash, 10), -1);
}

// 0 and 0x80000000 share bucket and base slot for every multiplier while T <= 8: the slots must grow past 4n.
TEST(PerfectHash, KeysThatCollideInSmallTablesStillBuild) {
  PerfectHash hash{};
  const uintptr_t keys[] = {0, 0x80000000u};
  uint32_t slots = zub_perfect_build(hash, keys, 2);
  ASSERT_NE(slots, 0u);
  EXPECT_LE(slots, 16u);
  expect_valid(hash, slots, {0, 0x80000000u}, {1, 0x40000000u});
  zub_perfect_free(hash);
}

TEST(PerfectHash, RandomAndAddressLikeSets) {
  uint64_t state = 12345;
  auto next = [&] { return state = state * 6364136223846793005u + 1442695040888963407u; };
  PerfectHash hash{};
  for (int32_t n : {2, 3, 17, 100, 257, 1000, 3000}) {
    for (int kind = 0; kind < 2; ++kind) {
      std::set<uintptr_t> distinct;
      uintptr_t base = static_cast<uintptr_t>(0x7f12345600000000u + (next() >> 40) * 16);
      while (static_cast<int32_t>(distinct.size()) < n)
        distinct.insert(kind == 0 ? static_cast<uintptr_t>(next() >> 16) : base + (next() >> 52) * 16);
      std::vector<uintptr_t> keys(distinct.begin(), distinct.end()), others;
      for (int i = 0; i < 200; ++i) {
        uintptr_t other = kind == 0 ? static_cast<uintptr_t>(next() >> 16) : base + (next() >> 50) * 8;
        if (!distinct.count(other)) others.push_back(other);
      }
      uint32_t slots = zub_perfect_build(hash, keys.data(), n);
      ASSERT_NE(slots, 0u) << n;
      expect_valid(hash, slots, keys, others);
    }
  }
  zub_perfect_free(hash);
}

// More than 65536 slots: displacements need more than 16 bits.
TEST(PerfectHash, LargeTablesKeepWideDisplacements) {
  std::vector<uintptr_t> keys;
  for (uintptr_t i = 0; i < 70000; ++i) keys.push_back(0x100000 + i * 24);
  PerfectHash hash{};
  uint32_t slots = zub_perfect_build(hash, keys.data(), static_cast<int32_t>(keys.size()));
  ASSERT_GT(slots, 65536u);
  ASSERT_NE(hash.large_displacements, nullptr);
  expect_valid(hash, slots, keys, {0x100000 + 5, 0x100000 + 70000 * 24});
  zub_perfect_free(hash);
}

// 64-bit keys that fold to the same 32 bits cannot be told apart by the hash: the build gives up, leaving the
// earlier table in place.
TEST(PerfectHash, KeysWithEqualFoldsGiveUp) {
  if (sizeof(uintptr_t) < 8) GTEST_SKIP() << "32-bit addresses";
  PerfectHash hash{};
  const uintptr_t keys[] = {1, 2};
  ASSERT_NE(zub_perfect_build(hash, keys, 2), 0u);
  uint64_t high = uint64_t{0x1234} << 32;
  const uintptr_t folded[] = {static_cast<uintptr_t>(7), static_cast<uintptr_t>(high | (0x1234 ^ 7))};
  EXPECT_EQ(zub_perfect_build(hash, folded, 2), 0u);
  EXPECT_GE(zub_perfect_find(hash, 1), 0);
  EXPECT_GE(zub_perfect_find(hash, 2), 0);
  zub_perfect_free(hash);
}

// Without memory a build fails, whichever of its allocations it is that fails, and the earlier table stays; the
// byte-set test then scans the text and still answers.
TEST(PerfectHash, WithoutMemoryTheBuildFailsAndTheOldTableStays) {
  if (!ZUB_TEST_FAILING_ALLOC) GTEST_SKIP() << "no failing heap in this build";
  std::vector<uintptr_t> keys, old_keys = {100, 200, 300};
  for (uintptr_t i = 0; i < 1000; ++i) keys.push_back(0x5000 + i * 48);
  // The build with the first `succeeding` allocations granted, from one generator state: its result and how many
  // allocations it made.
  constexpr int PLENTY = 1 << 20;
  auto build = [&](PerfectHash& hash, int succeeding, uint32_t& slots) {
    zub_perfect_seed(7);
    mallocs_before_failure = succeeding;
    slots = zub_perfect_build(hash, keys.data(), static_cast<int32_t>(keys.size()));
    int made = succeeding - mallocs_before_failure;
    mallocs_before_failure = -1;
    return made;
  };
  PerfectHash fresh{};
  uint32_t slots = 0;
  int allocations = build(fresh, PLENTY, slots);
  ASSERT_NE(slots, 0u);
  ASSERT_GE(allocations, 2) << "scratch and slot table at least";
  zub_perfect_free(fresh);

  PerfectHash hash{};
  ASSERT_NE(zub_perfect_build(hash, old_keys.data(), 3), 0u);
  PerfectHash before = hash;
  for (int succeeding = 0; succeeding < allocations; ++succeeding) {
    build(hash, succeeding, slots);
    ASSERT_EQ(slots, 0u) << succeeding;
    ASSERT_EQ(std::memcmp(&hash, &before, sizeof hash), 0) << "the record is as it was";
  }
  expect_valid(hash, 4, old_keys, {keys[0], 400});
  const uintptr_t repeated[] = {5, 6, 5};
  zub_perfect_seed(0);
  mallocs_before_failure = 6;  // the six attempts, then not the copy that looks for repeated keys
  EXPECT_EQ(zub_perfect_build(hash, repeated, 3), 0u);
  mallocs_before_failure = -1;
  EXPECT_EQ(std::memcmp(&hash, &before, sizeof hash), 0);
  zub_perfect_free(hash);

  std::string a = "abc", b = "xyz";
  for (int succeeding = 0; succeeding < 12; ++succeeding) {
    for (bool calloc_fails : {false, true}) {
      zub_byte_in_set(0, nullptr);
      EXPECT_NE(zub_byte_in_set('b', a.c_str()), 0);
      mallocs_before_failure = succeeding;
      callocs_fail = calloc_fails;
      EXPECT_NE(zub_byte_in_set('y', b.c_str()), 0) << succeeding;
      EXPECT_EQ(zub_byte_in_set('a', b.c_str()), 0) << succeeding;
      EXPECT_NE(zub_byte_in_set('c', a.c_str()), 0) << succeeding;
      EXPECT_EQ(zub_byte_in_set('x', a.c_str()), 0) << succeeding;
      mallocs_before_failure = -1;
      callocs_fail = false;
    }
  }
  zub_byte_in_set(0, nullptr);
}

TEST(ByteInSet, AgreesWithMemchrAcrossManySets) {
  std::vector<std::string> texts = {"", "abc", "abc", " \t\n", "\x80\xff", "0123456789", "xyz"};
  for (int round = 0; round < 3; ++round)
    for (size_t i = 0; i < texts.size(); ++i)
      for (int c = 0; c < 256; ++c) {
        const std::string& text = texts[i];
        bool expected = text.empty() ? c == 0 : c != 0 && std::memchr(text.data(), c, text.size()) != nullptr;
        ASSERT_EQ(zub_byte_in_set(static_cast<unsigned char>(c), text.c_str()) != 0, expected)
            << "set " << i << " byte " << c;
      }
  // The same text at two addresses is two sets: both answer, whatever the other holds.
  std::string a = "q", b = "q";
  EXPECT_NE(zub_byte_in_set('q', a.c_str()), 0);
  EXPECT_NE(zub_byte_in_set('q', b.c_str()), 0);
  EXPECT_EQ(zub_byte_in_set('r', b.c_str()), 0);
  EXPECT_EQ(zub_byte_in_set('q', nullptr), 0) << "a null set releases the cache";
  EXPECT_NE(zub_byte_in_set('b', texts[1].c_str()), 0);
  zub_byte_in_set(0, nullptr);
}

}  // namespace
