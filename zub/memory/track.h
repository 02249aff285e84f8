// Debug allocation tracker: code that allocates, resizes and frees heap blocks reports each event here, with its
// source file and line. State: the live table (raw calloc/free; no slots before the first record) and a ring of
// the last 50 blocks freed or moved. Every misuse ends the program through zub_fatal; nothing is ever freed for it.
// Who reports: within zub only hash_table (its slot arrays), and only when built with ZUB_TRACK_HEAP (on in the
// sanitizer build); every other module's blocks go untracked. One thread: the table and the ring are unguarded.
#pragma once
#include <cstddef>
#include <cstdint>

struct TrackedBlock {
  const void* block;  // in the live table: 0 an empty slot, 1 a deleted slot
  const char* file;   // kept by pointer, not copied: callers pass static text
  int32_t line;
  size_t size;        // bytes, as reported
};

constexpr int TRACK_HISTORY = 50;  // blocks remembered after a free or a move

// Records a live block (null is ignored). Ends the program when the table cannot grow.
void zub_track_alloc(const void* block, size_t size, const char* file, int line);
// Forgets a live block, remembering where it was freed (null is ignored); a block that is not live ends the
// program with where it was freed before, when the ring still holds it.
void zub_track_free(const void* block, const char* file, int line);
// A resize from old_block to new_block: a null old block records the new one; a null new block with size 0 is a
// free (realloc(p, 0) frees p), with size > 0 a failed resize (nothing changes). An old block that is not live
// ends the program.
void zub_track_realloc(const void* old_block, const void* new_block, size_t size, const char* file, int line);
// Returns only when the block is live or null; otherwise ends the program saying what is known of it.
void zub_track_check(const void* block);
// The recorded size of a live block, 0 when it is not live.
size_t zub_track_size(const void* block);
// Calls visitor for every live block, in slot order.
void zub_track_each(void (*visitor)(const void* block, size_t size, const char* file, int line));
// Writes one line "%p %7zu - %4d %s" per live block to the named file (created anew); does nothing when the
// file cannot be created.
void zub_track_dump(const char* name);
// Empties the table and the ring, as at the start of the program (for tests).
void zub_track_reset();
// Slots of the live table: 0 before the first record, then 64, 128, ...
uint32_t zub_track_capacity();
