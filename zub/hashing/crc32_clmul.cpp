// CRC-32 by folding: four 128-bit lanes of the message are each multiplied (carry-less) by x^512 mod P and
// added to the next 64 bytes, then folded into one lane by x^128 mod P, cut to 64 bits and reduced to the
// 32-bit remainder by Barrett's method. All constants are bit-reflected, as the CRC is. Built for the baseline
// processor with only these functions compiled for PCLMULQDQ; without it (another processor, or no x86-64
// build) zub_crc32_clmul_present() is false.
#include "zub/hashing/crc32_clmul.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>

namespace {

bool processor_has_clmul() {
  unsigned a, b, c, d;
  return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL) && (c & bit_SSE4_1);
}

const bool present = processor_has_clmul();

// Pairs (low, high) of x^k mod P, reflected: for folding 512 bits, folding 128 bits, the last 64 to 32 bits,
// and Barrett's P and floor(x^64 / P).
constexpr long long FOLD_512_LOW = 0x154442bd4, FOLD_512_HIGH = 0x1c6e41596;
constexpr long long FOLD_128_LOW = 0x1751997d0, FOLD_128_HIGH = 0x0ccaa009e;
constexpr long long FOLD_64 = 0x163cd6124;
constexpr long long POLY = 0x1db710641, POLY_QUOTIENT = 0x1f7011641;

__attribute__((target("pclmul,sse4.1"))) inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The lane x carried 128 (or 512) bits further and added to `next`.
__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  __m128i low = _mm_clmulepi64_si128(x, k, 0x00), high = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

}  // namespace

bool zub_crc32_clmul_present() { return present; }

__attribute__((target("pclmul,sse4.1"))) uint32_t zub_crc32_clmul_blocks(uint32_t crc, const uint8_t* data,
                                                                          size_t length) {
  const __m128i k512 = _mm_set_epi64x(FOLD_512_HIGH, FOLD_512_LOW);
  const __m128i k128 = _mm_set_epi64x(FOLD_128_HIGH, FOLD_128_LOW);
  __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = load(data + 16), x2 = load(data + 32), x3 = load(data + 48);
  data += 64;
  length -= 64;
  for (; length >= 64; data += 64, length -= 64) {
    x0 = fold(x0, k512, load(data));
    x1 = fold(x1, k512, load(data + 16));
    x2 = fold(x2, k512, load(data + 32));
    x3 = fold(x3, k512, load(data + 48));
  }
  x0 = fold(fold(fold(x0, k128, x1), k128, x2), k128, x3);
  for (; length >= 16; data += 16, length -= 16) x0 = fold(x0, k128, load(data));

  // 128 bits to 64 (with 32 zero bits appended), to 32 bits' worth, then Barrett's reduction.
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  x0 = _mm_xor_si128(_mm_srli_si128(x0, 8), _mm_clmulepi64_si128(x0, k128, 0x10));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x0, low32), _mm_set_epi64x(0, FOLD_64), 0x00);
  x0 = _mm_xor_si128(_mm_srli_si128(x0, 4), t);
  const __m128i barrett = _mm_set_epi64x(POLY_QUOTIENT, POLY);
  t = _mm_clmulepi64_si128(_mm_and_si128(x0, low32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x0, t), 1));
}

#else

bool zub_crc32_clmul_present() { return false; }
uint32_t zub_crc32_clmul_blocks(uint32_t crc, const uint8_t*, size_t) { return crc; }

#endif
