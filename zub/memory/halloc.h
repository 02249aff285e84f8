// Hierarchical allocator: every block has a parent, and freeing a block frees everything allocated under it.
// Nodes own children and chunks; plain blocks own nothing; small and packed blocks are carved from their
// owner's chunks and live until the owner is freed. A null parent means the root context.
#pragma once
#include <cstddef>

enum HallocKind { HALLOC_PLAIN = 0, HALLOC_SMALL = 1, HALLOC_NODE = 2, HALLOC_PACKED = 4 };

// The general entry: a block of `size` bytes of `kind` under `parent`, aligned by `alignment` (positive: used as
// is; zero or negative -m: the size's natural alignment, capped at m). Null when memory runs out.
void* zub_halloc(void* parent, size_t size, int kind, int alignment);
void* zub_halloc_node(void* parent, size_t size);
void* zub_halloc_small(void* parent, size_t size);
void* zub_halloc_plain(void* parent, size_t size);
void* zub_halloc_packed(void* parent, size_t size);
void* zub_halloc_bytes(void* parent, size_t size);
void* zub_halloc_root(size_t size);

// Frees a node or plain block and everything it owns; null and small blocks are ignored.
void zub_hfree(void* block);
// Resizes a node or plain block, keeping its links; null block: a new top-level node; size 0: frees, gives null.
// On failure returns null and leaves the block as it was.
void* zub_hrealloc(void* block, size_t size);
// zub_hrealloc, except that a null block becomes a new node under `parent`.
void* zub_hrealloc_under(void* parent, void* block, size_t size);
// Moves a node or plain block, with all it owns, under `parent` (null: the root context).
void zub_hreparent(void* parent, void* block);
