// Adler-32 sums on the processor's 256-bit integer vectors (AVX2), for the checksum module. The processor is
// asked once, at start; where AVX2 is missing (or the build is not for x86-64) nothing here is used.
#pragma once
#include <cstddef>
#include <cstdint>

// 1 when AVX2 can be used here.
bool zub_adler32_avx2_present();
// Adds the whole 32-byte chunks of the n bytes at p to the sums a and b without reducing them (n at most 5552,
// so that they cannot overflow); returns the bytes taken. Only when zub_adler32_avx2_present().
size_t zub_adler32_avx2_chunks(uint32_t& a, uint32_t& b, const uint8_t* p, size_t n);
// The same, copying the bytes taken to `to` (which has room for n bytes and does not overlap them) as they are read.
size_t zub_adler32_avx2_copy_chunks(uint32_t& a, uint32_t& b, uint8_t* to, const uint8_t* p, size_t n);
