// LZ77 compressor with byte-coded literal runs and back-references, a length header and an Adler-32 trailer.
// State: the window and hash-size settings (process-wide), and one open incremental compression with its own
// match table and 3 × window buffer, both freed by zub_compress_stream_end; a whole-buffer compression allocates
// its table for the call. Threads: whole-buffer compressions and decompressions may run at once; the settings
// and the incremental compression are unguarded, for one thread while nothing else here runs.
#pragma once
#include "zub/files/stream.h"

#include <cstddef>
#include <cstdint>

constexpr size_t ZUB_COMPRESS_HEADER_SIZE = 16;  // magic 57 BC 00 00, four zeros, length, window (big-endian)
constexpr size_t ZUB_COMPRESS_MIN_SIZE = 22;     // header, end code 05 FA and the Adler-32: an empty input

// The largest back-reference distance, clamped to 256..16777216 (default 262144). Returns the value stored;
// a compression keeps the window it began with.
uint32_t zub_compress_set_window(uint32_t window);
// Match-table entries: the smallest power of two b with b >= n and b >= 1024, divided by 4 (default 32768,
// 4 bytes each). Returns the entries stored.
uint32_t zub_compress_set_hash_size(uint32_t n);

// Room that always holds the compressed stream of `length` bytes: length + length / 4 + 512.
size_t zub_compress_bound(size_t length);

// Compresses `length` bytes into `out`. Returns the stream's size, or 0 when it would not fit in `capacity`
// (nothing is written past it), the input has 2^32 bytes or more, or the match table cannot be allocated.
size_t zub_compress_to_memory(void* out, size_t capacity, const void* data, size_t length);
// Compresses into the file at `path`, which is replaced only once the whole stream is out: a failure leaves an
// existing file as it was. Returns the stream's size, or 0 on any failure (errno tells why where the system did).
size_t zub_compress_to_file(const char* path, const void* data, size_t length);
// Compresses onto an open stream from its current position. Returns the bytes written, or 0 for no stream,
// no memory, too long an input or a refused write. The stream stays the caller's.
size_t zub_compress_to_stream(ZubStream* stream, const void* data, size_t length);

// Incremental compression onto an open stream, one at a time: begin writes the header, write feeds input, end
// writes the rest and the trailer and patches the total into the header (the stream must take a patch then:
// a file, not a pipe, or a byte array). Begin returns 1, or 0 for no stream, no memory, a refused write or a
// compression already open.
int zub_compress_stream_begin(ZubStream* stream);
// Returns 1, or 0 once anything has failed (a write, or a total reaching 2^32 bytes); the failure sticks.
int zub_compress_stream_write(const void* data, size_t length);
// Finishes and frees the compression, closing the stream with zub_stream_close when `close_stream` is non-zero
// (even after a failure). Returns 1 when every write, the patch and the close succeeded, else 0; 0 when none
// is open.
int zub_compress_stream_end(int close_stream);

// Decompresses a whole stream into `out`. Returns 1 and the length through `out_length` (when not null), or 0
// for a wrong header, a stated length above `capacity`, any damaged or cut code, a copy reaching before the
// start, output past or short of the stated length, or a wrong Adler-32. Writes at most the stated length;
// after a failure those bytes are unspecified. Bytes after the trailer are ignored.
int zub_decompress(void* out, size_t capacity, const void* data, size_t length, size_t* out_length);
// Reads and decompresses the whole file. Returns a heap buffer (the caller frees it with free()) holding the
// data and one zero byte after it, and the length through `length` (when not null); null on any failure. Only
// a regular file is read, without waiting: a directory fails with errno EISDIR, a FIFO or device with ESPIPE.
void* zub_decompress_file(const char* path, size_t* length);
// The length the stream's header states; 0 for fewer than 16 bytes or a wrong magic.
uint32_t zub_decompressed_length(const void* data, size_t length);
