/*
 * Checks the 64-bit column masks against the World they summarise, first by comparing their bits
 * with the solid flags and is_surface_voxel over a seeded random world, then by calling
 * surface_mask on hand-made masks. Bit z stands for level z.
 */
#include "world/column_masks.h"
#include "world/world.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Random blobs of solid voxels, with a few flags that are non-zero but not 1, checked against the per-voxel test.
TEST(ColumnMasks, SurfaceMaskAgreesWithThePerVoxelTest) {
  clear_world();
  std::mt19937 random(7);
  for (int x = 0; x < WORLD_SIZE; ++x)
    for (int y = 0; y < WORLD_SIZE; ++y) {
      int h = static_cast<int>(random() % 66) - 1;  // -1: empty column; 64: full column
      for (int z = 0; z <= h && z < WORLD_HEIGHT; ++z) set_solid(x, y, z, random() % 9 == 0 ? 0 : 1);
      if (random() % 50 == 0) set_solid(x, y, static_cast<int>(random() % 64), 7);
    }
  // The planes x = 0 and x = 511 are compared at every y, because their columns have a neighbour
  // outside the grid; the planes between are sampled at every 37th y.
  for (int x = 0; x < WORLD_SIZE; ++x)
    for (int y = 0; y < WORLD_SIZE; y += (x == 0 || x == 511) ? 1 : 37) {
      uint64_t solid = column_solid_mask(x, y), surface = column_surface_mask(x, y);
      for (int z = 0; z < WORLD_HEIGHT; ++z) {
        ASSERT_EQ((solid >> z) & 1, world.solid[voxel_index(x, y, z)] != 0 ? 1u : 0u) << x << "," << y << "," << z;
        ASSERT_EQ((surface >> z) & 1, static_cast<uint64_t>(is_surface_voxel(x, y, z))) << x << "," << y << "," << z;
      }
    }
  clear_world();
}

TEST(ColumnMasks, BuriedFullColumnHasNoSurfaceAndTheEdgesDoNotExpose) {
  const uint64_t all = ~uint64_t{0};
  EXPECT_EQ(surface_mask(all, all, all, all, all), 0u);
  EXPECT_EQ(surface_mask(all, all, all, all, all >> 1), uint64_t{1} << 63) << "only level 63 lacks a neighbour";
  EXPECT_EQ(surface_mask(0x0F, all, all, all, all), uint64_t{1} << 3) << "top of a run exposed by the empty level 4";
  // 0xF0 holds levels 4 to 7, so level 4 (0x10) meets empty level 3 and level 7 (0x80) meets empty
  // level 8.
  EXPECT_EQ(surface_mask(0xF0, all, all, all, all), 0x90u) << "both ends of a run inside the column";
}

}  // namespace
