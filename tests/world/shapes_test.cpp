#include "world/shapes.h"

#include "world/world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <tuple>
#include <vector>

namespace {

constexpr uint32_t WHITE = 0x80ffffffu;

using Voxel = std::tuple<int, int, int>;

class Shapes : public ::testing::Test {
 protected:
  void SetUp() override { clear_world(); }
  void TearDown() override { clear_world(); }

  static bool solid(int x, int y, int z) { return world.solid[voxel_index(x, y, z)] != 0; }
  static long solid_count() { return static_cast<long>(std::count(world.solid, world.solid + WORLD_VOXELS, 1)); }

  // Every solid voxel of the world; the shapes under test are small, so this list is short.
  static std::set<Voxel> solid_voxels() {
    std::set<Voxel> found;
    for (int i = 0; i < WORLD_VOXELS; ++i)
      if (world.solid[i])
        found.insert({i / (WORLD_SIZE * WORLD_HEIGHT), i / WORLD_HEIGHT % WORLD_SIZE, i % WORLD_HEIGHT});
    return found;
  }

  // Solid voxels in a block around (cx, cy, cz) with the given half extent, all inside the grid.
  static void fill_block(int cx, int cy, int cz, int half) {
    for (int x = cx - half; x <= cx + half; ++x)
      for (int y = cy - half; y <= cy + half; ++y) fill_column(x, y, cz - half, cz + half, WHITE);
  }
};

TEST_F(Shapes, SphereWrapsAcrossBothHorizontalEdges) {
  fill_sphere(2, 510, 30, 4, WHITE);
  // Along the centre line the strict inequality reaches three voxels out: x = -1..5 and y = 507..513, wrapped.
  for (int x : {511, 0, 1, 2, 3, 4, 5}) EXPECT_TRUE(solid(x, 510, 30)) << x;
  for (int x : {510, 6}) EXPECT_FALSE(solid(x, 510, 30)) << x;
  for (int y : {507, 508, 509, 510, 511, 0, 1}) EXPECT_TRUE(solid(2, y, 30)) << y;
  for (int y : {506, 2}) EXPECT_FALSE(solid(2, y, 30)) << y;
  // A radius-4 sphere holds 21 + 37 + 45 + 45 + 45 + 37 + 21 voxels (layers dz = -3..3); none is lost to the wrap.
  EXPECT_EQ(solid_count(), 251);
}

TEST_F(Shapes, SphereAndEllipsoidClipAtTopWithoutWrappingToBottom) {
  fill_sphere(100, 100, 62, 4, WHITE);
  EXPECT_TRUE(solid(100, 100, 63));
  EXPECT_TRUE(solid(100, 100, 59));
  for (int z = 0; z < 4; ++z) EXPECT_FALSE(solid(100, 100, z)) << z;
  // Only layers 59..63 of the radius-4 sphere (dz = -3..1) are inside the grid: 21 + 37 + 45 + 45 + 45 voxels.
  EXPECT_EQ(solid_count(), 21 + 37 + 45 + 45 + 45);

  clear_world();
  fill_ellipsoid(0, 0, 0, 0.0f, 5.0f, 3.0f, 3.0f, WHITE);
  EXPECT_TRUE(solid(511, 0, 0));
  EXPECT_TRUE(solid(0, 510, 0));
  for (int z = 61; z < WORLD_HEIGHT; ++z) EXPECT_FALSE(solid(0, 0, z)) << z;
}

// Solid voxels per layer dz = -3..3 of a sphere about an interior centre.
struct BandCase {
  int r, dz_lo, dz_hi;
  int layers[7];
};

TEST_F(Shapes, SphereBandsKeepOnlyTheirLayers) {
  const BandCase cases[] = {
      {3, -3, 3, {0, 13, 21, 25, 21, 13, 0}},     // the whole sphere: distance 3 itself is outside
      {3, -1, 2, {0, 0, 21, 25, 21, 13, 0}},      // the bridge band: layer cz - 2 untouched
      {2, -2, 2, {0, 0, 9, 9, 9, 0, 0}},          // a band wider than the sphere gives the whole sphere
      {3, -20, 20, {0, 13, 21, 25, 21, 13, 0}},   // layers far beyond the radius add nothing
      {3, 2, -1, {0, 0, 0, 0, 0, 0, 0}},          // dz_lo > dz_hi
      {0, -3, 3, {0, 0, 0, 0, 0, 0, 0}},          // radius 0
      {-2, -3, 3, {0, 0, 0, 0, 0, 0, 0}},         // negative radius
  };
  for (const BandCase& c : cases) {
    clear_world();
    fill_sphere_clipped(200, 300, 30, c.r, WHITE, c.dz_lo, c.dz_hi);
    long total = 0;
    for (int dz = -3; dz <= 3; ++dz) {
      int count = 0;
      for (int x = 190; x <= 210; ++x)
        for (int y = 290; y <= 310; ++y) count += solid(x, y, 30 + dz);
      EXPECT_EQ(count, c.layers[dz + 3]) << "r " << c.r << " band " << c.dz_lo << ".." << c.dz_hi << " dz " << dz;
      total += count;
    }
    EXPECT_EQ(solid_count(), total) << "r " << c.r << " painted outside its layers";
  }
}

// The sphere voxel by voxel, as its definition reads: every offset of the cube with dx^2 + dy^2 + dz^2 < r^2 and
// dz in the band, its height inside the grid, x and y wrapped.
std::set<Voxel> reference_sphere(int cx, int cy, int cz, int r, int dz_lo, int dz_hi) {
  std::set<Voxel> inside;
  for (int dx = -r; dx <= r; ++dx)
    for (int dy = -r; dy <= r; ++dy)
      for (int dz = dz_lo; dz <= dz_hi; ++dz)
        if (dx * dx + dy * dy + dz * dz < r * r && cz + dz >= 0 && cz + dz < WORLD_HEIGHT)
          inside.insert({(cx + dx) & 511, (cy + dy) & 511, cz + dz});
  return inside;
}

struct SphereCase {
  int cx, cy, cz, r, dz_lo, dz_hi;
};

// Spheres drawn a column run at a time against the voxel-by-voxel definition: across both horizontal edges, cut
// by the floor and the ceiling of the grid (and wholly outside it), in bands narrower and wider than the sphere.
TEST_F(Shapes, SphereRunsMatchTheVoxelByVoxelDefinition) {
  const SphereCase cases[] = {
      {0, 0, 30, 3, -3, 3},      {511, 511, 30, 4, -1, 2},  {-1, 256, 20, 5, -5, 5},  {513, -2, 20, 2, -2, 2},
      {100, 200, 0, 4, -4, 4},   {100, 200, 63, 4, -4, 4},  {100, 200, 1, 6, -2, 9},  {100, 200, 62, 6, -9, 1},
      {100, 200, -2, 4, -4, 4},  {100, 200, 65, 4, -4, 4},  {100, 200, -4, 4, -4, 4}, {100, 200, 67, 4, -4, 4},
      {300, 300, 30, 1, -1, 1},  {300, 300, 30, 3, 1, 3},   {300, 300, 30, 3, -7, -2}, {300, 300, 30, 9, -2, 5},
      {300, 300, 30, 3, 4, 9},   {300, 300, 30, 3, 2, 1},   {300, 300, 30, 0, -3, 3},  {300, 300, 30, -3, -3, 3},
  };
  for (const SphereCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "centre " << c.cx << "," << c.cy << "," << c.cz << " r " << c.r << " band "
                                    << c.dz_lo << ".." << c.dz_hi);
    const std::set<Voxel> inside = reference_sphere(c.cx, c.cy, c.cz, c.r, c.dz_lo, c.dz_hi);
    clear_world();
    fill_sphere_clipped(c.cx, c.cy, c.cz, c.r, WHITE, c.dz_lo, c.dz_hi);
    EXPECT_EQ(solid_voxels(), inside);
    for (const Voxel& v : inside)
      EXPECT_EQ(world.colour[voxel_index(std::get<0>(v), std::get<1>(v), std::get<2>(v))], WHITE);
    // Carving the same sphere out of solid ground empties exactly those voxels.
    clear_world();
    std::memset(world.solid, 1, WORLD_VOXELS);
    std::fill(world.colour, world.colour + WORLD_VOXELS, WHITE);
    fill_sphere_clipped(c.cx, c.cy, c.cz, c.r, 0, c.dz_lo, c.dz_hi);
    EXPECT_EQ(solid_count(), WORLD_VOXELS - static_cast<long>(inside.size()));
    for (const Voxel& v : inside) {
      int i = voxel_index(std::get<0>(v), std::get<1>(v), std::get<2>(v));
      EXPECT_EQ(world.solid[i], 0);
      EXPECT_EQ(world.colour[i], 0u);
    }
  }
}

TEST_F(Shapes, PaintingWritesColourAndSolidTogether) {
  fill_sphere(50, 50, 20, 2, WHITE);
  fill_column(60, 60, 5, 7, WHITE);
  fill_ellipsoid(70, 70, 20, 0.5f, 3.0f, 3.0f, 2.0f, WHITE);
  for (Voxel v : {Voxel{50, 50, 20}, Voxel{60, 60, 5}, Voxel{60, 60, 7}, Voxel{70, 70, 20}}) {
    int i = voxel_index(std::get<0>(v), std::get<1>(v), std::get<2>(v));
    EXPECT_EQ(world.solid[i], 1);
    EXPECT_EQ(world.colour[i], WHITE);
  }
  // Colour 0 carves: a painted voxel becomes empty with colour 0, whatever it was before.
  fill_sphere(50, 50, 20, 2, 0);
  fill_column(60, 60, 5, 7, 0);
  fill_ellipsoid(70, 70, 20, 0.5f, 3.0f, 3.0f, 2.0f, 0);
  EXPECT_EQ(solid_count(), 0);
  EXPECT_EQ(std::count(world.colour, world.colour + WORLD_VOXELS, 0u), WORLD_VOXELS);
  // A colour with any bits set is solid, even without the 0x80 marker.
  fill_column(1, 1, 0, 0, 0x00000001u);
  EXPECT_EQ(world.solid[voxel_index(1, 1, 0)], 1);
}

TEST_F(Shapes, ColumnPaintsItsInclusiveRunAndNothingOutsideTheGrid) {
  fill_column(10, 20, 7, 6, WHITE);
  EXPECT_EQ(solid_count(), 0);
  fill_column(10, 20, 7, 7, WHITE);
  EXPECT_EQ(solid_count(), 1);
  EXPECT_TRUE(solid(10, 20, 7));
  fill_column(11, 20, 9, 54, WHITE);
  EXPECT_EQ(solid_count(), 1 + 46);
  EXPECT_TRUE(solid(11, 20, 9) && solid(11, 20, 54) && !solid(11, 20, 8) && !solid(11, 20, 55));
  // Out-of-grid parts are skipped, never written past the arrays.
  clear_world();
  fill_column(0, 0, -5, 70, WHITE);
  EXPECT_EQ(solid_count(), WORLD_HEIGHT);
  fill_column(-1, 0, 0, 63, WHITE);
  fill_column(512, 0, 0, 63, WHITE);
  fill_column(0, 512, 0, 63, WHITE);
  fill_column(0, -1, 0, 63, WHITE);
  EXPECT_EQ(solid_count(), WORLD_HEIGHT);
}

// With radius 1 each sphere of the chain empties exactly its centre voxel, so the holes are the centres.
struct LineCase {
  int x0, y0, z0, x1, y1, z1;
  std::vector<Voxel> centres;
};

TEST_F(Shapes, CarveLineEmptiesOneSpherePerCentre) {
  const LineCase cases[] = {
      // n = 4: five centres; at t = 0.75 x is 12.25 + 0.5, truncated to 12.
      {10, 10, 20, 13, 10, 30, {{10, 10, 20}, {11, 10, 23}, {12, 10, 25}, {12, 10, 28}, {13, 10, 30}}},
      // Equal end points: n = 1, two spheres at the one point.
      {15, 15, 20, 15, 15, 20, {{15, 15, 20}}},
      // The height difference does not count towards n: one horizontal step gives three centres.
      {12, 12, 15, 13, 12, 25, {{12, 12, 15}, {13, 12, 20}, {13, 12, 25}}},
  };
  for (const LineCase& c : cases) {
    clear_world();
    fill_block(12, 12, 20, 10);
    long before = solid_count();
    carve_line(c.x0, c.y0, c.z0, c.x1, c.y1, c.z1, 1, -1, 1);
    EXPECT_EQ(solid_count(), before - static_cast<long>(c.centres.size())) << c.x0 << "," << c.z0;
    for (Voxel v : c.centres) {
      int i = voxel_index(std::get<0>(v), std::get<1>(v), std::get<2>(v));
      EXPECT_EQ(world.solid[i], 0) << std::get<0>(v) << "," << std::get<1>(v) << "," << std::get<2>(v);
      EXPECT_EQ(world.colour[i], 0u);
    }
  }
}

TEST_F(Shapes, CarveLineBandGivesTheBridgeAFlatFloor) {
  fill_block(30, 30, 20, 8);
  carve_line(25, 30, 20, 35, 30, 20, 3, -1, 2);
  for (int x = 25; x <= 35; ++x) {
    EXPECT_FALSE(solid(x, 30, 19)) << x;  // just below the centres: emptied
    EXPECT_FALSE(solid(x, 30, 22)) << x;  // two above: emptied
    EXPECT_TRUE(solid(x, 30, 18)) << x;   // two below: the floor stays
  }
}

// Marking lines and carving the marks in one pass leaves the World exactly as carving the lines one by one: over
// ground whose every voxel has its own colour, with lines that cross both edges of the map, climb steeply, stand
// still, and use spheres up to and beyond the widest kept as a square, and an empty band.
TEST_F(Shapes, MarkedLinesCarveWhatCarveLineCarves) {
  struct Line { int x0, y0, z0, x1, y1, z1, r, dz_lo, dz_hi; };
  const Line lines[] = {
      {10, 10, 20, 60, 30, 24, 3, -1, 2},      {60, 30, 24, 90, 90, 20, 2, -2, 2},      // two legs of a bridge
      {505, 20, 30, 8, 40, 33, 3, -1, 2},      {200, 3, 25, 230, -6, 21, 2, -2, 2},     // across x = 511 and y = 0
      {350, 500, 20, 370, 515, 24, 2, -2, 2},  {8, 300, 30, -6, 280, 26, 3, -1, 2},     // across y = 511 and x = 0
      {300, 300, 10, 303, 301, 55, 3, -1, 2},  {400, 400, 30, 400, 400, 30, 3, -1, 2},  // steep; one point
      {100, 400, 2, 140, 420, 61, 4, -3, 3},   {30, 440, 60, 60, 470, 66, 3, -1, 2},    // floor and ceiling
      {150, 150, 40, 170, 190, 44, 8, -2, 6},  {250, 250, 30, 280, 240, 34, 9, -4, 1},  // the widest square; wider
      {450, 100, 20, 470, 110, 20, 3, 3, 1},   {20, 200, 20, 22, 250, 30, 1, 0, 0},     // empty band; radius 1
  };
  auto ground = [] {
    for (int i = 0; i < WORLD_VOXELS; ++i) {
      world.solid[i] = i % WORLD_HEIGHT < 45 ? 1 : 0;
      world.colour[i] = 0x80000000u | static_cast<uint32_t>(i);
    }
  };
  ground();
  for (const Line& l : lines) carve_line(l.x0, l.y0, l.z0, l.x1, l.y1, l.z1, l.r, l.dz_lo, l.dz_hi);
  std::vector<uint8_t> solid(world.solid, world.solid + WORLD_VOXELS);
  std::vector<uint32_t> colour(world.colour, world.colour + WORLD_VOXELS);
  static CarveMarks marks;
  ground();
  for (const Line& l : lines) mark_line(marks, l.x0, l.y0, l.z0, l.x1, l.y1, l.z1, l.r, l.dz_lo, l.dz_hi);
  EXPECT_EQ(world.solid[voxel_index(10, 10, 20)], 1);  // marking leaves the World alone
  carve_marked(marks);
  EXPECT_EQ(std::memcmp(solid.data(), world.solid, WORLD_VOXELS), 0);
  EXPECT_EQ(std::memcmp(colour.data(), world.colour, WORLD_VOXELS * sizeof(uint32_t)), 0);
  EXPECT_EQ(world.solid[voxel_index(10, 10, 20)], 0);
  EXPECT_EQ(std::count(marks.levels, marks.levels + WORLD_COLUMNS, 0u), WORLD_COLUMNS);  // cleared for reuse
}

TEST_F(Shapes, EllipsoidRespectsItsAxesAndIsSymmetric) {
  // Angle 0: ra along x, rb along y; the strict inequality stops one short of each semi-axis.
  fill_ellipsoid(100, 100, 30, 0.0f, 5.0f, 3.0f, 2.0f, WHITE);
  EXPECT_TRUE(solid(104, 100, 30) && solid(96, 100, 30));
  EXPECT_FALSE(solid(105, 100, 30) || solid(95, 100, 30));
  EXPECT_TRUE(solid(100, 102, 30) && solid(100, 98, 30));
  EXPECT_FALSE(solid(100, 103, 30) || solid(100, 97, 30));
  EXPECT_TRUE(solid(100, 100, 31) && solid(100, 100, 29));
  EXPECT_FALSE(solid(100, 100, 32) || solid(100, 100, 28));

  // A quarter turn swaps the horizontal axes.
  clear_world();
  fill_ellipsoid(100, 100, 30, 1.5707964f, 5.0f, 3.0f, 2.0f, WHITE);
  EXPECT_TRUE(solid(100, 104, 30) && solid(100, 96, 30));
  EXPECT_FALSE(solid(100, 105, 30) || solid(100, 95, 30));
  EXPECT_TRUE(solid(102, 100, 30) && !solid(103, 100, 30));

  // Any angle: the painted set is symmetric through the centre and mirror-symmetric in z.
  for (float angle : {0.3f, 0.7f, 2.2f, 3.1415927f}) {
    clear_world();
    fill_ellipsoid(100, 100, 30, angle, 6.5f, 3.25f, 4.75f, WHITE);
    std::set<Voxel> painted = solid_voxels();
    EXPECT_GT(painted.size(), 100u) << angle;
    for (const Voxel& v : painted) {
      int dx = std::get<0>(v) - 100, dy = std::get<1>(v) - 100, dz = std::get<2>(v) - 30;
      EXPECT_TRUE(painted.count({100 - dx, 100 - dy, 30 - dz})) << angle << ": " << dx << "," << dy << "," << dz;
      EXPECT_TRUE(painted.count({100 + dx, 100 + dy, 30 - dz})) << angle << ": " << dx << "," << dy << "," << dz;
    }
  }
}

// The ellipsoid voxel by voxel, as its definition reads, with every rounding point in place.
std::set<Voxel> reference_ellipsoid(int cx, int cy, int cz, float angle, float ra, float rb, float rc) {
  std::set<Voxel> inside;
  float s = static_cast<float>(std::sin(static_cast<double>(angle)));
  float c = static_cast<float>(std::cos(static_cast<double>(angle)));
  int reach = static_cast<int>(std::max(ra, rb));
  for (int dz = static_cast<int>(-rc); static_cast<float>(dz) <= rc; ++dz) {
    double q = (dz / static_cast<double>(rc)) * (dz / static_cast<double>(rc));
    for (int dx = -reach; dx <= reach; ++dx) {
      float cdx = static_cast<float>(static_cast<double>(c) * dx);
      float ira = static_cast<float>(1.0 / static_cast<double>(ra));
      for (int dy = -reach; dy <= reach; ++dy) {
        double u = (static_cast<double>(s) * dy + static_cast<double>(cdx)) * static_cast<double>(ira);
        double v = (static_cast<double>(c) * dy - static_cast<double>(s) * dx) * (1.0 / static_cast<double>(rb));
        if ((u * u + v * v) + q < 1 && cz + dz >= 0 && cz + dz < WORLD_HEIGHT)
          inside.insert({(cx + dx) & 511, (cy + dy) & 511, cz + dz});
      }
    }
  }
  return inside;
}

// Rooms as carve_platform draws them (semi-axes 3..7 across, 2..5 up) and a few more, across the map's edges and
// cut by its floor and ceiling, against the voxel-by-voxel definition.
TEST_F(Shapes, EllipsoidMatchesTheVoxelByVoxelDefinition) {
  struct Case { int cx, cy, cz; float angle, ra, rb, rc; };
  const Case cases[] = {
      {100, 100, 30, 0.0f, 5.0f, 3.0f, 2.0f},         {200, 300, 25, 1.1f, 6.75f, 3.5f, 4.25f},
      {0, 511, 30, 2.7f, 7.0f, 7.0f, 5.0f},           {509, 3, 20, 3.1415927f, 3.0f, 6.5f, 2.0f},
      {300, 300, 1, 0.4f, 4.5f, 4.0f, 3.5f},          {300, 300, 62, 2.0f, 5.5f, 3.25f, 4.75f},
      {300, 300, -3, 0.9f, 4.0f, 4.0f, 4.0f},         {300, 300, 66, 0.9f, 4.0f, 4.0f, 4.0f},
      {40, 40, 33, 0x1.102fa2p+1f, 0x1.ab0476p+1f, 0x1.7e2afep+2f, 0x1.ff8cacp+1f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "centre " << c.cx << "," << c.cy << "," << c.cz << " angle " << c.angle);
    clear_world();
    fill_ellipsoid(c.cx, c.cy, c.cz, c.angle, c.ra, c.rb, c.rc, WHITE);
    EXPECT_EQ(solid_voxels(), reference_ellipsoid(c.cx, c.cy, c.cz, c.angle, c.ra, c.rb, c.rc));
  }
}

// Skin voxels whose side is decided by a rounding point: each case flips if s and c, cdx or ira were kept in
// double, if sdx or irb were rounded to float, or if q were rounded to float.
TEST_F(Shapes, EllipsoidSkinFollowsItsRoundingPoints) {
  struct Case { float angle, ra, rb, rc; int dx, dy, dz; bool inside; };
  const Case cases[] = {
      {0x1.102fa2p+1f, 0x1.ab0476p+1f, 0x1.7e2afep+2f, 0x1.ff8cacp+1f, -4, -4, 0, false},  // ira, irb
      {0x1.693b8ap-2f, 0x1.078e1ap+2f, 0x1.8e153ap+1f, 0x1.56df8p+1f, -1, -3, -1, true},   // c, ira, q
      {0x1.30fb06p+1f, 0x1.6f504p+2f, 0x1.cd9efcp+1f, 0x1.186984p+2f, -3, 4, -2, true},    // cdx, sdx
      {0x1.550bbcp-1f, 0x1.39421p+2f, 0x1.1916fep+2f, 0x1.d207eep+1f, -4, 2, 0, false},   // s, irb
  };
  for (const Case& c : cases) {
    clear_world();
    fill_ellipsoid(100, 100, 30, c.angle, c.ra, c.rb, c.rc, WHITE);
    EXPECT_EQ(solid(100 + c.dx, 100 + c.dy, 30 + c.dz), c.inside) << c.angle;
    EXPECT_EQ(solid(100 - c.dx, 100 - c.dy, 30 - c.dz), c.inside) << c.angle;
  }
}

}  // namespace
