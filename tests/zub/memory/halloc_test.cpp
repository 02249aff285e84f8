#include "zub/memory/halloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

uintptr_t address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The low 2 bits of the word in front of a block: 0 plain, 1 small, 2 node.
uintptr_t kind_bits(const void* block) {
  uintptr_t word;
  std::memcpy(&word, static_cast<const char*>(block) - sizeof word, sizeof word);
  return word & 3;
}

// Every test must give back every heap block it took: the tree it builds is freed through its root.
class Halloc : public ::testing::Test {
 protected:
  void SetUp() override { base_ = zub_halloc_heap_blocks(); }
  void TearDown() override { EXPECT_EQ(zub_halloc_heap_blocks(), base_) << "heap blocks left behind"; }
  size_t live() const { return zub_halloc_heap_blocks() - base_; }

 private:
  size_t base_ = 0;
};

TEST_F(Halloc, FreeingANodeFreesItsWholeTree) {
  void* parent = zub_halloc_root(8);
  void* a = zub_halloc_node(parent, 8);
  void* b = zub_halloc_plain(parent, 12);
  void* c = zub_halloc_node(parent, 8);
  void* d = zub_halloc_node(c, 8);
  ASSERT_TRUE(a && b && c && d);
  ASSERT_NE(zub_halloc_small(parent, 10), nullptr);
  ASSERT_NE(zub_halloc_packed(c, 100), nullptr);
  EXPECT_EQ(live(), 7u);  // five blocks and two chunks

  zub_hfree(c);  // a middle child with a child and a chunk of its own
  EXPECT_EQ(live(), 4u);
  zub_hfree(nullptr);
  zub_hfree(parent);
}

TEST_F(Halloc, SmallBlocksAreCarvedTopDownFromOneChunk) {
  void* parent = zub_halloc_root(8);
  auto* first = static_cast<char*>(zub_halloc_small(parent, 10));
  auto* second = static_cast<char*>(zub_halloc_small(parent, 10));
  EXPECT_EQ(live(), 2u);
  // Each takes its 10 bytes rounded to the word alignment of its tag, plus the tag word.
  EXPECT_EQ(first - second, 24);
  EXPECT_EQ(address(first) % sizeof(void*), 0u);

  // The 65536 data bytes hold 2730 such blocks; the next one opens a second chunk.
  for (int k = 2; k < 2730; ++k) ASSERT_NE(zub_halloc_small(parent, 10), nullptr);
  EXPECT_EQ(live(), 2u);
  ASSERT_NE(zub_halloc_small(parent, 10), nullptr);
  EXPECT_EQ(live(), 3u);
  zub_hfree(second);  // small blocks are released only with their owner
  EXPECT_EQ(live(), 3u);
  zub_hfree(parent);
}

TEST_F(Halloc, LargePackedRequestsGetChunksBehindTheCurrentOne) {
  void* parent = zub_halloc_root(8);
  auto* first = static_cast<char*>(zub_halloc_small(parent, 10));
  auto* big = static_cast<char*>(zub_halloc_packed(parent, 70000));
  auto* bigger = static_cast<char*>(zub_halloc_packed(parent, 100000));
  ASSERT_TRUE(big && bigger);
  EXPECT_EQ(live(), 4u);  // node, current chunk, one chunk per large request
  EXPECT_EQ(address(big) % 16, 0u);
  std::memset(big, 0xAB, 70000);
  std::memset(bigger, 0xCD, 100000);
  // Both large chunks went behind the current chunk, so the next small block still comes from it.
  EXPECT_EQ(static_cast<char*>(zub_halloc_small(parent, 10)), first - 24);
  EXPECT_EQ(live(), 4u);
  zub_hfree(parent);
}

TEST_F(Halloc, ResolvesAlignmentFromSizeAndArgument) {
  struct Case {
    size_t size;
    int argument;
    uintptr_t alignment;
  };
  const Case cases[] = {
      {16, -16, 16}, {256, -16, 4}, {384, 0, 128}, {12, 0, 4}, {10, -16, 2}, {64, 0, 64},
      {64, -16, 16}, {64, -2, 2},   {64, 32, 32},  {3, 8, 8},  {0, -16, 4}, {7, -16, 1},
  };
  for (const Case& c : cases) {
    void* parent = zub_halloc_root(8);
    // A one-byte block at the very top of a fresh chunk leaves the next top misaligned for every alignment.
    auto* top = static_cast<char*>(zub_halloc_bytes(parent, 1));
    auto* block = static_cast<char*>(zub_halloc(parent, c.size, HALLOC_PACKED, c.argument));
    uintptr_t expected = (address(top) - c.size) / c.alignment * c.alignment;
    EXPECT_EQ(address(block), expected) << "size " << c.size << ", argument " << c.argument;
    zub_hfree(parent);
  }
}

TEST_F(Halloc, PlainRequestsAlignedAboveEightBecomeNodes) {
  struct Case {
    size_t size;
    uintptr_t kind;
  };
  const Case cases[] = {{12, 0}, {8, 0}, {24, 0}, {256, 0}, {0, 0}, {16, 2}, {32, 2}, {48, 2}};
  void* parent = zub_halloc_root(8);
  for (const Case& c : cases) {
    void* block = zub_halloc_plain(parent, c.size);
    EXPECT_EQ(kind_bits(block), c.kind) << "size " << c.size;
    EXPECT_EQ(address(block) % (c.kind == 2 ? 16 : 8), 0u) << "size " << c.size;
    // Only a node can own blocks; a plain parent is refused.
    void* child = zub_halloc_node(block, 4);
    EXPECT_EQ(child != nullptr, c.kind == 2) << "size " << c.size;
  }
  EXPECT_EQ(kind_bits(zub_halloc_small(parent, 4)), 1u);
  EXPECT_EQ(kind_bits(zub_halloc_node(parent, 4)), 2u);
  zub_hfree(parent);
}

TEST_F(Halloc, AllocatingUnderASmallBlockGoesToItsOwner) {
  void* parent = zub_halloc_root(8);
  auto* small = static_cast<char*>(zub_halloc_small(parent, 10));
  void* node = zub_halloc_node(small, 8);
  void* plain = zub_halloc_plain(small, 8);
  ASSERT_TRUE(node && plain);
  EXPECT_EQ(static_cast<char*>(zub_halloc_small(small, 10)), small - 24);  // the owner's chunk
  EXPECT_EQ(live(), 4u);
  zub_hfree(parent);  // takes the node and the plain block with it
}

// The root context keeps its chunks for the life of the process, so this test counts from after its small block.
TEST(HallocRoot, SmallBlockOfTheRootStandsForTheRoot) {
  void* in_root = zub_halloc_small(nullptr, 10);
  ASSERT_NE(in_root, nullptr);
  size_t after = zub_halloc_heap_blocks();
  void* beside = zub_halloc_node(in_root, 8);
  ASSERT_NE(beside, nullptr);
  EXPECT_EQ(zub_halloc_heap_blocks(), after + 1);
  zub_hfree(beside);
  EXPECT_EQ(zub_halloc_heap_blocks(), after);
}

TEST_F(Halloc, SmallBlockReachesItsOwnerAfterTheOwnerMoved) {
  void* parent = zub_halloc_root(16);
  auto* small = static_cast<char*>(zub_halloc_small(parent, 10));
  void* moved = zub_hrealloc(parent, 1 << 20);
  ASSERT_NE(moved, nullptr);
  void* child = zub_halloc_node(small, 8);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(static_cast<char*>(zub_halloc_small(small, 10)), small - 24);
  EXPECT_EQ(live(), 3u);
  zub_hfree(moved);  // frees the child: it was linked under the moved header
}

TEST_F(Halloc, ReallocKeepsEveryLink) {
  void* parent = zub_halloc_root(8);
  void* a = zub_halloc_node(parent, 8);
  auto* b = static_cast<char*>(zub_halloc_node(parent, 16));
  void* c = zub_halloc_plain(parent, 8);
  void* d = zub_halloc_node(b, 8);
  void* e = zub_halloc_plain(b, 8);
  ASSERT_TRUE(a && b && c && d && e);
  std::memcpy(b, "fifteen letters", 16);

  // The list is c, b, a: b has a sibling on each side and two children.
  auto* moved = static_cast<char*>(zub_hrealloc(b, 1 << 20));
  ASSERT_NE(moved, nullptr);
  EXPECT_STREQ(moved, "fifteen letters");
  EXPECT_EQ(address(moved) % 16, 0u);
  zub_hfree(a);  // its back link names the moved block's next-sibling word
  zub_hfree(e);  // the first child: its back link names the moved block's first-child word
  EXPECT_EQ(live(), 4u);
  zub_hfree(c);  // the moved block's back link is c's next-sibling word: c must unlink past it
  ASSERT_NE(zub_hrealloc(moved, 2 << 20), nullptr);  // now the first child: the parent's word is updated
  EXPECT_EQ(live(), 3u);
  zub_hfree(parent);  // reaches the twice-moved block and its remaining child d
}

TEST_F(Halloc, ReallocOfPlainBlocksKeepsSiblingsLinked) {
  void* parent = zub_halloc_root(8);
  void* older = zub_halloc_plain(parent, 8);
  auto* middle = static_cast<char*>(zub_halloc_plain(parent, 12));
  void* newer = zub_halloc_node(parent, 8);
  std::memcpy(middle, "eleven char", 12);
  auto* moved = static_cast<char*>(zub_hrealloc(middle, 1 << 20));
  ASSERT_NE(moved, nullptr);
  EXPECT_STREQ(moved, "eleven char");
  EXPECT_EQ(kind_bits(moved), 0u);
  zub_hfree(older);
  zub_hfree(newer);
  EXPECT_EQ(live(), 2u);
  zub_hfree(parent);
}

TEST_F(Halloc, ReallocEdgeCases) {
  void* top = zub_hrealloc(nullptr, 24);  // a new top-level node
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(kind_bits(top), 2u);
  void* child = zub_halloc_node(top, 8);
  EXPECT_EQ(zub_hrealloc(child, 0), nullptr);  // frees it
  EXPECT_EQ(live(), 1u);

  void* small = zub_halloc_small(top, 8);
  EXPECT_EQ(zub_hrealloc(small, 64), nullptr);  // small blocks cannot be resized
  std::memcpy(top, "kept", 5);
  EXPECT_EQ(zub_hrealloc(top, SIZE_MAX), nullptr);  // too large: the block stays as it was
  EXPECT_STREQ(static_cast<char*>(top), "kept");
  zub_hfree(top);
}

TEST_F(Halloc, ReallocUnderMakesFreesOrResizes) {
  void* parent = zub_halloc_root(8);
  auto* block = static_cast<char*>(zub_hrealloc_under(parent, nullptr, 40));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(kind_bits(block), 2u);
  EXPECT_EQ(live(), 2u);
  std::memcpy(block, "forty", 6);
  block = static_cast<char*>(zub_hrealloc_under(parent, block, 4000));
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block, "forty");
  void* other = zub_hrealloc_under(parent, nullptr, 40);
  EXPECT_EQ(zub_hrealloc_under(parent, other, 0), nullptr);
  EXPECT_EQ(live(), 2u);
  zub_hfree(parent);  // the resized block was under it
}

TEST_F(Halloc, ReparentMovesABlockWithEverythingItOwns) {
  void* first = zub_halloc_root(8);
  void* second = zub_halloc_root(8);
  void* moving = zub_halloc_node(first, 8);
  void* plain = zub_halloc_plain(first, 8);
  ASSERT_NE(zub_halloc_node(moving, 8), nullptr);
  ASSERT_NE(zub_halloc_small(moving, 8), nullptr);
  EXPECT_EQ(live(), 6u);

  zub_hreparent(second, moving);
  zub_hreparent(zub_halloc_small(second, 4), plain);  // a small block stands for its owner
  zub_hfree(first);
  EXPECT_EQ(live(), 6u);  // first went; second gained a chunk; nothing else was lost

  zub_hreparent(nullptr, moving);  // to the root context: outlives its old parent
  zub_hfree(second);
  EXPECT_EQ(live(), 3u);
  zub_hfree(moving);
}

TEST_F(Halloc, RefusesSizesThatCannotBeAllocated) {
  void* parent = zub_halloc_root(8);
  EXPECT_EQ(zub_halloc_node(parent, SIZE_MAX), nullptr);
  EXPECT_EQ(zub_halloc_node(parent, SIZE_MAX - 16), nullptr);
  EXPECT_EQ(zub_halloc(parent, SIZE_MAX - 8, HALLOC_PLAIN, 1), nullptr);
  EXPECT_EQ(zub_halloc_small(parent, SIZE_MAX), nullptr);
  EXPECT_EQ(zub_halloc_packed(parent, SIZE_MAX - 8), nullptr);
  EXPECT_EQ(zub_halloc(parent, 8, 3, -16), nullptr);  // not a kind
  EXPECT_EQ(live(), 1u);
  zub_hfree(parent);
}

}  // namespace

namespace {

constexpr int THREADS = 8;

// Runs body(t) on THREADS threads at once and waits for them all.
template <typename Body>
void on_threads(Body body) {
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) threads.emplace_back(body, t);
  for (std::thread& thread : threads) thread.join();
}

// Each thread builds, grows, moves and frees trees of its own; their top nodes are all siblings under the root.
// Every block keeps the bytes its thread wrote, and every heap block comes back.
TEST_F(Halloc, ThreadsBuildAndFreeTreesOfTheirOwn) {
  std::vector<int> damaged(THREADS, 0);
  on_threads([&](int t) {
    const char mark = static_cast<char>('a' + t);
    for (int round = 0; round < 300; ++round) {
      void* tree = zub_halloc_root(32);
      void* other = zub_halloc_root(8);
      std::vector<char*> blocks;
      for (int i = 0; i < 20; ++i) {
        void* parent = i % 3 == 0 ? tree : blocks.empty() ? tree : blocks.back();
        char* block = static_cast<char*>(i % 2 ? zub_halloc_small(parent, 24) : zub_halloc_node(parent, 24));
        if (block == nullptr) continue;
        std::memset(block, mark, 24);
        blocks.push_back(block);
      }
      char* plain = static_cast<char*>(zub_halloc_plain(tree, 12));
      std::memset(plain, mark, 12);
      plain = static_cast<char*>(zub_hrealloc(plain, 4000));
      tree = zub_hrealloc(tree, 1000 + static_cast<size_t>(round));
      zub_hreparent(other, plain);
      for (const char* block : blocks)
        if (std::memchr(block, 0, 24) != nullptr || block[0] != mark || block[23] != mark) ++damaged[t];
      if (plain[0] != mark || plain[11] != mark) ++damaged[t];
      zub_hfree(tree);
      zub_hfree(other);
    }
  });
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(damaged[t], 0) << "thread " << t;
}

// The root's own chunks serve small blocks of every thread: none overlaps another.
TEST(HallocRoot, ThreadsCarveSmallBlocksOfTheRootAtOnce) {
  std::vector<std::vector<char*>> taken(THREADS);
  on_threads([&](int t) {
    for (int i = 0; i < 2000; ++i) {
      char* block = static_cast<char*>(zub_halloc_small(nullptr, 16));
      if (block != nullptr) std::memset(block, 'a' + t, 16);
      taken[t].push_back(block);
    }
  });
  for (int t = 0; t < THREADS; ++t) {
    int damaged = 0;
    for (const char* block : taken[t])
      if (block == nullptr || block[0] != 'a' + t || block[15] != 'a' + t) ++damaged;
    EXPECT_EQ(damaged, 0) << "thread " << t;
  }
}

}  // namespace
