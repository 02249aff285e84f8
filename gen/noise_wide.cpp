// Noise layers and noise grid rows with 256-bit vectors; this file alone is built for that instruction set. Its
// arithmetic is the same IEEE operations as noise3's, rounding for rounding, so the results are identical.
#include "gen/noise_rows_kernel.h"

#include <immintrin.h>

namespace {

inline __m256d to_float(__m256d value) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(value)); }

inline __m256d lerp(__m256d a, __m256d b, __m256d t) {
  return to_float(_mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(b, a), t), a));
}

// A corner in float arithmetic, which rounds the sum of the two signed offsets as double arithmetic rounded to
// float would; then widened for the interpolation.
inline __m256d corner(__m128 ky, __m128 y, __m128 b) { return _mm256_cvtps_pd(_mm_add_ps(_mm_mul_ps(ky, y), b)); }

// Lanes 0 and 1 from cell `low`, lanes 2 and 3 from cell `high`.
inline __m128 pair(float low, float high) { return _mm_setr_ps(low, low, high, high); }

// The first half of four samples' interpolation: their eight corners and the four lerps along x.
inline __attribute__((always_inline)) void along_x(const NoiseRows& rows, const __m128* ky, const __m128* b, int c,
                                                   __m256d u, __m256d* x) {
  const __m128 y0 = _mm_loadu_ps(rows.y_f + c), y1 = _mm_loadu_ps(rows.y_f1 + c);
  x[0] = lerp(corner(ky[0], y0, b[0]), corner(ky[1], y0, b[1]), u);
  x[1] = lerp(corner(ky[2], y1, b[2]), corner(ky[3], y1, b[3]), u);
  x[2] = lerp(corner(ky[4], y0, b[4]), corner(ky[5], y0, b[5]), u);
  x[3] = lerp(corner(ky[6], y1, b[6]), corner(ky[7], y1, b[7]), u);
}

// The second half: along y, then along z.
inline __attribute__((always_inline)) void along_yz(const NoiseRows& rows, const __m256d* x, int c, __m256d w,
                                                    double* out) {
  const __m256d v = _mm256_cvtps_pd(_mm_loadu_ps(rows.y_fade + c));
  const __m256d p0 = lerp(x[0], x[1], v), p1 = lerp(x[2], x[3], v);
  _mm256_storeu_pd(out + c, _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(p1, p0), w), p0));
}

}  // namespace

// A row in two passes, the lerps along x for every four samples and then the rest: each pass is a short chain
// of roundings per step, which keeps more steps in flight than one long chain would.
void noise_rows_sample_wide(const NoiseRows& rows, const LineCorners* lines, double u, double w, double* out,
                            int end) {
  const __m256d uu = _mm256_set1_pd(u), ww = _mm256_set1_pd(w);
  __m256d along[NOISE_ROW_MAX / 4][4];
  bool finished[NOISE_ROW_MAX / 4];  // the few steps done one sample at a time, in the first pass
  __m128 ky[8], b[8];
  int loaded = -1;  // the run whose corners fill ky and b, if all four lanes share one
  for (int c = 0; c < end; c += 4) {
    const int low = rows.run_of[c], high = rows.run_of[c + 3];
    finished[c / 4] = false;
    if (low == high) {
      if (low != loaded) {
        for (int k = 0; k < 8; ++k) {
          const LineCorners& line = corner_line(rows, lines, low, k);
          ky[k] = _mm_set1_ps(line.ky[corner_slot(k)]);
          b[k] = _mm_set1_ps(line.b[corner_slot(k)]);
        }
        loaded = low;
      }
      along_x(rows, ky, b, c, uu, along[c / 4]);
    } else if (rows.run_of[c + 1] == low && rows.run_of[c + 2] == high) {
      __m128 pky[8], pb[8];
      for (int k = 0; k < 8; ++k) {
        const LineCorners &a = corner_line(rows, lines, low, k), &b_line = corner_line(rows, lines, high, k);
        pky[k] = pair(a.ky[corner_slot(k)], b_line.ky[corner_slot(k)]);
        pb[k] = pair(a.b[corner_slot(k)], b_line.b[corner_slot(k)]);
      }
      along_x(rows, pky, pb, c, uu, along[c / 4]);
    } else {
      for (int i = 0; i < 4; ++i) sample_one(rows, lines, c + i, u, w, out);
      finished[c / 4] = true;
    }
  }
  for (int c = 0; c < end; c += 4)
    if (!finished[c / 4]) along_yz(rows, along[c / 4], c, ww, out);
}

// The corners of a point's cell come out of one eight-lane float vector: each is the sum of two signed
// offsets, which float addition rounds exactly as the double sum rounded to float. The interpolation is in
// double: x in four lanes (y and z bits), y in two (z bit), then z.
namespace {

// The four rows' samples of column c.
inline __attribute__((always_inline)) __m256d column4(const NoiseRows& rows, const LineCorners4* lines, int c,
                                                      __m256d u, __m256d w) {
  const LineCorners4& lower = lines[rows.run_lattice[rows.run_of[c]][0]];
  const LineCorners4& upper = lines[rows.run_lattice[rows.run_of[c]][1]];
  const __m128 y0 = _mm_set1_ps(rows.y_f[c]), y1 = _mm_set1_ps(rows.y_f1[c]);
  const __m256d v = _mm256_set1_pd(rows.y_fade[c]);
  const auto at = [](const LineCorners4& line, int slot, __m128 y) {
    return corner(_mm_load_ps(line.ky[slot]), y, _mm_load_ps(line.b[slot]));
  };
  const __m256d x00 = lerp(at(lower, 0, y0), at(lower, 1, y0), u), x10 = lerp(at(upper, 0, y1), at(upper, 1, y1), u);
  const __m256d x01 = lerp(at(lower, 2, y0), at(lower, 3, y0), u), x11 = lerp(at(upper, 2, y1), at(upper, 3, y1), u);
  const __m256d p0 = lerp(x00, x10, v), p1 = lerp(x01, x11, v);
  return _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(p1, p0), w), p0);
}

}  // namespace

// Four rows a vector: every sample of a column lies in the same y cell, whatever the rows' x cells, so each
// column takes its corners straight from its two lines. Four columns are turned into four rows for the stores.
void noise_rows_sample4_wide(const NoiseRows& rows, const LineCorners4* lines, const double u[4], double w,
                             double* const out[4]) {
  const __m256d uu = _mm256_loadu_pd(u), ww = _mm256_set1_pd(w);
  int c = 0;
  for (; c + 4 <= rows.count; c += 4) {
    const __m256d n0 = column4(rows, lines, c, uu, ww), n1 = column4(rows, lines, c + 1, uu, ww);
    const __m256d n2 = column4(rows, lines, c + 2, uu, ww), n3 = column4(rows, lines, c + 3, uu, ww);
    const __m256d t0 = _mm256_unpacklo_pd(n0, n1), t1 = _mm256_unpackhi_pd(n0, n1);
    const __m256d t2 = _mm256_unpacklo_pd(n2, n3), t3 = _mm256_unpackhi_pd(n2, n3);
    _mm256_storeu_pd(out[0] + c, _mm256_permute2f128_pd(t0, t2, 0x20));
    _mm256_storeu_pd(out[1] + c, _mm256_permute2f128_pd(t1, t3, 0x20));
    _mm256_storeu_pd(out[2] + c, _mm256_permute2f128_pd(t0, t2, 0x31));
    _mm256_storeu_pd(out[3] + c, _mm256_permute2f128_pd(t1, t3, 0x31));
  }
  for (; c < rows.count; ++c) {
    alignas(32) double n[4];
    _mm256_store_pd(n, column4(rows, lines, c, uu, ww));
    for (int k = 0; k < 4; ++k) out[k][c] = n[k];
  }
}

void noise_rows_band4_wide(const NoiseRows& rows, const LineCorners4* lines, const double u[4], double w,
                           const NoiseBand& band, float* const out[4]) {
  const __m256d uu = _mm256_loadu_pd(u), ww = _mm256_set1_pd(w);
  const __m256d scale = _mm256_set1_pd(band.scale), range = _mm256_set1_pd(band.range), lo = _mm256_set1_pd(band.lo);
  const __m256d one = _mm256_set1_pd(1), half = _mm256_set1_pd(0.5);
  const auto in_band = [&](__m256d n) {
    return _mm256_cvtpd_ps(_mm256_add_pd(
        _mm256_mul_pd(_mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(n, scale), one), half), range), lo));
  };
  int c = 0;
  for (; c + 4 <= rows.count; c += 4) {
    __m128 m0 = in_band(column4(rows, lines, c, uu, ww)), m1 = in_band(column4(rows, lines, c + 1, uu, ww));
    __m128 m2 = in_band(column4(rows, lines, c + 2, uu, ww)), m3 = in_band(column4(rows, lines, c + 3, uu, ww));
    _MM_TRANSPOSE4_PS(m0, m1, m2, m3);
    _mm_storeu_ps(out[0] + c, m0);
    _mm_storeu_ps(out[1] + c, m1);
    _mm_storeu_ps(out[2] + c, m2);
    _mm_storeu_ps(out[3] + c, m3);
  }
  for (; c < rows.count; ++c) {
    alignas(16) float m[4];
    _mm_store_ps(m, in_band(column4(rows, lines, c, uu, ww)));
    for (int k = 0; k < 4; ++k) out[k][c] = m[k];
  }
}

void noise_grid_row_wide(const NoiseGrid::Axis& x, const NoiseGrid::Axis* y, const NoiseGrid::Axis* z,
                         const NoiseGrid::Cell* cells, const int16_t* ys, const int16_t* zs, int n, double* out) {
  const __m256 dx = _mm256_load_ps(x.offset);
  const __m256d u = _mm256_set1_pd(x.fade);
  constexpr int BLOCK = 128;  // points per pass: corners and x for all of them, then y and z
  __m256d along_x[BLOCK];
  for (int first = 0; first < n; first += BLOCK) {
    const int end = n - first < BLOCK ? n - first : BLOCK;
    for (int i = 0; i < end; ++i) {
      const NoiseGrid::Axis &ay = y[ys[first + i]], &az = z[zs[first + i]];
      const NoiseGrid::Cell& cell = cells[x.cell + ay.cell + az.cell];
      const __m256 g = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_load_ps(cell.kx), dx),
                                                   _mm256_mul_ps(_mm256_load_ps(cell.ky), _mm256_load_ps(ay.offset))),
                                     _mm256_mul_ps(_mm256_load_ps(cell.kz), _mm256_load_ps(az.offset)));
      const __m256d low = _mm256_cvtps_pd(_mm256_castps256_ps128(g));
      const __m256d high = _mm256_cvtps_pd(_mm256_extractf128_ps(g, 1));
      // Lanes (y0 z0, y0 z1, y1 z0, y1 z1): the lower x corners, the upper ones, then along x.
      along_x[i] = lerp(_mm256_unpacklo_pd(low, high), _mm256_unpackhi_pd(low, high), u);
    }
    for (int i = 0; i < end; ++i) {
      const NoiseGrid::Axis &ay = y[ys[first + i]], &az = z[zs[first + i]];
      const __m128d y0 = _mm256_castpd256_pd128(along_x[i]), y1 = _mm256_extractf128_pd(along_x[i], 1);
      const __m128d along_y =
          _mm_cvtps_pd(_mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(_mm_sub_pd(y1, y0), _mm_set1_pd(ay.fade)), y0)));
      const double p0 = _mm_cvtsd_f64(along_y), p1 = _mm_cvtsd_f64(_mm_unpackhi_pd(along_y, along_y));
      out[first + i] = (p1 - p0) * az.fade + p0;
    }
  }
}
