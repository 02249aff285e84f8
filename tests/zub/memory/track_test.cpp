/*
 * Feeds made-up block addresses to the allocation tracker and checks what it remembers, when its
 * table grows, how it reports misuse and what it dumps. The tracker's records are global to the
 * process, so the fixture empties them around each test. Tests look at live records either by size
 * lookup or through live_count, which refills the shared list of seen records. Misuse ends the
 * process, so those calls run inside EXPECT_EXIT, in a child whose changes to the records never
 * reach the parent.
 */
#include "zub/memory/track.h"

#include "zub/containers/hash_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The tracker never touches the blocks it records, so plain numbers stand for them.
const void* block(uintptr_t n) { return reinterpret_cast<const void*>(0x10000 + 16 * n); }

// Uses the platform's own %p, so expected messages and dump lines match the tracker's text
// whatever form pointers take there.
std::string pointer_text(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

class Track : public ::testing::Test {
 protected:
  // Without the reset, the first test could not expect capacity 0, and live counts would include
  // another test's blocks.
  void SetUp() override { zub_track_reset(); }
  void TearDown() override { zub_track_reset(); }
};

struct Seen {
  const void* block;
  size_t size;
  std::string file;
  int line;
};
// Global because the callback of zub_track_each is a plain function pointer and can carry no
// context.
std::vector<Seen> seen;
void note(const void* b, size_t size, const char* file, int line) { seen.push_back({b, size, file, line}); }
// Also leaves the live records in seen, in the order of the walk, so a test can inspect them after
// the call.
size_t live_count() {
  seen.clear();
  zub_track_each(note);
  return seen.size();
}

TEST_F(Track, TableStartsAtTheFirstRecordAndGrowsAtThe49th) {
  EXPECT_EQ(zub_track_capacity(), 0u);
  EXPECT_EQ(zub_track_size(block(1)), 0u) << "an empty tracker holds nothing";
  zub_track_alloc(nullptr, 5, "a.c", 1);
  EXPECT_EQ(zub_track_capacity(), 0u) << "null is ignored";
  zub_track_alloc(block(0), 100, "a.c", 1);
  EXPECT_EQ(zub_track_capacity(), 64u);
  // With block 0 this makes 48 records, three quarters of 64 slots; one more doubles the table.
  for (uintptr_t n = 1; n < 48; ++n) zub_track_alloc(block(n), 100 + n, "a.c", static_cast<int>(n));
  EXPECT_EQ(zub_track_capacity(), 64u);
  zub_track_alloc(block(48), 148, "a.c", 48);
  EXPECT_EQ(zub_track_capacity(), 128u);
  EXPECT_EQ(live_count(), 49u);
  // Each block has its own size, 100 to 148, so a record lost or mixed up while growing shows.
  for (uintptr_t n = 0; n < 49; ++n) EXPECT_EQ(zub_track_size(block(n)), 100 + n);
  // Passing means simply returning: an unknown block would end the process here.
  zub_track_check(block(17));
  zub_track_check(nullptr);
}

TEST_F(Track, ChurnKeepsTheTableSmallAndSearchesEnding) {
  for (uintptr_t n = 0; n < 20; ++n) zub_track_alloc(block(n), 8, "keep.c", 1);
  for (uintptr_t n = 0; n < 1000000; ++n) {
    // Blocks 1000 to 5999 stay clear of the 20 kept ones, and each comes round 200 times. At most
    // 21 are live at once, so growth here would mean freed records still counted.
    const void* b = block(1000 + n % 5000);
    zub_track_alloc(b, 16, "churn.c", 2);
    zub_track_free(b, "churn.c", 3);
  }
  EXPECT_EQ(zub_track_capacity(), 64u);
  EXPECT_EQ(live_count(), 20u);
  // A block that was never recorded has no match to stop at, so this search ends only if the churn
  // left the table a place to stop.
  EXPECT_EXIT(zub_track_check(block(999999)), ::testing::ExitedWithCode(1), "Checked unknown block");
}

TEST_F(Track, ResizesInPlaceOrToANewBlock) {
  zub_track_realloc(nullptr, block(1), 10, "r.c", 1);  // a first allocation
  EXPECT_EQ(zub_track_size(block(1)), 10u);
  zub_track_realloc(block(1), block(1), 30, "r.c", 2);
  EXPECT_EQ(zub_track_size(block(1)), 30u);
  EXPECT_EQ(live_count(), 1u);
  EXPECT_EQ(seen[0].line, 2);
  // A null result with a nonzero size is a failed realloc, and the old block stays live; with size
  // 0, as further down, the same null means it was freed.
  zub_track_realloc(block(1), nullptr, 50, "r.c", 3);  // failed: nothing changes
  EXPECT_EQ(zub_track_size(block(1)), 30u);
  zub_track_realloc(block(1), block(2), 40, "r.c", 4);
  EXPECT_EQ(zub_track_size(block(1)), 0u);
  EXPECT_EQ(zub_track_size(block(2)), 40u);
  // The history keeps the size the block had before the move, 30 and not 40, with the place of the
  // realloc that moved it.
  EXPECT_EXIT(zub_track_check(block(1)), ::testing::ExitedWithCode(1),
              "^Fatal error: Checked 30-byte block " + pointer_text(block(1)) + " previously freed/realloced at r.c:4\n$");
  zub_track_realloc(block(2), nullptr, 0, "r.c", 5);  // realloc(p, 0) frees p
  EXPECT_EQ(live_count(), 0u);
  EXPECT_EXIT(zub_track_free(block(2), "r.c", 6), ::testing::ExitedWithCode(1),
              "Attempted to free 40-byte block " + pointer_text(block(2)) + " at r.c:6 previously freed/realloced "
              "at r.c:5");
}

// Block 1 freed, then `others` other blocks allocated and freed, then block 1 freed again: the history remembers
// the last 50 frees.
std::function<void()> free_after_other_frees(uintptr_t others) {
  // Captured by value, since the returned function runs after this call has ended.
  return [others] {
    zub_track_alloc(block(1), 24, "a.c", 10);
    zub_track_free(block(1), "b.c", 20);
    // Numbers from 100 up never meet block 1. With 49 others, its free is the oldest of 50
    // remembered; the 50th other pushes it out, and the block becomes unknown.
    for (uintptr_t n = 100; n < 100 + others; ++n) {
      zub_track_alloc(block(n), 1, "x.c", 1);
      zub_track_free(block(n), "x.c", 2);
    }
    zub_track_free(block(1), "c.c", 30);
  };
}

// Each misuse stops with exit status 1 and names what the tracker knows of the block.
TEST_F(Track, MisuseStopsTheProgram) {
  // The message leaves out the "Fatal error: " prefix and the final newline, which the loop below
  // adds for every case.
  struct Case {
    const char* name;
    std::function<void()> misuse;
    std::string message;
  };
  const std::string b1 = pointer_text(block(1)), b2 = pointer_text(block(2));
  const Case cases[] = {
      {"double free",
       [] {
         zub_track_alloc(block(1), 24, "a.c", 10);
         zub_track_free(block(1), "b.c", 20);
         zub_track_free(block(1), "c.c", 30);
       },
       "Attempted to free 24-byte block " + b1 + " at c.c:30 previously freed/realloced at b.c:20"},
      {"free after 49 other frees", free_after_other_frees(49),
       "Attempted to free 24-byte block " + b1 + " at c.c:30 previously freed/realloced at b.c:20"},
      {"free after 50 other frees", free_after_other_frees(50),
       "Attempted to free unknown block " + b1 + " at c.c:30"},
      {"free of an unknown block", [] { zub_track_free(block(2), "d.c", 4); },
       "Attempted to free unknown block " + b2 + " at d.c:4"},
      {"realloc of a moved block",
       [] {
         zub_track_alloc(block(1), 24, "a.c", 10);
         // Moves the record to block 2, so the next call names an address that is no longer live.
         zub_track_realloc(block(1), block(2), 48, "e.c", 5);
         zub_track_realloc(block(1), block(3), 96, "e.c", 6);
       },
       "Attempted to realloc 24-byte block " + b1 + " at e.c:6 previously freed/realloced at e.c:5"},
      {"realloc of an unknown block", [] { zub_track_realloc(block(2), block(3), 8, "f.c", 7); },
       "Attempted to realloc unknown block " + b2 + " at f.c:7"},
      {"check of a freed block",
       [] {
         zub_track_alloc(block(1), 24, "a.c", 10);
         zub_track_free(block(1), "b.c", 20);
         zub_track_check(block(1));
       },
       "Checked 24-byte block " + b1 + " previously freed/realloced at b.c:20"},
      {"check of an unknown block", [] { zub_track_check(block(2)); }, "Checked unknown block " + b2},
  };
  for (const Case& c : cases) {
    // The anchors at both ends reject extra output before or after the message.
    EXPECT_EXIT(c.misuse(), ::testing::ExitedWithCode(1), "^Fatal error: " + c.message + "\n$") << c.name;
  }
}

TEST_F(Track, DumpListsLiveBlocksInSlotOrder) {
  char pattern[] = "/tmp/zub_track_XXXXXX";
  // mkdtemp writes the final name into pattern, so dir can be copied only afterwards.
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  std::string dir = pattern, dump = dir + "/dump.txt";
  auto read = [](const std::string& name) {
    std::string text;
    FILE* f = std::fopen(name.c_str(), "r");
    // The marker keeps a dump that was never written apart from an empty one.
    if (f == nullptr) return std::string("<missing>");
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    std::fclose(f);
    return text;
  };
  zub_track_dump(dump.c_str());
  EXPECT_EQ(read(dump), "") << "an empty tracker writes an empty file";

  zub_track_alloc(block(1), 12, "one.c", 3);
  zub_track_alloc(block(2), 1234567, "two.c", 12345);
  zub_track_alloc(block(3), 5, "three.c", 7);
  zub_track_free(block(3), "three.c", 8);
  std::string expected;
  // Called to fill seen. Slot order depends on where the addresses land, so the expected lines
  // follow the walk instead of the order of allocation.
  live_count();
  for (const Seen& s : seen) {
    char line[128];
    std::snprintf(line, sizeof line, "%p %7zu - %4d %s\n", s.block, s.size, s.line, s.file.c_str());
    expected += line;
  }
  ASSERT_EQ(seen.size(), 2u);
  zub_track_dump(dump.c_str());
  EXPECT_EQ(read(dump), expected);
  EXPECT_NE(expected.find(pointer_text(block(1)) + "      12 -    3 one.c\n"), std::string::npos);
  EXPECT_NE(expected.find(pointer_text(block(2)) + " 1234567 - 12345 two.c\n"), std::string::npos);
  zub_track_dump((dir + "/no/such/dump.txt").c_str());  // does nothing
  std::system(("rm -rf '" + dir + "'").c_str());
}

#ifdef ZUB_TRACK_HEAP
// Built to report heap blocks, the tables record their slot arrays and heap key copies.
TEST_F(Track, TablesReportTheirHeapBlocks) {
  AddrTable* t = zub_addr_table_new();
  EXPECT_EQ(zub_track_size(t->slots), 16 * sizeof(AddrTable::Slot));
  // Twenty keys do not fit the 16 slots, so the array is replaced by one of 32.
  for (uintptr_t k = 100; k < 120; ++k) zub_addr_table_set(t, reinterpret_cast<void*>(k), nullptr);
  EXPECT_EQ(zub_track_size(t->slots), 32 * sizeof(AddrTable::Slot));
  EXPECT_EQ(live_count(), 1u) << "the old slot array was reported freed";
  zub_addr_table_free(t);
  TextTable* s = zub_text_table_new();
  zub_text_table_set(s, "key", 1);
  const char* stored = nullptr;
  ASSERT_EQ(zub_text_table_stored_key(s, "key", &stored), 1);
  // Three letters and the terminator.
  EXPECT_EQ(zub_track_size(stored), 4u);
  zub_text_table_free_keys(s);
  // Covers both tables: a slot array or key copy not reported freed by either would still be
  // listed.
  EXPECT_EQ(live_count(), 0u);
}
#endif

}  // namespace
