// Hierarchical allocator: the root context, the links between nodes and plain blocks, and the chunks that small
// and packed blocks are carved from. Every heap block it hands out is its own until the block's tree is freed.
#include "zub/memory/halloc.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

// Layout. A node is one heap block: its AllocContext (four pointer-width words), then the user data; a plain
// block is one heap block of two words (next sibling, back link), then the data. A parent's children form a
// list linked through user pointers, newest first; each linked block's back link names the word that points to
// it (the parent's first-child word or the previous sibling's next-sibling word), so a block unlinks itself
// without a search. The word just before a user pointer tells the kind by its low 2 bits: 0 plain (its back
// link, a word address), 1 small (its chunk's address + 1), 2 node (its chunk list: first chunk's address + 2).
// A chunk records the context that owns it, and zub_hrealloc updates that record when it moves a node, so a
// small block always leads to its owner's current header. Chunk data is handed out from the top down; the first
// chunk of a context's list is the current one.
//
// Threads: the top nodes of all trees are siblings in the root's list, so linking, unlinking or moving any node
// or plain block may write into another tree's header. Every such change, and every carve from the root's own
// chunks, is made under `links`; carving from a node's chunks touches that node alone and takes no lock.

namespace {

struct AllocContext {
  uintptr_t back_link;     // address of the word that points to this node
  uintptr_t first_child;   // user pointer of the newest owned node or plain block; 0: none
  uintptr_t next_sibling;  // user pointer of the next block in the parent's list; 0: none
  uintptr_t chunk_list;    // address of the current Chunk + 2; 2 alone: no chunk
};

struct PlainHeader {
  uintptr_t next_sibling;
  uintptr_t back_link;  // low bits 0: marks the block as plain
};

struct Chunk {
  Chunk* next;
  size_t free;          // bytes still free at the bottom of the data area
  size_t blocks;        // blocks carved from it
  AllocContext* owner;  // the context whose chunk list holds this chunk
};

// Heap blocks come 16-byte aligned; these header sizes keep node data and chunk data on that alignment.
static_assert(sizeof(AllocContext) == 4 * sizeof(uintptr_t) && sizeof(AllocContext) % 16 == 0, "node header");
static_assert(sizeof(PlainHeader) == 2 * sizeof(uintptr_t), "plain header");
static_assert(sizeof(Chunk) % 16 == 0, "chunk header");

constexpr uintptr_t KIND_BITS = 3;
constexpr uintptr_t TAG_SMALL = 1;
constexpr uintptr_t TAG_NODE = 2;
constexpr size_t CHUNK_DATA = 65536;              // data bytes of an ordinary chunk
constexpr size_t SMALL_TAG = sizeof(uintptr_t);   // the word in front of a small block
constexpr size_t PLAIN_MAX_ALIGNMENT = 8;         // plain requests aligned more strictly become nodes
constexpr size_t CHUNK_RETRY_EXTRA = 16;          // added with the alignment when a new chunk was too tight

AllocContext root = {0, 0, 0, TAG_NODE};
std::atomic<size_t> heap_blocks{0};  // nodes, plain blocks and chunks currently allocated
std::mutex links;                    // held for every change to a list of linked blocks, and the root's chunks

void* heap_alloc(size_t bytes) {
  void* block = std::malloc(bytes);
  if (block != nullptr) heap_blocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void heap_free(void* block) {
  std::free(block);
  heap_blocks.fetch_sub(1, std::memory_order_relaxed);
}

// A linked block's tag word (a node's chunk list, a plain block's back link) is read for its kind bits by the
// thread that links a neighbour, while the block's own thread may be changing the word (a node carving a new
// chunk): every read of a tag and every write of a word that is a linked block's tag is a relaxed atomic access.
// The kind bits themselves never change.
uintptr_t load_word(const uintptr_t* word) { return __atomic_load_n(word, __ATOMIC_RELAXED); }
void store_word(uintptr_t* word, uintptr_t value) { __atomic_store_n(word, value, __ATOMIC_RELAXED); }

uintptr_t tag_of(const void* user) {
  return load_word(reinterpret_cast<const uintptr_t*>(static_cast<const char*>(user) - sizeof(uintptr_t)));
}

uintptr_t kind_bits(const void* user) { return tag_of(user) & KIND_BITS; }

AllocContext* node_context(void* user) { return static_cast<AllocContext*>(user) - 1; }
PlainHeader* plain_header(void* user) { return static_cast<PlainHeader*>(user) - 1; }
char* chunk_data(Chunk* chunk) { return reinterpret_cast<char*>(chunk + 1); }

Chunk* first_chunk(const AllocContext* context) {
  return reinterpret_cast<Chunk*>(context->chunk_list - TAG_NODE);
}
void set_first_chunk(AllocContext* context, Chunk* chunk) {
  store_word(&context->chunk_list, reinterpret_cast<uintptr_t>(chunk) + TAG_NODE);
}

// The link words of a linked block (node or plain), found by its kind.
uintptr_t* back_link_word(void* user) {
  return kind_bits(user) == TAG_NODE ? &node_context(user)->back_link : &plain_header(user)->back_link;
}
uintptr_t* next_word(void* user) {
  return kind_bits(user) == TAG_NODE ? &node_context(user)->next_sibling : &plain_header(user)->next_sibling;
}

// The context that blocks allocated under `parent` go to; null when `parent` cannot own anything.
AllocContext* context_of(void* parent) {
  if (parent == nullptr) return &root;
  switch (kind_bits(parent)) {
    case TAG_SMALL: return reinterpret_cast<Chunk*>(tag_of(parent) - TAG_SMALL)->owner;
    case TAG_NODE: return node_context(parent);
    default: return nullptr;
  }
}

// Makes the linked block `user` (0: none) name `word` as the word that points to it.
void set_back_link(uintptr_t user, uintptr_t* word) {
  if (user != 0) store_word(back_link_word(reinterpret_cast<void*>(user)), reinterpret_cast<uintptr_t>(word));
}

// Makes the block the context's first child. Its tag word must already tell its kind.
void link(AllocContext* context, void* user) {
  *next_word(user) = context->first_child;
  store_word(back_link_word(user), reinterpret_cast<uintptr_t>(&context->first_child));
  set_back_link(context->first_child, next_word(user));
  context->first_child = reinterpret_cast<uintptr_t>(user);
}

void unlink(void* user) {
  auto* back = reinterpret_cast<uintptr_t*>(*back_link_word(user));
  *back = *next_word(user);
  set_back_link(*back, back);
}

// Alignment argument to alignment: positive as is; otherwise the lowest set bit of the size's low 8 bits (4 when
// they are all zero), capped at m for an argument of -m.
size_t resolve_alignment(size_t size, int argument) {
  if (argument > 0) return static_cast<size_t>(argument);
  size_t low = size & 0xFF;
  size_t natural = low != 0 ? (low & (~low + 1)) : 4;
  size_t cap = static_cast<size_t>(-static_cast<int64_t>(argument));
  if (argument < 0 && natural > cap) natural = cap;
  return natural;
}

// Carves s bytes aligned to a, with e bytes of tag in front, from the top of the chunk's free bytes; null when
// they do not fit. A small block's tag names its chunk.
void* carve(Chunk* chunk, size_t s, size_t a, size_t e) {
  if (s > chunk->free) return nullptr;
  size_t top = chunk->free - s;
  size_t misalignment = reinterpret_cast<uintptr_t>(chunk_data(chunk) + top) % a;
  if (misalignment + e > top) return nullptr;
  chunk->free = top - misalignment - e;
  ++chunk->blocks;
  char* user = chunk_data(chunk) + chunk->free + e;
  if (e != 0) {
    uintptr_t tag = reinterpret_cast<uintptr_t>(chunk) + TAG_SMALL;
    std::memcpy(user - sizeof tag, &tag, sizeof tag);
  }
  return user;
}

Chunk* new_chunk(AllocContext* owner, size_t data_bytes) {
  if (data_bytes > SIZE_MAX - sizeof(Chunk)) return nullptr;
  auto* chunk = static_cast<Chunk*>(heap_alloc(sizeof(Chunk) + data_bytes));
  if (chunk != nullptr) *chunk = Chunk{nullptr, data_bytes, 0, owner};
  return chunk;
}

// The current chunk steps behind the second one when it has no more free bytes than that one.
void reorder(AllocContext* context) {
  Chunk* first = first_chunk(context);
  if (first == nullptr || first->next == nullptr) return;
  Chunk* second = first->next;
  if (first->free > second->free) return;
  first->next = second->next;
  second->next = first;
  set_first_chunk(context, second);
}

// A chunk made for this request: an ordinary one, or one of exactly s bytes for a larger request; when the
// alignment and tag do not fit, it is made again with a + 16 more bytes.
void* carve_new_chunk(AllocContext* context, size_t s, size_t a, size_t e) {
  size_t d = s > CHUNK_DATA ? s : CHUNK_DATA;
  bool dedicated = d == s;
  for (int attempt = 0; attempt < 2; ++attempt) {
    Chunk* chunk = new_chunk(context, d);
    if (chunk == nullptr) return nullptr;
    if (void* user = carve(chunk, s, a, e)) {
      chunk->next = first_chunk(context);
      set_first_chunk(context, chunk);
      if (dedicated) reorder(context);
      return user;
    }
    heap_free(chunk);
    if (d > SIZE_MAX - a - CHUNK_RETRY_EXTRA) return nullptr;
    d += a + CHUNK_RETRY_EXTRA;
  }
  return nullptr;
}

// Ordinary requests try the current and the second chunk first; larger ones always get a chunk of their own.
void* carve_from(AllocContext* context, size_t s, size_t a, size_t e) {
  Chunk* first = first_chunk(context);
  if (first != nullptr && s <= CHUNK_DATA) {
    if (void* user = carve(first, s, a, e)) return user;
    if (first->next != nullptr)
      if (void* user = carve(first->next, s, a, e)) return user;
    reorder(context);
  }
  return carve_new_chunk(context, s, a, e);
}

void* new_plain(AllocContext* context, size_t size) {
  if (size > SIZE_MAX - sizeof(PlainHeader)) return nullptr;
  auto* header = static_cast<PlainHeader*>(heap_alloc(sizeof(PlainHeader) + size));
  if (header == nullptr) return nullptr;
  *header = PlainHeader{0, 0};
  link(context, header + 1);
  return header + 1;
}

void* new_node(AllocContext* context, size_t size) {
  if (size > SIZE_MAX - sizeof(AllocContext)) return nullptr;
  auto* header = static_cast<AllocContext*>(heap_alloc(sizeof(AllocContext) + size));
  if (header == nullptr) return nullptr;
  *header = AllocContext{0, 0, 0, TAG_NODE};
  link(context, header + 1);
  return header + 1;
}

// After a node's header moved: the words that point to it and its own words that others point into.
void relink_moved_node(AllocContext* header) {
  void* user = header + 1;
  *reinterpret_cast<uintptr_t*>(header->back_link) = reinterpret_cast<uintptr_t>(user);
  set_back_link(header->next_sibling, &header->next_sibling);
  set_back_link(header->first_child, &header->first_child);
  for (Chunk* chunk = first_chunk(header); chunk != nullptr; chunk = chunk->next) chunk->owner = header;
}

void* resize_node(void* block, size_t size) {
  if (size > SIZE_MAX - sizeof(AllocContext)) return nullptr;
  auto* header = static_cast<AllocContext*>(std::realloc(node_context(block), sizeof(AllocContext) + size));
  if (header == nullptr) return nullptr;
  relink_moved_node(header);
  return header + 1;
}

void* resize_plain(void* block, size_t size) {
  if (size > SIZE_MAX - sizeof(PlainHeader)) return nullptr;
  auto* header = static_cast<PlainHeader*>(std::realloc(plain_header(block), sizeof(PlainHeader) + size));
  if (header == nullptr) return nullptr;
  *reinterpret_cast<uintptr_t*>(header->back_link) = reinterpret_cast<uintptr_t>(header + 1);
  set_back_link(header->next_sibling, &header->next_sibling);
  return header + 1;
}

void free_linked(void* block);

// Frees a node's chunks, then its children one by one: each unlinks itself, so the first-child word walks
// the list. Under `links`.
void free_contents(AllocContext* context) {
  for (Chunk* chunk = first_chunk(context); chunk != nullptr;) {
    Chunk* next = chunk->next;
    heap_free(chunk);
    chunk = next;
  }
  set_first_chunk(context, nullptr);
  while (context->first_child != 0) free_linked(reinterpret_cast<void*>(context->first_child));
}

// Frees a node or plain block with all it owns; small blocks are left to their owner. Under `links`.
void free_linked(void* block) {
  switch (kind_bits(block)) {
    case 0:
      unlink(block);
      heap_free(plain_header(block));
      break;
    case TAG_NODE:
      unlink(block);
      free_contents(node_context(block));
      heap_free(node_context(block));
      break;
    default: break;  // a small block lives until its owner is freed
  }
}

}  // namespace

void* zub_halloc(void* parent, size_t size, int kind, int alignment) {
  AllocContext* context = context_of(parent);
  if (context == nullptr) return nullptr;
  size_t a = resolve_alignment(size, alignment);
  if (kind == HALLOC_PLAIN && a > PLAIN_MAX_ALIGNMENT) kind = HALLOC_NODE;
  if (kind != HALLOC_SMALL && kind != HALLOC_PACKED && kind != HALLOC_PLAIN && kind != HALLOC_NODE) return nullptr;
  std::unique_lock<std::mutex> lock(links, std::defer_lock);
  if (kind == HALLOC_PLAIN || kind == HALLOC_NODE || context == &root) lock.lock();
  switch (kind) {
    case HALLOC_PLAIN: return new_plain(context, size);
    case HALLOC_NODE: return new_node(context, size);
    case HALLOC_SMALL: return carve_from(context, size, a > SMALL_TAG ? a : SMALL_TAG, SMALL_TAG);
    default: return carve_from(context, size, a, 0);
  }
}

void* zub_halloc_node(void* parent, size_t size) { return zub_halloc(parent, size, HALLOC_NODE, -16); }
void* zub_halloc_small(void* parent, size_t size) { return zub_halloc(parent, size, HALLOC_SMALL, -16); }
void* zub_halloc_plain(void* parent, size_t size) { return zub_halloc(parent, size, HALLOC_PLAIN, -16); }
void* zub_halloc_packed(void* parent, size_t size) { return zub_halloc(parent, size, HALLOC_PACKED, -16); }
void* zub_halloc_bytes(void* parent, size_t size) { return zub_halloc(parent, size, HALLOC_PACKED, 1); }
void* zub_halloc_root(size_t size) { return zub_halloc(nullptr, size, HALLOC_NODE, -16); }

void zub_hfree(void* block) {
  if (block == nullptr) return;
  std::lock_guard<std::mutex> lock(links);
  free_linked(block);
}

void* zub_hrealloc(void* block, size_t size) {
  if (block == nullptr) return zub_halloc_node(nullptr, size);
  if (size == 0) {
    zub_hfree(block);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(links);
  switch (kind_bits(block)) {
    case 0: return resize_plain(block, size);
    case TAG_NODE: return resize_node(block, size);
    default: return nullptr;  // small blocks cannot be resized
  }
}

void* zub_hrealloc_under(void* parent, void* block, size_t size) {
  if (block == nullptr) return zub_halloc_node(parent, size);
  if (size == 0) {
    zub_hfree(block);
    return nullptr;
  }
  return zub_hrealloc(block, size);
}

void zub_hreparent(void* parent, void* block) {
  if (block == nullptr) return;
  std::lock_guard<std::mutex> lock(links);
  uintptr_t kind = kind_bits(block);
  if (kind != 0 && kind != TAG_NODE) return;
  AllocContext* context = context_of(parent);
  if (context == nullptr) return;
  unlink(block);
  link(context, block);
}

size_t zub_halloc_heap_blocks() { return heap_blocks.load(std::memory_order_relaxed); }
