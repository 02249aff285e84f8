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

void noise_rows_sample_wide(const NoiseRows& rows, const CellCorners* cells, double u, double w, double* out,
                            int end) {
  const __m256d uu = _mm256_set1_pd(u), ww = _mm256_set1_pd(w);
  __m256d ky[8], b[8];
  int loaded = -1;  // the run whose corners fill ky and b, if all four lanes share one
  for (int c = 0; c < end; c += 4) {
    const int low = rows.run_of[c], high = rows.run_of[c + 3];
    if (low == high) {
      if (low != loaded) {
        for (int k = 0; k < 8; ++k) {
          ky[k] = _mm256_set1_pd(cells[low].ky[k]);
          b[k] = _mm256_set1_pd(cells[low].b[k]);
        }
        loaded = low;
      }
      sample4(rows, ky, b, c, uu, ww, out);
    } else if (rows.run_of[c + 1] == low && rows.run_of[c + 2] == high) {
      __m256d pky[8], pb[8];
      for (int k = 0; k < 8; ++k) {
        pky[k] = pair(cells[low].ky[k], cells[high].ky[k]);
        pb[k] = pair(cells[low].b[k], cells[high].b[k]);
      }
      sample4(rows, pky, pb, c, uu, ww, out);
    } else {
      for (int i = 0; i < 4; ++i) sample_one(rows, cells, c + i, u, w, out);
    }
  }
}
