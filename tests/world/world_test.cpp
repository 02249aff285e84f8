/*
 * Checks when is_surface_voxel reports a voxel as exposed: it must be solid and have an empty face
 * neighbour inside the grid. The tests pack a block of up to 3x3x3 voxels with fill_around and
 * then empty chosen ones, starting from a cleared World each time.
 */
#include "world/world.h"

#include <gtest/gtest.h>

namespace {

// A world that is solid everywhere in a small neighbourhood, so single empty voxels can be placed around it.
class SurfaceVoxel : public ::testing::Test {
 protected:
  void SetUp() override { clear_world(); }
  void TearDown() override { clear_world(); }
  static void fill_around(int x, int y, int z) {
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz) {
          int nx = x + dx, ny = y + dy, nz = z + dz;
          // Cells beyond the grid are skipped, so a block around the corner (0, 0, 0) sets 8
          // voxels instead of 27.
          if (nx >= 0 && nx < WORLD_SIZE && ny >= 0 && ny < WORLD_SIZE && nz >= 0 && nz < WORLD_HEIGHT)
            set_solid(nx, ny, nz, 1);
        }
  }
};

TEST_F(SurfaceVoxel, EmptyWorldAndEmptyVoxelsHaveNoSurface) {
  EXPECT_EQ(is_surface_voxel(0, 0, 0), 0);
  EXPECT_EQ(is_surface_voxel(511, 511, 63), 0);
  EXPECT_EQ(is_surface_voxel(200, 300, 20), 0);
}

TEST_F(SurfaceVoxel, BuriedVoxelsAtEveryEdgeAreHidden) {
  struct Case { int x, y, z; };
  for (Case c : {Case{0, 5, 5}, Case{511, 5, 5}, Case{5, 0, 5}, Case{5, 511, 5}, Case{5, 5, 0}, Case{5, 5, 63},
                 Case{0, 0, 0}, Case{511, 511, 63}}) {
    fill_around(c.x, c.y, c.z);
    EXPECT_EQ(is_surface_voxel(c.x, c.y, c.z), 0) << c.x << "," << c.y << "," << c.z;
    clear_world();
  }
}

TEST_F(SurfaceVoxel, EachEmptyFaceNeighbourExposes) {
  const int offsets[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  for (const auto& o : offsets) {
    fill_around(100, 100, 30);
    set_solid(100 + o[0], 100 + o[1], 30 + o[2], 0);
    EXPECT_EQ(is_surface_voxel(100, 100, 30), 1);
    clear_world();
  }
  fill_around(100, 100, 30);
  // Offset (1, 1, 1) touches the centre only at a corner, and all six face neighbours stay solid.
  set_solid(101, 101, 31, 0);
  EXPECT_EQ(is_surface_voxel(100, 100, 30), 0) << "diagonal neighbours do not count";
}

TEST_F(SurfaceVoxel, NoWrapAcrossTheEdge) {
  fill_around(0, 7, 7);
  // If coordinates wrapped, x = -1 would read this empty voxel and expose x = 0.
  set_solid(511, 7, 7, 0);
  EXPECT_EQ(is_surface_voxel(0, 7, 7), 0);
}

TEST_F(SurfaceVoxel, TopVoxelOverEmptyIsSurface) {
  fill_around(9, 9, 63);
  // Level 64 is outside the grid and does not expose, so only the empty level 62 below can.
  set_solid(9, 9, 62, 0);
  EXPECT_EQ(is_surface_voxel(9, 9, 63), 1);
}

}  // namespace
