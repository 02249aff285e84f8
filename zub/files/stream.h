// Byte streams: one record of eight operations over a file, a memory block or a growable byte array, so that one
// encoder writes anywhere and one decoder reads from anywhere. No static state; every stream record is a heap
// block that zub_stream_close frees, together with what the stream owns (its file, an owned block). Distinct
// streams may be used from distinct threads, each by one thread at a time; a safe-written file stream is also
// bound by what file_io.h says of safe writes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct ZubStream {
  int (*get_byte)(ZubStream* stream);                                  // 0..255, or -1 at the end
  size_t (*read)(ZubStream* stream, void* buffer, size_t n);           // bytes copied, fewer at the end
  int (*put_byte)(ZubStream* stream, int byte);                        // 1, or 0 when it was not written
  size_t (*write)(ZubStream* stream, const void* bytes, size_t n);     // bytes written
  uint64_t (*size)(ZubStream* stream);                                 // total length
  uint64_t (*tell)(ZubStream* stream);                                 // current position
  int (*patch)(ZubStream* stream, uint64_t offset, const void* bytes, size_t n);  // 1, or 0 when refused
  int (*close)(ZubStream* stream);                                     // 1 when the target was finished
  FILE* file;             // file kinds: the open file
  uint8_t* block;         // memory readers: the block; array writers: the byte array (a GrowArray)
  const uint8_t* cursor;  // memory readers: the next byte to read
  const uint8_t* end;     // memory readers: one past the last byte
  union {
    intptr_t owns_block;   // memory readers: 1 when closing frees the block
    intptr_t close_mode;   // safe-opened files: the ZUB_CLOSE_* mode the close uses
    uint8_t** array_home;  // array writers: the caller's variable that receives the array at close
  };
  int failed;  // 1 once a write was refused or lost: the close then reports the target as unfinished
};

// A stream over an open file, read and written at its position; closing it closes the file. A file opened to
// append refuses patches. Null (the file still the caller's) when the record cannot be allocated or `file` is null.
ZubStream* zub_stream_from_file(FILE* file);
// A stream over the file at `path`, opened with zub_safe_open and the fopen `mode` (a leading "k" removed):
// written files are put in place only by the close, with ZUB_CLOSE_IF_CHANGED after "k", else ZUB_CLOSE_REPLACE,
// and never after a lost write. Null, errno set, when the open fails or the record cannot be allocated.
ZubStream* zub_stream_open_file(const char* path, const char* mode);
// A reader over `length` bytes at `block`, which must outlive the stream; writes are refused. Null when the
// record cannot be allocated.
ZubStream* zub_stream_from_memory(const void* block, size_t length);
// As zub_stream_from_memory, but the stream owns the block (from malloc) and closing frees it. On failure (null)
// the block stays the caller's.
ZubStream* zub_stream_from_memory_owned(void* block, size_t length);
// A writer that appends to a new byte growable array; closing stores the array (null when nothing was written)
// into *array_home, whose old value is overwritten, not freed. The caller frees the array with zub_array_free.
// Null when the record cannot be allocated. Past 2^31 - 1 bytes writes are refused.
ZubStream* zub_stream_to_array(uint8_t** array_home);

// Closes the stream, finishing its target, and frees the record. Returns 1, or 0 when the target could not be
// finished: a write was refused or lost, the file could not be flushed or closed. A null stream gives 0.
int zub_stream_close(ZubStream* stream);
