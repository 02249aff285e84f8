// Allocation tracker. The live table is open addressing over TrackedBlock slots, probed as the hash tables are
// (first slot h & mask, odd step (h + (h >> 19) + (h >> 6)) | 1). Invariant: live + deleted < 3/4 of the
// capacity before each store, so every search meets an empty slot; when a store would break it the table is
// rebuilt, doubled if at least 3/8 of it is live, else at the same size (which drops the deleted slots), so
// churn never grows it and, without frees, it grows at the 49th, 97th, ... record.
#include "zub/memory/track.h"

#include "zub/base/fatal.h"
#include "zub/hashing/hash.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr uint32_t FIRST_CAPACITY = 64;
constexpr uint32_t NO_SLOT = UINT32_MAX;
const void* const EMPTY = nullptr;
const void* const DELETED = reinterpret_cast<const void*>(uintptr_t{1});

TrackedBlock* table = nullptr;  // capacity slots from calloc, freed by rebuild and zub_track_reset
uint32_t capacity = 0;
uint32_t live = 0;
uint32_t deleted = 0;
TrackedBlock history[TRACK_HISTORY];
int history_next = 0;  // the ring slot written next; wraps from 49 to 0

uint32_t hash_of(const void* block) { return zub_hash_pointer(reinterpret_cast<uintptr_t>(block)); }
uint32_t step_of(uint32_t h) { return (h + (h >> 19) + (h >> 6)) | 1; }
const char* name_of(const char* file) { return file != nullptr ? file : "?"; }

uint32_t find_live(const void* block) {
  if (capacity == 0) return NO_SLOT;
  uint32_t h = hash_of(block), step = step_of(h), mask = capacity - 1;
  for (uint32_t i = h & mask;; i = (i + step) & mask) {
    if (table[i].block == block) return i;
    if (table[i].block == EMPTY) return NO_SLOT;
  }
}

// The first empty or deleted slot on the block's probe.
TrackedBlock& free_slot(TrackedBlock* slots, uint32_t slot_count, const void* block) {
  uint32_t h = hash_of(block), step = step_of(h), mask = slot_count - 1;
  uint32_t i = h & mask;
  while (slots[i].block != EMPTY && slots[i].block != DELETED) i = (i + step) & mask;
  return slots[i];
}

void rebuild(uint32_t new_capacity) {
  auto* slots = static_cast<TrackedBlock*>(std::calloc(new_capacity, sizeof(TrackedBlock)));
  if (slots == nullptr) zub_fatal("Internal error: couldn't grow malloc wrapper table");
  for (uint32_t i = 0; i < capacity; ++i) {
    const TrackedBlock& record = table[i];
    if (record.block != EMPTY && record.block != DELETED) free_slot(slots, new_capacity, record.block) = record;
  }
  std::free(table);
  table = slots;
  capacity = new_capacity;
  deleted = 0;
}

void store(const TrackedBlock& record) {
  if (live + deleted >= capacity / 4 * 3) {
    if (capacity == 0)
      rebuild(FIRST_CAPACITY);
    else
      rebuild(live >= capacity / 8 * 3 ? capacity * 2 : capacity);
  }
  TrackedBlock& slot = free_slot(table, capacity, record.block);
  if (slot.block == DELETED) --deleted;
  slot = record;
  ++live;
}

void move_to_history(uint32_t slot, const char* file, int line) {
  TrackedBlock& record = history[history_next];
  record = table[slot];
  record.file = file;
  record.line = line;
  history_next = (history_next + 1) % TRACK_HISTORY;
  table[slot].block = DELETED;
  --live;
  ++deleted;
}

const TrackedBlock* find_history(const void* block) {
  for (int k = 1; k <= TRACK_HISTORY; ++k) {
    const TrackedBlock& record = history[(history_next - k + TRACK_HISTORY) % TRACK_HISTORY];
    if (record.block == block) return &record;
  }
  return nullptr;
}

// Ends the program for a free or resize ("free", "realloc") of a block that is not live.
[[noreturn]] void not_live(const char* action, const void* block, const char* file, int line) {
  if (const TrackedBlock* gone = find_history(block))
    zub_fatal("Attempted to %s %zu-byte block %p at %s:%d previously freed/realloced at %s:%d", action, gone->size,
              block, name_of(file), line, name_of(gone->file), gone->line);
  zub_fatal("Attempted to %s unknown block %p at %s:%d", action, block, name_of(file), line);
}

}  // namespace

void zub_track_alloc(const void* block, size_t size, const char* file, int line) {
  if (block == nullptr) return;
  store(TrackedBlock{block, file, line, size});
}

void zub_track_free(const void* block, const char* file, int line) {
  if (block == nullptr) return;
  uint32_t slot = find_live(block);
  if (slot == NO_SLOT) not_live("free", block, file, line);
  move_to_history(slot, file, line);
}

void zub_track_realloc(const void* old_block, const void* new_block, size_t size, const char* file, int line) {
  if (old_block == nullptr) {
    zub_track_alloc(new_block, size, file, line);
    return;
  }
  if (new_block == nullptr) {
    if (size == 0) zub_track_free(old_block, file, line);
    return;
  }
  uint32_t slot = find_live(old_block);
  if (slot == NO_SLOT) not_live("realloc", old_block, file, line);
  if (new_block == old_block) {
    table[slot].size = size;
    table[slot].file = file;
    table[slot].line = line;
    return;
  }
  move_to_history(slot, file, line);
  store(TrackedBlock{new_block, file, line, size});
}

void zub_track_check(const void* block) {
  if (block == nullptr || find_live(block) != NO_SLOT) return;
  for (uint32_t i = 0; i < capacity; ++i)
    if (table[i].block == block) zub_fatal("Internal error: pointer %p was allocated, but hash search failed", block);
  if (const TrackedBlock* gone = find_history(block))
    zub_fatal("Checked %zu-byte block %p previously freed/realloced at %s:%d", gone->size, block,
              name_of(gone->file), gone->line);
  zub_fatal("Checked unknown block %p", block);
}

size_t zub_track_size(const void* block) {
  if (block == nullptr) return 0;
  uint32_t slot = find_live(block);
  return slot == NO_SLOT ? 0 : table[slot].size;
}

void zub_track_each(void (*visitor)(const void* block, size_t size, const char* file, int line)) {
  for (uint32_t i = 0; i < capacity; ++i)
    if (table[i].block != EMPTY && table[i].block != DELETED)
      visitor(table[i].block, table[i].size, table[i].file, table[i].line);
}

void zub_track_dump(const char* name) {
  FILE* out = std::fopen(name, "w");
  if (out == nullptr) return;
  for (uint32_t i = 0; i < capacity; ++i)
    if (table[i].block != EMPTY && table[i].block != DELETED)
      std::fprintf(out, "%p %7zu - %4d %s\n", table[i].block, table[i].size, table[i].line, name_of(table[i].file));
  std::fclose(out);
}

void zub_track_reset() {
  std::free(table);
  table = nullptr;
  capacity = live = deleted = 0;
  for (TrackedBlock& record : history) record = TrackedBlock{};
  history_next = 0;
}

uint32_t zub_track_capacity() { return capacity; }
