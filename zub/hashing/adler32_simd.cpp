// Adler-32 on AVX2, 32 bytes a step. Over k chunks of byte sums S_j and weighted sums W_j (byte i of a chunk
// weighing 32 - i), b grows by 32k · a, by 32 · S_j for each later chunk, and by every W_j; a by every S_j.
// Lanes hold partial sums, added up at the end; the totals are the byte-by-byte sums. Built for the baseline
// processor with only these functions compiled for AVX2; without it zub_adler32_avx2_present() is false.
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

}  // namespace

bool zub_adler32_avx2_present() { return present; }

__attribute__((target("avx2"))) size_t zub_adler32_avx2_chunks(uint32_t& a, uint32_t& b, const uint8_t* p,
                                                               size_t n) {
  size_t k = n / 32;
  if (k == 0) return 0;
  const __m256i zero = _mm256_setzero_si256(), ones = _mm256_set1_epi16(1);
  const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
                                           14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  __m256i sums = zero, earlier = zero, weighted = zero;
  for (size_t j = 0; j < k; ++j, p += 32) {
    __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    earlier = _mm256_add_epi32(earlier, sums);
    sums = _mm256_add_epi32(sums, _mm256_sad_epu8(bytes, zero));
    weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, weights), ones));
  }
  b += static_cast<uint32_t>(32 * k) * a + 32 * lane_total(earlier) + lane_total(weighted);
  a += lane_total(sums);
  return 32 * k;
}

#else

bool zub_adler32_avx2_present() { return false; }
size_t zub_adler32_avx2_chunks(uint32_t&, uint32_t&, const uint8_t*, size_t) { return 0; }

#endif
