// Checksums and digests of byte strings: CRC-32, Adler-32, SHA-1 of a buffer or a file, and a 27-character text
// of a 20-byte digest. State: the CRC tables (built at compile time) and three switches for the processor's own
// instructions (on by default). Nothing is allocated. Threads: any calls at once, save the switches' setters.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t ZUB_SHA1_SIZE = 20;         // bytes of a SHA-1 digest
constexpr size_t ZUB_DIGEST_TEXT_SIZE = 27;  // characters of zub_digest_text, no terminating zero

// CRC-32 (reflected, polynomial 0xEDB88320, inverted before and after) of the bytes, continued from `crc`: the
// update of a previous result by a second buffer is the CRC of both; crc 0 starts a new one. Cannot fail.
uint32_t zub_crc32_update(uint32_t crc, const void* data, size_t length);
uint32_t zub_crc32(const void* data, size_t length);
// Whether CRC-32 may use the processor's carry-less multiply where it has it (default 1); the results are the
// same either way. Returns the previous setting.
int zub_crc32_set_hardware(int allow);

// Adler-32 (RFC 1950) of the bytes continued from `adler`; a new checksum starts from 1. Cannot fail.
uint32_t zub_adler32(uint32_t adler, const void* data, size_t length);
// Copies `length` bytes from `data` to `out` (which must not overlap them) and continues `adler` over them in the
// same pass, while each piece is in registers: the result is zub_adler32 of the bytes. Returns 1, or 0 with
// nothing written and `adler` as it was when `length` is above `capacity`.
int zub_adler32_copy(uint32_t& adler, void* out, size_t capacity, const void* data, size_t length);
// Whether Adler-32 may use the processor's 256-bit vectors (AVX2) where it has them (default 1; the 128-bit
// ones of every x86-64 are used either way); the results are the same. Returns the previous setting.
int zub_adler32_set_hardware(int allow);

// SHA-1 of the bytes into `digest`, the five state words each most significant byte first. Cannot fail; the
// array type is the output's capacity.
void zub_sha1(uint8_t (&digest)[ZUB_SHA1_SIZE], const void* data, size_t length);

// Whether SHA-1 may use the processor's SHA instructions where it has them (default 1); the digests are the same
// either way. Returns the previous setting.
int zub_sha1_set_hardware(int allow);

// SHA-1 of the whole contents of the file at `path` (opened as given). Returns 1, or 0 when the file cannot be
// opened or a read fails (a directory, say); `digest` is written only on success.
int zub_sha1_file(uint8_t (&digest)[ZUB_SHA1_SIZE], const char* path);

// The digest as 27 characters of "0-9a-zA-Z%$": its 160 bits, byte 0 first and each byte's least significant bit
// first, in 26 groups of 6 bits and one of 4, each group read least significant bit first. No terminating zero.
void zub_digest_text(char (&text)[ZUB_DIGEST_TEXT_SIZE], const uint8_t (&digest)[ZUB_SHA1_SIZE]);
