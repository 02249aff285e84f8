// Compact encodings on byte streams: variable-length integers whose first byte gives their length, ranged
// integers whose width follows from a known count, and length-prefixed strings; all big-endian. No static state.
// Texts read back come from the caller's pool (freed with it) or, with no pool, from malloc (freed with free()).
// Names: zub_read_*, zub_write_*, zub_*_size, zub_pool_strdup, zub_path_trim_*. Distinct streams and pools may
// be used from distinct threads, each by one thread at a time.
#pragma once
#include "zub/files/stream.h"

#include <cstdint>

// Byte counts of the encodings: 1-5 for 32-bit values, 1-9 for folded 64-bit ones, 1-4 for ranged values
// (1 for count <= 256, 2 up to 65536, 3 up to 2^24, else 4; low does not matter).
int zub_varint_size(uint32_t value);
int zub_svarint_size(int32_t value);
int zub_varint64_size(uint64_t folded);
int zub_ranged_size(uint32_t low, uint32_t count);

// Writers return 1, or 0 when the stream did not take every byte.
// 0..127 in one byte; below 2^14, 2^21, 2^28 in 2, 3, 4 bytes led by 0x80, 0xC0, 0xE0 plus the top bits; else 0xF0
// and the four bytes.
int zub_write_varint(ZubStream* stream, uint32_t value);
// Signed values are folded first: v >= 0 becomes 2v, v < 0 becomes -2v - 1 (0, -1, 1, -2 -> 0, 1, 2, 3).
int zub_write_svarint(ZubStream* stream, int32_t value);
// The folded value in one of nine forms: as the 32-bit form up to 2^28, then 0xF0-0xF7 + 4 bytes, 0xF8-0xFB + 5,
// 0xFC-0xFD + 6, 0xFE + 7, 0xFF + 8.
int zub_write_svarint64(ZubStream* stream, int64_t value);
// value - low in zub_ranged_size(low, count) bytes. A value outside [low, low + count) is not checked: only its
// low bytes are kept.
int zub_write_ranged(ZubStream* stream, uint32_t value, uint32_t low, uint32_t count);
// The length as a varint, then the bytes without the zero. A text over 4096 bytes is written but does not read
// back: zub_read_string refuses it.
int zub_write_string(ZubStream* stream, const char* text);

// Readers return 1 and store the value, or 0 when the stream ends or fails inside the encoding (`value` then
// keeps what it held; the bytes read so far are consumed).
int zub_read_varint(ZubStream* stream, uint32_t& value);
int zub_read_svarint(ZubStream* stream, int32_t& value);
int zub_read_svarint64(ZubStream* stream, int64_t& value);
// The stored number plus low (modulo 2^32); count must be the writer's.
int zub_read_ranged(ZubStream* stream, uint32_t low, uint32_t count, uint32_t& value);
// A new zero-terminated text, from `pool` (a hierarchical-allocator block; null: malloc). Null when the stream
// ends inside the string, or when the stored length exceeds 4096 (its bytes are then left unread); memory is
// taken only for a whole string.
char* zub_read_string(ZubStream* stream, void* pool);

// A copy of the text, zero included, from `pool` (null: malloc). Null when memory runs out.
char* zub_pool_strdup(const char* text, void* pool);
// Removes one trailing "/" or "\" in place and returns the path; an empty path stays as it is.
char* zub_path_trim_slash(char* path);
// The worker of the trims: removes one trailing character of `separators` in place when the path is longer than
// `keep` bytes (1 keeps the root "/"), and returns the path. Cannot fail.
char* zub_path_trim_end(char* path, const char* separators, size_t keep);
