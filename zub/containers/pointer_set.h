// Adaptive pointer sets: a set of pointers held in one pointer-width value whose two low bits say how it is
// stored: empty and one-member sets cost no allocation, small sets a few words, large sets a hash table. Static
// state: the cell zub_pset_slots hands out for a single member. Threads: one thread only; nothing is guarded.
#pragma once
#include <cstddef>
#include <cstdint>

// Tag (low 2 bits): 0 empty (the value 0) or one member (the value is the member); 1 a block of 4 slots, 2 to 4
// members; 2 a counted array, 4 to 13 members; 3 a hash table. Members are non-null pointers aligned to 4 bytes,
// other than 1. Operations that can change the form take the set and return its new value, which the caller stores
// back; storage is freed by zub_pset_free.
typedef uintptr_t PointerSet;

// Adds a member that is not in the set yet (not checked). A value that cannot be a member (0, 1, not aligned to 4)
// and a failed allocation leave the set as it was.
PointerSet zub_pset_add(PointerSet set, uintptr_t member);
// Removes a member; a value that is not a member leaves the set unchanged.
PointerSet zub_pset_remove(PointerSet set, uintptr_t member);
int zub_pset_has(PointerSet set, uintptr_t member);  // 1 or 0; never 1 for 0 or 1
int32_t zub_pset_count(PointerSet set);
// Takes one member out into `member` (0 when the set is empty) and returns the smaller set.
PointerSet zub_pset_pop(PointerSet set, uintptr_t& member);
// A new heap array of the members (the caller frees it with free()), its length in `count`; null for the empty
// set or when memory runs out (count 0).
uintptr_t* zub_pset_to_array(PointerSet set, int32_t& count);
// Copies at most n members into `array`; returns how many were copied.
int32_t zub_pset_copy_out(PointerSet set, uintptr_t* array, int32_t n);
// Calls visit(member, argument) for each member; returns 0 as soon as a call returns 0, else 1. The visitor must
// not change the set.
int zub_pset_each(PointerSet set, void* argument, int (*visit)(uintptr_t member, void* argument));
// The slot storage itself, its length in `length`: 4 for a block, the count for an array, the slot count for a
// table, 1 for a single member (a static cell, valid until the next call), 0 and null for the empty set. Block and
// table slots may hold 0 (empty) or 1 (deleted).
const uintptr_t* zub_pset_slots(PointerSet set, int32_t& length);
int zub_pset_contains_all(PointerSet a, PointerSet b);  // 1 when every member of b is in a
int zub_pset_equal(PointerSet a, PointerSet b);         // 1 when both hold the same members
// An independent copy in the same form (an array copy has room for 13); 0 when memory runs out and the set is not
// empty.
PointerSet zub_pset_clone(PointerSet set);
// Frees the storage of blocks, arrays and tables; nothing to free for an empty or single-member set.
void zub_pset_free(PointerSet set);
