// Nearest-neighbour ranking of the platforms and the bridges cut between them, in their fixed draw order.
#include "gen/bridges.h"

#include "gen/platforms.h"
#include "world/shapes.h"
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

// A radius-3 passage keeps the layer two below its centres (a flat floor); a radius-2 one is cut whole.
void build_bridge(int i, int j) {
  const Platform& p = platform_list[i];
  const Platform& q = platform_list[j];
  int r = rand_u32() % 10 < 7 ? 3 : 2;
  int dz_lo = r == 3 ? -1 : -2;
  int mx = jittered_midpoint(p.x, q.x);
  int my = jittered_midpoint(p.y, q.y);
  int mz = (p.z + q.z) / 2;
  carve_line(p.x, p.y, p.z, mx, my, mz, r, dz_lo, 2);
  carve_line(mx, my, mz, q.x, q.y, q.z, r, dz_lo, 2);
}

int link_platforms() {
  int bridges = 0;
  NearestList nearest;
  for (int i = 0; i < platform_count; ++i) {
    rank_nearest(i, nearest);
    int joined = 10 - static_cast<int>(rand_u32() & 3u);  // 7..10 of the nearest
    for (int k = 0; k < joined; ++k) {
      int j = nearest.index[k];
      if (j < 0 || link_matrix[i][j]) continue;
      build_bridge(i, j);
      link_matrix[i][j] = 1;
      link_matrix[j][i] = 1;
      ++bridges;
    }
  }
  return bridges;
}
