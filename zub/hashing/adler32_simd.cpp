// Adler-32 on AVX2, 32 bytes a step. Over k chunks of byte sums S_j, b grows by 32k · a, by 32 · S_j for each
// later chunk, and by 32 - i times every byte at place i of a chunk; a by every S_j. The bytes at each place are
// added up in 16-bit lanes over at most 128 chunks (128 · 255 fits a signed lane, as the multiply-add reads it)
// and weighted once; the loop itself multiplies nothing. The lanes' totals are the byte-by-byte sums. Built for
// the baseline processor with only these functions compiled for AVX2; without it zub_adler32_avx2_present() is
// false.
#include "zub/hashing/adler32_simd.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

namespace {

const bool present = [] {
  __builtin_cpu_init();  // this runs before main, perhaps before the library's own start
  return __builtin_cpu_supports("avx2") != 0;
}();

__attribute__((target("avx2"))) inline uint32_t lane_total(__m256i v) {
  __m128i x = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xB1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(x));
}

// The 256-bit unpacks work within each 128-bit half: the low lanes take bytes 0-7 and 16-23 of a chunk, the
// high ones bytes 8-15 and 24-31, so the weights follow that order.
template <bool COPY>
__attribute__((target("avx2"))) inline size_t chunks(uint32_t& a, uint32_t& b, uint8_t* to, const uint8_t* p,
                                                     size_t n) {
  size_t k = n / 32;
  if (k == 0) return 0;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i weights_low = _mm256_setr_epi16(32, 31, 30, 29, 28, 27, 26, 25, 16, 15, 14, 13, 12, 11, 10, 9);
  const __m256i weights_high = _mm256_setr_epi16(24, 23, 22, 21, 20, 19, 18, 17, 8, 7, 6, 5, 4, 3, 2, 1);
  __m256i sums = zero, earlier = zero, weighted = zero;
  for (size_t done = 0; done < k;) {
    size_t stretch = k - done < 128 ? k - done : 128;
    __m256i low = zero, high = zero;
    for (size_t j = 0; j < stretch; ++j, p += 32) {
      __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      if (COPY) _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32 * (done + j)), bytes);
      earlier = _mm256_add_epi32(earlier, sums);
      sums = _mm256_add_epi32(sums, _mm256_sad_epu8(bytes, zero));
      low = _mm256_add_epi16(low, _mm256_unpacklo_epi8(bytes, zero));
      high = _mm256_add_epi16(high, _mm256_unpackhi_epi8(bytes, zero));
    }
    weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(low, weights_low));
    weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(high, weights_high));
    done += stretch;
  }
  b += static_cast<uint32_t>(32 * k) * a + 32 * lane_total(earlier) + lane_total(weighted);
  a += lane_total(sums);
  return 32 * k;
}

}  // namespace

bool zub_adler32_avx2_present() { return present; }

__attribute__((target("avx2"))) size_t zub_adler32_avx2_chunks(uint32_t& a, uint32_t& b, const uint8_t* p,
                                                               size_t n) {
  return chunks<false>(a, b, nullptr, p, n);
}

__attribute__((target("avx2"))) size_t zub_adler32_avx2_copy_chunks(uint32_t& a, uint32_t& b, uint8_t* to,
                                                                    const uint8_t* p, size_t n) {
  return chunks<true>(a, b, to, p, n);
}

#else

bool zub_adler32_avx2_present() { return false; }
size_t zub_adler32_avx2_chunks(uint32_t&, uint32_t&, const uint8_t*, size_t) { return 0; }
size_t zub_adler32_avx2_copy_chunks(uint32_t&, uint32_t&, uint8_t*, const uint8_t*, size_t) { return 0; }

#endif
