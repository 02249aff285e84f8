// Column colours with four lanes of 256-bit vectors: lane for lane the IEEE operations of the scalar code, with
// its branches turned into selections, so the colours are identical.
#include "gen/terrain_wide.h"

#include <immintrin.h>

namespace {

// Stands wherever the scalar code casts to float: each lane loses its extra bits and is widened
// again. Leaving one out changes later roundings, and the result may differ from the scalar path.
inline __m256d to_float(__m256d value) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(value)); }
inline __m256d splat(double value) { return _mm256_set1_pd(value); }
inline __m256d load(const float* values) { return _mm256_cvtps_pd(_mm_loadu_ps(values)); }

// value below `low` becomes `low`, above `high` becomes `high`, tested in that order.
inline __m256d clamp(__m256d value, __m256d low, __m256d high) {
  // Both comparisons are ordered, so a NaN lane fails them and passes through, as it does in
  // clamp01.
  value = _mm256_blendv_pd(value, low, _mm256_cmp_pd(value, low, _CMP_LT_OQ));
  return _mm256_blendv_pd(value, high, _mm256_cmp_pd(value, high, _CMP_GT_OQ));
}

// 0 below 0, 1 above 1, else 3 * (t * t) - ((t * t) * t) * 2.
inline __m256d smoothstep(__m256d t) {
  // Computed for every lane, even those outside 0..1; the two blends below then replace these.
  const __m256d square = _mm256_mul_pd(t, t);
  const __m256d poly = _mm256_sub_pd(_mm256_mul_pd(splat(3), square), _mm256_mul_pd(_mm256_mul_pd(square, t), splat(2)));
  const __m256d below = _mm256_blendv_pd(poly, splat(0), _mm256_cmp_pd(t, splat(0), _CMP_LT_OQ));
  return _mm256_blendv_pd(below, splat(1), _mm256_cmp_pd(t, splat(1), _CMP_GT_OQ));
}

// Goes through 32-bit integers, so it drops the fraction toward zero like a cast to int; values
// must fit an int.
inline __m256d truncated(__m256d value) { return _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(value)); }

// trunc((120 - c0) * s + c0) for the integer channel c0.
inline __m256d toward_grey(__m256d c0, __m256d s) {
  // For c0 = 220 and s = 0.5 this gives -50 + 220 = 170.
  return truncated(_mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(splat(120), c0), s), c0));
}

}  // namespace

// Expects 512 entries behind each pointer, with row_before_y[y] holding the row's value at y - 1,
// wrapped at the edge. The ground levels must already be final, since a level of 0 selects the
// other colouring.
void column_colours_wide(const float* row, const float* before, const float* after, const float* row_before_y,
                         const int32_t* ground, uint32_t* colours) {
  const double twentieth = static_cast<float>(1.0 / 20.0), light = static_cast<float>(0.7);
  for (int y = 0; y < 512; y += 4) {
    const __m256d v = load(row + y);
    const __m256d S1 = to_float(smoothstep(to_float(_mm256_mul_pd(_mm256_sub_pd(v, splat(4)), splat(twentieth)))));
    const __m256d E = to_float(_mm256_mul_pd(_mm256_sub_pd(load(after + y), load(before + y)), splat(0.5)));
    const __m256d dx = _mm256_sub_pd(v, load(row_before_y + y));
    const __m256d G2 = to_float(_mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(E, E)));
    const __m256d S2 = to_float(smoothstep(to_float(_mm256_mul_pd(G2, splat(0.625)))));
    // Flat ground (E = 0, G2 = 0) gives N = 0.8 and L = 0.86. With dx = 0, E = 1 gives L of about
    // 0.99 and E = -1 about 0.40.
    const __m256d N = clamp(_mm256_div_pd(_mm256_add_pd(_mm256_mul_pd(E, splat(0.6)), splat(0.8)),
                                          _mm256_sqrt_pd(_mm256_add_pd(G2, splat(1)))),
                            splat(0), splat(1));
    __m256d L = clamp(_mm256_add_pd(_mm256_mul_pd(N, splat(light)), splat(0.3)), splat(0), splat(1));

    // Ground above the lowest level: olive to grey with height, toward grey on slopes.
    const __m256d r0 = truncated(_mm256_add_pd(_mm256_mul_pd(S1, splat(76.0)), splat(144)));
    const __m256d g0 = truncated(_mm256_add_pd(_mm256_mul_pd(S1, splat(60.0)), splat(160)));
    const __m256d b0 = truncated(_mm256_add_pd(_mm256_mul_pd(S1, splat(116.0)), splat(104)));
    __m256d r1 = toward_grey(r0, S2), g1 = toward_grey(g0, S2), b1 = toward_grey(b0, S2);

    // The lowest level: toward light blue, unshaded.
    const __m256d J = clamp(_mm256_sub_pd(splat(1), _mm256_mul_pd(_mm256_add_pd(v, splat(0.5)), splat(1.0 / 3.0))),
                            splat(0), splat(1));
    // The 32-bit comparison result is sign-extended so that each 64-bit lane has its top bit set,
    // the bit blendv selects by.
    const __m256d low = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(
        _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ground + y)), _mm_setzero_si128())));
    // J = 1 (v at or below -0.5) gives 130, 170, 200; J = 0 (v from 2.5 up) gives 144, 160, 104,
    // the same as S1 = 0 above.
    r1 = _mm256_blendv_pd(r1, truncated(_mm256_sub_pd(splat(144), _mm256_mul_pd(splat(14), J))), low);
    g1 = _mm256_blendv_pd(g1, truncated(_mm256_add_pd(_mm256_mul_pd(splat(10), J), splat(160))), low);
    b1 = _mm256_blendv_pd(b1, truncated(_mm256_add_pd(_mm256_mul_pd(splat(96), J), splat(104))), low);
    L = _mm256_blendv_pd(L, splat(1), low);

    // Channels stay within 0..220 and L within 0..1, so each product fits eight bits and the
    // shifted channels cannot overlap.
    const __m128i red = _mm256_cvttpd_epi32(_mm256_mul_pd(r1, L));
    const __m128i green = _mm256_cvttpd_epi32(_mm256_mul_pd(g1, L));
    const __m128i blue = _mm256_cvttpd_epi32(_mm256_mul_pd(b1, L));
    const __m128i colour = _mm_or_si128(_mm_or_si128(_mm_set1_epi32(static_cast<int>(0x80000000u)), _mm_slli_epi32(red, 16)),
                                        _mm_or_si128(_mm_slli_epi32(green, 8), blue));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(colours + y), colour);
  }
}

// Works in place: row enters as the summed relief and leaves as the shaped relief plus colour
// noise, so it must run once per row. Each group of four is loaded before it is stored.
void shape_row_wide(const RowShaping& s, float* row, int32_t* ground, const float* fine, const float* colour1,
                    const float* colour2, const float* colour3) {
  const double sixteenth_of_24th = static_cast<float>(1.0 / 24.0);
  for (int c = 0; c < 512; c += 4) {
    __m256d moved = to_float(_mm256_sub_pd(load(row + c), splat(s.minimum)));
    if (s.scaled) moved = to_float(_mm256_mul_pd(splat(s.scale), moved));
    // The factors are multiplied in the scalar order; regrouping them could change the rounding
    // and so a ground level.
    const __m256d profiled = to_float(_mm256_add_pd(
        _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(moved, moved), splat(0.0625)), splat(sixteenth_of_24th)),
                      splat(s.band_span)),
        splat(s.band_lo)));
    // A value equal to the window's level lands on 0.99, just under ground level 1 before
    // roughening and rise.
    __m256d v = to_float(_mm256_add_pd(_mm256_sub_pd(profiled, splat(s.level)), splat(0.99)));
    const __m256d w = to_float(_mm256_sub_pd(splat(1), _mm256_mul_pd(v, splat(0.25))));
    // Strength of the fine noise: v = 0 gives w = 1 and full strength, v = 2 gives 0.625, v = 4
    // gives 0.25.
    v = to_float(_mm256_add_pd(
        _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(smoothstep(w), splat(0.75)), splat(0.25)), load(fine + c)), v));
    const __m256d sum = _mm256_add_pd(splat(s.rise), v);
    // The cap is tested on the unrounded sum, as in the scalar code.
    const __m256d raised = _mm256_blendv_pd(to_float(sum), splat(63.5), _mm256_cmp_pd(sum, splat(63.5), _CMP_GT_OQ));
    // 63.5 truncates to 63 and is then limited to 62, so level 63 stays above the ground; negative
    // heights become 0.
    const __m128i h = _mm256_cvttpd_epi32(raised);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ground + c),
                     _mm_max_epi32(_mm_min_epi32(h, _mm_set1_epi32(62)), _mm_setzero_si128()));
    const __m256d noise =
        to_float(_mm256_add_pd(load(colour3 + c), to_float(_mm256_add_pd(load(colour2 + c), load(colour1 + c)))));
    // Adds to the fractional height, not the integer level, so the colour pass sees smooth slopes.
    _mm_storeu_ps(row + c, _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(splat(2.0), noise), raised)));
  }
}
