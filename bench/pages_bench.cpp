// The page allocator against the C library's malloc. Built twice: zub_pages_bench against glibc, and
// zub_pages_bench_mimalloc linked with mimalloc, which then serves malloc, free and realloc for the whole process.
#include "zub/memory/pages.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/mman.h>

#if defined(ZUB_BENCH_MIMALLOC)
#include <mimalloc.h>
#endif

namespace {

struct Pages {
  static void* alloc(size_t n) { return zub_pages_alloc(n); }
  static void release(void* p) { zub_pages_free(p); }
  static void* resize(void* p, size_t n) { return zub_pages_realloc(p, n); }
};

struct Malloc {  // glibc, or mimalloc in zub_pages_bench_mimalloc
  static void* alloc(size_t n) { return std::malloc(n); }
  static void release(void* p) { std::free(p); }
  static void* resize(void* p, size_t n) { return std::realloc(p, n); }
};

// Request sizes spread evenly over [1, largest], and an order to visit slots in; both fixed by the seed.
std::vector<size_t> sizes(size_t count, size_t largest, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<size_t> out(count);
  for (size_t& s : out) s = 1 + random() % largest;
  return out;
}

std::vector<uint32_t> slots(size_t count, size_t range, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint32_t> out(count);
  for (uint32_t& s : out) s = static_cast<uint32_t>(random() % range);
  return out;
}

// Every allocation is checked: a null result ends the case with an error instead of a write through null.
bool refused(benchmark::State& state, const void* block) {
  if (block != nullptr) return false;
  state.SkipWithError("allocation refused");
  return true;
}

constexpr size_t SCRIPT = 1 << 16;  // length of the prepared size and slot sequences

// A working set of `live` objects with the prepared sizes: each step frees one in the prepared slot order and
// allocates the next size in its place, writing its first byte (and its last, with `touch_last`).
template <class A>
void churn(benchmark::State& state, const std::vector<size_t>& size, size_t live, uint32_t seed, bool touch_last) {
  std::vector<uint32_t> slot = slots(SCRIPT, live, seed);
  std::vector<char*> set(live);
  bool failed = false;
  for (size_t i = 0; i < live && !failed; ++i) {
    failed = refused(state, set[i] = static_cast<char*>(A::alloc(size[i & (SCRIPT - 1)])));  // live may pass SCRIPT
  }
  size_t step = 0;
  for (auto _ : state) {
    if (failed) break;
    size_t k = step++ & (SCRIPT - 1);
    char*& p = set[slot[k]];
    A::release(p);
    p = static_cast<char*>(A::alloc(size[k]));
    if (refused(state, p)) break;
    p[0] = 1;
    if (touch_last) p[size[k] - 1] = 1;
  }
  for (char* p : set) A::release(p);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// A working set of `live` small objects of 1..largest bytes.
template <class A>
void BM_SmallChurn(benchmark::State& state) {
  size_t live = static_cast<size_t>(state.range(0)), largest = static_cast<size_t>(state.range(1));
  churn<A>(state, sizes(SCRIPT, largest, 1), live, 2, false);
}

// ---- The churn's floor: a stripped allocator for class objects that makes every choice the page allocator makes,
// and does nothing else. A class's spans form one list in the order they last went to its front; an allocation
// takes from the first span with a free object and moves it to the front, or carves a new span there; full spans
// keep their places. As in the page allocator, each span is stamped when it goes to the front, and the spans with
// a free object are kept by stamp in a recent list, newest first, or, when more than 8 there are newer than one
// coming back, in a pairing heap; the newer of the list's head and the heap's root, while it is the newest span of
// its class, is the front the next allocation takes from at once. Objects come from the span's chain of freed
// objects (4-byte offsets, all the smallest objects hold), then its never handed out objects from the top down. A
// span whose last object comes back is released at once: merged with free neighbours found through a flat page map
// and put on the free list of its page count; a new class span is the first span of the first non-empty free list
// of at least its pages (or the first large enough on the last list), split, or 16 pages from the top of a reserved
// area growing down. What it keeps of the checks: a freed address outside the area or in no class span is ignored.
// What it leaves out: statistics, the limit, the consistency check, realloc and large blocks, the span remembered
// from the last free, the deferred release, growing the page map (it covers the whole area from the start) and every
// test of a request's size (only 1..1024 bytes come). With COUNT it tallies the structural events it goes through.
struct ChurnEvents {
  uint64_t head_chain = 0;   // served from the front's chain of freed objects
  uint64_t head_carve = 0;   // served from the front's objects never handed out
  uint64_t slow = 0;         // the front was full or none
  uint64_t passed = 0;       // full fronts taken out of the heap by those
  uint64_t found = 0;        // ... that then found a span with a free object and moved it to the front
  uint64_t new_span = 0;     // ... that took a new run for a class span
  uint64_t from_system = 0;  // ... of which the free lists had none, so pages came from the system
  uint64_t split = 0;        // ... of which the run was larger and split, the rest released
  uint64_t refilled = 0;     // a full span got an object back and went into the heap
  uint64_t melds = 0;        // pairs of heaps made one
  uint64_t emptied = 0;      // a span's last object came back: the span released
  uint64_t merged = 0;       // free neighbours merged into a released span (a split rest included)
};

template <bool COUNT>
class ChurnModel {
 public:
  static constexpr int16_t IN_CLASS = 1, FREE = -2;
  static constexpr uint8_t OUT = 0, RECENT = 1, HEAP = 2;
  static constexpr uint32_t NONE = 0xFFFFFFFF;
  struct Span {
    uint32_t free;    // offset from start of the first freed object, NONE for none; each one's first 4 bytes
                      // hold the next one's (4 bytes, as the smallest objects are)
    Span* next;       // free list: next; recent list: next older; heap: next sibling
    Span* prev;       // free list: previous; recent list: next newer; heap: previous sibling or parent
    Span* child;      // heap: first child
    uint64_t stamp;   // moves to a front so far when it last went to the front of its class
    char* start;
    uintptr_t first;  // first page
    uint32_t pages;
    uint32_t uncarved;
    int32_t used;
    uint16_t size_class;
    int16_t state;
    uint8_t place;    // OUT, RECENT or HEAP
    uint64_t serial;  // which class span this is, counted from 1: the counting run pairs spans with it
  };

  ChurnModel() {
    void* area = ::mmap(nullptr, AREA, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    void* map = ::mmap(nullptr, (AREA >> 12) * sizeof(Span*), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (area == MAP_FAILED || map == MAP_FAILED) std::abort();
    base_ = reinterpret_cast<uintptr_t>(area) >> 12;
    top_ = AREA >> 12;
    map_ = static_cast<Span**>(map);
    for (int c = 1; c <= CLASSES; ++c) {
      size_[c] = static_cast<uint32_t>(zub_pages_class_size(c));
      pages_[c] = static_cast<uint32_t>(zub_pages_class_pages(c));
      objects_[c] = static_cast<uint32_t>((pages_[c] << 12) / size_[c]);
    }
    for (size_t words = 1; words <= 256; ++words) {
      class_of_[words] = static_cast<uint8_t>(zub_pages_class_of(4 * words));
    }
  }

  void* alloc(size_t n) {
    int c = class_of_[(n + 3) >> 2];
    Span* s = front_[c];
    if (s != nullptr) {
      if (s->free != NONE) {
        char* o = s->start + s->free;
        std::memcpy(&s->free, o, 4);
        ++s->used;
        if constexpr (COUNT) ++events.head_chain;
        return o;
      }
      if (s->uncarved != 0) {
        ++s->used;
        if constexpr (COUNT) ++events.head_carve;
        return s->start + size_t{--s->uncarved} * size_[c];
      }
    }
    return alloc_slow(c);
  }

  void release(void* p) {
    uintptr_t slot = (reinterpret_cast<uintptr_t>(p) >> 12) - base_;
    if (slot >= top_limit()) return;
    Span* s = map_[slot];
    if (s == nullptr || s->state != IN_CLASS) return;
    uint32_t head = s->free;
    std::memcpy(p, &head, 4);
    s->free = static_cast<uint32_t>(static_cast<char*>(p) - s->start);
    if (--s->used == 0) {
      emptied(s);
    } else if (head == NONE && s->place == OUT) {
      refill(s);
      if constexpr (COUNT) ++events.refilled;
    }
  }

  const Span* span_of(const void* p) const { return map_[(reinterpret_cast<uintptr_t>(p) >> 12) - base_]; }

  ChurnEvents events;
  std::vector<uint64_t> released;  // serials of the class spans emptied since the counting run last looked

 private:
  static constexpr size_t AREA = size_t{1} << 30;
  static constexpr int CLASSES = 170;

  size_t top_limit() const { return AREA >> 12; }

  static void push(Span*& head, Span* s) {
    s->prev = nullptr;
    s->next = head;
    if (head != nullptr) head->prev = s;
    head = s;
  }
  static void remove(Span*& head, Span* s) {
    if (s->prev != nullptr) s->prev->next = s->next;
    else head = s->next;
    if (s->next != nullptr) s->next->prev = s->prev;
  }

  Span* meld(Span* a, Span* b) {
    if constexpr (COUNT) ++events.melds;
    if (a->stamp < b->stamp) std::swap(a, b);
    b->next = a->child;
    if (a->child != nullptr) a->child->prev = b;
    b->prev = a;
    a->child = b;
    return a;
  }
  Span* combine(Span* first) {
    if (first == nullptr) return nullptr;
    Span* pairs = nullptr;
    while (first != nullptr) {
      Span* a = first;
      Span* b = a->next;
      if (b == nullptr) {
        a->next = pairs;
        pairs = a;
        break;
      }
      first = b->next;
      Span* pair = meld(a, b);
      pair->next = pairs;
      pairs = pair;
    }
    Span* root = pairs;
    for (Span* pair = root->next; pair != nullptr;) {
      Span* after = pair->next;
      root = meld(root, pair);
      pair = after;
    }
    root->prev = root->next = nullptr;
    return root;
  }
  static void leave(Span* s) {
    s->place = OUT;
    s->prev = s->next = s->child = nullptr;
  }
  Span* newest(int c) const {
    Span* recent = recent_[c];
    Span* root = root_[c];
    if (recent == nullptr) return root;
    return root != nullptr && root->stamp > recent->stamp ? root : recent;
  }
  void refill(Span* s) {
    int c = s->size_class;
    Span* at = recent_[c];
    if (at == nullptr || at->stamp < s->stamp) {
      s->place = RECENT;
      s->prev = nullptr;
      s->next = at;
      if (at != nullptr) at->prev = s;
      recent_[c] = s;
      return;
    }
    for (int walked = 1; at->next != nullptr && at->next->stamp > s->stamp; ++walked) {
      if (walked == 8) {
        s->place = HEAP;
        s->prev = s->next = nullptr;
        root_[c] = root_[c] == nullptr ? s : meld(root_[c], s);
        return;
      }
      at = at->next;
    }
    s->place = RECENT;
    s->prev = at;
    s->next = at->next;
    if (at->next != nullptr) at->next->prev = s;
    at->next = s;
  }
  void take_out(Span* s) {
    int c = s->size_class;
    if (front_[c] == s) front_[c] = nullptr;
    if (s->place == RECENT) {
      if (s->prev != nullptr) s->prev->next = s->next;
      else recent_[c] = s->next;
      if (s->next != nullptr) s->next->prev = s->prev;
    } else if (s == root_[c]) {
      root_[c] = combine(s->child);
    } else {
      if (s->prev->child == s) s->prev->child = s->next;
      else s->prev->next = s->next;
      if (s->next != nullptr) s->next->prev = s->prev;
      if (Span* below = combine(s->child)) meld(root_[c], below);
    }
    leave(s);
  }

  void push_free(Span* s) {
    int index = s->pages < 256 ? static_cast<int>(s->pages) : 256;
    push(free_[index], s);
    bits_[index >> 6] |= uint64_t{1} << (index & 63);
  }
  void remove_free(Span* s) {
    int index = s->pages < 256 ? static_cast<int>(s->pages) : 256;
    remove(free_[index], s);
    if (free_[index] == nullptr) bits_[index >> 6] &= ~(uint64_t{1} << (index & 63));
  }

  Span* descriptor() {
    if (Span* s = recycled_) {
      recycled_ = s->next;
      return s;
    }
    if (pool_.empty() || pool_used_ == POOL) {
      pool_.emplace_back(new Span[POOL]());
      pool_used_ = 0;
    }
    return &pool_.back()[pool_used_++];
  }
  void recycle(Span* s) {
    s->next = recycled_;
    recycled_ = s;
  }

  Span* at(uintptr_t page) const { return page - base_ < top_limit() ? map_[page - base_] : nullptr; }

  void release_run(Span* s) {
    Span* below = at(s->first - 1);
    if (below != nullptr && below->state == FREE) {
      remove_free(below);
      below->pages += s->pages;
      recycle(s);
      s = below;
      if constexpr (COUNT) ++events.merged;
    }
    Span* above = at(s->first + s->pages);
    if (above != nullptr && above->state == FREE) {
      remove_free(above);
      s->pages += above->pages;
      recycle(above);
      if constexpr (COUNT) ++events.merged;
    }
    map_[s->first - base_] = map_[s->first + s->pages - 1 - base_] = s;
    s->state = FREE;
    push_free(s);
  }

  Span* take_run(uint32_t k) {
    Span* s = nullptr;
    for (int word = static_cast<int>(k >> 6); word < 4 && s == nullptr; ++word) {
      uint64_t b = bits_[word] & (word == static_cast<int>(k >> 6) ? ~uint64_t{0} << (k & 63) : ~uint64_t{0});
      if (b != 0) s = free_[word * 64 + __builtin_ctzll(b)];
    }
    if (s == nullptr) {
      for (s = free_[256]; s != nullptr && s->pages < k; s = s->next) {
      }
    }
    if (s != nullptr) {
      remove_free(s);
    } else {
      uint32_t count = k > 16 ? k : 16;
      if (top_ < count) std::abort();
      top_ -= count;
      s = descriptor();
      s->first = base_ + top_;
      s->pages = count;
      if constexpr (COUNT) ++events.from_system;
    }
    s->state = IN_CLASS;  // before the rest is released, which must not merge with it
    s->start = reinterpret_cast<char*>(s->first << 12);
    for (uint32_t i = 0; i < k; ++i) map_[s->first - base_ + i] = s;
    if (s->pages > k) {
      Span* rest = descriptor();
      rest->first = s->first + k;
      rest->pages = s->pages - k;
      s->pages = k;
      release_run(rest);
      if constexpr (COUNT) ++events.split;
    }
    return s;
  }

  [[gnu::noinline]] void* alloc_slow(int c) {
    if constexpr (COUNT) ++events.slow;
    Span* s = newest(c);
    if (s != nullptr && s->free == NONE && s->uncarved == 0) {
      take_out(s);
      s = newest(c);
      if constexpr (COUNT) ++events.passed;
    }
    if (s == nullptr) {
      s = take_run(pages_[c]);
      s->free = NONE;
      s->uncarved = objects_[c];
      s->used = 0;
      s->size_class = static_cast<uint16_t>(c);
      s->serial = ++serials_;
      s->place = RECENT;
      s->prev = s->next = s->child = nullptr;
      recent_[c] = s;
      if constexpr (COUNT) ++events.new_span;
    } else if constexpr (COUNT) {
      ++events.found;
    }
    s->stamp = ++stamps_;
    front_[c] = s;
    ++s->used;
    if (s->free != NONE) {
      char* o = s->start + s->free;
      std::memcpy(&s->free, o, 4);
      return o;
    }
    return s->start + size_t{--s->uncarved} * size_[c];
  }

  [[gnu::noinline]] void emptied(Span* s) {
    if (s->place != OUT) take_out(s);
    if constexpr (COUNT) {
      ++events.emptied;
      released.push_back(s->serial);
    }
    release_run(s);
  }

  static constexpr size_t POOL = 4096;
  uintptr_t base_ = 0, top_ = 0;  // the area's first page; pages below top_ (counted from it) are not yet taken
  Span** map_ = nullptr;
  Span* front_[CLASSES + 1] = {};  // the newest span with a free object while it heads the list, else null
  Span* recent_[CLASSES + 1] = {};
  Span* root_[CLASSES + 1] = {};
  uint64_t stamps_ = 0;
  Span* free_[257] = {};
  uint64_t bits_[5] = {};
  Span* recycled_ = nullptr;
  std::vector<std::unique_ptr<Span[]>> pool_;
  size_t pool_used_ = 0;
  uint64_t serials_ = 0;
  uint32_t size_[CLASSES + 1] = {}, pages_[CLASSES + 1] = {}, objects_[CLASSES + 1] = {};
  uint8_t class_of_[257] = {};
};

ChurnModel<false> floor_model;

// The stripped allocator above: what the churn costs when only the fixed choices are made. Called, not inlined into
// the churn, as the page allocator and malloc are.
struct Floor {
  [[gnu::noinline]] static void* alloc(size_t n) { return floor_model.alloc(n); }
  [[gnu::noinline]] static void release(void* p) { floor_model.release(p); }
};

// Not an allocator of the same choices but the churn's bottom line: one stack of freed objects per class, each class
// cutting its objects from a region of its own (the class of an address is its region), nothing given back; no
// spans, no lists, no page map. What is left of a step is the churn's own loop, the class lookup, one pop and one
// push.
class ClassStacks {
 public:
  ClassStacks() {
    void* area = ::mmap(nullptr, REGION * 171, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                        -1, 0);
    if (area == MAP_FAILED) std::abort();
    base_ = static_cast<char*>(area);
    for (size_t words = 1; words <= 256; ++words) {
      int c = zub_pages_class_of(4 * words);
      class_of_[words] = static_cast<uint8_t>(c);
      size_[c] = static_cast<uint32_t>(zub_pages_class_size(c));
    }
    for (uint32_t& t : top_) t = NONE;
  }
  [[gnu::noinline]] void* alloc(size_t n) {
    int c = class_of_[(n + 3) >> 2];
    char* region = base_ + REGION * static_cast<size_t>(c);
    if (uint32_t top = top_[c]; top != NONE) {
      std::memcpy(&top_[c], region + top, 4);
      return region + top;
    }
    if (cut_[c] + size_[c] > REGION) std::abort();
    cut_[c] += size_[c];
    return region + cut_[c] - size_[c];
  }
  [[gnu::noinline]] void release(void* p) {
    size_t offset = static_cast<size_t>(static_cast<char*>(p) - base_);
    size_t c = offset / REGION;
    std::memcpy(p, &top_[c], 4);
    top_[c] = static_cast<uint32_t>(offset % REGION);
  }

 private:
  static constexpr size_t REGION = size_t{1} << 26;  // 64 MB a class
  static constexpr uint32_t NONE = 0xFFFFFFFF;
  char* base_ = nullptr;
  uint32_t top_[171] = {};
  uint32_t cut_[171] = {};
  uint32_t size_[171] = {};
  uint8_t class_of_[257] = {};
};

ClassStacks class_stacks;

struct Stacks {
  static void* alloc(size_t n) { return class_stacks.alloc(n); }
  static void release(void* p) { class_stacks.release(p); }
};

// The churn of BM_SmallChurn run on the page allocator and, step by step beside it, on the counting model: the
// events per step the model went through, and what the page allocator's statistics show of its releases and new
// runs. Every block the two hand out must lie at the same offset of spans that pair one to one (a span of the model
// with one page of the allocator's: these classes take one page a span), and both must release a span at the same
// steps; `mismatches` counts the blocks and steps where they do not. The statistics are read after every free and
// every allocation, which settles a deferred release at once; what the allocator hands out stays the same.
void BM_ChurnEvents(benchmark::State& state) {
  constexpr size_t STEPS = size_t{1} << 22;
  static ChurnModel<true> model;
  size_t live = static_cast<size_t>(state.range(0)), largest = static_cast<size_t>(state.range(1));
  std::vector<size_t> size = sizes(SCRIPT, largest, 1);
  std::vector<uint32_t> slot = slots(SCRIPT, live, 2);
  std::vector<char*> ours(live), theirs(live);
  std::unordered_map<uint64_t, uintptr_t> page_of_serial;
  std::unordered_map<uintptr_t, uint64_t> serial_of_page;
  uint64_t mismatches = 0, zub_emptied = 0, zub_merged = 0, zub_new_run = 0, zub_from_system = 0;
  for (size_t c = 1; c <= 170 && zub_pages_class_size(static_cast<int>(c)) <= largest; ++c) {
    mismatches += zub_pages_class_pages(static_cast<int>(c)) != 1;
  }
  auto forget_released = [&] {
    for (uint64_t serial : model.released) {
      auto it = page_of_serial.find(serial);
      if (it == page_of_serial.end()) continue;
      serial_of_page.erase(it->second);
      page_of_serial.erase(it);
    }
    model.released.clear();
  };
  auto pair = [&](const char* z, const char* m) {  // 1 when z and m lie alike in paired spans
    const auto* span = model.span_of(m);
    uintptr_t page = reinterpret_cast<uintptr_t>(z) >> 12;
    if (static_cast<uintptr_t>(m - span->start) != (reinterpret_cast<uintptr_t>(z) & 4095)) return false;
    auto it = page_of_serial.find(span->serial);
    if (it != page_of_serial.end()) return it->second == page;
    if (!serial_of_page.emplace(page, span->serial).second) return false;
    page_of_serial.emplace(span->serial, page);
    return true;
  };
  bool failed = false;
  for (size_t i = 0; i < live && !failed; ++i) {
    ours[i] = static_cast<char*>(zub_pages_alloc(size[i & (SCRIPT - 1)]));
    theirs[i] = static_cast<char*>(model.alloc(size[i & (SCRIPT - 1)]));
    if (!(failed = refused(state, ours[i]))) mismatches += !pair(ours[i], theirs[i]);
  }
  ChurnEvents before = model.events;
  for (auto _ : state) {
    for (size_t step = 0; step < STEPS && !failed; ++step) {
      size_t k = step & (SCRIPT - 1);
      PageStats s0 = zub_pages_stats();
      uint64_t emptied = model.events.emptied;
      zub_pages_free(ours[slot[k]]);
      model.release(theirs[slot[k]]);
      PageStats s1 = zub_pages_stats();
      bool released = s1.free_pages > s0.free_pages;
      mismatches += released != (model.events.emptied != emptied);
      zub_emptied += released;
      zub_merged += released ? 1 + s0.free_spans - s1.free_spans : 0;
      forget_released();
      ours[slot[k]] = static_cast<char*>(zub_pages_alloc(size[k]));
      theirs[slot[k]] = static_cast<char*>(model.alloc(size[k]));
      if ((failed = refused(state, ours[slot[k]]))) break;
      mismatches += !pair(ours[slot[k]], theirs[slot[k]]);
      PageStats s2 = zub_pages_stats();
      zub_new_run += s2.span_pages > s1.span_pages || s2.free_pages < s1.free_pages;
      zub_from_system += s2.span_pages > s1.span_pages;
    }
  }
  const ChurnEvents& e = model.events;
  auto per_step = [&](uint64_t now, uint64_t then) { return static_cast<double>(now - then) / STEPS; };
  state.counters["head_chain"] = per_step(e.head_chain, before.head_chain);
  state.counters["head_carve"] = per_step(e.head_carve, before.head_carve);
  state.counters["slow"] = per_step(e.slow, before.slow);
  state.counters["passed"] = per_step(e.passed, before.passed);
  state.counters["found"] = per_step(e.found, before.found);
  state.counters["new_span"] = per_step(e.new_span, before.new_span);
  state.counters["from_system"] = per_step(e.from_system, before.from_system);
  state.counters["split"] = per_step(e.split, before.split);
  state.counters["refilled"] = per_step(e.refilled, before.refilled);
  state.counters["melds"] = per_step(e.melds, before.melds);
  state.counters["emptied"] = per_step(e.emptied, before.emptied);
  state.counters["merged"] = per_step(e.merged, before.merged);
  state.counters["zub_emptied"] = per_step(zub_emptied, 0);
  state.counters["zub_merged"] = per_step(zub_merged, 0);
  state.counters["zub_new_run"] = per_step(zub_new_run, 0);
  state.counters["zub_from_system"] = per_step(zub_from_system, 0);
  state.counters["mismatches"] = static_cast<double>(mismatches);
  for (size_t i = 0; i < live; ++i) {
    zub_pages_free(ours[i]);
    model.release(theirs[i]);
  }
  model.released.clear();
}

// Batches of 4096 objects of 1..largest bytes, allocated in a row and freed in a random order.
template <class A>
void BM_RandomOrderBatch(benchmark::State& state) {
  constexpr size_t BATCH = 4096;
  size_t largest = static_cast<size_t>(state.range(0));
  std::vector<size_t> size = sizes(BATCH, largest, 3);
  std::vector<uint32_t> order(BATCH);
  for (uint32_t i = 0; i < BATCH; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(4));
  std::vector<char*> batch(BATCH);
  for (auto _ : state) {
    for (size_t i = 0; i < BATCH; ++i) {
      batch[i] = static_cast<char*>(A::alloc(size[i]));
      if (batch[i] != nullptr) batch[i][0] = 1;
    }
    bool failed = std::count(batch.begin(), batch.end(), nullptr) != 0;
    for (uint32_t i : order) A::release(batch[i]);
    if (failed && refused(state, nullptr)) break;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * BATCH));
}

// One block grown 16 bytes at a time up to `end` bytes, as a text or array being built would grow.
template <class A>
void BM_ReallocGrowth(benchmark::State& state) {
  size_t end = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    char* p = nullptr;
    bool failed = false;
    for (size_t n = 16; n <= end && !failed; n += 16) {
      char* grown = static_cast<char*>(A::resize(p, n));
      if (!(failed = refused(state, grown))) p = grown;
      if (!failed) p[n - 1] = 1;
    }
    A::release(p);
    if (failed) break;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (end / 16)));
}

// 16 live blocks of 40 KB to 1 MB: each step frees one and allocates another, writing its first and last byte.
template <class A>
void BM_LargeBlocks(benchmark::State& state) {
  std::vector<size_t> size = sizes(SCRIPT, 1 << 20, 5);
  for (size_t& s : size) s = std::max<size_t>(s, 40960);
  churn<A>(state, size, 16, 6, true);
}

// One object of n bytes allocated and freed again and again, nothing else alive in its class.
template <class A>
void BM_OneObjectThrash(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    char* p = static_cast<char*>(A::alloc(n));
    benchmark::DoNotOptimize(p);
    if (refused(state, p)) break;
    p[0] = 1;
    A::release(p);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

size_t resident_bytes() {
  long pages_total = 0, pages_resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  if (std::fscanf(statm, "%ld %ld", &pages_total, &pages_resident) != 2) pages_resident = 0;
  std::fclose(statm);
  return static_cast<size_t>(pages_resident) * 4096;
}

// Bytes taken per byte live: 64 MB of objects of 1..largest bytes, each written whole; with keep = 2 every other
// one is freed again before the count. "resident" is the growth of the process's resident memory; for the page
// allocator "taken" is what it took from the system. Run each case in a process of its own (see the README):
// memory freed by an earlier case would be reused and hide the growth.
template <class A>
void BM_Footprint(benchmark::State& state) {
  size_t largest = static_cast<size_t>(state.range(0)), keep_every = static_cast<size_t>(state.range(1));
  std::vector<size_t> size = sizes(SCRIPT, largest, 7);
  // Room for 64 MB of objects averaging 16 bytes, written now so that its pages are resident before the count.
  std::vector<char*> blocks(size_t{4} << 20, nullptr);
  for (auto _ : state) {
    size_t before = resident_bytes(), taken_before = zub_pages_stats().system_bytes, live = 0, total = 0, count = 0;
    bool failed = false;
    for (; total < (size_t{64} << 20) && count < blocks.size() && !failed; ++count) {
      size_t n = size[count & (SCRIPT - 1)];
      blocks[count] = static_cast<char*>(A::alloc(n));
      if (!(failed = refused(state, blocks[count]))) std::memset(blocks[count], 1, n);
      total += n;
    }
    if (failed) {
      for (size_t i = 0; i < count; ++i) A::release(blocks[i]);
      break;
    }
    for (size_t i = 0; i < count; ++i) {
      if (i % keep_every == 0) {
        live += size[i & (SCRIPT - 1)];
      } else {
        A::release(blocks[i]);
        blocks[i] = nullptr;
      }
    }
    state.counters["resident_per_live"] = static_cast<double>(resident_bytes() - before) / live;
    if (std::is_same_v<A, Pages>) {
      state.counters["taken_per_live"] = static_cast<double>(zub_pages_stats().system_bytes - taken_before) / live;
    }
    for (size_t i = 0; i < count; ++i) A::release(blocks[i]);
  }
}

#define BOTH(name) \
  BENCHMARK_TEMPLATE(name, Pages)->ARGS; \
  BENCHMARK_TEMPLATE(name, Malloc)->ARGS

#define ARGS Args({1000, 64})->Args({1000, 512})->Args({100000, 64})->Args({100000, 512})
BOTH(BM_SmallChurn);
BENCHMARK_TEMPLATE(BM_SmallChurn, Floor)->ARGS;
BENCHMARK_TEMPLATE(BM_SmallChurn, Stacks)->ARGS;
BENCHMARK(BM_ChurnEvents)->ARGS->Iterations(1);
#undef ARGS
#define ARGS Arg(128)->Arg(1024)
BOTH(BM_RandomOrderBatch);
#undef ARGS
#define ARGS Arg(4096)->Arg(65536)->Arg(1 << 20)
BOTH(BM_ReallocGrowth);
#undef ARGS
#define ARGS Unit(benchmark::kNanosecond)
BOTH(BM_LargeBlocks);
#undef ARGS
#define ARGS Arg(16)->Arg(256)->Arg(4096)->Arg(32768)->Arg(100000)
BOTH(BM_OneObjectThrash);
#undef ARGS
#define ARGS Args({128, 1})->Args({128, 2})->Args({2048, 1})->Args({2048, 2})->Iterations(1)
BOTH(BM_Footprint);
#undef ARGS

}  // namespace

int main(int argc, char** argv) {
#if defined(ZUB_BENCH_MIMALLOC)
  void* probe = std::malloc(16);
  if (probe != nullptr) std::memset(probe, 0, 16);
  bool served = mi_is_in_heap_region(probe);
  std::free(probe);
  if (!served) {
    std::fprintf(stderr, "zub_pages_bench_mimalloc: malloc is not mimalloc's\n");
    return 1;
  }
  benchmark::AddCustomContext("malloc", "mimalloc");
#else
  benchmark::AddCustomContext("malloc", "glibc");
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
