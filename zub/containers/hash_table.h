// Open-addressing hash tables (names zub_addr_table_*, zub_int_table_*, zub_pair_table_*, zub_text_table_*): one
// design, four kinds: pointer -> pointer, int32 -> int32, (x, y) -> zeroed value block, copied text -> int32. No
// static state; a table is used by one thread at a time, unguarded. A table owns its slots; a text table its key
// copies (heap or key_pool); a pair table its value blocks (block_pool); the _free calls release them.
#pragma once
#include <cstddef>
#include <cstdint>

// Two key values of each kind are slot markers (empty, deleted). A key equal to a marker never takes a slot: its
// value is kept in the record beside the slots, behind its flag, so every key value stays usable. Invariant:
// count + deleted < capacity, so every probe meets an empty slot.
template <typename Key, typename Value>
struct HashTable {
  struct Slot {
    Key key;
    Value value;
  };
  Slot* slots;             // capacity slots
  uint32_t mask;           // capacity - 1
  uint32_t count;          // live keys in slots (marker keys are not counted)
  uint32_t capacity;       // a power of two, at least 4
  uint32_t deleted;        // slots holding the deleted marker
  uint32_t deleted_limit;  // above it, a removal rebuilds at the same size: capacity * 0.075
  uint32_t grow_limit;     // above it, an insertion doubles the table: capacity * 0.85
  uint32_t shrink_limit;   // below it, a removal halves the table: capacity * 0.37777..., 0 up to 64 slots
  uint8_t owns_record;     // 1: made by _new or _copy, so freeing the table frees the record too
  uint8_t has_empty_key;   // a value is held for the key equal to the empty marker
  uint8_t has_deleted_key; // a value is held for the key equal to the deleted marker
  Value empty_key_value;
  Value deleted_key_value;
};

struct IntPair {
  int32_t x, y;
};

using AddrTable = HashTable<void*, void*>;      // markers: the addresses 2 and 6
using IntTable = HashTable<int32_t, int32_t>;   // markers: 1 and 3
struct PairTable {                              // markers: (1, 1) and (2, 2)
  uint32_t block_size;                          // bytes of each block _fetch creates
  void* block_pool;                             // allocator node the blocks come from; null: _fetch creates none
  HashTable<IntPair, void*> table;
};
struct TextTable {                              // markers: the null text and the pointer value 1
  void* key_pool;                               // allocator node holding the key copies; null: on the heap
  HashTable<const char*, int32_t> table;
};

// Common rules. _init prepares a caller's record with a capacity rounded up to a power of two >= 4: 1, or 0 when
// the slots cannot be allocated. _new gives a 16-slot table that _free releases whole, or null. _get stores the
// value through `value` (may be null) and returns 1 when the key is present. _set returns 1 when it added the
// key, 0 when it replaced a value; _add adds only a missing key (1), _update replaces only a present one (1).
// An insertion that cannot get memory returns 0 with the table unchanged. _remove returns 1 and the value when
// the key was present. _copy is a new table with the same entries, or null. _resize rebuilds at the given
// capacity (rounded up, and raised until it holds count entries): 0 and the table unchanged on failure.
// _memory is the bytes of slots and record. Null tables are accepted only by the _free calls.
// _next walks every entry, the marker keys included: set a uint32_t cursor to 0, then each call stores the next
// entry's key and value (either pointer may be null) and returns 1, or 0 once all were seen (and again after).
// Order: the empty marker's entry, the deleted marker's, then the slots by index. The table must not change
// during a walk (a removal may rebuild it). A walk only reads, so a signal handler may walk a table that the
// interrupted code was not changing.

int zub_addr_table_init(AddrTable* table, uint32_t capacity);
AddrTable* zub_addr_table_new();
void zub_addr_table_free(AddrTable* table);
int zub_addr_table_get(const AddrTable* table, void* key, void** value);
void* zub_addr_table_lookup(const AddrTable* table, void* key);  // the value, or null when absent
// 1 and the key as held in its slot; 0 when absent or when the key is a marker (it has no slot).
int zub_addr_table_stored_key(const AddrTable* table, void* key, void** stored);
int zub_addr_table_set(AddrTable* table, void* key, void* value);
int zub_addr_table_add(AddrTable* table, void* key, void* value);
int zub_addr_table_update(AddrTable* table, void* key, void* value);
int zub_addr_table_remove(AddrTable* table, void* key, void** value);
AddrTable* zub_addr_table_copy(const AddrTable* table);
int zub_addr_table_resize(AddrTable* table, uint32_t capacity);
size_t zub_addr_table_memory(const AddrTable* table);
int zub_addr_table_next(const AddrTable* table, uint32_t* cursor, void** key, void** value);
// Calls free_value on every value held (slots and both marker keys), then zub_addr_table_free.
void zub_addr_table_free_values(AddrTable* table, void (*free_value)(void* value));

int zub_int_table_init(IntTable* table, uint32_t capacity);
IntTable* zub_int_table_new();
IntTable* zub_int_table_new_sized(uint32_t capacity);  // capacity rounded up to a power of two >= 4
void zub_int_table_free(IntTable* table);
int zub_int_table_get(const IntTable* table, int32_t key, int32_t* value);
int zub_int_table_stored_key(const IntTable* table, int32_t key, int32_t* stored);
int zub_int_table_set(IntTable* table, int32_t key, int32_t value);
int zub_int_table_add(IntTable* table, int32_t key, int32_t value);
int zub_int_table_update(IntTable* table, int32_t key, int32_t value);
int zub_int_table_remove(IntTable* table, int32_t key, int32_t* value);
IntTable* zub_int_table_copy(const IntTable* table);
int zub_int_table_resize(IntTable* table, uint32_t capacity);
size_t zub_int_table_memory(const IntTable* table);
int zub_int_table_next(const IntTable* table, uint32_t* cursor, int32_t* key, int32_t* value);
// Empties the table, marker keys included, keeping its capacity. Cannot fail.
void zub_int_table_clear(IntTable* table);

int zub_pair_table_init(PairTable* table, uint32_t capacity);
PairTable* zub_pair_table_new();
// A new table whose _fetch creates zeroed blocks of block_size bytes in a pool of its own; null on failure.
PairTable* zub_pair_table_new_blocks(uint32_t block_size);
void zub_pair_table_free(PairTable* table);  // the blocks stay where they are (see _free_blocks)
int zub_pair_table_get(const PairTable* table, int32_t x, int32_t y, void** value);
void* zub_pair_table_lookup(const PairTable* table, int32_t x, int32_t y);
int zub_pair_table_add(PairTable* table, int32_t x, int32_t y, void* value);
int zub_pair_table_resize(PairTable* table, uint32_t capacity);
// The block of (x, y). When absent and `create` is set, a zeroed block_size block from block_pool is added and
// returned; null when absent and not created, when the table has no pool, or when memory runs out.
void* zub_pair_table_fetch(PairTable* table, int32_t x, int32_t y, int create);
void zub_pair_table_free_blocks(PairTable* table);  // releases block_pool with every block, then the table
int zub_pair_table_next(const PairTable* table, uint32_t* cursor, IntPair* key, void** value);

int zub_text_table_init(TextTable* table, uint32_t capacity);
TextTable* zub_text_table_new();
TextTable* zub_text_table_new_pooled(int pooled);  // pooled: key copies in a key_pool node of its own
int zub_text_table_get(const TextTable* table, const char* key, int32_t* value);
int32_t zub_text_table_lookup(const TextTable* table, const char* key);  // 0 when absent
// 1 and the table's own copy of the key; 0 when absent or a marker.
int zub_text_table_stored_key(const TextTable* table, const char* key, const char** stored);
// _set and _add store a copy of a new key; the caller's text may change or go away afterwards.
int zub_text_table_set(TextTable* table, const char* key, int32_t value);
int zub_text_table_add(TextTable* table, const char* key, int32_t value);
int zub_text_table_update(TextTable* table, const char* key, int32_t value);
int zub_text_table_remove(TextTable* table, const char* key, int32_t* value);  // frees a heap copy of the key
// A copy with its own key copies (in a pool of its own when the source has a pool), or null.
TextTable* zub_text_table_copy(const TextTable* table);
int zub_text_table_resize(TextTable* table, uint32_t capacity);
size_t zub_text_table_memory(const TextTable* table);
uint32_t zub_text_table_count(const TextTable* table);
// The key stored is the table's own copy (or a marker: null or the pointer value 1).
int zub_text_table_next(const TextTable* table, uint32_t* cursor, const char** key, int32_t* value);
// Sets the key to the value and returns the value it had before (0 when absent, or when memory ran out).
int32_t zub_text_table_exchange(TextTable* table, const char* key, int32_t value);
void zub_text_table_free_keys(TextTable* table);    // frees heap key copies (none when pooled), then the table
void zub_text_table_free_pooled(TextTable* table);  // releases key_pool, then the table
