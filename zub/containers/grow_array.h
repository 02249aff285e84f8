// Growable arrays (names zub_array_*): a plain pointer to the first element, a 16-byte header in front; null is an
// empty array. Calls take the address of the caller's pointer (growing may move it) and the element size. Static
// state: the array context, parent of new arrays. One thread at a time: arrays and context are unguarded.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

struct GrowArray {
  int32_t count;         // elements in use
  int32_t capacity;      // elements for which room is allocated
  int32_t in_hierarchy;  // 1: one block of the hierarchical allocator; 0: from the general heap
  int32_t signature;     // GROW_ARRAY_SIGNATURE
};
static_assert(sizeof(GrowArray) == 16, "element data keeps 16-byte alignment");

constexpr int32_t GROW_ARRAY_SIGNATURE = 0x51bada7b;

inline GrowArray* zub_array_header(const void* array) {
  return reinterpret_cast<GrowArray*>(const_cast<char*>(static_cast<const char*>(array)) - sizeof(GrowArray));
}
inline int zub_array_count(const void* array) { return array ? zub_array_header(array)->count : 0; }
inline int zub_array_capacity(const void* array) { return array ? zub_array_header(array)->capacity : 0; }

// `array_address` is the address of the caller's element pointer (a T**), passed as void*. The growth calls
// (resize, reserve, set_count, add, insert, push) return 1 when the array holds the count asked for, or 0 when
// memory ran out: the old block then stays, its count clamped to its capacity. Callers may ignore the result.
void zub_array_free(void* array_address);
// Makes room for `capacity` elements and sets the count to `count` (clamped to the capacity if growing failed).
// 0 also when `count` exceeds `capacity`, since the count is clamped; an element size and count of 0 on a null
// array ask for nothing and give 1.
int zub_array_resize(void* array_address, int element_size, int capacity, int count);
int zub_array_reserve(void* array_address, int element_size, int capacity);
int zub_array_set_count(void* array_address, int element_size, int count);
// Appends n uninitialised elements.
int zub_array_add(void* array_address, int element_size, int n);
// Opens n uninitialised elements at index i (0 <= i <= count); on failure nothing moves.
int zub_array_insert(void* array_address, int element_size, int i, int n);
// Removes the n elements starting at index i (i + n <= count); the capacity is kept. Cannot fail.
void zub_array_delete(void* array_address, int element_size, int i, int n);
// Sets the hierarchical-allocator parent under which new arrays are created (null: the heap); returns the old one.
void* zub_array_set_context(void* parent);
// Makes *array_address an empty array allocated as a node under `parent` (null when memory runs out).
void zub_array_new_in(void* array_address, void* parent);
// A copy of the array (header, capacity and elements) in the current array context; null for a null array or
// when memory runs out. The caller frees it with zub_array_free.
void* zub_array_clone(const void* array, int element_size);

// Appends one uninitialised element; the caller writes it as the new last element. 1, or 0 when memory ran out
// (the array is then unchanged).
inline int zub_array_push(void* array_address, int element_size) {
  void* array;
  std::memcpy(&array, array_address, sizeof array);
  if (zub_array_capacity(array) < zub_array_count(array) + 1) return zub_array_add(array_address, element_size, 1);
  ++zub_array_header(array)->count;
  return 1;
}
