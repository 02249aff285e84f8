// Gradient noise. Every fraction, fade weight, corner value and partial interpolation is rounded to float at
// fixed points, and all arithmetic between them is done in double: each map depends on those rounding points.
#include "gen/noise.h"

#include "gen/noise_rows_kernel.h"
#include "gen/wide_vectors.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// A permutation of 0..255, repeated once so that a lookup at an index up to 511 needs no masking.
const int noise_perm[512] = {
#define NOISE_PERM_256                                                                                         \
  23, 125, 161, 52, 103, 117, 70, 37, 247, 101, 203, 169, 124, 126, 44, 123, 152, 238, 145, 45, 171, 114, 253,   \
      10, 192, 136, 4, 157, 249, 30, 35, 72, 175, 63, 77, 90, 181, 16, 96, 111, 133, 104, 75, 162, 93, 56, 66,    \
      240, 8, 50, 84, 229, 49, 210, 173, 239, 141, 1, 87, 18, 2, 198, 143, 57, 225, 160, 58, 217, 168, 206, 245,  \
      204, 199, 6, 73, 60, 20, 230, 211, 233, 94, 200, 88, 9, 74, 155, 33, 15, 219, 130, 226, 202, 83, 236, 42,   \
      172, 165, 218, 55, 222, 46, 107, 98, 154, 109, 67, 196, 178, 127, 158, 13, 243, 65, 79, 166, 248, 25, 224,  \
      115, 80, 68, 51, 184, 128, 232, 208, 151, 122, 26, 212, 105, 43, 179, 213, 235, 148, 146, 89, 14, 195, 28,  \
      78, 112, 76, 250, 47, 24, 251, 140, 108, 186, 190, 228, 170, 183, 139, 39, 188, 244, 246, 132, 48, 119, 144, \
      180, 138, 134, 193, 82, 182, 120, 121, 86, 220, 209, 3, 91, 241, 149, 85, 205, 150, 113, 216, 31, 100, 41,  \
      164, 177, 214, 153, 231, 38, 71, 185, 174, 97, 201, 29, 95, 7, 92, 54, 254, 191, 118, 34, 221, 131, 11, 163, \
      99, 234, 81, 227, 147, 156, 176, 17, 142, 69, 12, 110, 62, 27, 255, 0, 194, 59, 116, 242, 252, 19, 21, 187, \
      53, 207, 129, 64, 135, 61, 40, 167, 237, 102, 223, 106, 159, 197, 189, 215, 137, 36, 32, 22, 5
    NOISE_PERM_256, NOISE_PERM_256
#undef NOISE_PERM_256
};

namespace {

// Each gradient row is sign * (P + q * Q) for two of the offsets (0 dx, 1 dy, 2 dz): the same value as the
// row's sum or difference, signed zeros included, chosen without a branch.
constexpr int8_t GRAD_P[16] = {0, 1, 0, 0, 0, 2, 0, 0, 1, 2, 1, 1, 0, 1, 1, 1};
constexpr int8_t GRAD_Q[16] = {1, 0, 1, 1, 2, 0, 2, 2, 2, 1, 2, 2, 1, 0, 2, 2};
constexpr double GRAD_Q_SIGN[16] = {1, -1, -1, 1, 1, -1, -1, 1, 1, -1, -1, 1, 1, -1, 1, -1};
constexpr double GRAD_SIGN[16] = {1, 1, 1, -1, 1, 1, 1, -1, 1, 1, 1, -1, 1, 1, 1, 1};

// Each gradient row as coefficients of (dx, dy, dz), two of them +-1 and one 0. The sum of the two signed offsets
// plus a signed zero is the row's value, except that an exact zero may take the other sign.
constexpr float GRAD_KX[16] = {1, -1, 1, -1, 1, -1, 1, -1, 0, 0, 0, 0, 1, -1, 0, 0};
constexpr float GRAD_KY[16] = {1, 1, -1, -1, 0, 0, 0, 0, 1, -1, 1, -1, 1, 1, 1, 1};
constexpr float GRAD_KZ[16] = {0, 0, 0, 0, 1, 1, -1, -1, 1, 1, -1, -1, 0, 0, 1, -1};

// wrap - 1, capped at 255; an unwrapped axis (wrap 0) gets -1, all bits set, and is not masked.
int wrap_mask(int wrap) {
  int mask = wrap - 1;
  return mask >= 255 ? 255 : mask;
}

// 6f^5 - 15f^4 + 10f^3, in this order of operations.
double fade(float f) {
  double t = f;
  return ((t * 6 - 15) * t + 10) * t * t * t;
}

// floor(coordinate) as an integer. Truncation corrected for negative fractions is exact for every float that
// fits an int; anything else (no caller passes it) goes through floor and is clamped to the int range.
inline int floor_cell(float coordinate) {
  double d = coordinate;
  if (d > -2147483648.0 && d < 2147483647.0) {
    int cell = static_cast<int>(d);
    return cell - (d < cell ? 1 : 0);
  }
  return d > 0 ? INT32_MAX - 1 : INT32_MIN;  // room for the upper corner, cell + 1
}

inline __attribute__((always_inline)) NoiseAxis make_axis(float coordinate, int mask) {
  int cell = floor_cell(coordinate);
  NoiseAxis axis;
  axis.a = lattice_index(cell, mask);
  axis.b = lattice_index(cell + 1, mask);
  axis.f = static_cast<float>(static_cast<double>(coordinate) - cell);
  axis.f1 = static_cast<float>(static_cast<double>(axis.f) - 1);
  axis.fade = static_cast<float>(fade(axis.f));
  return axis;
}

inline float corner(int hash, float dx, float dy, float dz) { return static_cast<float>(noise_grad(hash, dx, dy, dz)); }

// The hashes of a cell's four (x, y) corners: lower x and y, upper x, upper y, both upper.
struct CellHashes {
  int xy[4];
};

inline CellHashes hash_xy(const NoiseAxis& x, const NoiseAxis& y) {
  int px_a = noise_perm[x.a], px_b = noise_perm[x.b];
  return {{noise_perm[px_a + y.a], noise_perm[px_b + y.a], noise_perm[px_a + y.b], noise_perm[px_b + y.b]}};
}

// The eight corner values of a cell, interpolated along x, then y, then z.
inline __attribute__((always_inline)) double interpolate(const NoiseAxis& x, const NoiseAxis& y, const NoiseAxis& z,
                                                         const CellHashes& h) {
  float g000 = corner(noise_perm[h.xy[0] + z.a], x.f, y.f, z.f);
  float g100 = corner(noise_perm[h.xy[1] + z.a], x.f1, y.f, z.f);
  float g010 = corner(noise_perm[h.xy[2] + z.a], x.f, y.f1, z.f);
  float g110 = corner(noise_perm[h.xy[3] + z.a], x.f1, y.f1, z.f);
  float g001 = corner(noise_perm[h.xy[0] + z.b], x.f, y.f, z.f1);
  float g101 = corner(noise_perm[h.xy[1] + z.b], x.f1, y.f, z.f1);
  float g011 = corner(noise_perm[h.xy[2] + z.b], x.f, y.f1, z.f1);
  float g111 = corner(noise_perm[h.xy[3] + z.b], x.f1, y.f1, z.f1);
  float x00 = static_cast<float>(noise_lerp(g000, g100, x.fade));
  float x10 = static_cast<float>(noise_lerp(g010, g110, x.fade));
  float x01 = static_cast<float>(noise_lerp(g001, g101, x.fade));
  float x11 = static_cast<float>(noise_lerp(g011, g111, x.fade));
  float y0 = static_cast<float>(noise_lerp(x00, x10, y.fade));
  float y1 = static_cast<float>(noise_lerp(x01, x11, y.fade));
  return noise_lerp(y0, y1, z.fade);
}

}  // namespace

double noise_grad(int hash, float dx, float dy, float dz) {
  const double offset[3] = {dx, dy, dz};
  int row = hash & 15;
  return GRAD_SIGN[row] * (offset[GRAD_P[row]] + GRAD_Q_SIGN[row] * offset[GRAD_Q[row]]);
}

double noise_lerp(float a, float b, float t) { return (static_cast<double>(b) - a) * t + a; }

double noise3(float x, float y, float z, int x_wrap, int y_wrap, int z_wrap) {
  NoiseAxis ax = make_axis(x, wrap_mask(x_wrap));
  NoiseAxis ay = make_axis(y, wrap_mask(y_wrap));
  NoiseAxis az = make_axis(z, wrap_mask(z_wrap));
  return interpolate(ax, ay, az, hash_xy(ax, ay));
}

void noise_rows_init(NoiseRows& rows, const float* ys, int count, float z, int x_wrap, int y_wrap, int z_wrap) {
  rows.count = count < NOISE_ROW_MAX ? count : NOISE_ROW_MAX;
  rows.x_mask = wrap_mask(x_wrap);
  rows.runs = 0;
  int y_mask = wrap_mask(y_wrap);
  for (int c = 0; c < rows.count; ++c) {
    NoiseAxis y = make_axis(ys[c], y_mask);
    if (c == 0 || y.a != rows.y_a[c - 1] || y.b != rows.y_b[c - 1]) rows.run_start[rows.runs++] = c;
    rows.run_of[c] = static_cast<int16_t>(rows.runs - 1);
    rows.y_a[c] = y.a;
    rows.y_b[c] = y.b;
    rows.y_f[c] = y.f;
    rows.y_f1[c] = y.f1;
    rows.y_fade[c] = y.fade;
  }
  rows.run_start[rows.runs] = rows.count;
  rows.z = make_axis(z, wrap_mask(z_wrap));
  // Neighbouring cells share a lattice line: each distinct y index gets its corner hashes once per row.
  int16_t position[257];
  for (int16_t& p : position) p = -1;
  rows.lattice_count = 0;
  for (int run = 0; run < rows.runs; ++run)
    for (int side = 0; side < 2; ++side) {
      int y = side ? rows.y_b[rows.run_start[run]] : rows.y_a[rows.run_start[run]];
      if (position[y] < 0) {
        position[y] = static_cast<int16_t>(rows.lattice_count);
        rows.lattice_y[rows.lattice_count++] = static_cast<int16_t>(y);
      }
      rows.run_lattice[run][side] = position[y];
    }
}

namespace {



// The gradient rows of every lattice line of y for the x cell of `ax`, hashed only when the cell is not the one
// the coefficients are kept for.
void line_coefficients(const NoiseRows& rows, NoiseRowCorners& corners, const NoiseAxis& ax) {
  if (corners.rows == &rows && ax.a == corners.cached_x_a && ax.b == corners.cached_x_b) return;
  const int px[2] = {noise_perm[ax.a], noise_perm[ax.b]};
  const int zi[2] = {rows.z.a, rows.z.b};
  for (int line = 0; line < rows.lattice_count; ++line) {
    const int xy[2] = {noise_perm[px[0] + rows.lattice_y[line]], noise_perm[px[1] + rows.lattice_y[line]]};
    for (int q = 0; q < 4; ++q) {
      const int code = noise_perm[xy[q & 1] + zi[q >> 1]] & 15;
      corners.line_k[line][0][q] = GRAD_KX[code];
      corners.line_k[line][1][q] = GRAD_KY[code];
      corners.line_k[line][2][q] = GRAD_KZ[code];
    }
  }
  corners.rows = &rows;
  corners.cached_x_a = ax.a;
  corners.cached_x_b = ax.b;
}

typedef double Double4 __attribute__((vector_size(32)));
typedef float Float4 __attribute__((vector_size(16)));

// The x and z part of a line's four corners (slots: x offsets lower, upper, lower, upper; z offsets lower twice,
// upper twice), in double and rounded to float.
inline Float4 line_offsets(const NoiseRowCorners& corners, int line, const NoiseAxis& ax, const NoiseAxis& az) {
  const Double4 dx = {ax.f, ax.f1, ax.f, ax.f1}, dz = {az.f, az.f, az.f1, az.f1};
  Float4 kx, kz;
  std::memcpy(&kx, corners.line_k[line][0], sizeof kx);
  std::memcpy(&kz, corners.line_k[line][2], sizeof kz);
  return __builtin_convertvector(__builtin_convertvector(kx, Double4) * dx + __builtin_convertvector(kz, Double4) * dz,
                                 Float4);
}

// The corners on every lattice line of y along the row at x: each is shared by the two cells beside the line,
// so it is worked out once per row, and its gradient rows are hashed only when the row's x cell changes.
void row_corners(const NoiseRows& rows, NoiseRowCorners& corners, const NoiseAxis& ax) {
  line_coefficients(rows, corners, ax);
  LineCorners* lines = corners.lines;
  for (int line = 0; line < rows.lattice_count; ++line) {
    const Float4 b = line_offsets(corners, line, ax, rows.z);
    std::memcpy(lines[line].ky, corners.line_k[line][1], sizeof lines[line].ky);
    std::memcpy(lines[line].b, &b, sizeof b);
  }
}
#if GEN_HAS_WIDE_VECTORS

// The same for four rows, row k in lane k of every slot. Rows in one x cell share their coefficients: each slot
// is then one vector operation over the four rows' offsets.
void row_corners4(const NoiseRows& rows, NoiseRowCorners& corners, const NoiseAxis ax[4]) {
  LineCorners4* lines = corners.lines4;
  bool one_cell = true;
  for (int lane = 1; lane < 4; ++lane) one_cell = one_cell && ax[lane].a == ax[0].a && ax[lane].b == ax[0].b;
  if (one_cell) {
    line_coefficients(rows, corners, ax[0]);
    const NoiseAxis& az = rows.z;
    const Double4 lower_x = {ax[0].f, ax[1].f, ax[2].f, ax[3].f}, upper_x = {ax[0].f1, ax[1].f1, ax[2].f1, ax[3].f1};
    for (int line = 0; line < rows.lattice_count; ++line)
      for (int q = 0; q < 4; ++q) {
        const double kx = corners.line_k[line][0][q], kz = corners.line_k[line][2][q];
        const double dz = q >> 1 ? az.f1 : az.f;
        const Float4 b = __builtin_convertvector(kx * ((q & 1) ? upper_x : lower_x) + kz * dz, Float4);
        const Float4 ky = Float4{} + corners.line_k[line][1][q];
        std::memcpy(lines[line].b[q], &b, sizeof b);
        std::memcpy(lines[line].ky[q], &ky, sizeof ky);
      }
    return;
  }
  for (int lane = 0; lane < 4; ++lane) {
    line_coefficients(rows, corners, ax[lane]);
    for (int line = 0; line < rows.lattice_count; ++line) {
      const Float4 b = line_offsets(corners, line, ax[lane], rows.z);
      for (int q = 0; q < 4; ++q) {
        lines[line].ky[q][lane] = corners.line_k[line][1][q];
        lines[line].b[q][lane] = b[q];
      }
    }
  }
}
#endif

}  // namespace

void noise_rows_sample(const NoiseRows& rows, NoiseRowCorners& corners, float x, double* out) {
  const NoiseAxis ax = make_axis(x, rows.x_mask);
  row_corners(rows, corners, ax);
  const LineCorners* lines = corners.lines;
  const double u = ax.fade, w = rows.z.fade;
  int done = rows.count & ~1;
#if GEN_HAS_WIDE_VECTORS
  if (wide_vectors_usable()) {
    done = rows.count & ~3;
    noise_rows_sample_wide(rows, lines, u, w, out, done);
  } else
#endif
    Lanes<Double2, Float2, 2>::sample_row(rows, lines, u, w, out, done);
  // The last few samples of a row whose length is not a multiple of four, one by one.
  for (int c = done; c < rows.count; ++c) sample_one(rows, lines, c, u, w, out);
}

#if GEN_HAS_WIDE_VECTORS
namespace {

// The four rows' x axes: their fades into u, their lattice lines' corners into `corners`.
void prepare_rows4(const NoiseRows& rows, NoiseRowCorners& corners, const float xs[4], double u[4]) {
  NoiseAxis ax[4];
  for (int k = 0; k < 4; ++k) {
    ax[k] = make_axis(xs[k], rows.x_mask);
    u[k] = ax[k].fade;
  }
  row_corners4(rows, corners, ax);
}

}  // namespace
#endif

void noise_rows_sample4(const NoiseRows& rows, NoiseRowCorners& corners, const float xs[4], double* const out[4]) {
#if GEN_HAS_WIDE_VECTORS
  if (wide_vectors_usable()) {
    double u[4];
    prepare_rows4(rows, corners, xs, u);
    noise_rows_sample4_wide(rows, corners.lines4, u, rows.z.fade, out);
    return;
  }
#endif
  for (int k = 0; k < 4; ++k) noise_rows_sample(rows, corners, xs[k], out[k]);
}

void noise_rows_band4(const NoiseRows& rows, NoiseRowCorners& corners, const float xs[4], const NoiseBand& band,
                      float* const out[4]) {
#if GEN_HAS_WIDE_VECTORS
  if (wide_vectors_usable()) {
    double u[4];
    prepare_rows4(rows, corners, xs, u);
    noise_rows_band4_wide(rows, corners.lines4, u, rows.z.fade, band, out);
    return;
  }
#endif
  double n[NOISE_ROW_MAX];
  for (int k = 0; k < 4; ++k) {
    noise_rows_sample(rows, corners, xs[k], n);
    for (int c = 0; c < rows.count; ++c) out[k][c] = noise_in_band(n[c], band);
  }
}

NoiseGrid::NoiseGrid(const double scale[3], const int wrap[3], const int count[3]) {
  int first[3], cells[3];
  for (int a = 0; a < 3; ++a) {
    scale_[a] = scale[a];
    wrap_[a] = wrap[a];
    const int mask = wrap_mask(wrap[a]);
    int low = INT32_MAX, high = INT32_MIN;
    axis_[a].resize(count[a]);
    for (int v = 0; v < count[a]; ++v) {
      const float coordinate = static_cast<float>(static_cast<double>(v) * scale[a]);
      const NoiseAxis lattice = make_axis(coordinate, mask);
      Axis& axis = axis_[a][v];
      for (int k = 0; k < 8; ++k) axis.offset[k] = (k >> a) & 1 ? lattice.f1 : lattice.f;
      axis.fade = lattice.fade;
      axis.cell = floor_cell(coordinate);
      low = axis.cell < low ? axis.cell : low;
      high = axis.cell > high ? axis.cell : high;
    }
    first[a] = low;
    cells[a] = high - low + 1;
  }
  // A block per distinct pair of x table indices; each x names its block's first cell.
  std::vector<int> pairs;
  for (Axis& x : axis_[0]) {
    const int pair = lattice_index(x.cell, wrap_mask(wrap[0])) * 512 + lattice_index(x.cell + 1, wrap_mask(wrap[0]));
    size_t block = 0;
    while (block < pairs.size() && pairs[block] != pair) ++block;
    if (block == pairs.size()) pairs.push_back(pair);
    x.cell = static_cast<int>(block) * cells[1] * cells[2];
  }
  for (Axis& y : axis_[1]) y.cell = (y.cell - first[1]) * cells[2];
  for (Axis& z : axis_[2]) z.cell -= first[2];
  cells_.resize(pairs.size() * cells[1] * cells[2]);
  const int y_mask = wrap_mask(wrap[1]), z_mask = wrap_mask(wrap[2]);
  Cell* cell = cells_.data();
  for (int pair : pairs)
    for (int cy = first[1]; cy < first[1] + cells[1]; ++cy)
      for (int cz = first[2]; cz < first[2] + cells[2]; ++cz, ++cell) {
        const int x_index[2] = {pair / 512, pair % 512};
        const int y_index[2] = {lattice_index(cy, y_mask), lattice_index(cy + 1, y_mask)};
        const int z_index[2] = {lattice_index(cz, z_mask), lattice_index(cz + 1, z_mask)};
        for (int k = 0; k < 8; ++k) {
          int hash = noise_perm[noise_perm[noise_perm[x_index[k & 1]] + y_index[(k >> 1) & 1]] + z_index[k >> 2]] & 15;
          cell->kx[k] = GRAD_KX[hash];
          cell->ky[k] = GRAD_KY[hash];
          cell->kz[k] = GRAD_KZ[hash];
        }
      }
}

void NoiseGrid::sample_row(int x, const int16_t* ys, const int16_t* zs, int n, double* out) const {
#if GEN_HAS_WIDE_VECTORS
  if (wide_vectors_usable()) {
    noise_grid_row_wide(axis_[0][x], axis_[1].data(), axis_[2].data(), cells_.data(), ys, zs, n, out);
    return;
  }
#endif
  const float xf = static_cast<float>(static_cast<double>(x) * scale_[0]);
  for (int i = 0; i < n; ++i)
    out[i] = noise3(xf, static_cast<float>(static_cast<double>(ys[i]) * scale_[1]),
                    static_cast<float>(static_cast<double>(zs[i]) * scale_[2]), wrap_[0], wrap_[1], wrap_[2]);
}
