/*
 * Runs a duplicate finder and a set of bit-array helpers against answers worked out independently.
 * The finder sees items only as indices into the shared `values`, so a test fills that vector
 * first and must leave it alone until the finder has been run. run_finder takes a finder through
 * its whole life and hands back copied groups, which are compared with literal lists or with
 * groups built by a map. The same data goes through with and without an ordering function, since
 * both ways must give the same groups. The bit tests use small two-word arrays whose results can
 * be checked by hand.
 */
#include "zub/containers/dups.h"

#include "zub/containers/grow_array.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <vector>

namespace {

// Items are indices into `values`; two items are equal when their values are.
std::vector<uint32_t> values;

// Counts over the whole program, so a test that reads it has to reset it just before its run.
int seeded_hashes = 0;  // hashes with a non-zero seed: items of a split bucket

// Seed 0 returns the value itself, so a test picks the first-level bucket through the value's low
// bits. With another seed, the multiplication and shift spread values that shared those bits.
uint32_t mix(uint32_t v, uint32_t seed) {
  if (seed == 0) return v;
  ++seeded_hashes;  // the first level's buckets are the value's low bits: easy to overfill on purpose
  uint32_t h = (v ^ seed) * 0x9E3779B1u;
  return h ^ (h >> 15);
}
uint32_t hash_value(uintptr_t item, uint32_t seed) { return mix(values[item], seed); }
int equal_value(uintptr_t a, uintptr_t b) { return values[a] == values[b]; }
// Gives -1, 1 or 0; the comparison on the right converts to 1 or 0.
int compare_value(uintptr_t a, uintptr_t b) { return values[a] < values[b] ? -1 : values[a] > values[b]; }

using Groups = std::vector<std::vector<uintptr_t>>;

// `expected` only sizes the finder; the items added are always all the indices of `values`, in
// ascending order. A null `compare` leaves the finder with equality alone.
Groups run_finder(int32_t expected, ZubDupCompare compare) {
  DupFinder* finder = zub_dups_new(hash_value, equal_value, expected, compare);
  EXPECT_NE(finder, nullptr);
  for (uintptr_t i = 0; i < values.size(); ++i) EXPECT_EQ(zub_dups_add(finder, i), 1);
  EXPECT_EQ(zub_dups_run(finder), 1);
  Groups groups;
  for (int32_t g = 0; g < zub_dups_group_count(finder); ++g) {
    const uintptr_t* group = zub_dups_group(finder, g);
    // The group is copied because the finder that handed out the pointer is freed before the
    // return.
    groups.emplace_back(group, group + zub_dups_group_size(finder, g));
  }
  zub_dups_free(finder);
  return groups;
}

// What the groups must be: per value, its items in the order they were added, when there are two or more.
std::map<uint32_t, std::vector<uintptr_t>> expected_groups() {
  std::map<uint32_t, std::vector<uintptr_t>> by_value;
  for (uintptr_t i = 0; i < values.size(); ++i) by_value[values[i]].push_back(i);
  // erase returns the iterator after the removed entry, so the loop advances in both branches
  // without touching an erased one.
  for (auto it = by_value.begin(); it != by_value.end();) it = it->second.size() < 2 ? by_value.erase(it) : ++it;
  return by_value;
}

// Equal counts plus the removal of each matched value make this a one-to-one match. If one value
// came back as two groups, the second would no longer be found in `expected`.
void expect_exact_groups(const Groups& groups) {
  auto expected = expected_groups();
  ASSERT_EQ(groups.size(), expected.size());
  for (const auto& group : groups) {
    ASSERT_GE(group.size(), 2u);
    auto it = expected.find(values[group[0]]);
    ASSERT_NE(it, expected.end()) << "a value grouped twice, or not a duplicate";
    EXPECT_EQ(group, it->second) << "every equal item, in the order added";
    expected.erase(it);
  }
}

TEST(Dups, TenItemsWithThreeEqualGiveOneGroup) {
  values = {1, 2, 3, 42, 5, 6, 42, 8, 42, 10};
  // The cast gives both list elements the same type, which the loop needs to deduce its list. The
  // value 42 sits at indices 3, 6 and 8, hence the one group expected.
  for (ZubDupCompare compare : {compare_value, static_cast<ZubDupCompare>(nullptr)}) {
    Groups groups = run_finder(10, compare);
    EXPECT_EQ(groups, (Groups{{3, 6, 8}}));
  }
  values = {1, 2, 3, 4};
  EXPECT_TRUE(run_finder(4, compare_value).empty());
  EXPECT_TRUE(run_finder(4, nullptr).empty());

  // Equal items that the hash sends to different buckets are never compared, so never grouped.
  values = {9, 9};
  // Items 0 and 1 hash to 0 and 1 and so land in different buckets, although equal_value would
  // call them equal.
  auto by_index = [](uintptr_t item, uint32_t) { return static_cast<uint32_t>(item); };
  DupFinder* finder = zub_dups_new(by_index, equal_value, 2, nullptr);
  for (uintptr_t i = 0; i < 2; ++i) zub_dups_add(finder, i);
  zub_dups_run(finder);
  EXPECT_EQ(zub_dups_group_count(finder), 0);
  zub_dups_free(finder);
}

TEST(Dups, BucketCountFollowsTheExpectedItems) {
  // The rows sit on both sides of each step. They fit the smallest power of two, from 16 up, whose
  // square reaches the expected count: 16 * 16 = 256 still takes 256 items, while 257 needs 32.
  // The bits are the base-2 logarithm of the buckets.
  const struct { int32_t expected, buckets, bits; } cases[] = {
      {0, 16, 4}, {256, 16, 4}, {257, 32, 5}, {300, 32, 5}, {1024, 32, 5}, {1025, 64, 6}, {INT32_MAX, 65536, 16}};
  for (const auto& c : cases) {
    DupFinder* finder = zub_dups_new(hash_value, equal_value, c.expected, nullptr);
    ASSERT_NE(finder, nullptr);
    EXPECT_EQ(finder->bucket_count, c.buckets) << c.expected;
    EXPECT_EQ(finder->bucket_bits, c.bits) << c.expected;
    zub_dups_free(finder);
  }
}

// 10,000 items (2,000 values, five items each) over 16 of 128 first-level buckets: each bucket holds 625 items,
// too many to sort or compare pairwise and fewer than an eighth of all, so every one is split with the next seed.
// The groups stay exact. With 10,000 distinct values the split buckets find no group at all.
TEST(Dups, OverfullBucketsAreSplitAndGroupsStayExact) {
  for (uint32_t distinct : {2000u, 10000u})
    for (ZubDupCompare compare : {compare_value, static_cast<ZubDupCompare>(nullptr)}) {
      values.clear();
      // Multiplying by 8 clears the low three bits, so of the seven bits that choose among 128
      // buckets only four vary, which gives 16 buckets.
      for (uint32_t i = 0; i < 10000; ++i) values.push_back(i % distinct * 8u);
      seeded_hashes = 0;
      Groups groups = run_finder(10000, compare);
      EXPECT_EQ(seeded_hashes, 10000) << "every bucket was split once";
      EXPECT_EQ(groups.size(), distinct == 10000u ? 0u : distinct);
      expect_exact_groups(groups);
    }
}

TEST(Dups, RandomItemsAgreeWithAMap) {
  uint32_t state = 99;
  for (int round = 0; round < 20; ++round) {
    values.clear();
    // The fixed start value makes each run repeat the same data. The shift by 22 keeps the top ten
    // bits, so n is 1 to 1024; the shift by 24 below makes the range 1 to 256, from nearly all
    // equal to mostly distinct.
    int n = 1 + static_cast<int>((state = state * 1103515245u + 12345u) >> 22);
    uint32_t range = 1 + ((state = state * 1103515245u + 12345u) >> 24);
    for (int i = 0; i < n; ++i) values.push_back(((state = state * 1103515245u + 12345u) >> 8) % range);
    expect_exact_groups(run_finder(n, (round & 1) ? compare_value : nullptr));
  }
}

TEST(Dups, BadIndicesAndLateAddsChangeNothing) {
  values = {7, 7, 7};
  DupFinder* finder = zub_dups_new(hash_value, equal_value, 3, compare_value);
  // Index 2 is held back although its value is equal too, so a late add that took effect would
  // show as a group of three.
  for (uintptr_t i = 0; i < 2; ++i) zub_dups_add(finder, i);
  ASSERT_EQ(zub_dups_run(finder), 1);
  EXPECT_EQ(zub_dups_add(finder, 2), 0) << "an add after the run is ignored";
  EXPECT_EQ(zub_dups_run(finder), 0);
  EXPECT_EQ(zub_dups_group_count(finder), 1);
  EXPECT_EQ(zub_dups_group_size(finder, 0), 2);
  // One group exists, so 1 is the first index past the end.
  for (int32_t index : {-1, 1, INT32_MAX}) {
    EXPECT_EQ(zub_dups_group(finder, index), nullptr) << index;
    EXPECT_EQ(zub_dups_group_size(finder, index), 0) << index;
  }
  zub_dups_free(finder);
  EXPECT_EQ(zub_dups_new(nullptr, equal_value, 3, nullptr), nullptr);
  zub_dups_free(nullptr);
}

TEST(Bits, PredicatesAndCombinations) {
  // As bit indices, a holds 0, 2 and 32, b holds 2, and c holds 1, 3 and 33.
  const uint32_t a[2] = {0x5, 0x1}, b[2] = {0x4, 0x0}, c[2] = {0xA, 0x2}, all[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
  const uint32_t not_a[2] = {~0x5u, ~0x1u};
  EXPECT_TRUE(zub_bits_equal(a, a, 2));
  EXPECT_FALSE(zub_bits_equal(a, b, 2));
  EXPECT_TRUE(zub_bits_disjoint(a, c, 2));
  EXPECT_FALSE(zub_bits_disjoint(a, b, 2));
  EXPECT_TRUE(zub_bits_cover_all(a, not_a, 2));
  EXPECT_FALSE(zub_bits_cover_all(a, c, 2));
  // The second argument is the one tested for being contained in the first: b's only bit, 2, is
  // also in a.
  EXPECT_TRUE(zub_bits_subset(a, b, 2));
  EXPECT_FALSE(zub_bits_subset(b, a, 2));
  EXPECT_TRUE(zub_bits_subset(all, a, 2));

  uint32_t* both = zub_bits_or_new(a, c, 2);
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(both[0], 0xFu);
  EXPECT_EQ(both[1], 0x3u);
  // The result tells whether the target changed, not whether the call worked.
  EXPECT_EQ(zub_bits_or_into(both, b, 2), 0) << "b adds no new bit";
  EXPECT_EQ(zub_bits_or_into(both, all, 2), 1);
  EXPECT_TRUE(zub_bits_equal(both, all, 2));
  std::free(both);

  uint32_t* ones = zub_bits_new_filled(1, 3);
  uint32_t* zeros = zub_bits_new_filled(0, 3);
  EXPECT_EQ(ones[2], 0xFFFFFFFFu);
  EXPECT_EQ(zeros[2], 0u);
  std::free(ones);
  std::free(zeros);
  // No words or a negative count gives null instead of an empty block.
  EXPECT_EQ(zub_bits_new_filled(1, 0), nullptr);
  EXPECT_EQ(zub_bits_or_new(a, b, -1), nullptr);
}

TEST(Bits, ListGivesTheSetIndicesInRange) {
  const uint32_t bits[2] = {0x5, 0x1};
  int32_t* list = zub_bits_list(bits, 0, 64);
  ASSERT_EQ(zub_array_count(list), 3);
  EXPECT_EQ(list[0], 0);
  EXPECT_EQ(list[1], 2);
  EXPECT_EQ(list[2], 32);
  zub_array_free(&list);
  // The start is included and the end is not: from 1 up to 32 drops both bit 0 and bit 32, leaving
  // 2.
  list = zub_bits_list(bits, 1, 32);
  ASSERT_EQ(zub_array_count(list), 1);
  EXPECT_EQ(list[0], 2);
  zub_array_free(&list);
  EXPECT_EQ(zub_bits_list(bits, 3, 32), nullptr) << "none set: null";
}

}  // namespace
