// Page allocator: size-class tables, spans and their lists, the page map, and the pages taken from the system.
#include "zub/memory/pages.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#else
#include <cstdlib>
#endif

// Layout. Memory comes from the system in runs of whole pages. Each run of consecutive pages the allocator deals in
// is described by a Span, entered in the page map, a window [map_base, map_limit) of page numbers, so the page of
// an address finds its span: that is what lets objects go without headers. A span in use has all its pages
// entered; a free span only its first and last, all a neighbour looking for a merge reads, so splitting or merging
// a large free span costs no more than the pages it hands out. A span is free (on free list min(pages, 256)), a
// large block (one object from its first page), or a size-class span carved into equal objects. A class span's
// free objects are its chain of freed objects, linked by 32-bit offsets from the span's start, then the `uncarved`
// objects below them that were never handed out, taken from the top down: the order a span carved whole at once,
// highest object first, would give, without writing a link into every object first.
// Class order. A class's spans form one list, new members at the front: an allocation takes from the first span
// with a free object and moves it to the front, or carves a new span there; full spans keep their places, and a
// span leaves only when its last object comes back. Each class span carries a stamp, the count of moves to a front
// so far when it last went to one, so the list is in falling stamp order, and only the spans with a free object
// are kept: in a recent list in stamp order, newest first, or, when more than RECENT_WALK spans there are newer
// than one coming back, in a pairing heap on the stamp (children by `child`, siblings by `next`, `prev` the
// previous sibling or the parent of a first child). The allocation's span is the newer of the list's head and the
// heap's root; `front` names it while it also heads the whole list (its stamp is the newest of the class), so the
// next allocation takes from it at once; else the allocation stamps it anew first. A span that fills stays where
// it is while it is the front, until an allocation finds it full; a full span given an object back comes back
// with its old stamp, where its place in the list puts it: mostly right after the front.
// Invariants: spans never overlap; no two free spans touch (a span released or split off merges with its free
// neighbours); a class span with a free object is in its class's order, and a full one only as the front.
// Deferred release: a class span whose last object comes back is, when a new span of its class would be these very
// pages again (see reusable), made whole and held as `pending` instead of being released. Everything that reads or
// changes the free lists (taking or releasing a run, the statistics, the check) first releases it, so what any of
// them sees is what an immediate release would have left; the next allocation of its class that finds no span with
// a free object takes it back as that new span. With no other span holding one it waits there already, as the
// front with a new stamp; a full span coming back sends it out again. `pending` may still name the span after it is
// taken back: it is pending only while none of its objects is in use.
// The span of the block freed last is remembered: a block freed in the same span skips the page map. A descriptor
// describes its own pages for as long as it is not recycled, and recycling it forgets it.

namespace {

// ---- System pages. mmap where the system has it; elsewhere zeroed aligned heap memory, which serves the same
// (it only cannot be given back in part, and nothing here gives back part of a request).

void* system_take(size_t bytes) {
#if defined(__unix__) || defined(__APPLE__)
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : memory;
#else
  void* memory = std::aligned_alloc(4096, bytes);
  if (memory != nullptr) std::memset(memory, 0, bytes);
  return memory;
#endif
}

void system_give_back(void* memory, size_t bytes) {
#if defined(__unix__) || defined(__APPLE__)
  ::munmap(memory, bytes);
#else
  (void)bytes;
  std::free(memory);
#endif
}

// ---- Size classes.

constexpr int PAGE_SHIFT = 12;
constexpr size_t PAGE = size_t{1} << PAGE_SHIFT;
constexpr int CLASSES = 170;
constexpr size_t LARGEST_CLASS = 32768;

struct ClassTables {
  std::array<uint16_t, CLASSES + 1> size{};   // object bytes of class c; size[0] unused
  std::array<uint8_t, CLASSES + 1> pages{};   // pages per span of class c
  std::array<uint16_t, CLASSES + 1> objects{};  // objects per span of class c
  std::array<uint8_t, 16> shift{};            // by highest set bit l of a request: (n - 1) >> shift[l] ...
  std::array<uint8_t, 16> base{};             // ... + base[l] is its class
};

constexpr int highest_bit(uint32_t n) {
  int l = 0;
  while (n >>= 1) ++l;
  return l;
}

// The step from a class of `size` bytes to the next: 4 below 16, 8 up to 128, then an eighth of the size's highest
// power of two, at most 256.
constexpr uint32_t class_step(uint32_t size) {
  if (size < 16) return 4;
  uint32_t step = (uint32_t{1} << highest_bit(size)) / 8;
  return step < 8 ? 8 : step > 256 ? 256 : step;
}

// The fewest pages whose span leaves at most an eighth of itself over when cut into objects of `size` bytes.
constexpr uint32_t span_pages(uint32_t size) {
  uint32_t k = 1;
  while ((PAGE * k) % size > 512 * k) ++k;
  return k;
}

constexpr ClassTables build_classes() {
  ClassTables t{};
  t.shift[0] = t.shift[1] = 2;
  t.base[0] = t.base[1] = 1;
  int top_bit = 1;
  uint32_t size = 4;
  for (int c = 1; c <= CLASSES; ++c) {
    t.size[c] = static_cast<uint16_t>(size);
    t.pages[c] = static_cast<uint8_t>(span_pages(size));
    t.objects[c] = static_cast<uint16_t>(PAGE * t.pages[c] / size);
    uint32_t step = class_step(size);
    if (highest_bit(size) > top_bit) {
      // The first class reaching a new highest bit: requests with that bit go up from it in the step after it.
      top_bit = highest_bit(size);
      t.shift[top_bit] = static_cast<uint8_t>(highest_bit(step));
      t.base[top_bit] = static_cast<uint8_t>(c - ((size - 1) >> t.shift[top_bit]));
    }
    size += step;
  }
  return t;
}

constexpr ClassTables classes = build_classes();
static_assert(classes.size[CLASSES] == LARGEST_CLASS, "the last class holds 32768 bytes");

// 1 <= n <= 32768.
constexpr int class_by_bits(size_t n) {
  int l = highest_bit(static_cast<uint32_t>(n));
  return static_cast<int>(((n - 1) >> classes.shift[l]) + classes.base[l]);
}

// The same classes for requests up to 1024 bytes, by their count of 4-byte words: one table read.
constexpr size_t DIRECT_LIMIT = 1024;
struct DirectClasses {
  std::array<uint8_t, DIRECT_LIMIT / 4 + 1> of_words{};  // [ceil(n / 4)]: the class of n bytes; [0] unused
};
constexpr DirectClasses build_direct() {
  DirectClasses d{};
  for (size_t words = 1; words <= DIRECT_LIMIT / 4; ++words) {
    d.of_words[words] = static_cast<uint8_t>(class_by_bits(4 * words));  // 4w bytes: the class of 4w - 3 .. 4w
  }
  return d;
}
constexpr DirectClasses direct = build_direct();

int class_of(size_t n) {
  if (n <= DIRECT_LIMIT) return direct.of_words[(n + 3) >> 2];
  int l = 31 - __builtin_clz(static_cast<uint32_t>(n));
  return static_cast<int>(((n - 1) >> classes.shift[l]) + classes.base[l]);
}

// ---- Spans and lists.

constexpr int16_t STATE_LARGE = static_cast<int16_t>(0x8001);
constexpr int16_t STATE_FREE = -2;
constexpr uint16_t LIST_NONE = 0;
constexpr uint16_t LIST_FREE_LAST = 256;  // free spans of 256 pages or more
constexpr int LISTS = 256 + CLASSES + 1;  // 427
constexpr uint32_t NO_OBJECT = 0xFFFFFFFF;

struct Span {
  uintptr_t first_page;
  Span* next;             // free list: next span; recent list: next older; heap: next sibling; recycled: next one
  Span* prev;             // free list: previous span; recent list: next newer; heap: previous sibling, or the
                          // parent of a first child
  Span* child;            // class span in the heap: its first child; null elsewhere
  uint64_t stamp;         // class span: the moves to a front so far (all classes) when it last went to its own
  uint32_t page_count;    // all the pages the allocator holds fit 32 bits of count (take_new)
  uint32_t free_objects;  // class span: offset of the first freed object from the span's start; NO_OBJECT: none
  uint16_t uncarved;      // class span: objects never handed out, the lowest ones (at offsets 0 .. uncarved - 1)
  uint16_t list_index;    // 0 none; 1..255 free, that many pages; 256 free, 256 or more; 256 + c: class c
  int16_t state;          // class span: objects in use; STATE_LARGE: a large block; STATE_FREE: free
  uint8_t place;          // class span: PLACE_OUT, PLACE_RECENT or PLACE_HEAP
};
static_assert(sizeof(Span) == 56, "descriptor layout");
static_assert(PAGE / 4 <= UINT16_MAX, "a span's objects fit the uncarved count");

// Where a class span with a free object is kept, by its stamp: a list of the newest, or a heap of the rest.
constexpr uint8_t PLACE_OUT = 0, PLACE_RECENT = 1, PLACE_HEAP = 2;
constexpr int RECENT_WALK = 8;  // a span coming back joins the recent list only when at most this many there are newer

struct ClassList {
  Span* front;   // the span the next allocation takes from as it is, or null: the newest must be stamped first
  Span* recent;  // the recent list, newest first
  Span* root;    // the heap's root
};

constexpr size_t DESCRIPTOR_BLOCK = 65536;
constexpr size_t DESCRIPTOR_AREA = 65520;         // descriptors are carved below this offset of a block
constexpr uintptr_t MIN_MAP_PAGES = 0x4000;       // the first page map covers at least 64 MB of addresses
constexpr uintptr_t PAGE_END = (UINTPTR_MAX >> PAGE_SHIFT) + 1;  // one past the highest page number
constexpr size_t MIN_SYSTEM_PAGES = 16;

Span* lists[LIST_FREE_LAST + 1];  // the free lists; [0] unused
ClassList class_lists[CLASSES + 1];  // [c]: class c; [0] unused
uint64_t stamps;                     // moves to a front so far, the last stamp given
uint64_t free_list_bits[5];  // bit i: free list i is not empty (i = 1..256)

Span** page_map;             // page_map[page - map_base]: the span owning that page, or null
uintptr_t map_base, map_limit;
size_t map_bytes;

Span* pending;               // a class span whose release is deferred while its state is 0, or null
uint64_t free_list_changes;  // spans put on or taken off the free lists so far
const Span* checked_span;    // the span reusable() last found could come back, and free_list_changes then
uint64_t checked_at;
const Span* held_alone;      // the pending span, reusable and alone in its class order, while no list changes
Span* recycled;              // descriptors to use again, linked through next
Span no_span;                // covers no page: page_count 0
Span* last_freed = &no_span; // the span of the block freed last, until its descriptor is recycled
char* descriptor_next;       // where the next descriptor is carved, in the current block
char* descriptor_end;

size_t limit_bytes = SIZE_MAX;
PageStats stats;

char* span_start(const Span* span) { return reinterpret_cast<char*>(span->first_page << PAGE_SHIFT); }

// Puts a free span at the head of free list `index`.
void list_push(Span* span, uint16_t index) {
  held_alone = nullptr;
  span->list_index = index;
  span->prev = nullptr;
  span->next = lists[index];
  if (lists[index] != nullptr) lists[index]->prev = span;
  lists[index] = span;
  free_list_bits[index >> 6] |= uint64_t{1} << (index & 63);
  ++free_list_changes;
}

// Takes a free span off its free list.
void list_remove(Span* span) {
  held_alone = nullptr;
  uint16_t index = span->list_index;
  if (span->prev != nullptr) span->prev->next = span->next;
  else lists[index] = span->next;
  if (span->next != nullptr) span->next->prev = span->prev;
  span->next = span->prev = nullptr;
  if (lists[index] == nullptr) free_list_bits[index >> 6] &= ~(uint64_t{1} << (index & 63));
  ++free_list_changes;
}

// ---- Class order.

bool placed(const Span* span) { return span->place != PLACE_OUT; }

void leave(Span* span) {
  span->place = PLACE_OUT;
  span->next = span->prev = span->child = nullptr;
}

// Two heaps' roots made one heap: the root of the older stamp becomes the first child of the other, returned.
Span* meld(Span* a, Span* b) {
  if (a->stamp < b->stamp) std::swap(a, b);
  b->next = a->child;
  if (a->child != nullptr) a->child->prev = b;
  b->prev = a;
  a->child = b;
  return a;
}

// The heaps of a sibling list made one, in two passes: pairs melded from the first on, then the pairs from the last
// back. The root of the result, with no parent and no siblings; null for an empty list.
Span* combine(Span* first) {
  if (first == nullptr) return nullptr;
  Span* pairs = nullptr;  // melded pairs, the last made first, linked through next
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

void heap_insert(ClassList& list, Span* span) {
  span->place = PLACE_HEAP;
  span->prev = span->next = span->child = nullptr;
  list.root = list.root == nullptr ? span : meld(list.root, span);
}

void heap_take(ClassList& list, Span* span) {
  if (span == list.root) {
    list.root = combine(span->child);
  } else {
    if (span->prev->child == span) span->prev->child = span->next;
    else span->prev->next = span->next;
    if (span->next != nullptr) span->next->prev = span->prev;
    if (Span* below = combine(span->child)) meld(list.root, below);  // the root's stamp is the newest
  }
  leave(span);
}

// Takes a span out of its class's order; it no longer heads the list when it did.
void take_out(ClassList& list, Span* span) {
  if (list.front == span) list.front = nullptr;
  if (span->place == PLACE_HEAP) {
    heap_take(list, span);
    return;
  }
  if (span->prev != nullptr) span->prev->next = span->next;
  else list.recent = span->next;
  if (span->next != nullptr) span->next->prev = span->prev;
  leave(span);
}

// The newest span of the class with a free object (or the front, full), or null.
Span* newest(const ClassList& list) {
  Span* recent = list.recent;
  Span* root = list.root;
  if (recent == nullptr) return root;
  return root != nullptr && root->stamp > recent->stamp ? root : recent;
}

// A span in no list made the only member of its class's order, which is empty.
void start_order(ClassList& list, Span* span) {
  span->place = PLACE_RECENT;
  span->next = span->prev = span->child = nullptr;
  list.recent = span;
}

// A full span took an object back, and the recent list is empty, older than the span, or holds a pending span
// waiting as the front: it goes at the head of the list, the pending span out.
[[gnu::noinline]] void refill_rare(ClassList& list, Span* span) {
  Span* head = list.recent;
  if (head != nullptr && head->state == 0) {  // pending: not in the list while another span has a free object
    held_alone = nullptr;
    list.front = list.recent = nullptr;
    leave(head);
    head = nullptr;
  }
  span->place = PLACE_RECENT;
  span->prev = nullptr;
  span->next = head;
  if (head != nullptr) head->prev = span;
  list.recent = span;
}

// A full span took an object back: into its class's order at its stamp, the recent list when its place there is
// behind at most RECENT_WALK newer ones, else the heap. A front always has the newest stamp of its class, so mostly
// the span goes right after it or a few further down.
inline void refill(Span* span) {
  ClassList& list = class_lists[span->list_index - 256];
  Span* at = list.recent;  // the last span newer than this one
  if (at == nullptr || at->stamp < span->stamp || at->state == 0) {
    refill_rare(list, span);
    return;
  }
  for (int walked = 1; at->next != nullptr && at->next->stamp > span->stamp; ++walked) {
    if (walked == RECENT_WALK) {
      heap_insert(list, span);
      return;
    }
    at = at->next;
  }
  span->place = PLACE_RECENT;
  span->prev = at;
  span->next = at->next;
  if (at->next != nullptr) at->next->prev = span;
  at->next = span;
}

// The free list of a free span of that many pages.
int free_list_for(size_t pages) { return pages < LIST_FREE_LAST ? static_cast<int>(pages) : LIST_FREE_LAST; }

// The first non-empty free list from `index` up to 256, or 0.
int first_free_list(int index) {
  for (int word = index >> 6; word < 5; ++word) {
    uint64_t bits = free_list_bits[word];
    if (word == index >> 6) bits &= ~uint64_t{0} << (index & 63);
    if (bits != 0) return word * 64 + __builtin_ctzll(bits);
  }
  return 0;
}

void* take_from_system(size_t bytes) {
  if (stats.system_bytes > limit_bytes || bytes > limit_bytes - stats.system_bytes) return nullptr;
  void* memory = system_take(bytes);
  if (memory != nullptr) stats.system_bytes += bytes;
  return memory;
}

void give_back_to_system(void* memory, size_t bytes) {
  system_give_back(memory, bytes);
  stats.system_bytes -= bytes;
}

// A descriptor, recycled or carved from a descriptor block; null when the system refuses a new block.
Span* new_descriptor() {
  if (recycled != nullptr) {
    Span* span = recycled;
    recycled = span->next;
    return span;
  }
  if (descriptor_next == nullptr || descriptor_next + sizeof(Span) > descriptor_end) {
    char* block = static_cast<char*>(take_from_system(DESCRIPTOR_BLOCK));
    if (block == nullptr) return nullptr;
    descriptor_next = block;
    descriptor_end = block + DESCRIPTOR_AREA;
  }
  Span* span = reinterpret_cast<Span*>(descriptor_next);
  descriptor_next += sizeof(Span);
  return span;
}

void recycle_descriptor(Span* span) {
  if (span == last_freed) last_freed = &no_span;  // its pages now belong to another span
  span->next = recycled;
  recycled = span;
}

// ---- The page map.

Span* span_of_page(uintptr_t page) {
  uintptr_t slot = page - map_base;  // wraps for pages below the window
  return slot < map_limit - map_base ? page_map[slot] : nullptr;
}

// Every page of a span in use is entered: any address in it may be freed or asked for its size.
void enter_pages(Span* span) {
  Span** slot = page_map + (span->first_page - map_base);
  for (size_t i = 0; i < span->page_count; ++i) slot[i] = span;
}

// Of a free span only its end pages are: a lookup reaches it only from a neighbour looking for a merge. Its inner
// pages may still name descriptors it has absorbed.
void enter_ends(Span* span) {
  page_map[span->first_page - map_base] = span;
  page_map[span->first_page + span->page_count - 1 - map_base] = span;
}

// Makes the window cover pages [first, end): it doubles its width upward or downward, or reaches just far enough
// when that is more. 0 when the system refuses the new map, the old one left as it was.
int widen_map(uintptr_t first, uintptr_t end) {
  uintptr_t base = map_base, limit = map_limit;
  if (page_map == nullptr) {
    base = first;
    limit = end - first > MIN_MAP_PAGES ? end : (PAGE_END - first > MIN_MAP_PAGES ? first + MIN_MAP_PAGES : PAGE_END);
  } else {
    if (first >= base && end <= limit) return 1;
    uintptr_t width = limit - base;
    if (end > limit) limit = width > PAGE_END - limit ? PAGE_END : (limit + width > end ? limit + width : end);
    if (first < base) base = base < width ? 0 : (base - width < first ? base - width : first);
  }
  size_t bytes = ((limit - base) * sizeof(Span*) + PAGE - 1) & ~(PAGE - 1);
  Span** wider = static_cast<Span**>(take_from_system(bytes));  // comes zeroed
  if (wider == nullptr) return 0;
  if (page_map != nullptr) {
    std::memcpy(wider + (map_base - base), page_map, (map_limit - map_base) * sizeof(Span*));
    give_back_to_system(page_map, map_bytes);
  }
  page_map = wider;
  map_base = base;
  map_limit = limit;
  map_bytes = bytes;
  return 1;
}

// ---- Runs of pages.

// Puts a span on its free list, first merging it with the free spans right below and right above it.
void release(Span* span) {
  Span* below = span->first_page > 0 ? span_of_page(span->first_page - 1) : nullptr;
  if (below != nullptr && below->state == STATE_FREE) {
    list_remove(below);
    --stats.free_spans;
    below->page_count += span->page_count;
    recycle_descriptor(span);
    span = below;
  }
  Span* above = span_of_page(span->first_page + span->page_count);
  if (above != nullptr && above->state == STATE_FREE) {
    list_remove(above);
    --stats.free_spans;
    span->page_count += above->page_count;
    recycle_descriptor(above);
  }
  enter_ends(span);
  span->state = STATE_FREE;
  list_push(span, static_cast<uint16_t>(free_list_for(span->page_count)));
  ++stats.free_spans;
}

// A free span of at least `pages` pages from the free lists, taken off its list; null when none is that large.
Span* take_free(size_t pages) {
  Span* span = nullptr;
  if (pages < LIST_FREE_LAST) {
    int index = first_free_list(static_cast<int>(pages));
    if (index != 0 && index < LIST_FREE_LAST) span = lists[index];
  }
  if (span == nullptr) {
    for (span = lists[LIST_FREE_LAST]; span != nullptr && span->page_count < pages; span = span->next) {
    }
  }
  if (span == nullptr) return nullptr;
  list_remove(span);
  --stats.free_spans;
  stats.free_pages -= span->page_count;
  return span;
}

// A new span of max(pages, 16) pages from the system, inside the page map's window. Null when the system refuses the
// pages, the descriptor or the wider map; whatever it took for the span is given back then.
Span* take_new(size_t pages) {
  size_t count = pages > MIN_SYSTEM_PAGES ? pages : MIN_SYSTEM_PAGES;
  if (count > UINT32_MAX - stats.span_pages) return nullptr;  // no span, however merged, passes 32 bits of count
  Span* span = new_descriptor();
  if (span == nullptr) return nullptr;
  void* memory = take_from_system(count << PAGE_SHIFT);
  if (memory == nullptr) {
    recycle_descriptor(span);
    return nullptr;
  }
  uintptr_t first = reinterpret_cast<uintptr_t>(memory) >> PAGE_SHIFT;
  if (!widen_map(first, first + count)) {
    give_back_to_system(memory, count << PAGE_SHIFT);
    recycle_descriptor(span);
    return nullptr;
  }
  span->first_page = first;
  span->page_count = static_cast<uint32_t>(count);
  stats.span_pages += count;
  return span;
}

void release_run(Span* span) {
  stats.free_pages += span->page_count;
  release(span);
}

// Releases the span whose release was deferred, if there is one. Called before anything that reads or changes the
// free lists, so that they are what releasing it at once would have left.
void settle_pending() {
  Span* span = pending;
  pending = nullptr;
  held_alone = nullptr;
  if (span == nullptr || span->state != 0) return;
  if (placed(span)) take_out(class_lists[span->list_index - 256], span);  // it may wait as the front
  release_run(span);
}

// A span of exactly `pages` pages (more only when no descriptor is left for the rest), off every list, state 0.
// Null when neither the free lists nor the system have the pages.
Span* take_run(size_t pages) {
  settle_pending();
  Span* span = take_free(pages);
  if (span == nullptr) span = take_new(pages);
  if (span == nullptr) return nullptr;
  span->state = 0;
  span->list_index = LIST_NONE;
  span->next = span->prev = nullptr;
  Span* rest = span->page_count > pages ? new_descriptor() : nullptr;
  if (rest != nullptr) {
    rest->first_page = span->first_page + pages;
    rest->page_count = static_cast<uint32_t>(span->page_count - pages);
    span->page_count = static_cast<uint32_t>(pages);
  }
  enter_pages(span);  // first, so that the rest sees an in-use span below it
  if (rest != nullptr) {
    stats.free_pages += rest->page_count;
    release(rest);  // merges with a free span above (pages new from the system may touch older ones)
  }
  return span;
}

uint32_t load_link(const char* object) {
  uint32_t link;
  std::memcpy(&link, object, sizeof link);
  return link;
}

void store_link(char* object, uint32_t link) { std::memcpy(object, &link, sizeof link); }

// Makes a span of class c whole again, none of its objects handed out.
void make_whole(Span* span, int c) {
  span->free_objects = NO_OBJECT;
  span->uncarved = classes.objects[c];
}

// Whether releasing an empty class span and then taking a run of its size would hand out its own pages again: no
// free span is right below it (the merged run would start there), and, when a free span right above it would merge
// in, no free list from its size up to that of the merged run holds another span (take_free would take that one).
// The lists are then made what the release, the take and the split would leave them: the free span above goes to
// the front of its list. The answer stays good until a free list next changes, and is kept till then.
bool reusable(Span* span) {
  if (span == checked_span && free_list_changes == checked_at) return true;
  uint32_t pages = span->page_count;
  Span* below = span->first_page > 0 ? span_of_page(span->first_page - 1) : nullptr;
  if (below != nullptr && below->state == STATE_FREE) return false;
  Span* above = span_of_page(span->first_page + pages);
  if (above != nullptr && above->state == STATE_FREE) {
    int own = above->list_index, merged = free_list_for(pages + size_t{above->page_count});
    int first = first_free_list(static_cast<int>(pages));
    if (first == own && lists[own] == above && above->next == nullptr) first = first_free_list(own + 1);
    if (first != 0 && first < merged) return false;
    if (lists[own] != above) {
      list_remove(above);
      list_push(above, static_cast<uint16_t>(own));
    }
  }
  checked_span = span;
  checked_at = free_list_changes;
  return true;
}

void* take_object(Span* span) {
  char* object = span_start(span) + span->free_objects;
  span->free_objects = load_link(object);
  ++span->state;
  return object;
}

// The highest object never handed out; the span has one.
void* carve_object(Span* span, int c) {
  ++span->state;
  return span_start(span) + size_t{--span->uncarved} * classes.size[c];
}

bool has_free_object(const Span* span) { return span->free_objects != NO_OBJECT || span->uncarved != 0; }

// The front of class c is full or missing. A full front leaves the order; the newest span left, if any, is the
// first span of the list with a free object and goes to the front with a new stamp; with none left the pending
// span comes back or a new span is taken, at the front. The rare ends of the object paths stay out of line, so
// that the common ones need no stack frame.
[[gnu::noinline]] void* alloc_slow(int c) {
  ClassList& list = class_lists[c];
  held_alone = nullptr;
  Span* span = newest(list);
  if (span != nullptr && !has_free_object(span)) {  // only the front is ever full in the order
    take_out(list, span);
    span = newest(list);
  }
  if (span == nullptr) {
    if (pending != nullptr && pending->state == 0 && pending->list_index == 256 + c) {
      span = pending;  // whole, and reusable when it was left pending
    } else {
      if ((span = take_run(classes.pages[c])) == nullptr) return nullptr;
      make_whole(span, c);
      span->list_index = static_cast<uint16_t>(256 + c);
    }
    start_order(list, span);
  }
  span->stamp = ++stamps;  // newer still: it stays above its children
  list.front = span;
  return span->free_objects != NO_OBJECT ? take_object(span) : carve_object(span, c);
}

void* alloc_object(int c) {
  Span* span = class_lists[c].front;
  if (span != nullptr) {
    if (span->free_objects != NO_OBJECT) return take_object(span);
    if (span->uncarved != 0) return carve_object(span, c);
  }
  return alloc_slow(c);
}

[[gnu::noinline]] void* alloc_large(size_t bytes) {
  Span* span = take_run(bytes / PAGE + (bytes % PAGE != 0));
  if (span == nullptr) return nullptr;
  span->state = STATE_LARGE;
  return span_start(span);
}

// A class span gave back its last object: it leaves the order, and is released at once when a new span of its
// class could not be these pages again; otherwise it is made whole and left pending. With no other span of its
// class holding a free object, the next allocation of the class would carve it again at the front: it waits there
// already, stamped as that allocation would stamp it. Else it waits outside for the order to run dry.
[[gnu::noinline]] void emptied(Span* span, int c) {
  if (span != pending) settle_pending();  // else it was taken back after it was left pending
  ClassList& list = class_lists[c];
  if (placed(span)) take_out(list, span);
  if (!reusable(span)) {
    pending = nullptr;
    release_run(span);
    return;
  }
  make_whole(span, c);
  pending = span;
  if (list.recent == nullptr && list.root == nullptr) {
    start_order(list, span);
    span->stamp = ++stamps;
    list.front = span;
    held_alone = span;
  }
}

void free_object(Span* span, char* object) {
  uint32_t head = span->free_objects;
  store_link(object, head);
  span->free_objects = static_cast<uint32_t>(object - span_start(span));
  int16_t in_use = --span->state;
  if (in_use == 0) {
    int c = span->list_index - 256;
    if (span == held_alone) make_whole(span, c);  // emptied as the last time, nothing changed since
    else emptied(span, c);
  } else if (head == NO_OBJECT && !placed(span)) {
    refill(span);  // a full span took its first free object back
  }
}

[[gnu::noinline]] void free_large(Span* span) {
  settle_pending();
  release_run(span);
}

bool is_class_span(const Span* span) { return span->list_index > LIST_FREE_LAST; }

Span* span_of(const void* block) { return span_of_page(reinterpret_cast<uintptr_t>(block) >> PAGE_SHIFT); }

}  // namespace

void* zub_pages_alloc(size_t bytes) {
  if (bytes - 1 < LARGEST_CLASS) return alloc_object(class_of(bytes));  // 1..32768
  return bytes != 0 && bytes <= PTRDIFF_MAX ? alloc_large(bytes) : nullptr;
}

void zub_pages_free(void* block) {
  if (block == nullptr) return;
  // A block in the span of the block freed last needs no page-map lookup: a descriptor in use always describes its
  // own pages, and the live block the caller passes lies in a span in use.
  uintptr_t page = reinterpret_cast<uintptr_t>(block) >> PAGE_SHIFT;
  Span* span = last_freed;
  if (page - span->first_page >= span->page_count) {
    if ((span = span_of_page(page)) == nullptr) return;
    last_freed = span;
  }
  if (is_class_span(span)) free_object(span, static_cast<char*>(block));
  else if (span->state == STATE_LARGE && span_start(span) == block) free_large(span);
}

size_t zub_pages_size(const void* block) {
  if (block == nullptr) return 0;
  const Span* span = span_of(block);
  if (span == nullptr) return 0;
  if (is_class_span(span)) return classes.size[span->list_index - 256];
  return span->state == STATE_LARGE ? size_t{span->page_count} << PAGE_SHIFT : 0;
}

void* zub_pages_realloc(void* block, size_t bytes) {
  if (block == nullptr) return zub_pages_alloc(bytes);
  if (bytes == 0) {
    zub_pages_free(block);
    return nullptr;
  }
  size_t usable = zub_pages_size(block);
  size_t keep;
  void* moved;
  if (bytes > usable) {
    moved = zub_pages_alloc(usable > bytes / 2 ? 2 * usable : bytes);  // max(bytes, 2 * usable), without overflow
    keep = usable;
  } else if (bytes <= usable / 2) {
    moved = zub_pages_alloc(bytes);
    keep = bytes;
  } else {
    return block;
  }
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, keep);
  zub_pages_free(block);
  return moved;
}

void* zub_pages_calloc(size_t count, size_t size) {
  size_t bytes;
  if (count == 0 || size == 0 || __builtin_mul_overflow(count, size, &bytes)) return nullptr;
  void* block = zub_pages_alloc(bytes);
  if (block != nullptr) std::memset(block, 0, bytes);
  return block;
}

int zub_pages_class_of(size_t bytes) { return bytes >= 1 && bytes <= LARGEST_CLASS ? class_of(bytes) : 0; }

size_t zub_pages_class_size(int size_class) {
  return size_class >= 1 && size_class <= CLASSES ? classes.size[size_class] : 0;
}

size_t zub_pages_class_pages(int size_class) {
  return size_class >= 1 && size_class <= CLASSES ? classes.pages[size_class] : 0;
}

void zub_pages_set_limit(size_t bytes) { limit_bytes = bytes; }

size_t zub_pages_limit() { return limit_bytes; }

PageStats zub_pages_stats() {
  settle_pending();
  return stats;
}

namespace {

// Free objects of a class span, freed and uncarved, or NO_OBJECT when the chain leaves the span, strays from the
// object grid or into the uncarved objects, or is longer than the span holds.
uint32_t count_free_objects(const Span* span) {
  uint32_t size = classes.size[span->list_index - 256];
  uint32_t objects = classes.objects[span->list_index - 256], found = span->uncarved;
  if (found > objects) return NO_OBJECT;
  for (uint32_t offset = span->free_objects; offset != NO_OBJECT; offset = load_link(span_start(span) + offset)) {
    if (offset % size != 0 || offset / size >= objects || offset / size < span->uncarved || ++found > objects) {
      return NO_OBJECT;
    }
  }
  return found;
}

// One span as the map walk meets it: 1 when it is consistent with itself and with the span before it.
int check_span(const Span* span, const Span* before, size_t& listed) {
  if (span->page_count == 0 || span->first_page + span->page_count > map_limit) return 0;
  Span* const* slot = page_map + (span->first_page - map_base);
  if (slot[0] != span || slot[span->page_count - 1] != span) return 0;
  for (size_t i = 1; span->state != STATE_FREE && i < span->page_count; ++i) {
    if (slot[i] != span) return 0;
  }
  if (span->state == STATE_FREE) {
    bool touches = before != nullptr && before->state == STATE_FREE &&
                   before->first_page + before->page_count == span->first_page;
    ++listed;
    return !touches && span->list_index == (span->page_count < 256 ? span->page_count : 256);
  }
  if (span->state == STATE_LARGE) return span->list_index == LIST_NONE;
  if (!is_class_span(span) || span->list_index >= LISTS || span->state <= 0) return 0;
  uint32_t free = count_free_objects(span);
  if (free == NO_OBJECT || free + static_cast<uint32_t>(span->state) != classes.objects[span->list_index - 256]) {
    return 0;
  }
  // Out of the order only when full; full in it only as the front; none of the class newer than its front.
  const ClassList& list = class_lists[span->list_index - 256];
  if (placed(span) ? free == 0 && span != list.front : free > 0) return 0;
  if (list.front != nullptr && span != list.front && span->stamp >= list.front->stamp) return 0;
  listed += placed(span);
  return 1;
}

// The spans of one recent list, or SIZE_MAX when a link does not point back, a stamp is not older than the one
// before, a member is of another class or place, or there are more than `most`.
size_t recent_members(const ClassList& list, uint16_t index, size_t most) {
  size_t count = 0;
  const Span* newer = nullptr;
  for (const Span* span = list.recent; span != nullptr; newer = span, span = span->next) {
    if (span->prev != newer || span->list_index != index || span->place != PLACE_RECENT || ++count > most ||
        (newer != nullptr && span->stamp >= newer->stamp)) {
      return SIZE_MAX;
    }
  }
  return count;
}

// The spans of one class heap, or SIZE_MAX when a link does not point back, a stamp is not older than its
// parent's, a member is of another class or place, or there are more than `most`.
size_t heap_members(const ClassList& list, uint16_t index, size_t most) {
  const Span* node = list.root;
  if (node == nullptr) return 0;
  if (node->prev != nullptr || node->next != nullptr) return SIZE_MAX;
  const Span* parent = nullptr;
  for (size_t count = 1;; ++count) {
    if (node->list_index != index || node->place != PLACE_HEAP || count > most ||
        (parent != nullptr && node->stamp >= parent->stamp)) {
      return SIZE_MAX;
    }
    if (node->child != nullptr) {
      if (node->child->prev != node) return SIZE_MAX;
      parent = node;
      node = node->child;
      continue;
    }
    while (node->next == nullptr) {  // the last of its siblings: on from its parent
      if (parent == nullptr) return count;
      node = parent;
      const Span* first = node;
      while (first->prev != nullptr && first->prev->child != first) first = first->prev;
      parent = first->prev;
    }
    if (node->next->prev != node) return SIZE_MAX;
    node = node->next;
  }
}

}  // namespace

int zub_pages_check() {
  settle_pending();
  size_t walked_listed = 0, walked_free_pages = 0, walked_pages = 0, walked_spans = 0;
  const Span* before = nullptr;
  for (uintptr_t page = map_base; page < map_limit;) {
    const Span* span = page_map[page - map_base];
    if (span == nullptr) {
      ++page;
      continue;
    }
    if (span->first_page != page || !check_span(span, before, walked_listed)) return 0;
    if (span->state == STATE_FREE) walked_free_pages += span->page_count;
    walked_pages += span->page_count;
    ++walked_spans;
    page += span->page_count;
    before = span;
  }
  size_t on_free_lists = 0, on_class_lists = 0;
  for (int index = 1; index <= LIST_FREE_LAST; ++index) {
    if ((free_list_bits[index >> 6] >> (index & 63) & 1) != (lists[index] != nullptr)) return 0;
    for (const Span* span = lists[index]; span != nullptr; span = span->next) {
      if (span->list_index != index || (span->prev == nullptr) != (lists[index] == span)) return 0;
      ++on_free_lists;
    }
  }
  for (int c = 1; c <= CLASSES; ++c) {
    const ClassList& list = class_lists[c];
    size_t recent = recent_members(list, static_cast<uint16_t>(256 + c), walked_spans);
    size_t heap = heap_members(list, static_cast<uint16_t>(256 + c), walked_spans);
    if (recent == SIZE_MAX || heap == SIZE_MAX || (list.front != nullptr && list.front != newest(list))) return 0;
    on_class_lists += recent + heap;
  }
  return on_free_lists + on_class_lists == walked_listed && on_free_lists == stats.free_spans &&
         walked_free_pages == stats.free_pages && walked_pages == stats.span_pages;
}
