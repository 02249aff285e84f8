// Layer noise sampling with four lanes of 256-bit vectors; this file alone is built for that instruction set.
// Its arithmetic is lane for lane the same IEEE operations as the baseline code, so the results are identical.
#include "gen/noise_rows_kernel.h"

#include <immintrin.h>

namespace {

inline __m256d to_float(__m256d value) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(value)); }

inline __m256d lerp(__m256d a, __m256d b, __m256d t) {
  return to_float(_mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(b, a), t), a));
}

inline __m256d corner(__m256d ky, __m256d y, __m256d b) { return to_float(_mm256_add_pd(_mm256_mul_pd(ky, y), b)); }

// Lanes 0 and 1 from cell `low`, lanes 2 and 3 from cell `high`.
inline __m256d pair(double low, double high) {
  return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_set1_pd(low)), _mm_set1_pd(high), 1);
}

void sample4(const NoiseRows& rows, const __m256d* ky, const __m256d* b, int c, __m256d u, __m256d w, double* out) {
  const __m256d y0 = _mm256_cvtps_pd(_mm_loadu_ps(rows.y_f + c));
  const __m256d y1 = _mm256_cvtps_pd(_mm_loadu_ps(rows.y_f1 + c));
  const __m256d v = _mm256_cvtps_pd(_mm_loadu_ps(rows.y_fade + c));
  const __m256d x00 = lerp(corner(ky[0], y0, b[0]), corner(ky[1], y0, b[1]), u);
  const __m256d x10 = lerp(corner(ky[2], y1, b[2]), corner(ky[3], y1, b[3]), u);
  const __m256d x01 = lerp(corner(ky[4], y0, b[4]), corner(ky[5], y0, b[5]), u);
  const __m256d x11 = lerp(corner(ky[6], y1, b[6]), corner(ky[7], y1, b[7]), u);
  const __m256d p0 = lerp(x00, x10, v), p1 = lerp(x01, x11, v);
  _mm256_storeu_pd(out + c, _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(p1, p0), w), p0));
}

}  // namespace

void noise_rows_sample_wide(const NoiseRows& rows, const LineCorners* lines, double u, double w, double* out,
                            int end) {
  const __m256d uu = _mm256_set1_pd(u), ww = _mm256_set1_pd(w);
  __m256d ky[8], b[8];
  int loaded = -1;  // the run whose corners fill ky and b, if all four lanes share one
  for (int c = 0; c < end; c += 4) {
    const int low = rows.run_of[c], high = rows.run_of[c + 3];
    if (low == high) {
      if (low != loaded) {
        for (int k = 0; k < 8; ++k) {
          const LineCorners& line = corner_line(rows, lines, low, k);
          ky[k] = _mm256_set1_pd(line.ky[corner_slot(k)]);
          b[k] = _mm256_set1_pd(line.b[corner_slot(k)]);
        }
        loaded = low;
      }
      sample4(rows, ky, b, c, uu, ww, out);
    } else if (rows.run_of[c + 1] == low && rows.run_of[c + 2] == high) {
      __m256d pky[8], pb[8];
      for (int k = 0; k < 8; ++k) {
        const LineCorners &a = corner_line(rows, lines, low, k), &b_line = corner_line(rows, lines, high, k);
        pky[k] = pair(a.ky[corner_slot(k)], b_line.ky[corner_slot(k)]);
        pb[k] = pair(a.b[corner_slot(k)], b_line.b[corner_slot(k)]);
      }
      sample4(rows, pky, pb, c, uu, ww, out);
    } else {
      for (int i = 0; i < 4; ++i) sample_one(rows, lines, c + i, u, w, out);
    }
  }
}

namespace {

// One coordinate of four points: table indices of the cell's lower and upper corner, fractions and fade.
struct Axis4 {
  __m128i a, b;
  __m256d f, f1, fade;
};

// cell & mask, with an index outside 0..256 (only an unmasked axis makes one) reduced to 0..255.
inline __m128i lattice4(__m128i cell, int mask) {
  const __m128i index = _mm_and_si128(cell, _mm_set1_epi32(mask));
  const __m128i outside = _mm_or_si128(_mm_cmpgt_epi32(index, _mm_set1_epi32(256)),
                                       _mm_cmpgt_epi32(_mm_setzero_si128(), index));
  return _mm_blendv_epi8(index, _mm_and_si128(index, _mm_set1_epi32(255)), outside);
}

inline Axis4 axis4(const float* coordinates, int mask) {
  Axis4 axis;
  const __m256d c = _mm256_cvtps_pd(_mm_loadu_ps(coordinates));
  const __m256d floor = _mm256_floor_pd(c);
  const __m128i cell = _mm256_cvttpd_epi32(floor);
  axis.a = lattice4(cell, mask);
  axis.b = lattice4(_mm_add_epi32(cell, _mm_set1_epi32(1)), mask);
  axis.f = to_float(_mm256_sub_pd(c, floor));
  axis.f1 = to_float(_mm256_sub_pd(axis.f, _mm256_set1_pd(1)));
  const __m256d t = axis.f;
  __m256d fade = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(t, _mm256_set1_pd(6)), _mm256_set1_pd(15)), t),
                               _mm256_set1_pd(10));
  fade = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(fade, t), t), t);
  axis.fade = to_float(fade);
  return axis;
}

// Coefficient k of each lane's gradient row, from the packed codes: byte `which` minus 1, as doubles.
inline __m256d coefficient(__m128i codes, int which) {
  __m128i byte = _mm_and_si128(_mm_srli_epi32(codes, 8 * which), _mm_set1_epi32(3));
  return _mm256_cvtepi32_pd(_mm_sub_epi32(byte, _mm_set1_epi32(1)));
}

}  // namespace

void noise3_points_wide(const float* xs, const float* ys, const float* zs, int end, const int* masks, double* out) {
  for (int i = 0; i < end; i += 4) {
    const Axis4 ax = axis4(xs + i, masks[0]), ay = axis4(ys + i, masks[1]), az = axis4(zs + i, masks[2]);
    alignas(16) int index[6][4];  // x, y and z lower and upper table indices, lane by lane
    const __m128i axes[6] = {ax.a, ax.b, ay.a, ay.b, az.a, az.b};
    for (int j = 0; j < 6; ++j) _mm_store_si128(reinterpret_cast<__m128i*>(index[j]), axes[j]);
    // The hashes lane by lane (table lookups in registers), the corner arithmetic four lanes at once.
    int code[8][4];
    for (int lane = 0; lane < 4; ++lane) {
      const int px_a = noise_perm[index[0][lane]], px_b = noise_perm[index[1][lane]];
      const int ya = index[2][lane], yb = index[3][lane], za = index[4][lane], zb = index[5][lane];
      const int xy[4] = {noise_perm[px_a + ya], noise_perm[px_b + ya], noise_perm[px_a + yb], noise_perm[px_b + yb]};
      for (int k = 0; k < 8; ++k) code[k][lane] = GRADIENT_CODE[noise_perm[xy[k & 3] + (k & 4 ? zb : za)] & 15];
    }
    __m256d g[8];
    for (int k = 0; k < 8; ++k) {
      const __m128i codes = _mm_setr_epi32(code[k][0], code[k][1], code[k][2], code[k][3]);
      const __m256d dx = k & 1 ? ax.f1 : ax.f, dy = k & 2 ? ay.f1 : ay.f, dz = k & 4 ? az.f1 : az.f;
      g[k] = to_float(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(coefficient(codes, 0), dx),
                                                  _mm256_mul_pd(coefficient(codes, 1), dy)),
                                    _mm256_mul_pd(coefficient(codes, 2), dz)));
    }
    const __m256d x00 = lerp(g[0], g[1], ax.fade), x10 = lerp(g[2], g[3], ax.fade);
    const __m256d x01 = lerp(g[4], g[5], ax.fade), x11 = lerp(g[6], g[7], ax.fade);
    const __m256d p0 = lerp(x00, x10, ay.fade), p1 = lerp(x01, x11, ay.fade);
    _mm256_storeu_pd(out + i, _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(p1, p0), az.fade), p0));
  }
}
