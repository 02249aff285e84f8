// The shape operations over the World's solid and colour arrays; no state of their own, no random draws.
#include "world/shapes.h"

#include "world/world.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// The spheres and the ellipsoid treat the map as a torus horizontally: x and y are wrapped with the
// two's-complement AND (so -1 lands on 511), while z is clipped to the grid and never wraps.

namespace {

constexpr int WRAP_MASK = WORLD_SIZE - 1;

// The painting rule shared by every shape: colour and solid flag are always written together.
void paint(int x, int y, int z, uint32_t colour) {
  int i = voxel_index(x, y, z);
  world.colour[i] = colour;
  world.solid[i] = colour != 0 ? 1 : 0;
}

void paint_wrapped(int x, int y, int z, uint32_t colour) {
  if (z < 0 || z >= WORLD_HEIGHT) return;
  paint(x & WRAP_MASK, y & WRAP_MASK, z, colour);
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
  // Layers beyond the radius hold no inside voxel, so the band can be cut to -r..r without changing anything.
  int lo = std::max(dz_lo, -r);
  int hi = std::min(dz_hi, r);
  for (int dx = -r; dx <= r; ++dx)
    for (int dy = -r; dy <= r; ++dy)
      for (int dz = lo; dz <= hi; ++dz)
        if (dx * dx + dy * dy + dz * dz < r * r) paint_wrapped(cx + dx, cy + dy, cz + dz, colour);
}

// Which voxels on the skin are painted depends on every rounding point below: s, c, cdx and ira are floats,
// sdx, irb, q, u and v are doubles, and u^2 + v^2 is summed before q is added.
void fill_ellipsoid(int cx, int cy, int cz, float angle, float ra, float rb, float rc, uint32_t colour) {
  float s = static_cast<float>(std::sin(static_cast<double>(angle)));
  float c = static_cast<float>(std::cos(static_cast<double>(angle)));
  int reach = static_cast<int>(std::max(ra, rb));
  for (int dz = static_cast<int>(-rc); static_cast<float>(dz) <= rc; ++dz) {
    double height = dz / static_cast<double>(rc);
    double q = height * height;
    for (int dx = -reach; dx <= reach; ++dx) {
      float cdx = static_cast<float>(static_cast<double>(c) * dx);
      float ira = static_cast<float>(1.0 / static_cast<double>(ra));
      double sdx = static_cast<double>(s) * dx;
      double irb = 1.0 / static_cast<double>(rb);
      for (int dy = -reach; dy <= reach; ++dy) {
        double u = (static_cast<double>(s) * dy + static_cast<double>(cdx)) * static_cast<double>(ira);
        double v = (static_cast<double>(c) * dy - sdx) * irb;
        if ((u * u + v * v) + q < 1) paint_wrapped(cx + dx, cy + dy, cz + dz, colour);
      }
    }
  }
}

// Centre i of n + 1 is trunc((end - start) * t + start + 0.5) with t = i / n, in double and in that order.
void carve_line(int x0, int y0, int z0, int x1, int y1, int z1, int r, int dz_lo, int dz_hi) {
  int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0)) + 1;
  for (int i = 0; i <= n; ++i) {
    double t = static_cast<double>(i) / n;
    int x = static_cast<int>(static_cast<double>(x1 - x0) * t + x0 + 0.5);
    int y = static_cast<int>(static_cast<double>(y1 - y0) * t + y0 + 0.5);
    int z = static_cast<int>(static_cast<double>(z1 - z0) * t + z0 + 0.5);
    fill_sphere_clipped(x, y, z, r, 0, dz_lo, dz_hi);
  }
}
