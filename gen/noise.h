// Three-dimensional lattice gradient noise with a quintic fade and a per-axis wrap: the same arguments always give
// the same value, bit for bit. State: the constant permutation table; a NoiseGrid holds its tables on the heap
// until it is destroyed. Threads: a NoiseRows or NoiseGrid may be sampled from several threads at once, each with
// its own NoiseRowCorners.
#pragma once
#include <cstdint>
#include <vector>

// The noise at (x, y, z), in -2..2; a wrap n (a power of two up to 256) repeats the noise every n units along
// its axis, 0 leaves the axis unwrapped. Unrounded: callers round to float where they store it.
double noise3(float x, float y, float z, int x_wrap, int y_wrap, int z_wrap);

// The dot product of the gradient picked by the low 4 bits of hash with the offset (dx, dy, dz).
double noise_grad(int hash, float dx, float dy, float dz);
// a + (b - a) * t: b - a first, times t, plus a, in double.
double noise_lerp(float a, float b, float t);

extern const int noise_perm[512];

// One coordinate's lattice cell, fractions and fade weight, all rounded to float where noise3 rounds them.
struct NoiseAxis {
  int a, b;    // table indices of the cell's lower and upper corner
  float f;     // fraction within the cell
  float f1;    // f - 1: the offset from the upper corner
  float fade;  // fade(f)
};

constexpr int NOISE_ROW_MAX = 512;

// Samples of noise3 along rows that share their z and their y coordinates (a noise layer): the lattice data of
// each y and of z are computed once, in noise_rows_init, and the corner hashes once per lattice cell of a row.
struct NoiseRows {
  int count;                     // samples per row, at most NOISE_ROW_MAX
  int x_mask;
  int runs;                      // runs of consecutive samples in the same y cell
  int run_start[NOISE_ROW_MAX + 1];
  int16_t run_of[NOISE_ROW_MAX];  // the run of each sample
  int lattice_count;                         // distinct y table indices of the runs' cells
  int16_t lattice_y[2 * NOISE_ROW_MAX];      // those indices
  int16_t run_lattice[NOISE_ROW_MAX][2];     // the run's lower and upper y, as positions in lattice_y
  int y_a[NOISE_ROW_MAX], y_b[NOISE_ROW_MAX];  // per sample: table indices of its y cell
  float y_f[NOISE_ROW_MAX], y_f1[NOISE_ROW_MAX], y_fade[NOISE_ROW_MAX];
  NoiseAxis z;
};

// The corners on one lattice line of y along a row (lower or upper x and z, slot x bit + 2 * z bit): a corner's
// value is ky * dy + b, rounded to float, where dy is the sample's offset from that line. b is the x and z part
// rounded to float: it is exact when ky is not 0 (then only one of the two is), and the corner itself when ky is
// 0, so float arithmetic gives the corner exactly as double arithmetic rounded to float.
struct LineCorners {
  float ky[4];
  float b[4];
};

// The corners on one lattice line of y for four rows at once, one row a lane: slot by slot (as in LineCorners),
// each the four rows' values.
struct LineCorners4 {
  alignas(16) float ky[4][4];
  alignas(16) float b[4][4];
};

// One thread's working data for sampling the rows of a NoiseRows: the gradient coefficients (x, y, z) of the
// lattice lines' corners for the x cell of the last row sampled (rows in the same x cell share them), and the
// corners of the row, or the four rows, being sampled. 208 KiB, of which a layer touches what its lines need.
struct NoiseRowCorners {
  const NoiseRows* rows;  // the rows the coefficients belong to; null: none yet
  int cached_x_a, cached_x_b;
  float line_k[2 * NOISE_ROW_MAX][3][4];
  LineCorners lines[2 * NOISE_ROW_MAX];
  LineCorners4 lines4[2 * NOISE_ROW_MAX];
};

void noise_rows_init(NoiseRows& rows, const float* ys, int count, float z, int x_wrap, int y_wrap, int z_wrap);
// out[c] = noise3(x, ys[c], z, x_wrap, y_wrap, z_wrap) for c = 0 .. count - 1, bit for bit except that an
// exact zero may come out with the other sign (which no use of a layer can tell apart). `corners` may come from
// any earlier call, for these rows or others; set its `rows` to null after noise_rows_init reuses a NoiseRows.
void noise_rows_sample(const NoiseRows& rows, NoiseRowCorners& corners, float x, double* out);
// noise_rows_sample for the four rows xs[0..3], into out[0..3]: the same values, four rows a vector where the
// processor has wider vectors.
void noise_rows_sample4(const NoiseRows& rows, NoiseRowCorners& corners, const float xs[4], double* const out[4]);

// A band that samples are mapped into: n becomes ((n * scale + 1) * 0.5) * range + lo, in double, rounded to float.
struct NoiseBand {
  double scale, range, lo;
};
inline float noise_in_band(double n, const NoiseBand& band) {
  return static_cast<float>(((n * band.scale + 1) * 0.5) * band.range + band.lo);
}
// noise_rows_sample4 with every sample mapped into `band`: out[k][c] = noise_in_band(sample of row k, column c).
void noise_rows_band4(const NoiseRows& rows, NoiseRowCorners& corners, const float xs[4], const NoiseBand& band,
                      float* const out[4]);

// Noise over a box of integer points: x in 0 .. x_count - 1, y in 0 .. y_count - 1, z in 0 .. z_count - 1, each
// coordinate scaled in double by its axis's factor and rounded to float before noise3 takes it. The lattice data
// of every coordinate and the gradient rows of the lattice cells are computed once, when the grid is made, so a
// sample costs a few table reads and the corner arithmetic. The cell table holds (y cells x z cells) cells for
// each distinct pair of x table indices: it suits a wrapped x, which has few such pairs.
class NoiseGrid {
 public:
  NoiseGrid(const double scale[3], const int wrap[3], const int count[3]);

  // out[i] = noise3(float(x * x scale), float(ys[i] * y scale), float(zs[i] * z scale), wraps) for i < n, bit
  // for bit except that an exact zero may come out with the other sign. Every point must lie in the box.
  void sample_row(int x, const int16_t* ys, const int16_t* zs, int n, double* out) const;

  // What the grid holds of one coordinate of an axis: the offsets of the eight corners of its cell along that
  // axis (corner k has x bit 1, y bit 2, z bit 4), its fade weight, and the part of the cell table it selects.
  struct Axis {
    alignas(32) float offset[8];
    double fade;
    int cell;
  };
  // The gradient coefficients of the eight corners of one lattice cell.
  struct Cell {
    alignas(32) float kx[8];
    alignas(32) float ky[8];
    alignas(32) float kz[8];
  };

 private:
  // Per x, the first cell of its block; per y, the block row; per z, the cell within the row. A block holds
  // every (y, z) cell of one pair of x table indices: few blocks, since a grid's x wraps.
  std::vector<Axis> axis_[3];
  std::vector<Cell> cells_;
  double scale_[3];
  int wrap_[3];
};
