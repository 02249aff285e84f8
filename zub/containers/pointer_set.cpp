// Adaptive pointer sets. A block is 4 slots (0 empty); an array is a count word followed by the members, with room
// for 8 members until the count reaches 8 and for 13 after; a table is a Table header followed by its slots (0
// empty, 1 deleted). Forms change at fixed counts: 1 ↔ 2 (block), 4 ↔ 5 (array, shrinking to a block at 3),
// 13 → 14 (table of 32 slots, back to an array below 8). Every probe of a table stops after its slot count. An
// array's room past its count holds 0, so membership may compare the whole room. Membership is inline, in the
// header; what is here is the rest of a long table walk.
#include "zub/containers/pointer_set.h"

#include "zub/hashing/hash.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uintptr_t TAG_MASK = 3, TAG_SINGLE = 0, TAG_BLOCK = 1, TAG_ARRAY = 2, TAG_TABLE = 3;
constexpr uintptr_t EMPTY = 0, DELETED = 1;
constexpr int32_t BLOCK_SLOTS = 4;
constexpr int32_t ARRAY_LIMIT = 13;       // members an array holds at most
constexpr int32_t ARRAY_ROOM = 8;         // room of a new array
constexpr int32_t FIRST_TABLE_SLOTS = 32;

typedef PointerSetTable Table;

uintptr_t single_cell;  // zub_pset_slots of a single member

uintptr_t tag(PointerSet set) { return set & TAG_MASK; }
uintptr_t* words(PointerSet set) { return reinterpret_cast<uintptr_t*>(set & ~TAG_MASK); }
Table* table_of(PointerSet set) { return reinterpret_cast<Table*>(set & ~TAG_MASK); }
uintptr_t* slots_of(Table* table) { return reinterpret_cast<uintptr_t*>(table + 1); }
const uintptr_t* slots_of(const Table* table) { return reinterpret_cast<const uintptr_t*>(table + 1); }
PointerSet tagged(void* storage, uintptr_t form) { return reinterpret_cast<uintptr_t>(storage) | form; }

bool can_be_member(uintptr_t value) { return value != EMPTY && value != DELETED && (value & TAG_MASK) == 0; }

// --- blocks and arrays

PointerSet new_block(const uintptr_t* members, int32_t n) {
  auto* block = static_cast<uintptr_t*>(std::calloc(BLOCK_SLOTS, sizeof(uintptr_t)));  // freed by zub_pset_free
  if (block == nullptr) return 0;
  std::memcpy(block, members, static_cast<size_t>(n) * sizeof(uintptr_t));
  return tagged(block, TAG_BLOCK);
}

// An array of n members with room for `room`: word 0 is the count.
PointerSet new_array(const uintptr_t* members, int32_t n, int32_t room) {
  auto* array = static_cast<uintptr_t*>(std::malloc((1 + static_cast<size_t>(room)) * sizeof(uintptr_t)));  // freed by zub_pset_free
  if (array == nullptr) return 0;
  array[0] = static_cast<uintptr_t>(n);
  std::memcpy(array + 1, members, static_cast<size_t>(n) * sizeof(uintptr_t));
  std::memset(array + 1 + n, 0, static_cast<size_t>(room - n) * sizeof(uintptr_t));  // no member: zub_pset_array_has
  return tagged(array, TAG_ARRAY);
}

int32_t array_count(const uintptr_t* array) { return static_cast<int32_t>(array[0]); }

int32_t block_count(const uintptr_t* block) {
  int32_t n = 0;
  for (int32_t i = 0; i < BLOCK_SLOTS; ++i) n += block[i] != EMPTY;
  return n;
}

// --- tables

uint32_t probe_step(uint32_t h) { return (h + (h >> 19) + (h >> 6)) | 1u; }

Table* new_table(int32_t slot_count) {
  size_t bytes = sizeof(Table) + static_cast<size_t>(slot_count) * sizeof(uintptr_t);
  auto* table = static_cast<Table*>(std::calloc(1, bytes));  // freed by zub_pset_free or the next rebuild
  if (table == nullptr) return nullptr;
  table->slot_count = slot_count;
  table->mask = slot_count - 1;
  table->grow_limit = static_cast<int32_t>(0.8 * slot_count);
  table->shrink_limit = static_cast<int32_t>(0.3 * slot_count);
  table->rebuild_limit = static_cast<int32_t>(0.9 * slot_count);
  return table;
}

// The slot holding `member`, or -1: the probe walk from slot i, `probed` slots of it already passed over.
int32_t find_from(const Table* table, uintptr_t member, uint32_t i, uint32_t step, int32_t probed) {
  const uintptr_t* slots = slots_of(table);
  for (int32_t n = probed; n < table->slot_count; ++n, i = (i + step) & static_cast<uint32_t>(table->mask)) {
    if (slots[i] == member) return static_cast<int32_t>(i);
    if (slots[i] == EMPTY) return -1;
  }
  return -1;
}

int32_t find_slot(const Table* table, uintptr_t member) {
  uint32_t h = zub_hash_pointer(member);
  return find_from(table, member, h & static_cast<uint32_t>(table->mask), probe_step(h), 0);
}

// Stores a member in the first empty or deleted slot; the table always has one, as count < slot count.
void place(Table* table, uintptr_t member) {
  uint32_t h = zub_hash_pointer(member), step = probe_step(h), i = h & static_cast<uint32_t>(table->mask);
  uintptr_t* slots = slots_of(table);
  while (slots[i] != EMPTY && slots[i] != DELETED) i = (i + step) & static_cast<uint32_t>(table->mask);
  if (slots[i] == DELETED) --table->deleted;
  slots[i] = member;
  ++table->count;
}

// A fresh table of `slot_count` slots holding the members of `old`, which is freed; null (old kept) when memory
// runs out.
Table* rebuild(Table* old, int32_t slot_count) {
  Table* table = new_table(slot_count);
  if (table == nullptr) return nullptr;
  const uintptr_t* slots = slots_of(old);
  for (int32_t i = 0; i < old->slot_count; ++i)
    if (slots[i] > DELETED) place(table, slots[i]);
  std::free(old);
  return table;
}

PointerSet table_add(Table* table, uintptr_t member) {
  if (table->count + table->deleted >= table->slot_count - 1) {  // only after failed rebuilds: keep an empty slot
    Table* resized = rebuild(table, table->count + 1 >= table->grow_limit ? table->slot_count * 2 : table->slot_count);
    if (resized == nullptr) return tagged(table, TAG_TABLE);
    table = resized;
  }
  place(table, member);
  Table* resized = nullptr;
  if (table->count >= table->grow_limit)
    resized = rebuild(table, table->slot_count * 2);
  else if (table->count + table->deleted >= table->rebuild_limit)
    resized = rebuild(table, table->slot_count);
  return tagged(resized ? resized : table, TAG_TABLE);
}

PointerSet table_remove_slot(Table* table, int32_t slot) {
  slots_of(table)[slot] = DELETED;
  --table->count;
  ++table->deleted;
  if (table->count < ARRAY_LIMIT && table->count < ARRAY_ROOM) {
    uintptr_t members[ARRAY_ROOM];
    int32_t n = 0;
    const uintptr_t* slots = slots_of(table);
    for (int32_t i = 0; i < table->slot_count; ++i)
      if (slots[i] > DELETED) members[n++] = slots[i];
    PointerSet array = new_array(members, n, ARRAY_ROOM);
    if (array != 0) {
      std::free(table);
      return array;
    }
  } else if (table->count == table->shrink_limit) {
    Table* resized = rebuild(table, table->slot_count / 2);
    if (resized) table = resized;
  }
  return tagged(table, TAG_TABLE);
}

// --- adding and removing by form

PointerSet block_add(PointerSet set, uintptr_t member) {
  uintptr_t* block = words(set);
  for (int32_t i = 0; i < BLOCK_SLOTS; ++i)
    if (block[i] == EMPTY) {
      block[i] = member;
      return set;
    }
  uintptr_t members[BLOCK_SLOTS + 1] = {block[0], block[1], block[2], block[3], member};
  PointerSet array = new_array(members, BLOCK_SLOTS + 1, ARRAY_ROOM);
  if (array == 0) return set;
  std::free(block);
  return array;
}

PointerSet array_add(PointerSet set, uintptr_t member) {
  uintptr_t* array = words(set);
  int32_t c = array_count(array);
  if (c == ARRAY_LIMIT) {
    Table* table = new_table(FIRST_TABLE_SLOTS);
    if (table == nullptr) return set;
    for (int32_t i = 1; i <= c; ++i) place(table, array[i]);
    std::free(array);
    return table_add(table, member);
  }
  if ((c & (c - 1)) == 0) {  // a power of two: room for min(13, 2c)
    // Below 4 members only after a failed shrink to a block: room for 8 again, as a new array has.
    int32_t room = c < 4 ? ARRAY_ROOM : 2 * c < ARRAY_LIMIT ? 2 * c : ARRAY_LIMIT;
    auto* grown = static_cast<uintptr_t*>(std::realloc(array, (1 + static_cast<size_t>(room)) * sizeof(uintptr_t)));
    if (grown == nullptr) return set;
    array = grown;
    std::memset(array + 1 + c, 0, static_cast<size_t>(room - c) * sizeof(uintptr_t));
  }
  array[1 + c] = member;
  array[0] = static_cast<uintptr_t>(c + 1);
  return tagged(array, TAG_ARRAY);
}

PointerSet block_remove(PointerSet set, uintptr_t member) {
  uintptr_t* block = words(set);
  for (int32_t i = 0; i < BLOCK_SLOTS; ++i)
    if (block[i] == member) block[i] = EMPTY;
  if (block_count(block) != 1) return set;
  uintptr_t last = EMPTY;
  for (int32_t i = 0; i < BLOCK_SLOTS; ++i)
    if (block[i] != EMPTY) last = block[i];
  std::free(block);
  return last;
}

PointerSet array_remove_at(PointerSet set, int32_t index) {
  uintptr_t* array = words(set);
  int32_t c = array_count(array);
  array[1 + index] = array[c];
  array[c] = EMPTY;  // the room past the count holds no member (zub_pset_array_has)
  array[0] = static_cast<uintptr_t>(--c);
  if (c != 3) return set;
  PointerSet block = new_block(array + 1, 3);
  if (block == 0) return set;  // an array of 3 still works
  std::free(array);
  return block;
}

PointerSet array_remove(PointerSet set, uintptr_t member) {
  const uintptr_t* array = words(set);
  for (int32_t i = 0; i < array_count(array); ++i)
    if (array[1 + i] == member) return array_remove_at(set, i);
  return set;
}

}  // namespace

PointerSet zub_pset_add(PointerSet set, uintptr_t member) {
  if (!can_be_member(member)) return set;
  switch (tag(set)) {
    case TAG_SINGLE: {
      if (set == 0) return member;
      uintptr_t pair[2] = {set, member};
      PointerSet block = new_block(pair, 2);
      return block ? block : set;
    }
    case TAG_BLOCK: return block_add(set, member);
    case TAG_ARRAY: return array_add(set, member);
    default: return table_add(table_of(set), member);
  }
}

PointerSet zub_pset_remove(PointerSet set, uintptr_t member) {
  if (!can_be_member(member)) return set;
  switch (tag(set)) {
    case TAG_SINGLE: return set == member ? 0 : set;
    case TAG_BLOCK: return block_remove(set, member);
    case TAG_ARRAY: return array_remove(set, member);
    default: {
      int32_t slot = find_slot(table_of(set), member);
      return slot < 0 ? set : table_remove_slot(table_of(set), slot);
    }
  }
}

// Four slots at a time where zub_pset_walk_4 exists, as the inline part reads them. The last four may pass the slot
// count: the walk then comes round to slots it has passed, none of them the member or empty.
int zub_pset_walk_table(const PointerSetTable* table, uintptr_t member, uint32_t i, uint32_t step, int32_t probed) {
#if defined(ZUB_PSET_SSE2)
  const uintptr_t* slots = slots_of(table);
  uint32_t mask = static_cast<uint32_t>(table->mask);
  for (; probed < table->slot_count; probed += 4, i += 4 * step) {
    uint32_t stop = zub_pset_walk_4(slots, mask, i, step, member);
    if (stop != 0) return (stop & 0x55u) != 0;
  }
  return 0;
#else
  return find_from(table, member, i, step, probed) >= 0;
#endif
}

int32_t zub_pset_count(PointerSet set) {
  switch (tag(set)) {
    case TAG_SINGLE: return set != 0;
    case TAG_BLOCK: return block_count(words(set));
    case TAG_ARRAY: return array_count(words(set));
    default: return table_of(set)->count;
  }
}

PointerSet zub_pset_pop(PointerSet set, uintptr_t& member) {
  member = 0;
  switch (tag(set)) {
    case TAG_SINGLE: member = set; return 0;
    case TAG_BLOCK: {
      const uintptr_t* block = words(set);
      for (int32_t i = BLOCK_SLOTS - 1; i >= 0 && member == 0; --i) member = block[i];
      return block_remove(set, member);
    }
    case TAG_ARRAY: {
      int32_t c = array_count(words(set));
      member = words(set)[c];
      return array_remove_at(set, c - 1);
    }
    default: {
      Table* table = table_of(set);
      const uintptr_t* slots = slots_of(table);
      for (int32_t n = 0; n < table->slot_count; ++n) {
        int32_t i = (table->cursor + n) & table->mask;  // wraps: the cursor may stand anywhere
        if (slots[i] > DELETED) {
          member = slots[i];
          table->cursor = (i + 1) & table->mask;
          return table_remove_slot(table, i);
        }
      }
      return set;
    }
  }
}

const uintptr_t* zub_pset_slots(PointerSet set, int32_t& length) {
  switch (tag(set)) {
    case TAG_SINGLE:
      length = set != 0;
      single_cell = set;
      return set ? &single_cell : nullptr;
    case TAG_BLOCK: length = BLOCK_SLOTS; return words(set);
    case TAG_ARRAY: length = array_count(words(set)); return words(set) + 1;
    default: length = table_of(set)->slot_count; return slots_of(table_of(set));
  }
}

int zub_pset_each(PointerSet set, void* argument, int (*visit)(uintptr_t member, void* argument)) {
  int32_t length = 0;
  const uintptr_t* slots = zub_pset_slots(set, length);
  uintptr_t single = set;  // the static cell may be reused by a visitor's own calls
  if (tag(set) == TAG_SINGLE) slots = &single;
  for (int32_t i = 0; i < length; ++i)
    if (slots[i] > DELETED && !visit(slots[i], argument)) return 0;
  return 1;
}

int32_t zub_pset_copy_out(PointerSet set, uintptr_t* array, int32_t n) {
  int32_t length = 0, copied = 0;
  const uintptr_t* slots = zub_pset_slots(set, length);
  for (int32_t i = 0; i < length && copied < n; ++i)
    if (slots[i] > DELETED) array[copied++] = slots[i];
  return copied;
}

uintptr_t* zub_pset_to_array(PointerSet set, int32_t& count) {
  count = 0;
  int32_t n = zub_pset_count(set);
  if (n == 0) return nullptr;
  auto* array = static_cast<uintptr_t*>(std::malloc(static_cast<size_t>(n) * sizeof(uintptr_t)));  // caller frees
  if (array == nullptr) return nullptr;
  count = zub_pset_copy_out(set, array, n);
  return array;
}

int zub_pset_contains_all(PointerSet a, PointerSet b) {
  int32_t length = 0;
  const uintptr_t* slots = zub_pset_slots(b, length);
  uintptr_t single = b;
  if (tag(b) == TAG_SINGLE) slots = &single;
  for (int32_t i = 0; i < length; ++i)
    if (slots[i] > DELETED && !zub_pset_has(a, slots[i])) return 0;
  return 1;
}

int zub_pset_equal(PointerSet a, PointerSet b) {
  return zub_pset_count(a) == zub_pset_count(b) && zub_pset_contains_all(a, b);
}

PointerSet zub_pset_clone(PointerSet set) {
  switch (tag(set)) {
    case TAG_SINGLE: return set;
    case TAG_BLOCK: return new_block(words(set), BLOCK_SLOTS);
    case TAG_ARRAY: return new_array(words(set) + 1, array_count(words(set)), ARRAY_LIMIT);
    default: {
      const Table* table = table_of(set);
      size_t bytes = sizeof(Table) + static_cast<size_t>(table->slot_count) * sizeof(uintptr_t);
      void* copy = std::malloc(bytes);  // freed by zub_pset_free
      if (copy == nullptr) return 0;
      std::memcpy(copy, table, bytes);
      return tagged(copy, TAG_TABLE);
    }
  }
}

void zub_pset_free(PointerSet set) {
  if (tag(set) != TAG_SINGLE) std::free(words(set));
}
