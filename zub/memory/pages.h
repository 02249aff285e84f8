// Page allocator: whole 4096-byte pages from the system, cut into 170 size classes up to 32768 bytes, whole pages
// past that, no header per object; blocks are freed with zub_pages_free. State: span lists, page map, descriptor
// blocks and the span freed last, held for the process (pages never go back). Threads: one only; nothing is guarded.
#pragma once
#include <cstddef>

// A block of at least `bytes` bytes, or null for 0 bytes, for more than the address space holds, or when the system
// gives no memory. A class object is aligned to the largest power of two dividing its class size, at most a
// page; a larger block to its page.
void* zub_pages_alloc(size_t bytes);
// Gives a block back. Null is ignored, and so is an address outside every page the allocator holds; any other
// pointer must be a live block of this allocator.
void zub_pages_free(void* block);
// Resizes a block: a null block allocates, 0 bytes frees and gives null. Grows to max(bytes, twice the usable size);
// moves to a smaller block only when `bytes` is at most half the usable size. Null on failure, the block intact.
void* zub_pages_realloc(void* block, size_t bytes);
// count * size zero-filled bytes; null when either is 0, when the product passes the width of size_t, or on failure.
void* zub_pages_calloc(size_t count, size_t size);
// The usable size of a block: its class size, or its pages * 4096 for a larger block; 0 for null.
size_t zub_pages_size(const void* block);

// Size classes: the class of a request of 1..32768 bytes (1..170; 0 outside that range), and a class's object
// size and pages per span (0 outside 1..170).
int zub_pages_class_of(size_t bytes);
size_t zub_pages_class_size(int size_class);
size_t zub_pages_class_pages(int size_class);

// The most bytes the allocator may take from the system, page map and descriptor blocks included; requests past it
// are refused as the system would refuse them. Default: no limit (SIZE_MAX).
void zub_pages_set_limit(size_t bytes);
size_t zub_pages_limit();

// What the allocator holds right now, for tests, leak checks and footprint figures.
struct PageStats {
  size_t system_bytes;  // taken from the system: span pages, page map and descriptor blocks
  size_t span_pages;    // pages taken from the system for spans
  size_t free_pages;    // pages of free spans
  size_t free_spans;    // free spans (no two of them adjacent)
};
PageStats zub_pages_stats();

// Walks every span and list and checks that they agree: pages map to their spans, no two free spans touch, every
// class span's free objects and count add up. 1 when all holds, else 0. Takes time in the size of the page map.
int zub_pages_check();
