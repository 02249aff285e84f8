// Growable arrays. Header and elements are one allocation of 16 + capacity * element size bytes, from the heap
// or, when `in_hierarchy` is 1, a node of the hierarchical allocator. Invariant: 0 <= count <= capacity.
#include "zub/containers/grow_array.h"

#include "zub/memory/halloc.h"

#include <cstdlib>
#include <cstring>

namespace {

void* array_context = nullptr;  // parent for new arrays; null: the general heap

// Reads the caller's pointer through memcpy because array_address is the address of a pointer to
// some element type; going through a void** instead would break the aliasing rules.
void* load(void* array_address) {
  void* array;
  std::memcpy(&array, array_address, sizeof array);
  return array;
}

void store(void* array_address, void* array) { std::memcpy(array_address, &array, sizeof array); }

void* data_of(GrowArray* header) { return reinterpret_cast<char*>(header) + sizeof(GrowArray); }

// Bytes for a header and `capacity` elements, or 0 when that does not fit a size_t.
size_t block_size(int element_size, int capacity) {
  // A real size is at least the header's, so 0 is free to mean overflow, and callers treat it as a
  // failed allocation.
  size_t count = static_cast<size_t>(capacity), size = static_cast<size_t>(element_size);
  if (size != 0 && count > (SIZE_MAX - sizeof(GrowArray)) / size) return 0;
  return sizeof(GrowArray) + count * size;
}

GrowArray* new_block(size_t bytes) {
  void* block = array_context ? zub_halloc_node(array_context, bytes) : std::malloc(bytes);
  return static_cast<GrowArray*>(block);
}

}  // namespace

// The flag in the header picks the deallocator, so an array may be freed under a different context
// from the one it was created in. Storing null makes a second call do nothing.
void zub_array_free(void* array_address) {
  void* array = load(array_address);
  if (array == nullptr) return;
  GrowArray* header = zub_array_header(array);
  if (header->in_hierarchy)
    zub_hfree(header);
  else
    std::free(header);
  store(array_address, nullptr);
}

int zub_array_resize(void* array_address, int element_size, int capacity, int count) {
  void* array = load(array_address);
  if (array == nullptr) {
    if (count == 0 && element_size == 0) return 1;
    size_t bytes = block_size(element_size, capacity);
    GrowArray* header = bytes ? new_block(bytes) : nullptr;
    if (header == nullptr) return 0;  // the caller's pointer stays null
    *header = GrowArray{count, capacity, array_context ? 1 : 0, GROW_ARRAY_SIGNATURE};
    // A count above the requested capacity is cut down and reported as failure, though the array
    // exists by then: capacity 4 with count 6 leaves 4 elements and returns 0.
    if (header->count > header->capacity) header->count = header->capacity;
    store(array_address, data_of(header));
    return header->count == count ? 1 : 0;
  }
  GrowArray* header = zub_array_header(array);
  header->count = count;
  if (header->capacity < capacity) {
    int grown = capacity;
    // Doubles when the request is under twice the current capacity, otherwise takes the exact
    // request: from 10, asking for 11 gives 20 and asking for 25 gives 25. Adding one element at a
    // time gives capacities 1, 2, 3, 4, 8, 16. The last test keeps the doubling within an int.
    if (header->capacity >= 4 && capacity / 2 < header->capacity && header->capacity <= INT32_MAX / 2)
      grown = header->capacity * 2;
    size_t bytes = block_size(element_size, grown);
    void* moved = nullptr;
    if (bytes != 0) moved = header->in_hierarchy ? zub_hrealloc(header, bytes) : std::realloc(header, bytes);
    // The old header is replaced only on success, since a failed realloc leaves the old block
    // valid; the count is then clipped to the old capacity.
    if (moved != nullptr) {
      header = static_cast<GrowArray*>(moved);
      header->capacity = grown;
    }
  }
  if (header->count > header->capacity) header->count = header->capacity;
  // The block may have moved, so element pointers taken before the call must be fetched again.
  store(array_address, data_of(header));
  return header->capacity >= capacity && header->count == count ? 1 : 0;
}

int zub_array_reserve(void* array_address, int element_size, int capacity) {
  return zub_array_resize(array_address, element_size, capacity, zub_array_count(load(array_address)));
}

// Lowering the count keeps the capacity. Elements gained within the capacity hold whatever bytes
// were there.
int zub_array_set_count(void* array_address, int element_size, int count) {
  void* array = load(array_address);
  if (array == nullptr || zub_array_capacity(array) < count)
    return zub_array_resize(array_address, element_size, count, count);
  zub_array_header(array)->count = count;
  return 1;
}

int zub_array_add(void* array_address, int element_size, int n) {
  return zub_array_set_count(array_address, element_size, zub_array_count(load(array_address)) + n);
}

int zub_array_insert(void* array_address, int element_size, int i, int n) {
  if (n == 0) return 1;
  if (load(array_address) == nullptr) return zub_array_add(array_address, element_size, n);
  // The old count must be read before the add changes it, and the data pointer after it. The index
  // must lie in 0..old count. With 5 elements, i = 2 and n = 3, elements 2..4 move to 5..7, and
  // slots 2..4 keep stale bytes for the caller to overwrite.
  int old_count = zub_array_count(load(array_address));
  if (!zub_array_add(array_address, element_size, n)) return 0;  // growing failed: nothing to open
  auto* data = static_cast<char*>(load(array_address));
  size_t size = static_cast<size_t>(element_size);
  std::memmove(data + (static_cast<size_t>(i) + n) * size, data + static_cast<size_t>(i) * size,
               static_cast<size_t>(old_count - i) * size);
  return 1;
}

void zub_array_delete(void* array_address, int element_size, int i, int n) {
  if (n == 0) return;
  auto* data = static_cast<char*>(load(array_address));
  GrowArray* header = zub_array_header(data);
  size_t size = static_cast<size_t>(element_size);
  // Needs i + n <= count. With 6 elements, i = 1 and n = 2, elements 3..5 move to 1..3 and the
  // count becomes 4; the capacity stays.
  std::memmove(data + static_cast<size_t>(i) * size, data + (static_cast<size_t>(i) + n) * size,
               static_cast<size_t>(header->count - i - n) * size);
  header->count -= n;
}

// Affects blocks allocated from now on; existing arrays keep their allocator. The previous parent
// is returned so that the caller can restore it.
void* zub_array_set_context(void* parent) {
  void* previous = array_context;
  array_context = parent;
  return previous;
}

// Ignores the current context, and overwrites the caller's pointer without freeing an array it may
// hold.
void zub_array_new_in(void* array_address, void* parent) {
  auto* header = static_cast<GrowArray*>(zub_halloc_node(parent, sizeof(GrowArray)));
  if (header == nullptr) {
    store(array_address, nullptr);
    return;
  }
  *header = GrowArray{0, 0, 1, GROW_ARRAY_SIGNATURE};
  store(array_address, data_of(header));
}

void* zub_array_clone(const void* array, int element_size) {
  if (array == nullptr) return nullptr;
  const GrowArray* source = zub_array_header(array);
  size_t bytes = block_size(element_size, source->capacity);
  GrowArray* header = bytes ? new_block(bytes) : nullptr;
  if (header == nullptr) return nullptr;
  *header = *source;
  // The copied header carries the source's flag, which must be reset to match where this block
  // came from, or freeing would use the wrong allocator.
  header->in_hierarchy = array_context ? 1 : 0;
  std::memcpy(data_of(header), array, static_cast<size_t>(source->count) * static_cast<size_t>(element_size));
  return data_of(header);
}
