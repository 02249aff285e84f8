// The shape operations over the World's solid and colour arrays, and carve marks: the levels that many carves
// would empty, gathered per column and emptied in one pass. No state of their own, no random draws.
#include "world/shapes.h"

#include "world/world.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// The spheres and the ellipsoid treat the map as a torus horizontally: x and y are wrapped with the
// two's-complement AND (so -1 lands on 511), while z is clipped to the grid and never wraps. A sphere is drawn as
// one run of levels per column of its disc; a column's run is also its bits in a carve mark.

namespace {

constexpr int WRAP_MASK = WORLD_SIZE - 1;

// The painting rule shared by every shape: colour and solid flag are always written together.
void paint(int x, int y, int z, uint32_t colour) {
  int i = voxel_index(x, y, z);
  world.colour[i] = colour;
  world.solid[i] = colour != 0 ? 1 : 0;
}

// Paints levels z_lo..z_hi (inside the grid, z_lo <= z_hi) of column (x, y), wrapped.
void paint_run(int x, int y, int z_lo, int z_hi, uint32_t colour) {
  int i = voxel_index(x & WRAP_MASK, y & WRAP_MASK, z_lo);
  int count = z_hi - z_lo + 1;
  std::fill(world.colour + i, world.colour + i + count, colour);
  std::memset(world.solid + i, colour != 0 ? 1 : 0, static_cast<size_t>(count));
}

// Levels lo..hi (0 <= lo <= hi <= 63) as the bits of a column mask.
uint64_t level_bits(int lo, int hi) { return (~uint64_t{0} >> (WORLD_HEIGHT - 1 - hi)) & (~uint64_t{0} << lo); }

// Calls visit(x, y, z_lo, z_hi) once for every column of the sphere of radius r about (cx, cy, cz), cut to the
// layers cz + dz_lo .. cz + dz_hi and to the grid, that keeps a voxel: its inside voxels z_lo..z_hi (unwrapped x
// and y). Column (dx, dy) holds the run |dz| <= half, half the largest value with dx^2 + dy^2 + half^2 < r^2; it
// only shrinks as |dx| or |dy| grows, so it is found by stepping down, with no square root, and the columns
// (+-dx, +-dy) share it.
template <typename Visit>
void for_each_sphere_run(int cx, int cy, int cz, int r, int dz_lo, int dz_hi, Visit visit) {
  if (r <= 0) return;
  // Layers beyond the radius hold no inside voxel, so the band is cut to -r..r before it is placed.
  const int64_t band_lo = std::max<int64_t>(int64_t{cz} + std::max(dz_lo, -r), 0);
  const int64_t band_hi = std::min<int64_t>(int64_t{cz} + std::min(dz_hi, r), WORLD_HEIGHT - 1);
  if (band_lo > band_hi) return;
  const int lo = static_cast<int>(band_lo), hi = static_cast<int>(band_hi);
  const int rr = r * r;
  int row_half = r - 1;  // half at (dx, 0)
  for (int dx = 0; dx < r; ++dx) {
    while (dx * dx + row_half * row_half >= rr) --row_half;
    int half = row_half;
    for (int dy = 0;; ++dy) {
      while (half >= 0 && dx * dx + dy * dy + half * half >= rr) --half;
      if (half < 0) break;
      const int z_lo = std::max(cz - half, lo), z_hi = std::min(cz + half, hi);
      if (z_lo > z_hi) continue;
      visit(cx + dx, cy + dy, z_lo, z_hi);
      if (dy != 0) visit(cx + dx, cy - dy, z_lo, z_hi);
      if (dx == 0) continue;
      visit(cx - dx, cy + dy, z_lo, z_hi);
      if (dy != 0) visit(cx - dx, cy - dy, z_lo, z_hi);
    }
  }
}

// Calls visit(x, y, z) for the sphere centres of a line from (x0, y0, z0) to (x1, y1, z1): centre i of n + 1,
// n = max(|x1 - x0|, |y1 - y0|) + 1, is trunc((end - start) * t + start + 0.5) with t = i / n, in double and in
// that order. A centre equal to the one before it (both ends of a one-step line, for one) is left out: a
// sphere painted twice with one colour is painted once.
template <typename Visit>
void for_each_line_centre(int x0, int y0, int z0, int x1, int y1, int z1, Visit visit) {
  int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0)) + 1;
  int last_x = 0, last_y = 0, last_z = 0;
  for (int i = 0; i <= n; ++i) {
    double t = static_cast<double>(i) / n;
    int x = static_cast<int>(static_cast<double>(x1 - x0) * t + x0 + 0.5);
    int y = static_cast<int>(static_cast<double>(y1 - y0) * t + y0 + 0.5);
    int z = static_cast<int>(static_cast<double>(z1 - z0) * t + z0 + 0.5);
    if (i > 0 && x == last_x && y == last_y && z == last_z) continue;
    visit(x, y, z);
    last_x = x, last_y = y, last_z = z;
  }
}

}  // namespace

void fill_column(int x, int y, int z_lo, int z_hi, uint32_t colour) {
  if (x < 0 || x >= WORLD_SIZE || y < 0 || y >= WORLD_SIZE) return;
  int lo = std::max(z_lo, 0);
  int hi = std::min(z_hi, WORLD_HEIGHT - 1);
  for (int z = lo; z <= hi; ++z) paint(x, y, z, colour);
}

void fill_sphere(int cx, int cy, int cz, int r, uint32_t colour) {
  fill_sphere_clipped(cx, cy, cz, r, colour, -r, r);
}

void fill_sphere_clipped(int cx, int cy, int cz, int r, uint32_t colour, int dz_lo, int dz_hi) {
  for_each_sphere_run(cx, cy, cz, r, dz_lo, dz_hi,
                      [&](int x, int y, int z_lo, int z_hi) { paint_run(x, y, z_lo, z_hi, colour); });
}

// Which voxels on the skin are painted depends on every rounding point below: s, c, cdx and ira are floats,
// sdx, irb, q, u and v are doubles, and u^2 + v^2 is summed before q is added. Only q depends on the layer, so
// u^2 + v^2 is found once per column and q once per layer.
namespace {

template <typename Paint>
void for_each_ellipsoid_voxel(int cx, int cy, int cz, float angle, float ra, float rb, float rc, Paint paint_voxel) {
  float s = static_cast<float>(std::sin(static_cast<double>(angle)));
  float c = static_cast<float>(std::cos(static_cast<double>(angle)));
  int reach = static_cast<int>(std::max(ra, rb));
  // The layers dz = trunc(-rc) upward while dz <= rc whose level lies in the grid: at most 64.
  int levels[WORLD_HEIGHT], layers = 0;
  double q[WORLD_HEIGHT];
  for (int dz = static_cast<int>(-rc); static_cast<float>(dz) <= rc; ++dz) {
    if (cz + dz < 0 || cz + dz >= WORLD_HEIGHT) continue;
    double height = dz / static_cast<double>(rc);
    levels[layers] = cz + dz;
    q[layers++] = height * height;
  }
  if (layers == 0) return;
  for (int dx = -reach; dx <= reach; ++dx) {
    float cdx = static_cast<float>(static_cast<double>(c) * dx);
    float ira = static_cast<float>(1.0 / static_cast<double>(ra));
    double sdx = static_cast<double>(s) * dx;
    double irb = 1.0 / static_cast<double>(rb);
    for (int dy = -reach; dy <= reach; ++dy) {
      double u = (static_cast<double>(s) * dy + static_cast<double>(cdx)) * static_cast<double>(ira);
      double v = (static_cast<double>(c) * dy - sdx) * irb;
      double across = u * u + v * v;
      for (int k = 0; k < layers; ++k)
        if (across + q[k] < 1) paint_voxel((cx + dx) & WRAP_MASK, (cy + dy) & WRAP_MASK, levels[k]);
    }
  }
}

}  // namespace

void fill_ellipsoid(int cx, int cy, int cz, float angle, float ra, float rb, float rc, uint32_t colour) {
  for_each_ellipsoid_voxel(cx, cy, cz, angle, ra, rb, rc, [colour](int x, int y, int z) { paint(x, y, z, colour); });
}

void empty_ellipsoid_in_masks(WorldMasks& masks, int cx, int cy, int cz, float angle, float ra, float rb, float rc) {
  for_each_ellipsoid_voxel(cx, cy, cz, angle, ra, rb, rc,
                           [&](int x, int y, int z) { masks.solid[column_index(x, y)] &= ~(uint64_t{1} << z); });
}

void carve_line(int x0, int y0, int z0, int x1, int y1, int z1, int r, int dz_lo, int dz_hi) {
  for_each_line_centre(x0, y0, z0, x1, y1, z1,
                       [&](int x, int y, int z) { fill_sphere_clipped(x, y, z, r, 0, dz_lo, dz_hi); });
}

namespace {

// Marking a chain. Its spheres share a radius and a band, so each centre ORs in the same square of 2r - 1 by
// 2r - 1 column masks, which depends only on the centre's level and is redrawn only when that changes.
constexpr int SQUARE_RADIUS_MAX = 8;  // chains of wider spheres are marked run by run
constexpr int SQUARE_SIDE_MAX = 2 * SQUARE_RADIUS_MAX - 1;

struct SphereSquare {
  int r, side, dz_lo, dz_hi;
  int level;                                          // the centre level that `levels` is drawn about
  uint64_t levels[SQUARE_SIDE_MAX * SQUARE_SIDE_MAX];  // by dx + r - 1, then dy + r - 1
};

void draw_square(SphereSquare& square, int level) {
  const int reach = square.r - 1;
  std::fill(square.levels, square.levels + square.side * square.side, uint64_t{0});
  uint64_t* levels = square.levels;
  const int side = square.side;
  for_each_sphere_run(reach, reach, level, square.r, square.dz_lo, square.dz_hi,
                      [&](int a, int b, int lo, int hi) { levels[a * side + b] = level_bits(lo, hi); });
  square.level = level;
}

// ORs the square about centre (cx, cy) into the marks, wrapping x and y; SIDE is the square's side when it is
// known here (the bridges' radii 2 and 3 give 3 and 5), so that a row is a few fixed moves, else 0.
template <int SIDE>
void mark_square_of(CarveMarks& marks, const SphereSquare& square, int cx, int cy) {
  const int side = SIDE ? SIDE : square.side, y_first = cy - (square.r - 1);
  const bool wraps = y_first < 0 || y_first + side > WORLD_SIZE;
  for (int a = 0; a < side; ++a) {
    uint64_t* row = marks.levels + column_index((cx - (square.r - 1) + a) & WRAP_MASK, 0);
    const uint64_t* levels = square.levels + a * side;
    if (wraps)
      for (int b = 0; b < side; ++b) row[(y_first + b) & WRAP_MASK] |= levels[b];
    else
      for (int b = 0; b < side; ++b) row[y_first + b] |= levels[b];
  }
}

void mark_square(CarveMarks& marks, const SphereSquare& square, int cx, int cy) {
  switch (square.side) {
    case 3: mark_square_of<3>(marks, square, cx, cy); break;
    case 5: mark_square_of<5>(marks, square, cx, cy); break;
    default: mark_square_of<0>(marks, square, cx, cy); break;
  }
}

}  // namespace

void mark_line(CarveMarks& marks, int x0, int y0, int z0, int x1, int y1, int z1, int r, int dz_lo, int dz_hi) {
  if (r <= 0) return;
  if (r > SQUARE_RADIUS_MAX) {
    for_each_line_centre(x0, y0, z0, x1, y1, z1, [&](int cx, int cy, int cz) {
      for_each_sphere_run(cx, cy, cz, r, dz_lo, dz_hi, [&](int x, int y, int z_lo, int z_hi) {
        marks.levels[column_index(x & WRAP_MASK, y & WRAP_MASK)] |= level_bits(z_lo, z_hi);
      });
    });
    return;
  }
  SphereSquare square;
  square.r = r, square.side = 2 * r - 1, square.dz_lo = dz_lo, square.dz_hi = dz_hi;
  draw_square(square, z0);
  // The marks of a centre's square are requested as the centre is reached and ORed in MARK_LAG centres later.
  constexpr int MARK_LAG = 8;
  int pending[MARK_LAG][3];
  int count = 0;
  auto mark = [&](const int* centre) {
    if (centre[2] != square.level) draw_square(square, centre[2]);
    mark_square(marks, square, centre[0], centre[1]);
  };
  for_each_line_centre(x0, y0, z0, x1, y1, z1, [&](int cx, int cy, int cz) {
    // Consecutive centres share all but one row of their squares: only a row at one end or the other is new.
    for (int a : {0, square.side - 1}) {
      const uint64_t* row = marks.levels + column_index((cx - (r - 1) + a) & WRAP_MASK, 0);
      __builtin_prefetch(row + ((cy - (r - 1)) & WRAP_MASK), 1);
      __builtin_prefetch(row + ((cy + (r - 1)) & WRAP_MASK), 1);
    }
    int* slot = pending[count % MARK_LAG];
    if (count >= MARK_LAG) mark(slot);
    slot[0] = cx, slot[1] = cy, slot[2] = cz;
    ++count;
  });
  for (int k = std::max(count - MARK_LAG, 0); k < count; ++k) mark(pending[k % MARK_LAG]);
}

// One pass over the columns in memory order, so that the caches can stream the World in; the lines of the column
// CARVE_PREFETCH columns ahead are requested before a column is emptied.
void carve_marked(CarveMarks& marks) {
  constexpr int CARVE_PREFETCH = 32;
  for (int column = 0; column < WORLD_COLUMNS; ++column) {
    uint64_t ahead = column + CARVE_PREFETCH < WORLD_COLUMNS ? marks.levels[column + CARVE_PREFETCH] : 0;
    if (ahead != 0) {
      int base = (column + CARVE_PREFETCH) * WORLD_HEIGHT;
      __builtin_prefetch(world.solid + base + __builtin_ctzll(ahead), 1);
      __builtin_prefetch(world.colour + base + __builtin_ctzll(ahead), 1);
      __builtin_prefetch(world.colour + base + WORLD_HEIGHT - 1 - __builtin_clzll(ahead), 1);
    }
    uint64_t levels = marks.levels[column];
    if (levels == 0) continue;
    marks.levels[column] = 0;
    int base = column * WORLD_HEIGHT;  // voxel index of the column's level 0
    for (; levels != 0; levels &= levels - 1) {
      world.solid[base + __builtin_ctzll(levels)] = 0;
      world.colour[base + __builtin_ctzll(levels)] = 0;
    }
  }
}
