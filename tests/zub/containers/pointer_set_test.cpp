#include "zub/containers/pointer_set.h"

#include "zub/hashing/hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_set>
#include <vector>

namespace {

// Multiples of 16 from 0x10000 up, so the two low bits stay clear for the tag and no member is 0
// or 1: member(3) is 0x10030.
uintptr_t member(int i) { return 0x10000 + static_cast<uintptr_t>(i) * 16; }

int tag_of(PointerSet set) { return static_cast<int>(set & 3); }

int32_t slot_length(PointerSet set) {
  int32_t length = -1;
  zub_pset_slots(set, length);
  return length;
}

// Sorted, because slot order depends on the form and on earlier calls; the array belongs to the
// caller and is freed once copied.
std::vector<uintptr_t> members_of(PointerSet set) {
  int32_t count = -1;
  uintptr_t* array = zub_pset_to_array(set, count);
  std::vector<uintptr_t> members(array, array + count);
  std::free(array);
  std::sort(members.begin(), members.end());
  return members;
}

TEST(PointerSet, FormsChangeAtTheirCounts) {
  PointerSet set = 0;
  // After n members: the form (tag) and the slot length.
  const struct { int n, tag, slots; } steps[] = {
      {1, 0, 1}, {2, 1, 4}, {4, 1, 4}, {5, 2, 5}, {8, 2, 8}, {13, 2, 13}, {14, 3, 32}, {24, 3, 32}, {25, 3, 64}};
  int added = 0;
  // One set grows through all the steps, as added carries over. The 14th member turns a full array
  // of 13 into a table of 32 slots; 24 members still fit there, three quarters of it, and the 25th
  // doubles it to 64.
  for (const auto& step : steps) {
    while (added < step.n) set = zub_pset_add(set, member(added++));
    EXPECT_EQ(tag_of(set), step.tag) << step.n;
    EXPECT_EQ(slot_length(set), step.slots) << step.n;
    EXPECT_EQ(zub_pset_count(set), step.n);
  }
  zub_pset_free(set);

  // Down again: a table below 8 becomes an array, an array of 3 a block, a block of 1 the member itself.
  set = 0;
  // The limits differ on the way down: 8 members stay a table here although 13 are still an array
  // when growing, and 4 stay an array although they form a block when growing.
  for (int i = 0; i < 14; ++i) set = zub_pset_add(set, member(i));
  ASSERT_EQ(tag_of(set), 3);
  int left = 14;
  const struct { int n, tag; } down[] = {{8, 3}, {7, 2}, {4, 2}, {3, 1}, {2, 1}, {1, 0}, {0, 0}};
  for (const auto& step : down) {
    while (left > step.n) set = zub_pset_remove(set, member(--left));
    EXPECT_EQ(tag_of(set), step.tag) << step.n;
    EXPECT_EQ(zub_pset_count(set), step.n);
  }
  EXPECT_EQ(set, 0u);
}

TEST(PointerSet, ZeroAndOneAreNeverMembers) {
  // After the removal below, these sizes leave the empty word, a block of 2, an array of 5 and a
  // table of 19.
  for (int n : {0, 1, 3, 6, 20}) {
    PointerSet set = 0;
    for (int i = 0; i < n; ++i) set = zub_pset_add(set, member(i));
    if (n > 0) set = zub_pset_remove(set, member(0));  // leaves a cleared slot in blocks, a deleted one in tables
    EXPECT_EQ(zub_pset_has(set, 0), 0) << n;
    EXPECT_EQ(zub_pset_has(set, 1), 0) << n;
    PointerSet same = zub_pset_add(set, 0);
    EXPECT_EQ(same, set) << "0 is refused";
    // member(99) is 0x10630; with bit 1 set it would read as tag 2 if stored as a single member.
    same = zub_pset_add(set, member(99) | 2);
    EXPECT_EQ(same, set) << "an unaligned value is refused";
    zub_pset_free(set);
  }
}

// 1 marks a deleted table slot: a table whose walk for 1 starts on a deleted slot still says 1 is no member.
TEST(PointerSet, OneIsNoMemberWhereASlotIsDeleted) {
  PointerSet set = 0;
  for (int i = 0; i < 16; ++i) set = zub_pset_add(set, member(i));
  int32_t length = 0;
  const uintptr_t* slots = zub_pset_slots(set, length);
  uint32_t first = zub_hash_pointer(1) & static_cast<uint32_t>(length - 1);
  if (slots[first] == 0) {  // put a member there, to be removed
    int i = 100;
    while ((zub_hash_pointer(member(i)) & static_cast<uint32_t>(length - 1)) != first) ++i;
    set = zub_pset_add(set, member(i));
    slots = zub_pset_slots(set, length);
  }
  set = zub_pset_remove(set, slots[first]);
  slots = zub_pset_slots(set, length);
  ASSERT_EQ(tag_of(set), 3);
  ASSERT_EQ(slots[first], 1u);
  EXPECT_EQ(zub_pset_has(set, 1), 0);
  zub_pset_free(set);
}

TEST(PointerSet, RemovingANonMemberChangesNothing) {
  for (int n : {1, 3, 6, 13, 20}) {
    PointerSet set = 0;
    for (int i = 0; i < n; ++i) set = zub_pset_add(set, member(i));
    std::vector<uintptr_t> before = members_of(set);
    set = zub_pset_remove(set, member(500));
    set = zub_pset_remove(set, 0);
    EXPECT_EQ(members_of(set), before) << n;
    zub_pset_free(set);
  }
}

TEST(PointerSet, PoppingEmptiesEveryForm) {
  for (int n : {1, 3, 6, 13, 30}) {
    PointerSet set = 0;
    for (int i = 0; i < n; ++i) set = zub_pset_add(set, member(i));
    std::vector<uintptr_t> popped;
    while (zub_pset_count(set) > 0) {
      uintptr_t out = 0;
      set = zub_pset_pop(set, out);
      ASSERT_NE(out, 0u);
      ASSERT_FALSE(zub_pset_has(set, out));
      popped.push_back(out);
    }
    std::sort(popped.begin(), popped.end());
    std::vector<uintptr_t> expected;
    for (int i = 0; i < n; ++i) expected.push_back(member(i));
    EXPECT_EQ(popped, expected) << n;
    // The non-zero start shows that popping the empty set stores 0 itself.
    uintptr_t out = 7;
    EXPECT_EQ(zub_pset_pop(0, out), 0u);
    EXPECT_EQ(out, 0u);
  }
}

// A table's pop cursor goes on after the slot it took, so it passes the end of the slots and must wrap.
TEST(PointerSet, PopAndAddInTurnWrapTheCursor) {
  PointerSet set = 0;
  // 20 members sit in 32 slots, so 500 pops take the cursor round many times.
  for (int i = 0; i < 20; ++i) set = zub_pset_add(set, member(i));
  for (int round = 0; round < 500; ++round) {
    uintptr_t out = 0;
    set = zub_pset_pop(set, out);
    ASSERT_NE(out, 0u);
    set = zub_pset_add(set, out);
    ASSERT_EQ(zub_pset_count(set), 20);
  }
  zub_pset_free(set);
}

TEST(PointerSet, EqualCloneEachAndContainsAllAcrossForms) {
  for (int n : {0, 1, 3, 9, 40}) {
    PointerSet a = 0, b = 0;
    for (int i = 0; i < n; ++i) a = zub_pset_add(a, member(i));
    for (int i = n - 1; i >= 0; --i) b = zub_pset_add(b, member(i));
    for (int i = 0; i < n; i += 2) {  // b reaches the same members by another path
      b = zub_pset_remove(b, member(i));
      b = zub_pset_add(b, member(i));
    }
    EXPECT_TRUE(zub_pset_equal(a, b)) << n;
    PointerSet c = zub_pset_clone(a);
    EXPECT_TRUE(zub_pset_equal(a, c)) << n;
    c = zub_pset_add(c, member(1000));
    EXPECT_FALSE(zub_pset_equal(a, c)) << n;
    EXPECT_TRUE(zub_pset_contains_all(c, a));
    EXPECT_FALSE(zub_pset_contains_all(a, c));
    EXPECT_FALSE(zub_pset_has(a, member(1000))) << "the clone is independent";
    int visits = 0;
    // Returns 0 on the third call, which ends the walk: zub_pset_each gives 1 for sets of 0 and 1
    // members, and 0 after 3 visits for the larger ones.
    auto count_visit = [](uintptr_t, void* argument) { return ++*static_cast<int*>(argument) < 3 ? 1 : 0; };
    EXPECT_EQ(zub_pset_each(a, &visits, count_visit), n < 3 ? 1 : 0);
    EXPECT_EQ(visits, std::min(n, 3));
    uintptr_t two[2] = {0, 0};
    EXPECT_EQ(zub_pset_copy_out(a, two, 2), std::min(n, 2));
    zub_pset_free(a);
    zub_pset_free(b);
    zub_pset_free(c);
  }
}

// Long random runs against std::unordered_set, crossing every form change both ways.
TEST(PointerSet, RandomRunsAgreeWithUnorderedSet) {
  uint32_t state = 4242;
  // The shift drops the low bits, which repeat after short periods in a generator modulo a power
  // of two.
  auto next = [&] { return (state = state * 1103515245u + 12345u) >> 8; };
  for (int run = 0; run < 20; ++run) {
    PointerSet set = 0;
    std::unordered_set<uintptr_t> model;
    int range = 4 + static_cast<int>(next() % 120);
    for (int step = 0; step < 3000; ++step) {
      uintptr_t m = member(static_cast<int>(next() % range));
      switch (next() % 4) {
        case 0:
        case 1:
          // Members already present are not added again, so a duplicate add is not covered here;
          // the removal below does get absent ones.
          if (!model.count(m)) {
            set = zub_pset_add(set, m);
            model.insert(m);
          }
          break;
        case 2:
          set = zub_pset_remove(set, m);
          model.erase(m);
          break;
        default: {
          uintptr_t out = 0;
          set = zub_pset_pop(set, out);
          ASSERT_EQ(out != 0, !model.empty());
          if (out) {
            ASSERT_EQ(model.erase(out), 1u);
          }
        }
      }
      ASSERT_EQ(zub_pset_count(set), static_cast<int32_t>(model.size()));
      ASSERT_EQ(zub_pset_has(set, m), static_cast<int>(model.count(m)));
      if (tag_of(set) == 3) {  // a table always keeps an empty slot, so every probe ends
        int32_t length = 0, used = 0;
        const uintptr_t* slots = zub_pset_slots(set, length);
        for (int32_t i = 0; i < length; ++i) used += slots[i] != 0;
        ASSERT_LT(used, length);
      }
    }
    std::vector<uintptr_t> expected(model.begin(), model.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(members_of(set), expected);
    zub_pset_free(set);
  }
}

// Membership in a table as the plain probe walk over its slots decides it: from h & mask in steps of
// (h + (h >> 19) + (h >> 6)) | 1 until the member or an empty slot, deleted slots passed over. Tables filled up to
// their limits and thinned by removals give walks that end on the first slot, within the four read next, and in
// each of the first two groups of four read after them.
TEST(PointerSet, TableMembershipFollowsTheProbeWalk) {
  uint32_t state = 77;
  auto next = [&] { return (state = state * 1103515245u + 12345u) >> 8; };
  int ends[4] = {};  // walks ending on slot 0, slots 1-4, 5-8, 9 and beyond
  for (int target : {14, 24, 50, 100, 800}) {
    PointerSet set = 0;
    std::vector<uintptr_t> values;
    for (int i = 0; i < 3 * target; ++i) values.push_back(member(static_cast<int>(next() % 100000)) * 4);
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    for (size_t i = 0; i < values.size() && zub_pset_count(set) < target; ++i) {
      set = zub_pset_add(set, values[i]);
      if (i % 3 == 2) set = zub_pset_remove(set, values[i - 1]);  // leaves deleted slots behind
    }
    ASSERT_EQ(tag_of(set), 3) << target;
    int32_t length = 0;
    const uintptr_t* slots = zub_pset_slots(set, length);
    uint32_t mask = static_cast<uint32_t>(length - 1);
    for (uintptr_t value : values) {
      for (uintptr_t probe : {value, value + 4}) {
        uint32_t h = zub_hash_pointer(probe), step = (h + (h >> 19) + (h >> 6)) | 1u, i = h & mask;
        int walked = 0, found = 0;
        for (; walked < length; ++walked, i = (i + step) & mask) {
          if (slots[i] == probe) found = 1;
          if (slots[i] == probe || slots[i] == 0) break;
        }
        ++ends[walked == 0 ? 0 : walked <= 4 ? 1 : walked <= 8 ? 2 : 3];
        ASSERT_EQ(zub_pset_has(set, probe), found) << target << " " << probe;
      }
    }
    zub_pset_free(set);
  }
  for (int end : ends) EXPECT_GT(end, 0);
}

// An array's room past its count may hold what was removed last; membership reads the whole room and must not see
// it. Arrays grown from a block (room 8, then 13), shrunk from a table (room 8) and cloned (room 13); the largest
// counts are tables, checked alike.
TEST(PointerSet, ArrayMembershipSeesOnlyTheCountedMembers) {
  for (int n = 5; n <= 13; ++n) {
    PointerSet grown = 0;
    for (int i = 0; i < n + 1; ++i) grown = zub_pset_add(grown, member(i));
    grown = zub_pset_remove(grown, member(n));  // the last member goes; its word stays in the room
    PointerSet shrunk = 0;
    for (int i = 0; i < 14; ++i) shrunk = zub_pset_add(shrunk, member(i));
    for (int i = 13; i >= n; --i) shrunk = zub_pset_remove(shrunk, member(i));
    PointerSet cloned = zub_pset_clone(grown);
    for (PointerSet set : {grown, shrunk, cloned}) {
      bool table = set == shrunk ? n >= 8 : n == 13;  // a table becomes an array below 8; 14 members make one
      ASSERT_EQ(tag_of(set), table ? 3 : 2) << n;
      for (int i = 0; i < 16; ++i) EXPECT_EQ(zub_pset_has(set, member(i)), i < n) << n << " " << i;
    }
    for (PointerSet set : {grown, shrunk, cloned}) zub_pset_free(set);
  }
}

// Words are compared as 32-bit halves: a value with the low half of one member and the high half of another, or
// the halves of one member swapped, is no member, in every form (tables: in the first slot and further along).
TEST(PointerSet, HalvesOfMembersMakeNoMember) {
  if (sizeof(uintptr_t) < 8) GTEST_SKIP() << "pointers have no high half";
  auto word = [](uint64_t high, uint64_t low) { return static_cast<uintptr_t>(high << 32 | low); };
  for (int n : {2, 4, 8, 9, 13, 14, 40}) {
    PointerSet set = 0;
    std::vector<uintptr_t> members;
    for (int i = 0; i < n; ++i) members.push_back(word(0x7000 + i, 0x1000 + 16 * static_cast<uint64_t>(i)));
    for (uintptr_t m : members) set = zub_pset_add(set, m);
    for (int i = 0; i < n; ++i) {
      uintptr_t other = members[(i + 1) % n];
      EXPECT_EQ(zub_pset_has(set, members[i]), 1) << n << " " << i;
      EXPECT_EQ(zub_pset_has(set, word(other >> 32, members[i] & 0xffffffffu)), 0) << n << " " << i;
      EXPECT_EQ(zub_pset_has(set, word(members[i] & 0xffffffffu, members[i] >> 32)), 0) << n << " " << i;
    }
    zub_pset_free(set);
  }
}

}  // namespace
