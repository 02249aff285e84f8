// Duplicate finder and bit arrays. A finder's buckets are B growable arrays; running it moves every group of two
// or more equal items into `groups` and frees the buckets. A bucket that holds too many items for sorting or
// pairwise tests is handed to a finder of its own with the next seed, whose groups are then moved over.
#include "zub/containers/dups.h"

#include "zub/containers/grow_array.h"
#include "zub/random.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t SPLIT_SORTED = 200;   // a bucket above this many items is split, with a comparison...
constexpr int32_t SPLIT_PAIRWISE = 20;  // ... and without one

// Appends one item; false when memory runs out (the array is then unchanged).
bool push(uintptr_t** array, uintptr_t item) {
  int32_t count = zub_array_count(*array);
  if (!zub_array_push(array, sizeof(uintptr_t))) return false;
  (*array)[count] = item;
  return true;
}

bool push_group(DupFinder* finder, uintptr_t* group) {
  int32_t count = zub_array_count(finder->groups);
  if (!zub_array_push(&finder->groups, sizeof(uintptr_t*))) return false;
  finder->groups[count] = group;
  return true;
}

// A group of the n items at `items`; false when memory runs out.
bool add_group(DupFinder* finder, const uintptr_t* items, int32_t n) {
  uintptr_t* group = nullptr;
  if (!zub_array_resize(&group, sizeof(uintptr_t), n, n)) {
    zub_array_free(&group);
    return false;
  }
  std::memcpy(group, items, static_cast<size_t>(n) * sizeof(uintptr_t));
  if (push_group(finder, group)) return true;
  zub_array_free(&group);
  return false;
}

void free_buckets(DupFinder* finder) {
  if (finder->buckets == nullptr) return;
  for (int32_t b = 0; b < finder->bucket_count; ++b) zub_array_free(&finder->buckets[b]);
  std::free(finder->buckets);
  finder->buckets = nullptr;
}

bool should_split(const DupFinder* finder, int32_t size) {
  int32_t limit = finder->compare ? SPLIT_SORTED : SPLIT_PAIRWISE;
  int64_t signed_seed = static_cast<int32_t>(finder->seed);
  return size > limit && size < finder->item_count / 8 &&
         signed_seed + 2 * finder->bucket_bits < 32;
}

// The bucket's items go to a finder seeded with the next LCG value; its groups join this finder's.
bool split_bucket(DupFinder* finder, uintptr_t** bucket) {
  int32_t size = zub_array_count(*bucket);
  DupFinder* inner = zub_dups_new(finder->hash, finder->equal, size, finder->compare);
  if (inner == nullptr) return false;
  inner->seed = lcg_step(finder->seed);
  bool ok = true;
  for (int32_t i = 0; i < size && ok; ++i) ok = zub_dups_add(inner, (*bucket)[i]) != 0;
  zub_array_free(bucket);
  ok = ok && zub_dups_run(inner);
  int32_t moved = 0;
  for (; ok && moved < zub_array_count(inner->groups); ++moved) ok = push_group(finder, inner->groups[moved]);
  // Groups moved over now belong to this finder; the inner finder frees the rest (it may have found none).
  if (inner->groups) {
    std::memmove(inner->groups, inner->groups + moved,
                 static_cast<size_t>(zub_array_count(inner->groups) - moved) * sizeof(uintptr_t*));
    zub_array_header(inner->groups)->count -= moved;
  }
  zub_dups_free(inner);
  return ok;
}

bool group_sorted(DupFinder* finder, uintptr_t* items, int32_t size) {
  ZubDupCompare compare = finder->compare;
  std::stable_sort(items, items + size, [compare](uintptr_t a, uintptr_t b) { return compare(a, b) < 0; });
  for (int32_t first = 0; first < size;) {
    int32_t end = first + 1;
    while (end < size && compare(items[first], items[end]) == 0) ++end;
    if (end - first >= 2 && !add_group(finder, items + first, end - first)) return false;
    first = end;
  }
  return true;
}

// Each item still in the bucket collects the later items equal to it, which leave the bucket.
bool group_pairwise(DupFinder* finder, uintptr_t* items, int32_t size) {
  for (int32_t i = 0; i < size; ++i) {
    uintptr_t* group = nullptr;
    int32_t kept = i + 1;
    for (int32_t j = i + 1; j < size; ++j) {
      if (!finder->equal(items[i], items[j])) {
        items[kept++] = items[j];
        continue;
      }
      if ((group == nullptr && !push(&group, items[i])) || !push(&group, items[j])) {
        zub_array_free(&group);
        return false;
      }
    }
    size = kept;
    if (group != nullptr && !push_group(finder, group)) {
      zub_array_free(&group);
      return false;
    }
  }
  return true;
}

}  // namespace

DupFinder* zub_dups_new(ZubDupHash hash, ZubDupEqual equal, int32_t expected, ZubDupCompare compare) {
  if (hash == nullptr || equal == nullptr) return nullptr;
  int32_t bits = 4;
  if (expected > 256)
    while ((int64_t{1} << bits) * (int64_t{1} << bits) < expected) ++bits;  // 64-bit: B × B passes 2^31
  auto* finder = static_cast<DupFinder*>(std::calloc(1, sizeof(DupFinder)));  // freed by zub_dups_free
  if (finder == nullptr) return nullptr;
  finder->bucket_count = int32_t{1} << bits;
  finder->bucket_bits = bits;
  finder->hash = hash;
  finder->equal = equal;
  finder->compare = compare;
  // freed by zub_dups_run or zub_dups_free
  finder->buckets = static_cast<uintptr_t**>(std::calloc(static_cast<size_t>(finder->bucket_count), sizeof(uintptr_t*)));
  if (finder->buckets == nullptr) {
    std::free(finder);
    return nullptr;
  }
  return finder;
}

int zub_dups_add(DupFinder* finder, uintptr_t item) {
  if (finder == nullptr || finder->buckets == nullptr || finder->item_count == INT32_MAX) return 0;
  uint32_t b = finder->hash(item, finder->seed) & static_cast<uint32_t>(finder->bucket_count - 1);
  if (!push(&finder->buckets[b], item)) return 0;
  ++finder->item_count;
  return 1;
}

int zub_dups_run(DupFinder* finder) {
  if (finder == nullptr || finder->buckets == nullptr) return 0;
  bool ok = true;
  for (int32_t b = 0; b < finder->bucket_count && ok; ++b) {
    uintptr_t** bucket = &finder->buckets[b];
    int32_t size = zub_array_count(*bucket);
    if (should_split(finder, size))
      ok = split_bucket(finder, bucket);
    else if (finder->compare)
      ok = group_sorted(finder, *bucket, size);
    else
      ok = group_pairwise(finder, *bucket, size);
    zub_array_free(bucket);
  }
  free_buckets(finder);
  return ok ? 1 : 0;
}

int32_t zub_dups_group_count(const DupFinder* finder) { return finder ? zub_array_count(finder->groups) : 0; }

const uintptr_t* zub_dups_group(const DupFinder* finder, int32_t index) {
  if (index < 0 || index >= zub_dups_group_count(finder)) return nullptr;
  return finder->groups[index];
}

int32_t zub_dups_group_size(const DupFinder* finder, int32_t index) {
  return zub_array_count(zub_dups_group(finder, index));
}

void zub_dups_free(DupFinder* finder) {
  if (finder == nullptr) return;
  free_buckets(finder);
  for (int32_t g = 0; g < zub_array_count(finder->groups); ++g) zub_array_free(&finder->groups[g]);
  zub_array_free(&finder->groups);
  std::free(finder);
}

int zub_bits_equal(const uint32_t* a, const uint32_t* b, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return 0;
  return 1;
}

int zub_bits_disjoint(const uint32_t* a, const uint32_t* b, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (a[i] & b[i]) return 0;
  return 1;
}

int zub_bits_cover_all(const uint32_t* a, const uint32_t* b, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if ((a[i] | b[i]) != 0xFFFFFFFFu) return 0;
  return 1;
}

int zub_bits_subset(const uint32_t* a, const uint32_t* b, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (b[i] & ~a[i]) return 0;
  return 1;
}

uint32_t* zub_bits_or_new(const uint32_t* a, const uint32_t* b, int32_t n) {
  if (n <= 0) return nullptr;
  auto* bits = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(n) * sizeof(uint32_t)));  // caller frees
  if (bits == nullptr) return nullptr;
  for (int32_t i = 0; i < n; ++i) bits[i] = a[i] | b[i];
  return bits;
}

int zub_bits_or_into(uint32_t* a, const uint32_t* b, int32_t n) {
  uint32_t added = 0;
  for (int32_t i = 0; i < n; ++i) {
    added |= b[i] & ~a[i];
    a[i] |= b[i];
  }
  return added != 0;
}

uint32_t* zub_bits_new_filled(int fill, int32_t n) {
  if (n <= 0) return nullptr;
  auto* bits = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(n) * sizeof(uint32_t)));  // caller frees
  if (bits == nullptr) return nullptr;
  std::memset(bits, fill ? 0xFF : 0, static_cast<size_t>(n) * sizeof(uint32_t));
  return bits;
}

int32_t* zub_bits_list(const uint32_t* bits, int32_t start, int32_t end) {
  int32_t* list = nullptr;
  for (int32_t i = start < 0 ? 0 : start; i < end; ++i) {
    if (!((bits[i >> 5] >> (i & 31)) & 1u)) continue;
    int32_t count = zub_array_count(list);
    if (!zub_array_push(&list, sizeof(int32_t))) {
      zub_array_free(&list);
      return nullptr;
    }
    list[count] = i;
  }
  return list;
}
