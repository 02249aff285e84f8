// Hierarchical allocator (being written): for now every block comes straight from the heap and owns nothing.
#include "zub/memory/halloc.h"

#include <cstdlib>

void* zub_halloc(void*, size_t size, int, int) { return std::malloc(size); }
void* zub_halloc_node(void* parent, size_t size) { return zub_halloc(parent, size, HALLOC_NODE, -16); }
void* zub_halloc_small(void* parent, size_t size) { return zub_halloc(parent, size, HALLOC_SMALL, -16); }
void* zub_halloc_plain(void* parent, size_t size) { return zub_halloc(parent, size, HALLOC_PLAIN, -16); }
void* zub_halloc_packed(void* parent, size_t size) { return zub_halloc(parent, size, HALLOC_PACKED, -16); }
void* zub_halloc_bytes(void* parent, size_t size) { return zub_halloc(parent, size, HALLOC_PACKED, 1); }
void* zub_halloc_root(size_t size) { return zub_halloc(nullptr, size, HALLOC_NODE, -16); }
void zub_hfree(void* block) { std::free(block); }
void* zub_hrealloc(void* block, size_t size) { return std::realloc(block, size); }
void* zub_hrealloc_under(void*, void* block, size_t size) { return std::realloc(block, size); }
void zub_hreparent(void*, void*) {}
