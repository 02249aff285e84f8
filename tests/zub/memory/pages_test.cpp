#include "zub/memory/pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <list>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr size_t PAGE = 4096;

uintptr_t address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

size_t pages_in_use() {
  PageStats stats = zub_pages_stats();
  return stats.span_pages - stats.free_pages;
}

TEST(PageClasses, RequestsLandInTheSmallestClassThatHoldsThem) {
  struct Case {
    size_t bytes;
    int size_class;
    size_t usable;
  };
  const Case cases[] = {
      {1, 1, 4},      {4, 1, 4},       {5, 2, 8},       {16, 4, 16},       {17, 5, 24},
      {21, 5, 24},    {100, 15, 104},  {128, 18, 128},  {129, 19, 144},    {257, 27, 288},
      {2049, 51, 2304}, {32512, 169, 32512}, {32767, 170, 32768}, {32768, 170, 32768},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zub_pages_class_of(c.bytes), c.size_class) << c.bytes << " bytes";
    void* block = zub_pages_alloc(c.bytes);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(zub_pages_size(block), c.usable) << c.bytes << " bytes";
    zub_pages_free(block);
  }
  // Past the classes, whole pages.
  void* large = zub_pages_alloc(32769);
  EXPECT_EQ(zub_pages_size(large), 9 * PAGE);
  EXPECT_EQ(address(large) % PAGE, 0u);
  zub_pages_free(large);
  EXPECT_EQ(zub_pages_class_of(0), 0);
  EXPECT_EQ(zub_pages_class_of(32769), 0);
}

TEST(PageClasses, LookupEqualsALinearSearchOfTheClassSizes) {
  std::vector<size_t> sizes;
  for (int c = 1; zub_pages_class_size(c) != 0; ++c) sizes.push_back(zub_pages_class_size(c));
  ASSERT_EQ(sizes.size(), 170u);
  const std::vector<size_t> start = {4, 8, 12, 16, 24, 32, 40};
  EXPECT_EQ(std::vector<size_t>(sizes.begin(), sizes.begin() + 7), start);
  // Steps of 8 up to 128, then 16, 32, 64, 128 up to each next power of two, then 256 to the end.
  for (size_t c = 1; c < sizes.size(); ++c) {
    size_t step = sizes[c] - sizes[c - 1], from = sizes[c - 1];
    size_t expected = from < 16 ? 4 : from < 128 ? 8 : from < 256 ? 16 : from < 512 ? 32 : from < 1024 ? 64
                    : from < 2048 ? 128 : 256;
    ASSERT_EQ(step, expected) << "after " << from;
  }
  EXPECT_EQ(sizes.back(), 32768u);

  size_t smallest = 0;  // index into sizes of the smallest class holding n bytes
  for (size_t n = 1; n <= 32768; ++n) {
    while (sizes[smallest] < n) ++smallest;
    ASSERT_EQ(zub_pages_class_of(n), static_cast<int>(smallest + 1)) << n << " bytes";
  }
}

TEST(PageClasses, SpansLeaveAtMostAnEighthOver) {
  const std::pair<size_t, size_t> examples[] = {{704, 2},     {1408, 3},   {3328, 5},   {4352, 6},
                                                {10496, 8},   {20736, 11}, {24832, 13}, {32768, 8}};
  for (const auto& [size, pages] : examples) {
    int c = zub_pages_class_of(size);
    ASSERT_EQ(zub_pages_class_size(c), size);
    EXPECT_EQ(zub_pages_class_pages(c), pages) << size << " bytes";
  }
  for (int c = 1; c <= 170; ++c) {
    size_t size = zub_pages_class_size(c), pages = zub_pages_class_pages(c);
    EXPECT_LE(pages * PAGE % size, pages * PAGE / 8) << size << " bytes";
    if (pages > 1) {
      EXPECT_GT((pages - 1) * PAGE % size, (pages - 1) * PAGE / 8) << size << " bytes: fewer pages do";
    }
  }
}

TEST(PageBlocks, ObjectsAreAlignedToTheirClassAndDoNotShareBytes) {
  for (int c = 1; c <= 170; ++c) {
    size_t size = zub_pages_class_size(c);
    size_t alignment = std::min(size & (~size + 1), PAGE);  // the largest power of two dividing it, at most a page
    auto* a = static_cast<unsigned char*>(zub_pages_alloc(size));
    auto* b = static_cast<unsigned char*>(zub_pages_alloc(size));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(address(a) % alignment, 0u) << size;
    EXPECT_EQ(address(b) % alignment, 0u) << size;
    EXPECT_GE(a > b ? a - b : b - a, static_cast<ptrdiff_t>(size));
    std::memset(a, 0x11, size);  // every byte of the class is the caller's
    std::memset(b, 0x22, size);
    EXPECT_EQ(a[0], 0x11);
    EXPECT_EQ(a[size - 1], 0x11);
    zub_pages_free(a);
    zub_pages_free(b);
  }
  EXPECT_EQ(zub_pages_check(), 1);
}

TEST(PageBlocks, ReallocKeepsMovesOrGrowsByHalves) {
  auto* block = static_cast<unsigned char*>(zub_pages_alloc(100));
  ASSERT_EQ(zub_pages_size(block), 104u);
  for (int i = 0; i < 104; ++i) block[i] = static_cast<unsigned char>(i);

  EXPECT_EQ(zub_pages_realloc(block, 60), block);  // more than half of 104: stays
  EXPECT_EQ(zub_pages_realloc(block, 104), block);

  auto* grown = static_cast<unsigned char*>(zub_pages_realloc(block, 105));  // at least twice 104
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(zub_pages_size(grown), 208u);
  for (int i = 0; i < 104; ++i) ASSERT_EQ(grown[i], i) << "byte " << i;

  auto* shrunk = static_cast<unsigned char*>(zub_pages_realloc(grown, 40));  // at most half of 208: moves
  ASSERT_NE(shrunk, nullptr);
  EXPECT_NE(shrunk, grown);
  EXPECT_EQ(zub_pages_size(shrunk), 40u);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(shrunk[i], i) << "byte " << i;

  auto* large = static_cast<unsigned char*>(zub_pages_realloc(shrunk, 40000));  // past the classes: 10 pages
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(zub_pages_size(large), 10 * PAGE);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(large[i], i) << "byte " << i;
  large = static_cast<unsigned char*>(zub_pages_realloc(large, 10 * PAGE + 1));  // doubles: 20 pages
  EXPECT_EQ(zub_pages_size(large), 20 * PAGE);
  EXPECT_EQ(large[39], 39);

  EXPECT_EQ(zub_pages_realloc(large, 0), nullptr);  // frees
  void* fresh = zub_pages_realloc(nullptr, 12);
  EXPECT_EQ(zub_pages_size(fresh), 12u);
  zub_pages_free(fresh);
  EXPECT_EQ(zub_pages_check(), 1);
}

// A block wider than the page map's window reaches past both its ends: the map must widen by more than it doubles.
TEST(PageBlocks, AGiantBlockWidensThePageMapJustFarEnough) {
  void* small = zub_pages_alloc(8);  // a window exists first, whatever ran before
  const size_t bytes = size_t{1} << 30;  // 262144 pages, untouched but for its ends
  auto* giant = static_cast<unsigned char*>(zub_pages_alloc(bytes));
  ASSERT_NE(giant, nullptr);
  EXPECT_EQ(zub_pages_size(giant), bytes);
  EXPECT_EQ(zub_pages_size(giant + bytes - 1), bytes);  // its last page finds it too
  giant[0] = giant[bytes - 1] = 7;
  EXPECT_EQ(zub_pages_size(small), 8u);
  EXPECT_EQ(zub_pages_check(), 1);
  zub_pages_free(giant);
  zub_pages_free(small);
  EXPECT_EQ(zub_pages_check(), 1);
}

TEST(PageBlocks, CallocZeroesReusedMemory) {
  for (size_t bytes : {24, 3000, 50000}) {
    auto* dirty = static_cast<unsigned char*>(zub_pages_alloc(bytes));
    std::memset(dirty, 0xA5, bytes);
    zub_pages_free(dirty);
    auto* clean = static_cast<unsigned char*>(zub_pages_calloc(bytes / 8, 8));
    ASSERT_NE(clean, nullptr);
    for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(clean[i], 0) << bytes << " bytes, byte " << i;
    zub_pages_free(clean);
  }
}

TEST(PageBlocks, RefusedRequestsGiveNullAndLeaveBlocksIntact) {
  const size_t half = size_t{1} << 63;
  EXPECT_EQ(zub_pages_alloc(0), nullptr);
  EXPECT_EQ(zub_pages_alloc(SIZE_MAX), nullptr);
  EXPECT_EQ(zub_pages_alloc(size_t{1} << 48), nullptr);  // more than the address space has
  EXPECT_EQ(zub_pages_calloc(0, 8), nullptr);
  EXPECT_EQ(zub_pages_calloc(8, 0), nullptr);
  EXPECT_EQ(zub_pages_calloc(half, 2), nullptr);               // the product needs 65 bits
  EXPECT_EQ(zub_pages_calloc(size_t{1} << 32, size_t{1} << 32), nullptr);
  EXPECT_EQ(zub_pages_size(nullptr), 0u);
  zub_pages_free(nullptr);

  // With the system refusing more, a realloc past every free span gives null and keeps the block.
  auto* block = static_cast<unsigned char*>(zub_pages_alloc(50000));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0x5A, 50000);
  PageStats before = zub_pages_stats();
  size_t limit = zub_pages_limit();
  zub_pages_set_limit(before.system_bytes);
  EXPECT_EQ(zub_pages_realloc(block, (before.span_pages + 1) * PAGE), nullptr);
  EXPECT_EQ(zub_pages_alloc((before.span_pages + 1) * PAGE), nullptr);
  zub_pages_set_limit(before.system_bytes / 2);  // below what is held already: still nothing more
  EXPECT_EQ(zub_pages_alloc((before.span_pages + 1) * PAGE), nullptr);
  zub_pages_set_limit(limit);
  EXPECT_EQ(zub_pages_stats().system_bytes, before.system_bytes);
  EXPECT_EQ(zub_pages_size(block), 13 * PAGE);
  for (size_t i = 0; i < 50000; ++i) ASSERT_EQ(block[i], 0x5A) << "byte " << i;
  zub_pages_free(block);
  EXPECT_EQ(zub_pages_check(), 1);
}

// A seeded run of allocations, frees and reallocs checked against a model of what each live block holds.
TEST(PageBlocks, RandomRunAgreesWithAShadowModel) {
  struct Live {
    unsigned char* block;
    size_t bytes;
    unsigned char fill;
  };
  std::mt19937 random(20261222);
  std::vector<Live> live;
  std::map<uintptr_t, uintptr_t> ranges;  // start -> end of every live block's usable bytes
  size_t in_use_before = pages_in_use();

  auto request = [&] {
    uint32_t kind = random() % 100;  // mostly small, some up to the largest class, a few whole-page blocks
    if (kind < 70) return size_t{1} + random() % 256;
    if (kind < 95) return size_t{1} + random() % 32768;
    return size_t{32769} + random() % 300000;
  };
  auto enter = [&](unsigned char* block, size_t bytes) {
    size_t usable = zub_pages_size(block);
    ASSERT_GE(usable, bytes);
    uintptr_t start = address(block), end = start + usable;
    auto next = ranges.lower_bound(start);
    ASSERT_TRUE(next == ranges.end() || next->first >= end) << "overlaps the block above";
    ASSERT_TRUE(next == ranges.begin() || std::prev(next)->second <= start) << "overlaps the block below";
    ranges[start] = end;
  };
  // A block with fill f holds the bytes f, f + 1, f + 2, ... (mod 256): pattern + f.
  std::vector<unsigned char> pattern(256 + 32769 + 300000);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<unsigned char>(i);
  auto holds = [&](const Live& l, size_t bytes) { return std::memcmp(l.block, &pattern[l.fill], bytes) == 0; };
  auto fill = [&](Live& l) {
    l.fill = static_cast<unsigned char>(random());
    std::memcpy(l.block, &pattern[l.fill], l.bytes);
  };

  for (int step = 0; step < 30000; ++step) {
    uint32_t action = random() % 10;
    if (live.empty() || (action < 5 && live.size() < 3000)) {
      Live l{nullptr, request(), 0};
      l.block = static_cast<unsigned char*>(zub_pages_alloc(l.bytes));
      ASSERT_NE(l.block, nullptr);
      ASSERT_NO_FATAL_FAILURE(enter(l.block, l.bytes));
      fill(l);
      live.push_back(l);
    } else {
      size_t pick = random() % live.size();
      Live& l = live[pick];
      ASSERT_TRUE(holds(l, l.bytes)) << "step " << step << ": contents lost";
      ranges.erase(address(l.block));
      if (action < 8) {
        zub_pages_free(l.block);
        l = live.back();
        live.pop_back();
      } else {
        size_t bytes = request();
        l.block = static_cast<unsigned char*>(zub_pages_realloc(l.block, bytes));
        ASSERT_NE(l.block, nullptr);
        ASSERT_TRUE(holds(l, std::min(l.bytes, bytes))) << "step " << step << ": realloc lost contents";
        l.bytes = bytes;
        ASSERT_NO_FATAL_FAILURE(enter(l.block, l.bytes));
        fill(l);
      }
    }
    if (step % 2000 == 0) {
      ASSERT_EQ(zub_pages_check(), 1) << "step " << step;
    }
  }
  for (const Live& l : live) {
    ASSERT_TRUE(holds(l, l.bytes));
    zub_pages_free(l.block);
  }
  EXPECT_EQ(zub_pages_check(), 1);  // no two free spans touch: everything freed merged
  EXPECT_EQ(pages_in_use(), in_use_before);
}

// The checks below need an allocator that has given out nothing yet: each runs in a new process and prints what it
// saw on standard error, which the test compares with what it expects.
std::string stats_text() {
  PageStats s = zub_pages_stats();
  return std::to_string(s.span_pages) + " " + std::to_string(s.free_pages) + " " + std::to_string(s.free_spans);
}

[[noreturn]] void report(const std::string& seen) {
  std::fprintf(stderr, "[%s]\n", seen.c_str());
  std::exit(0);
}

class FreshPages : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FreshPages, FirstAllocationTakesSixteenPagesAndFreedNeighboursMerge) {
  auto observe = [] {
    std::string seen;
    void* first = zub_pages_alloc(1);  // one page of 4-byte objects; 15 pages left as one free span
    seen += stats_text();
    void* a = zub_pages_alloc(1408);   // spans of 3, 5 and 2 pages, one after the other: 5 pages stay free
    void* b = zub_pages_alloc(3328);
    void* c = zub_pages_alloc(704);
    seen += " | " + stats_text();
    zub_pages_free(a);
    seen += " | " + stats_text();
    zub_pages_free(c);  // joins the free pages above it
    seen += " | " + stats_text();
    zub_pages_free(b);  // joins both neighbours
    seen += " | " + stats_text();
    zub_pages_free(first);
    seen += " | " + stats_text();
    seen += zub_pages_check() ? " consistent" : " inconsistent";
    report(seen);
  };
  EXPECT_EXIT(observe(), ::testing::ExitedWithCode(0),
              "\\[16 15 1 \\| 16 5 1 \\| 16 8 2 \\| 16 10 2 \\| 16 15 1 \\| 16 16 1 consistent\\]");
}

TEST_F(FreshPages, RefusedDescriptorBlockOrPageMapGivesNullAndTheNewPagesBack) {
  auto observe = [] {
    std::string seen;
    zub_pages_set_limit(0);  // not even a descriptor block
    seen += zub_pages_alloc(1) == nullptr ? "null " : "block ";
    seen += std::to_string(zub_pages_stats().system_bytes);
    zub_pages_set_limit(2 * 65536);  // a descriptor block and 16 pages, but no page map
    seen += zub_pages_alloc(1) == nullptr ? " null " : " block ";
    seen += std::to_string(zub_pages_stats().system_bytes) + " " + stats_text();
    zub_pages_set_limit(SIZE_MAX);
    seen += zub_pages_alloc(1) == nullptr ? " null " : " block ";
    seen += stats_text();
    seen += zub_pages_check() ? " consistent" : " inconsistent";
    report(seen);
  };
  EXPECT_EXIT(observe(), ::testing::ExitedWithCode(0), "\\[null 0 null 65536 0 0 0 block 16 15 1 consistent\\]");
}

// An empty class span waits to see whether the next span its class wants would be the same pages. The next
// allocation must get what releasing at once would give: its own pages back only when no other free span comes
// first, and statistics as if released.
TEST_F(FreshPages, AnEmptiedSpanComesBackOnlyWhereARunTakenAfreshWouldBe) {
  auto observe = [] {
    std::string seen;
    auto page_of = [](void* p, void* first) { return std::to_string(address(p) / PAGE - address(first) / PAGE); };
    void* a = zub_pages_alloc(4);    // page 0
    void* b = zub_pages_alloc(16);   // page 1, the free pages 2..15 right above it
    zub_pages_free(b);
    void* again = zub_pages_alloc(16);  // the run a new span takes starts at page 1 again
    seen += page_of(again, a) + " " + stats_text();
    void* c = zub_pages_alloc(24);   // page 2
    void* d = zub_pages_alloc(32);   // page 3, free pages 4..15 above it
    zub_pages_free(again);           // page 1 goes free between a and c
    zub_pages_free(d);               // released, merged upward; the hole at page 1 comes first for one page
    void* e = zub_pages_alloc(32);
    void* f = zub_pages_alloc(16);
    seen += " | " + page_of(e, a) + " " + page_of(f, a) + " " + stats_text();
    zub_pages_free(c);
    zub_pages_free(e);
    zub_pages_free(f);
    zub_pages_free(a);
    seen += " | " + stats_text() + (zub_pages_check() ? " consistent" : " inconsistent");
    report(seen);
  };
  EXPECT_EXIT(observe(), ::testing::ExitedWithCode(0),
              "\\[1 16 14 1 \\| 1 3 16 12 1 \\| 16 16 1 consistent\\]");
}

// A class's spans form one list: an allocation takes from the first span with a free object and moves it to the
// front; full spans keep their places. Two spans of 1024-byte objects, four to a page, filled one after the other,
// then one object of the first given back, then one of the second: the second span heads the list, so its object
// goes out first.
TEST_F(FreshPages, FullSpansKeepTheirPlacesInTheClassList) {
  auto observe = [] {
    char* a[4];
    char* b[4];
    for (char*& p : a) p = static_cast<char*>(zub_pages_alloc(1024));
    for (char*& p : b) p = static_cast<char*>(zub_pages_alloc(1024));
    zub_pages_free(a[2]);
    zub_pages_free(b[1]);
    void* first = zub_pages_alloc(1024);
    void* second = zub_pages_alloc(1024);
    auto name = [&](void* p) { return p == a[2] ? std::string("a2") : p == b[1] ? std::string("b1") : "other"; };
    report(name(first) + " " + name(second));
  };
  EXPECT_EXIT(observe(), ::testing::ExitedWithCode(0), "\\[b1 a2\\]");
}

// The class lists as written, one plain list per class: full spans stay where they are, an allocation walks down
// to the first span with a free object and moves it to the front, or carves a new span there; a span whose last
// object comes back leaves its list. A new span's pages are the allocator's to choose: the model takes them from
// the allocator's answer, which must be the highest object of pages no live block holds.
class ClassListModel {
 public:
  // What the allocator answered wrong, or empty.
  std::string alloc(size_t bytes, const void* got) {
    if (bytes > 32768) return take_range(address(got), zub_pages_size(got), 0);
    int c = zub_pages_class_of(bytes);
    size_t size = zub_pages_class_size(c), objects = zub_pages_class_pages(c) * PAGE / size;
    std::list<Span>& list = lists_[c];
    auto span = list.begin();
    while (span != list.end() && span->chain.empty() && span->uncarved == 0) ++span;
    if (span == list.end()) {  // a new span: the highest object first
      uintptr_t base = address(got) - (objects - 1) * size;
      if (base % PAGE != 0) return "not the highest object of a new span";
      std::string wrong = take_range(base, zub_pages_class_pages(c) * PAGE, c);
      if (!wrong.empty()) return wrong;
      list.push_front(Span{base, {}, static_cast<uint32_t>(objects - 1), 1});
      return "";
    }
    list.splice(list.begin(), list, span);
    uintptr_t expected;
    if (!span->chain.empty()) {
      expected = span->base + span->chain.back();
      span->chain.pop_back();
    } else {
      expected = span->base + --span->uncarved * size;
    }
    ++span->used;
    return expected == address(got) ? "" : "another object than the first free one of the list";
  }

  void free(const void* block) {
    auto range = std::prev(ranges_.upper_bound(address(block)));
    int c = range->second.size_class;
    if (c == 0) {
      ranges_.erase(range);
      return;
    }
    std::list<Span>& list = lists_[c];
    auto span = list.begin();
    while (span->base != range->first) ++span;
    span->chain.push_back(static_cast<uint32_t>(address(block) - span->base));
    if (--span->used == 0) {
      list.erase(span);
      ranges_.erase(range);
    }
  }

 private:
  struct Span {
    uintptr_t base;
    std::vector<uint32_t> chain;  // offsets of the freed objects, the last freed last
    uint32_t uncarved;            // objects never handed out, taken from the top down
    uint32_t used;
  };
  struct Range {
    uintptr_t end;
    int size_class;  // 0: a whole-page block
  };

  std::string take_range(uintptr_t base, size_t bytes, int c) {
    auto after = ranges_.lower_bound(base);
    if (after != ranges_.end() && after->first < base + bytes) return "pages of a live span";
    if (after != ranges_.begin() && std::prev(after)->second.end > base) return "pages of a live span";
    ranges_[base] = Range{base + bytes, c};
    return "";
  }

  std::list<Span> lists_[171];
  std::map<uintptr_t, Range> ranges_;  // every live span and whole-page block, by its first byte
};

// Long seeded runs of allocations, frees, reallocs and callocs of a few classes, with now and then a whole-page
// block or a look at the statistics (which releases a span left pending), each address compared with the model's.
TEST_F(FreshPages, EveryAddressIsTheOneTheClassListsGive) {
  auto observe = [] {
    std::mt19937 random(4142);
    // Many objects to a span, a few, two, one; one page and several.
    const size_t sizes[] = {16, 64, 256, 1024, 2048, 3328, 32768};
    ClassListModel model;
    std::vector<std::pair<void*, size_t>> live;
    size_t target = 50;
    auto allocated = [&](size_t bytes, void* got, int step) {
      if (got == nullptr) report("step " + std::to_string(step) + ": null");
      std::string wrong = model.alloc(bytes, got);
      if (!wrong.empty()) report("step " + std::to_string(step) + ", " + std::to_string(bytes) + " bytes: " + wrong);
      live.emplace_back(got, bytes);
    };
    auto request = [&] { return random() % 50 == 0 ? size_t{40000} : sizes[random() % 7] - random() % 4; };
    for (int step = 0; step < 300000; ++step) {
      // The working set swings, filling and emptying spans, now and then to many spans a class.
      if (step % 2000 == 0) target = 1 + random() % (step % 10000 == 0 ? 1500 : 100);
      uint32_t action = random() % 16;
      if (live.empty() || (action < 8 && live.size() < target)) {
        size_t bytes = request();
        allocated(bytes, zub_pages_alloc(bytes), step);
      } else if (action == 8) {
        size_t count = 1 + random() % 8, each = sizes[random() % 7] / count;
        allocated(count * each, zub_pages_calloc(count, each), step);
      } else {
        size_t pick = random() % live.size();
        auto [block, bytes] = live[pick];
        live[pick] = live.back();
        live.pop_back();
        if (action == 9) {  // moves when it grows past its class or shrinks to half of it: allocates, then frees
          size_t usable = zub_pages_size(block), wanted = request();
          void* moved = zub_pages_realloc(block, wanted);
          if (moved == block) {
            live.emplace_back(block, bytes);
            continue;
          }
          allocated(wanted > usable ? std::max(wanted, 2 * usable) : wanted, moved, step);
        } else {
          zub_pages_free(block);
        }
        model.free(block);
      }
      if (random() % 64 == 0) zub_pages_stats();
      // Often: a front that is not the newest span of its class may hand out the same addresses for long.
      if (step % 100 == 0 && !zub_pages_check()) report("step " + std::to_string(step) + ": inconsistent");
    }
    for (auto [block, bytes] : live) zub_pages_free(block);
    report(zub_pages_check() ? "all agree" : "inconsistent at the end");
  };
  EXPECT_EXIT(observe(), ::testing::ExitedWithCode(0), "\\[all agree\\]");
}

// A freed span merged into the free span below it gives its descriptor back while a block's pages may still be
// remembered as its; a whole-page block then taken at the start of those pages must be freed as what it is.
TEST_F(FreshPages, ABlockInTheFormerPagesOfAMergedSpanIsFreedAsItsOwn) {
  auto observe = [] {
    std::string seen;
    void* small = zub_pages_alloc(4);  // page 0; pages 1..15 free
    void* a = zub_pages_alloc(1408);   // pages 1..3
    void* b = zub_pages_alloc(3328);   // pages 4..8
    zub_pages_free(a);
    zub_pages_free(b);                 // a's pages go free first; b's merge into them, and its descriptor is spare
    void* c = zub_pages_alloc(1408);   // pages 1..3 again, 12 free pages above
    void* large = zub_pages_alloc(12 * PAGE);  // exactly those: starts where b did
    seen += std::to_string(address(large) / PAGE - address(small) / PAGE) + " " + stats_text();
    zub_pages_free(large);
    seen += " | " + stats_text() + (zub_pages_check() ? " consistent" : " inconsistent");
    zub_pages_free(c);
    zub_pages_free(small);
    seen += " | " + stats_text() + (zub_pages_check() ? " consistent" : " inconsistent");
    report(seen);
  };
  EXPECT_EXIT(observe(), ::testing::ExitedWithCode(0),
              "\\[4 16 0 0 \\| 16 12 1 consistent \\| 16 16 1 consistent\\]");
}

// The same seeded run of allocations and frees in two processes forked from one state: one asks for the statistics
// after every step, which releases an emptied span at once; the other lets emptied spans wait. Every address handed
// out and the statistics at the end must be the same.
std::string addresses_of_run(bool release_at_once) {
  std::mt19937 random(77);
  std::vector<char*> live;
  std::string seen;
  const size_t sizes[] = {16, 16, 24, 256, 704, 1408, 3328, 32768, 40000};
  for (int step = 0; step < 20000; ++step) {
    if (live.size() < 3 || (random() % 2 == 0 && live.size() < 12)) {
      char* p = static_cast<char*>(zub_pages_alloc(sizes[random() % 9]));
      seen += std::to_string(address(p)) + " ";
      live.push_back(p);
    } else {
      size_t pick = random() % live.size();
      zub_pages_free(live[pick]);
      live[pick] = live.back();
      live.pop_back();
    }
    if (release_at_once) zub_pages_stats();
  }
  for (char* p : live) zub_pages_free(p);
  return seen + "| " + stats_text() + (zub_pages_check() ? " consistent" : " inconsistent");
}

// A child running the run, and the end of the pipe its result comes through; -1 when it could not start.
struct Child {
  pid_t pid = -1;
  int output = -1;
};

Child start_run(bool release_at_once) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(pipe_ends[0]);
    std::string seen = addresses_of_run(release_at_once);
    ssize_t written = write(pipe_ends[1], seen.data(), seen.size());
    _exit(written == static_cast<ssize_t>(seen.size()) ? 0 : 1);
  }
  close(pipe_ends[1]);
  return {pid, pipe_ends[0]};
}

std::string result_of(const Child& child) {
  if (child.pid < 0) return "child failed";
  std::string seen;
  char buffer[4096];
  for (ssize_t n; (n = read(child.output, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<size_t>(n));
  close(child.output);
  int status = 0;
  waitpid(child.pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seen : "child failed";
}

TEST(PageBlocks, WaitingEmptySpansHandOutWhatReleasingAtOnceWould) {
  void* warm = zub_pages_alloc(100);  // whatever ran before, both children start from this state
  // Both start before either result is read: the memory the results take would move where the system puts pages.
  Child first = start_run(false), second = start_run(true);
  std::string deferred = result_of(first), at_once = result_of(second);
  zub_pages_free(warm);
  EXPECT_NE(deferred.find("consistent"), std::string::npos) << deferred.substr(deferred.size() - 80);
  EXPECT_EQ(deferred.size(), at_once.size());
  EXPECT_TRUE(deferred == at_once) << "the runs part at byte "
                                   << std::mismatch(deferred.begin(), deferred.end(), at_once.begin()).first -
                                          deferred.begin();
}

}  // namespace
