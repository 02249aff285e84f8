// 32-bit hash functions for text, pointers, integers and byte ranges, shared by the hash tables and the
// allocation tracker. No state; every function is pure, cannot fail and wraps modulo 2^32: any thread may call it.
#pragma once
#include <cstddef>
#include <cstdint>

// Text up to its terminating zero, each byte taken as signed: h = rotl(h, 7) + c, then h + (h >> 16).
// "abc" gives 0x18717b, the empty text 0.
uint32_t zub_hash_text(const char* text);
// The same over at most `limit` bytes, stopping early at a terminating zero.
uint32_t zub_hash_text_n(const char* text, size_t limit);
// The mix that follows the fold, for any word type with +, ^ and shifts: uint32_t and vectors of uint32_t lanes
// alike (zub_hash_ints runs it on vectors). The multiplication by 0x10001 is written as a shift and an add, which
// vectors of 32-bit lanes do in one step each where they lack a multiply.
template <class Word>
[[gnu::always_inline]] inline Word zub_hash_mix_folded(Word p) {
  Word h = p + (p >> 19) + (p >> 6);
  h += h << 16;
  h ^= h << 3;
  h += h >> 5;
  h ^= h << 2;
  h += h >> 15;
  h ^= h << 10;
  return h + (h >> 19) + (h >> 6);
}
// A pointer-width address, folded to 32 bits (low half XOR high half) and then mixed; 1 gives 0xb454cca8.
// Inline: the tables hash on every probe sequence.
inline uint32_t zub_hash_pointer(uintptr_t address) {
  uint64_t wide = address;
  return zub_hash_mix_folded(static_cast<uint32_t>(wide) ^ static_cast<uint32_t>(wide >> 32));
}
// An integer's 32 bits (never sign-extended), mixed as an address.
inline uint32_t zub_hash_int(uint32_t value) { return zub_hash_pointer(value); }
// zub_hash_int of each of n values, into `hashes` (room for n; may be `values` itself): the same numbers,
// several at a time where the compiler has vector types. An address's hash is that of its folded 32 bits.
void zub_hash_ints(const uint32_t* values, uint32_t* hashes, size_t n);
// Two independent hashes of a text in one pass: returns the first, stores the second in `second`.
uint32_t zub_hash_text_pair(const char* text, uint32_t& second);
// `length` bytes (all unsigned) by the SuperFastHash rules; 0 for a null pointer or a length <= 0.
uint32_t zub_hash_bytes(const void* bytes, ptrdiff_t length);
// The final avalanche of zub_hash_bytes, on its own.
uint32_t zub_hash_mix(uint32_t h);
