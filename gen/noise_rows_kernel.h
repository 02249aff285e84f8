// What the noise module's baseline code (noise.cpp) and its 256-bit code (noise_wide.cpp) share: the corners of a
// row's lattice lines, the gradient codes, the lattice index rule and the layer sampling loop. Internal to noise.
// The two files are built for different instruction sets, so every function here has internal linkage: an
// inline function with external linkage would leave the linker one copy for both, perhaps the 256-bit one.
#pragma once
#include "gen/noise.h"

// The samples [0, end) of a row with four lanes of wider vectors; end is a multiple of 4. In noise_wide.cpp,
// which is built only where the compiler can target such vectors; call it only where the processor has them.
void noise_rows_sample_wide(const NoiseRows& rows, const LineCorners* lines, double u, double w, double* out,
                            int end);

// The samples of four rows at once, row k in lane k (the u of row k in u[k]), from the rows' corners in `lines`.
void noise_rows_sample4_wide(const NoiseRows& rows, const LineCorners4* lines, const double u[4], double w,
                             double* const out[4]);
// The same samples mapped into `band` as floats.
void noise_rows_band4_wide(const NoiseRows& rows, const LineCorners4* lines, const double u[4], double w,
                           const NoiseBand& band, float* const out[4]);

// The n points of one row of a noise grid, one point a vector; in noise_wide.cpp, for processors with such vectors.
void noise_grid_row_wide(const NoiseGrid::Axis& x, const NoiseGrid::Axis* y, const NoiseGrid::Axis* z,
                         const NoiseGrid::Cell* cells, const int16_t* ys, const int16_t* zs, int n, double* out);

namespace {

// Corner k of a cell (x bit 0, y bit 1, z bit 2) lies on the cell's lower or upper line, in slot corner_slot(k).
inline const LineCorners& corner_line(const NoiseRows& rows, const LineCorners* lines, int run, int k) {
  return lines[rows.run_lattice[run][(k >> 1) & 1]];
}
inline int corner_slot(int k) { return (k & 1) + 2 * (k >> 2); }

// The table index of a lattice coordinate: cell & mask, and an unmasked coordinate outside 0..256 reduced to
// 0..255 so that no lookup leaves the table; inside that range the table's repeated upper half gives exactly the
// values of a 255 mask.
inline int lattice_index(int cell, int mask) {
  int index = cell & mask;
  return static_cast<unsigned>(index) > 256u ? index & 255 : index;
}

typedef double Double2 __attribute__((vector_size(16)));
typedef float Float2 __attribute__((vector_size(8)));

template <typename Double, typename Float, int LANES>
struct Lanes {

  static inline Double to_float(Double value) {
    return __builtin_convertvector(__builtin_convertvector(value, Float), Double);
  }
  static inline Double lerp(Double a, Double b, Double t) { return to_float((b - a) * t + a); }
  static inline Double splat(double value) { return Double{} + value; }
  static inline Double load(const float* values) {
    Float f;
    __builtin_memcpy(&f, values, sizeof f);
    return __builtin_convertvector(f, Double);
  }

  // Samples `first` .. `first + LANES - 1`, each with the corners of its own cell; every lane rounds exactly as
  // the scalar formula does.
  static inline void sample(const NoiseRows& rows, const LineCorners* lines, int first, double u, double w,
                            double* out) {
    Double ky[8], b[8];
    const int run = rows.run_of[first];
    if (run == rows.run_of[first + LANES - 1]) {
      for (int k = 0; k < 8; ++k) {
        ky[k] = splat(corner_line(rows, lines, run, k).ky[corner_slot(k)]);
        b[k] = splat(corner_line(rows, lines, run, k).b[corner_slot(k)]);
      }
    } else {
      for (int k = 0; k < 8; ++k)
        for (int lane = 0; lane < LANES; ++lane) {
          ky[k][lane] = corner_line(rows, lines, rows.run_of[first + lane], k).ky[corner_slot(k)];
          b[k][lane] = corner_line(rows, lines, rows.run_of[first + lane], k).b[corner_slot(k)];
        }
    }
    const Double y0 = load(rows.y_f + first), y1 = load(rows.y_f1 + first), v = load(rows.y_fade + first);
    const Double uu = splat(u), ww = splat(w);
    const Double g000 = to_float(ky[0] * y0 + b[0]), g100 = to_float(ky[1] * y0 + b[1]);
    const Double g010 = to_float(ky[2] * y1 + b[2]), g110 = to_float(ky[3] * y1 + b[3]);
    const Double g001 = to_float(ky[4] * y0 + b[4]), g101 = to_float(ky[5] * y0 + b[5]);
    const Double g011 = to_float(ky[6] * y1 + b[6]), g111 = to_float(ky[7] * y1 + b[7]);
    const Double x00 = lerp(g000, g100, uu), x10 = lerp(g010, g110, uu);
    const Double x01 = lerp(g001, g101, uu), x11 = lerp(g011, g111, uu);
    const Double p0 = lerp(x00, x10, v), p1 = lerp(x01, x11, v);
    const Double n = (p1 - p0) * ww + p0;
    __builtin_memcpy(out + first, &n, sizeof n);
  }

  // The samples [0, end) of a row whose cells' corners are known; end is a multiple of LANES.
  static inline void sample_row(const NoiseRows& rows, const LineCorners* lines, double u, double w, double* out,
                                int end) {
    for (int c = 0; c < end; c += LANES) sample(rows, lines, c, u, w, out);
  }
};

// One sample, the same formula in scalar arithmetic, for the end of a row that does not fill a vector.
inline void sample_one(const NoiseRows& rows, const LineCorners* lines, int c, double u, double w, double* out) {
  const int run = rows.run_of[c];
  const double y0 = rows.y_f[c], y1 = rows.y_f1[c], v = rows.y_fade[c];
  double g[8];
  for (int k = 0; k < 8; ++k) {
    const LineCorners& line = corner_line(rows, lines, run, k);
    g[k] = static_cast<float>(line.ky[corner_slot(k)] * ((k & 2) ? y1 : y0) + line.b[corner_slot(k)]);
  }
  const double x00 = static_cast<float>((g[1] - g[0]) * u + g[0]), x10 = static_cast<float>((g[3] - g[2]) * u + g[2]);
  const double x01 = static_cast<float>((g[5] - g[4]) * u + g[4]), x11 = static_cast<float>((g[7] - g[6]) * u + g[6]);
  const double p0 = static_cast<float>((x10 - x00) * v + x00), p1 = static_cast<float>((x11 - x01) * v + x01);
  out[c] = (p1 - p0) * w + p0;
}

}  // namespace
