// Nearest-neighbour ranking of the platforms and the bridges cut between them, in their fixed draw order. Owns
// the carve marks of one stage's bridges (2 MiB on the heap, all zero outside link_platforms).
#include "gen/bridges.h"

#include "gen/platforms.h"
#include "world/shapes.h"
#include "zub/memory/page_advice.h"
#include "zub/random.h"

#include <cstdlib>

namespace {

constexpr int MIDPOINT_JITTER = 7;  // the midpoint moves by -7..+7 on x and on y

void clear_nearest(NearestList& nearest) {
  for (int k = 0; k < NEAREST_SLOTS; ++k) {
    nearest.distance[k] = NEAREST_LIMIT;
    nearest.index[k] = -1;
  }
}

// Puts (d, j) before the first entry farther than d, so a tie ranks behind the entries already there; the
// last entry falls off. Nothing happens when no entry is farther.
void insert_nearest(NearestList& nearest, int32_t d, int j) {
  int k = 0;
  while (k < NEAREST_SLOTS && !(d < nearest.distance[k])) ++k;
  if (k == NEAREST_SLOTS) return;
  for (int m = NEAREST_SLOTS - 1; m > k; --m) {
    nearest.distance[m] = nearest.distance[m - 1];
    nearest.index[m] = nearest.index[m - 1];
  }
  nearest.distance[k] = d;
  nearest.index[k] = j;
}

// The midpoint of a and b, moved by a draw of -7..+7; the halving truncates (both coordinates are positive).
int jittered_midpoint(int a, int b) {
  return (a + b) / 2 - MIDPOINT_JITTER + static_cast<int>(rand_u32() % (2 * MIDPOINT_JITTER + 1));
}

// A bridge between two platforms: two legs, from the first platform to the midpoint and on to the second, each
// a chain of spheres of one radius cut to one band.
struct Bridge {
  int x0, y0, z0, mx, my, mz, x1, y1, z1;
  int r, dz_lo, dz_hi;
};

// The bridge between platforms i and j with its three draws: radius, then the midpoint's x, then its y. A radius-3
// passage keeps the layer two below its centres (a flat floor); a radius-2 one is cut whole.
Bridge draw_bridge(int i, int j) {
  const Platform& p = platform_list[i];
  const Platform& q = platform_list[j];
  Bridge b;
  b.r = rand_u32() % 10 < 7 ? 3 : 2;
  b.dz_lo = b.r == 3 ? -1 : -2;
  b.dz_hi = 2;
  b.mx = jittered_midpoint(p.x, q.x);
  b.my = jittered_midpoint(p.y, q.y);
  b.mz = (p.z + q.z) / 2;
  b.x0 = p.x, b.y0 = p.y, b.z0 = p.z;
  b.x1 = q.x, b.y1 = q.y, b.z1 = q.z;
  return b;
}

// The voxels of every bridge of the stage, made on first use and held until the process ends; all zero outside
// link_platforms, and handed back to the system there.
CarveMarks& bridge_marks() {
  static CarveMarks* marks = new CarveMarks();
  return *marks;
}

}  // namespace

int32_t platform_metric(int i, int j) {
  const Platform& p = platform_list[i];
  const Platform& q = platform_list[j];
  int32_t dz = std::abs(q.z - p.z);
  int32_t dx = q.x - p.x, dy = q.y - p.y;
  return dz * dz * dz + dx * dx + dy * dy;
}

void rank_nearest(int i, NearestList& nearest) {
  clear_nearest(nearest);
  for (int j = 0; j < platform_count; ++j)
    if (j != i) insert_nearest(nearest, platform_metric(i, j), j);
}

void build_bridge(int i, int j) {
  Bridge b = draw_bridge(i, j);
  carve_line(b.x0, b.y0, b.z0, b.mx, b.my, b.mz, b.r, b.dz_lo, b.dz_hi);
  carve_line(b.mx, b.my, b.mz, b.x1, b.y1, b.z1, b.r, b.dz_lo, b.dz_hi);
}

int mark_platform_links(CarveMarks& marks) {
  int bridges = 0;
  NearestList nearest;
  for (int i = 0; i < platform_count; ++i) {
    rank_nearest(i, nearest);
    int joined = 10 - static_cast<int>(rand_u32() & 3u);  // 7..10 of the nearest
    for (int k = 0; k < joined; ++k) {
      int j = nearest.index[k];
      if (j < 0 || link_matrix[i][j]) continue;
      Bridge b = draw_bridge(i, j);
      mark_line(marks, b.x0, b.y0, b.z0, b.mx, b.my, b.mz, b.r, b.dz_lo, b.dz_hi);
      mark_line(marks, b.mx, b.my, b.mz, b.x1, b.y1, b.z1, b.r, b.dz_lo, b.dz_hi);
      link_matrix[i][j] = 1;
      link_matrix[j][i] = 1;
      ++bridges;
    }
  }
  return bridges;
}

// Nothing between the bridges reads the World, and emptying is idempotent, so the bridges are marked as they are
// drawn and all carved at the end, in one pass in memory order: the same World as cutting each in turn.
int link_platforms() {
  CarveMarks& marks = bridge_marks();
  int bridges = mark_platform_links(marks);
  carve_marked(marks);
  zub_advise_discard(&marks, sizeof marks);  // all zero again: nothing is lost
  return bridges;
}
