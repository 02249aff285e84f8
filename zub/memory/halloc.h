// Hierarchical allocator: every block has a parent, and freeing a block frees everything allocated under it.
// Nodes own children and chunks; plain blocks own nothing; small and packed blocks are carved from their
// owner's chunks and live until the owner is freed. A null parent means the root context, which is never freed.
// Threads: the root's list and chunks are guarded, so threads may each use trees of their own; one tree, one
// thread at a time. Names: zub_halloc* allocate, zub_hfree, zub_hrealloc* and zub_hreparent free and move.
#pragma once
#include <cstddef>

enum HallocKind { HALLOC_PLAIN = 0, HALLOC_SMALL = 1, HALLOC_NODE = 2, HALLOC_PACKED = 4 };

// The general entry: a block of `size` bytes of `kind` under `parent`, aligned by `alignment` (positive: used as
// is; zero or negative -m: the natural alignment of the size's low 8 bits, 4 when they are zero, capped at m).
// Null when memory runs out, the size is too large, or `parent` is a plain block (only nodes, small blocks and
// null can be parents; a small block stands for its owner). Packed blocks must never be used as parents.
void* zub_halloc(void* parent, size_t size, int kind, int alignment);
void* zub_halloc_node(void* parent, size_t size);     // node, alignment -16 (data at least 16-byte aligned)
void* zub_halloc_small(void* parent, size_t size);    // small, alignment -16 raised to at least a pointer's
void* zub_halloc_plain(void* parent, size_t size);    // plain, alignment -16 (a node when that exceeds 8)
void* zub_halloc_packed(void* parent, size_t size);   // packed, alignment -16
void* zub_halloc_bytes(void* parent, size_t size);    // packed, alignment 1 (copies of text)
void* zub_halloc_root(size_t size);                   // node under the root context

// Frees a node or plain block and everything it owns; null and small blocks are ignored. Never pass a packed block.
void zub_hfree(void* block);
// Resizes a node or plain block, keeping its links; null block: a new top-level node; size 0: frees, gives null.
// On failure (memory, a size too large, a small block) returns null and leaves the block as it was.
void* zub_hrealloc(void* block, size_t size);
// A null block becomes a new node of `size` under `parent`; size 0 frees the block and gives null; otherwise
// zub_hrealloc.
void* zub_hrealloc_under(void* parent, void* block, size_t size);
// Moves a node or plain block, with all it owns, under `parent` (null: the root context; a small block: its
// owner). `parent` must not be the block itself or lie under it. Small blocks and plain parents are ignored.
void zub_hreparent(void* parent, void* block);

// Heap blocks (nodes, plain blocks and chunks) the allocator holds right now: lets tests and leak checks see
// that freeing a tree gave everything back.
size_t zub_halloc_heap_blocks();
