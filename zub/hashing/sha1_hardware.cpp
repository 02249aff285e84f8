// SHA-1 on the x86 SHA extensions: four rounds per instruction, the message schedule in vector registers. Built
// for the baseline processor, with only these functions compiled for the extensions; without them (another
// processor, or no x86-64 build) zub_sha1_hardware_present() is false.
#include "zub/hashing/sha1_hardware.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>

#include <utility>

namespace {

bool processor_has_sha() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSSE3) || !(c & bit_SSE4_1)) return false;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_SHA);
}

const bool present = processor_has_sha();

// The message words of one block, four to a register, and the state as the instructions hold it.
struct Block {
  __m128i m[4];  // m[j % 4] holds words 4j..4j+3 while group j runs; later groups' words are made in place
  __m128i abcd, e0, e1;
};

// Rounds 4g..4g+3. The words of group j (j >= 4) are made over three groups: sha1msg1 at j - 3, the xor at
// j - 2 and sha1msg2 at j - 1.
template <int G>
__attribute__((target("sha,sse4.1,ssse3"))) inline void group(Block& s) {
  __m128i& e_in = G % 2 == 0 ? s.e0 : s.e1;
  __m128i& e_out = G % 2 == 0 ? s.e1 : s.e0;
  if (G == 0)
    e_in = _mm_add_epi32(e_in, s.m[0]);
  else
    e_in = _mm_sha1nexte_epu32(e_in, s.m[G % 4]);
  e_out = s.abcd;
  if (G + 1 >= 4 && G + 1 < 20) s.m[(G + 1) % 4] = _mm_sha1msg2_epu32(s.m[(G + 1) % 4], s.m[G % 4]);
  s.abcd = _mm_sha1rnds4_epu32(s.abcd, e_in, G / 5);
  if (G + 3 >= 4 && G + 3 < 20) s.m[(G + 3) % 4] = _mm_sha1msg1_epu32(s.m[(G + 3) % 4], s.m[G % 4]);
  if (G + 2 >= 4 && G + 2 < 20) s.m[(G + 2) % 4] = _mm_xor_si128(s.m[(G + 2) % 4], s.m[G % 4]);
}

template <int... G>
__attribute__((target("sha,sse4.1,ssse3"))) inline void all_groups(Block& s, std::integer_sequence<int, G...>) {
  (group<G>(s), ...);
}

}  // namespace

bool zub_sha1_hardware_present() { return present; }

__attribute__((target("sha,sse4.1,ssse3"))) void zub_sha1_hardware_blocks(uint32_t (&h)[5], const uint8_t* blocks,
                                                                      size_t count) {
  const __m128i big_endian = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  Block s;
  s.abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
  s.e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
  for (; count > 0; --count, blocks += 64) {
    __m128i abcd_before = s.abcd, e_before = s.e0;
    for (int j = 0; j < 4; ++j)
      s.m[j] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * j)), big_endian);
    all_groups(s, std::make_integer_sequence<int, 20>());
    s.e0 = _mm_sha1nexte_epu32(s.e0, e_before);
    s.abcd = _mm_add_epi32(s.abcd, abcd_before);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(s.abcd, 0x1B));
  h[4] = static_cast<uint32_t>(_mm_extract_epi32(s.e0, 3));
}

#else

bool zub_sha1_hardware_present() { return false; }
void zub_sha1_hardware_blocks(uint32_t (&)[5], const uint8_t*, size_t) {}

#endif
