/*
 * Tests growable arrays that callers hold as plain element pointers, with count, capacity,
 * signature and home read through a header. Calls that may grow or free take the address of the
 * pointer, because the block can move and freeing sets the pointer to null. The first tests run
 * with no array context and free each array themselves; the fixture tests place arrays under a
 * parent node and compare heap block counts to show that freeing the parent takes them along. The
 * last test runs a table of growth calls with memory and, where the build supports it, with malloc
 * failing.
 */
#include "zub/containers/grow_array.h"

#include "zub/memory/halloc.h"
#include "tests/zub/failing_alloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace {

// Copies count elements, not capacity, so spare room stays out of comparisons. A null array has
// count 0 and gives an empty vector.
std::vector<int> contents(const int* array) { return std::vector<int>(array, array + zub_array_count(array)); }

// Builds by pushing, so the capacity follows the push growth rule: three values give 3, five give
// 8. The caller frees the result. An empty list would return null.
int* make_array(std::initializer_list<int> values) {
  int* array = nullptr;
  for (int v : values) {
    zub_array_push(&array, sizeof(int));
    // Indexed after the push, since the push may have replaced the block and has already raised
    // the count.
    array[zub_array_count(array) - 1] = v;
  }
  return array;
}

TEST(GrowArray, PushGrowsOneTwoThreeFourThenDoubles) {
  int* array = nullptr;
  std::vector<int> capacities;
  for (int k = 0; k < 17; ++k) {
    zub_array_push(&array, sizeof(int));
    array[k] = k;
    capacities.push_back(zub_array_capacity(array));
  }
  // Below four each push gets just the room it needs. The 5th push doubles 4 to 8, the 9th gives
  // 16 and the 17th gives 32.
  EXPECT_EQ(capacities, (std::vector<int>{1, 2, 3, 4, 8, 8, 8, 8, 16, 16, 16, 16, 16, 16, 16, 16, 32}));
  EXPECT_EQ(zub_array_count(array), 17);
  for (int k = 0; k < 17; ++k) EXPECT_EQ(array[k], k);
  const GrowArray* header = zub_array_header(array);
  EXPECT_EQ(header->in_hierarchy, 0);
  // Written as a number here, while other tests compare with GROW_ARRAY_SIGNATURE, so changing the
  // constant makes this line fail.
  EXPECT_EQ(header->signature, 0x51bada7b);
  zub_array_free(&array);
}

TEST(GrowArray, ResizeGrowsToTheRequestOrDoublesFromFour) {
  struct Case {
    int capacity, requested, expected;
  };
  // From capacity 4 up, the result is the larger of the request and twice the old capacity: 6
  // asked for 11 gives 12, but 4 asked for 9 gives 9. Below 4 the request is taken as is, so 3
  // asked for 4 gives 4, not 6.
  const Case cases[] = {
      {1, 3, 3}, {3, 4, 4}, {3, 7, 7}, {4, 5, 8}, {4, 8, 8}, {4, 9, 9}, {6, 11, 12}, {8, 40, 40},
  };
  for (const Case& c : cases) {
    int* array = nullptr;
    // Starting from null, the first resize gives exactly the starting capacity the case names.
    zub_array_resize(&array, sizeof(int), c.capacity, 0);
    zub_array_resize(&array, sizeof(int), c.requested, 2);
    EXPECT_EQ(zub_array_capacity(array), c.expected) << c.capacity << " -> " << c.requested;
    EXPECT_EQ(zub_array_count(array), 2);
    zub_array_free(&array);
  }
}

TEST(GrowArray, SetCountSmallerKeepsCapacityAndBlock) {
  int* array = make_array({1, 2, 3, 4, 5});
  int* block = array;
  zub_array_set_count(&array, sizeof(int), 2);
  EXPECT_EQ(array, block);
  EXPECT_EQ(zub_array_count(array), 2);
  EXPECT_EQ(zub_array_capacity(array), 8);
  zub_array_reserve(&array, sizeof(int), 6);  // within the capacity: nothing moves
  EXPECT_EQ(array, block);
  EXPECT_EQ(zub_array_count(array), 2);
  // 2 + 3 = 5 fits in the capacity of 8 left by the five pushes. The three reopened slots were
  // written by make_array, so contents reads set values.
  zub_array_add(&array, sizeof(int), 3);
  EXPECT_EQ(zub_array_count(array), 5);
  EXPECT_EQ(contents(array).front(), 1);
  zub_array_free(&array);
}

TEST(GrowArray, InsertOpensAGapAndDeleteClosesIt) {
  int* array = make_array({'a', 'b', 'c'});
  zub_array_insert(&array, sizeof(int), 1, 2);
  ASSERT_EQ(zub_array_count(array), 5);
  // The gap is filled before comparing because insert is not expected to give the new slots a
  // value. The old 'b' and 'c' now sit at 3 and 4.
  array[1] = '1';
  array[2] = '2';
  EXPECT_EQ(contents(array), (std::vector<int>{'a', '1', '2', 'b', 'c'}));
  zub_array_insert(&array, sizeof(int), 5, 1);  // at the end
  array[5] = 'z';
  zub_array_insert(&array, sizeof(int), 0, 0);  // nothing
  EXPECT_EQ(contents(array), (std::vector<int>{'a', '1', '2', 'b', 'c', 'z'}));

  int capacity = zub_array_capacity(array);
  zub_array_delete(&array, sizeof(int), 0, 1);
  EXPECT_EQ(contents(array), (std::vector<int>{'1', '2', 'b', 'c', 'z'}));
  // Takes index, then count: removes '2', 'b' and 'c' at 1 to 3, and 'z' moves down to 1.
  zub_array_delete(&array, sizeof(int), 1, 3);
  EXPECT_EQ(contents(array), (std::vector<int>{'1', 'z'}));
  zub_array_delete(&array, sizeof(int), 1, 1);
  zub_array_delete(&array, sizeof(int), 0, 0);
  EXPECT_EQ(contents(array), (std::vector<int>{'1'}));
  // Deleting lowers the count and keeps the room.
  EXPECT_EQ(zub_array_capacity(array), capacity);
  zub_array_free(&array);

  int* empty = nullptr;
  zub_array_insert(&empty, sizeof(int), 7, 2);  // a null array just grows: the index is not used
  EXPECT_EQ(zub_array_count(empty), 2);
  zub_array_free(&empty);
}

TEST(GrowArray, NullArrays) {
  int* array = nullptr;
  zub_array_free(&array);
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(zub_array_count(array), 0);
  EXPECT_EQ(zub_array_capacity(array), 0);
  EXPECT_EQ(zub_array_clone(array, sizeof(int)), nullptr);

  zub_array_resize(&array, 0, 5, 0);  // element size and count 0: nothing happens
  EXPECT_EQ(array, nullptr);
  zub_array_resize(&array, sizeof(int), 3, 0);  // count 0 still creates a header
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(zub_array_count(array), 0);
  EXPECT_EQ(zub_array_capacity(array), 3);
  EXPECT_EQ(zub_array_header(array)->signature, GROW_ARRAY_SIGNATURE);
  // Free puts the pointer back to null, so the next resize starts a new array.
  zub_array_free(&array);
  EXPECT_EQ(array, nullptr);

  zub_array_resize(&array, sizeof(int), 2, 5);  // a count beyond the capacity is clamped
  EXPECT_EQ(zub_array_count(array), 2);
  zub_array_free(&array);
}

// Arrays made while an array context is set live under it: freeing the parent frees them.
class GrowArrayInHierarchy : public ::testing::Test {
 protected:
  void SetUp() override {
    // Counted before the root exists, so the check in TearDown covers the root's own block as well
    // as the arrays under it.
    base_ = zub_halloc_heap_blocks();
    parent_ = zub_halloc_root(8);
  }
  // Arrays under parent_ may be left to this call, but a test must free its heap arrays itself or
  // the count will not match.
  void TearDown() override {
    zub_hfree(parent_);
    EXPECT_EQ(zub_halloc_heap_blocks(), base_) << "arrays left behind";
  }
  void* parent_ = nullptr;

 private:
  size_t base_ = 0;
};

TEST_F(GrowArrayInHierarchy, ContextArraysGrowAsNodesUnderTheParent) {
  // The setter returns the context it replaces. A test puts that back before it ends, as parent_
  // is freed in TearDown and must not stay the current context.
  void* previous = zub_array_set_context(parent_);
  double* values = nullptr;
  for (int k = 0; k < 100; ++k) {
    zub_array_push(&values, sizeof(double));
    values[k] = k;
    // Checked after each push because any growth may move the block. The requirement is 16 bytes,
    // more than a double needs.
    ASSERT_EQ(reinterpret_cast<uintptr_t>(values) % 16, 0u) << "after " << k + 1 << " pushes";
  }
  EXPECT_EQ(zub_array_set_context(previous), parent_);
  EXPECT_EQ(zub_array_header(values)->in_hierarchy, 1);
  EXPECT_EQ(values[99], 99.0);

  char* heap = nullptr;  // made with no context set: from the heap, unaffected by the parent
  zub_array_push(&heap, 1);
  EXPECT_EQ(zub_array_header(heap)->in_hierarchy, 0);
  zub_array_free(&heap);
  // values is never freed on its own: the fixture frees the parent and checks that nothing is left.
}

TEST_F(GrowArrayInHierarchy, NewInAndFreeOfOneArray) {
  int* array = nullptr;
  size_t before = zub_halloc_heap_blocks();
  zub_array_new_in(&array, parent_);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(zub_array_count(array), 0);
  EXPECT_EQ(zub_array_capacity(array), 0);
  EXPECT_EQ(zub_array_header(array)->in_hierarchy, 1);
  EXPECT_EQ(zub_array_header(array)->signature, GROW_ARRAY_SIGNATURE);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(array) % 16, 0u);
  EXPECT_EQ(zub_halloc_heap_blocks(), before + 1);
  // No context is set here, yet the array stays a node under parent_: growth follows the array's
  // own home, not the current context.
  for (int k = 0; k < 20; ++k) {
    zub_array_push(&array, sizeof(int));
    array[k] = k;
  }
  EXPECT_EQ(zub_array_capacity(array), 32);
  EXPECT_EQ(zub_halloc_heap_blocks(), before + 1);  // grown in place of the one node
  zub_array_free(&array);
  EXPECT_EQ(array, nullptr);
  // Freeing one array gives back its single block while the parent lives on, hence before rather
  // than base_.
  EXPECT_EQ(zub_halloc_heap_blocks(), before);
}

TEST_F(GrowArrayInHierarchy, CloneTakesTheCurrentContext) {
  int* heap = make_array({7, 8, 9, 10, 11});
  void* previous = zub_array_set_context(parent_);
  // The context decides where the copy lives, wherever the source is: a heap array is cloned into
  // the hierarchy here, and a hierarchy array back to the heap below.
  auto* inside = static_cast<int*>(zub_array_clone(heap, sizeof(int)));
  zub_array_set_context(previous);
  ASSERT_NE(inside, nullptr);
  EXPECT_EQ(contents(inside), contents(heap));
  EXPECT_EQ(zub_array_capacity(inside), zub_array_capacity(heap));
  EXPECT_EQ(zub_array_header(inside)->in_hierarchy, 1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(inside) % 16, 0u);

  auto* back = static_cast<int*>(zub_array_clone(inside, sizeof(int)));  // no context: a heap copy
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(zub_array_header(back)->in_hierarchy, 0);
  EXPECT_EQ(contents(back), contents(heap));
  zub_array_free(&back);
  zub_array_free(&heap);
  // inside goes with the parent.
}

// Every growth call answers 1 when the array holds the count asked for. Without memory it answers 0 and keeps the
// old block: its elements stay, and the count is clamped to the old capacity. A call that needs no memory still
// succeeds. Each case starts from [1, 2, 3, 4] with capacity 4 (or a null array).
TEST(GrowArray, GrowthCallsReportWhetherTheyGotTheirRoom) {
  struct Case {
    const char* name;
    bool null_array;
    // Takes the address of the array so that the call can replace the pointer when the block
    // moves.
    std::function<int(int**)> call;
    int count, capacity;  // afterwards, with memory
    int failed_count;     // afterwards, without memory (capacity: as before)
    int failed_result;
  };
  // On failure the count becomes the smaller of the count asked for and the old capacity. "add 3"
  // wants 7 and stays at 4, while "resize 6, 2" still drops to 2 though it answers 0. With memory
  // that resize reaches 8, not 6, by doubling.
  const Case cases[] = {
      {"push", false, [](int** a) { return zub_array_push(a, sizeof(int)); }, 5, 8, 4, 0},
      {"add 3", false, [](int** a) { return zub_array_add(a, sizeof(int), 3); }, 7, 8, 4, 0},
      {"insert 2 at 1", false, [](int** a) { return zub_array_insert(a, sizeof(int), 1, 2); }, 6, 8, 4, 0},
      {"reserve 20", false, [](int** a) { return zub_array_reserve(a, sizeof(int), 20); }, 4, 20, 4, 0},
      {"set_count 9", false, [](int** a) { return zub_array_set_count(a, sizeof(int), 9); }, 9, 9, 4, 0},
      {"resize 6, 2", false, [](int** a) { return zub_array_resize(a, sizeof(int), 6, 2); }, 2, 8, 2, 0},
      {"set_count 3", false, [](int** a) { return zub_array_set_count(a, sizeof(int), 3); }, 3, 4, 3, 1},
      {"reserve 4", false, [](int** a) { return zub_array_reserve(a, sizeof(int), 4); }, 4, 4, 4, 1},
      {"insert 0", false, [](int** a) { return zub_array_insert(a, sizeof(int), 2, 0); }, 4, 4, 4, 1},
      {"push on null", true, [](int** a) { return zub_array_push(a, sizeof(int)); }, 1, 1, 0, 0},
      {"resize null 3, 0", true, [](int** a) { return zub_array_resize(a, sizeof(int), 3, 0); }, 0, 3, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool failing : {false, true}) {
      if (failing && !ZUB_TEST_FAILING_ALLOC) continue;
      // Built outside with_malloc_failing, so the starting array gets its memory and the failure
      // hits just the call under test.
      int* array = c.null_array ? nullptr : make_array({1, 2, 3, 4});
      int* block = array;
      int result = failing ? with_malloc_failing([&] { return c.call(&array); }) : c.call(&array);
      if (!failing) {
        EXPECT_EQ(result, 1);
        EXPECT_EQ(zub_array_count(array), c.count);
        EXPECT_EQ(zub_array_capacity(array), c.capacity);
      } else {
        EXPECT_EQ(result, c.failed_result);
        EXPECT_EQ(array, block) << "the old block stays";
        EXPECT_EQ(zub_array_count(array), c.failed_count);
        EXPECT_EQ(zub_array_capacity(array), c.null_array ? 0 : 4);
        if (!c.null_array) {
          // Reads four elements straight from the block instead of through contents, because some
          // cases lower the count to 2 or 3 and the elements beyond it must survive too. It also
          // shows that a failed insert shifts nothing.
          EXPECT_EQ(std::vector<int>(array, array + 4), (std::vector<int>{1, 2, 3, 4}));
        }
      }
      zub_array_free(&array);
    }
  }
  int* clamped = nullptr;
  // Answers 0 even though memory was available: 5 were asked for and the count stops at 2.
  EXPECT_EQ(zub_array_resize(&clamped, sizeof(int), 2, 5), 0) << "a count beyond the capacity is not set";
  EXPECT_EQ(zub_array_count(clamped), 2);
  zub_array_free(&clamped);
  EXPECT_EQ(zub_array_resize(&clamped, 0, 5, 0), 1) << "nothing asked for";
  EXPECT_EQ(clamped, nullptr);
}

}  // namespace
