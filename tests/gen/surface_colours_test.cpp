#include "gen/surface_colours.h"

#include "gen/pipeline.h"
#include "gen/platforms.h"
#include "world/shapes.h"
#include "world/world.h"
#include "zub/random.h"

#include "tests/gen/world_fixture.h"
#include "tests/gen/world_hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

class SurfaceColours : public HandBuiltWorld {};

// Only surface voxels more than three levels below their column's ground are recoloured.
TEST_F(SurfaceColours, RecolourKeepsTheTopFourLevelsAndHiddenVoxels) {
  ground(10, 10, 3);                      // too low: never recoloured
  ground(20, 20, 10);                     // exposed on all sides: levels 0..6 recoloured
  for (int x = 40; x <= 42; ++x)          // a 3 x 3 block: the middle column is buried below its top
    for (int y = 40; y <= 42; ++y) ground(x, y, 10);
  WorldHashes before = hash_world();
  EXPECT_EQ(recolour_surfaces(), 7 + 8 * 7);
  EXPECT_EQ(hash_world().solid, before.solid);
  for (int z = 0; z < WORLD_HEIGHT; ++z) {
    EXPECT_EQ(colour(10, 10, z), MARKER) << z;
    EXPECT_EQ(colour(41, 41, z), MARKER) << z;
    if (z <= 6) {
      EXPECT_EQ(colour(20, 20, z), surface_colour(20, 20, z)) << z;
      EXPECT_EQ(colour(40, 41, z), surface_colour(40, 41, z)) << z;
    } else {
      EXPECT_EQ(colour(20, 20, z), MARKER) << z;
      EXPECT_EQ(colour(40, 41, z), MARKER) << z;
    }
  }
}

// Against the definition voxel by voxel: a voxel more than three levels below its column's ground_height that
// is_surface_voxel finds gets surface_colour, every other voxel keeps its colour. Steps of ground, ground levels
// above and below the solid tops, holes in the rows at both x edges and in the middle, along both y edges.
TEST_F(SurfaceColours, RecolourAgreesWithThePerVoxelDefinition) {
  for (int x = 0; x < WORLD_SIZE; ++x)
    for (int y = 0; y < WORLD_SIZE; ++y) {
      int top = 20 + (x / 37 + y / 53) % 7 * 5;  // 20..50
      ground(x, y, top);
      world.ground_height[column_index(x, y)] = top + (x * 7 + y * 3) % 11 - 5;  // -5..+5 around the solid top
    }
  uint32_t hash = 12345;
  for (int x : {0, 1, 2, 255, 256, 509, 510, 511})
    for (int y = 0; y < WORLD_SIZE; ++y)
      for (int z = 0; z < WORLD_HEIGHT; ++z) {
        hash = hash * 1103515245u + 12345u;
        if (hash >> 26 == 0) world.solid[voxel_index(x, y, z)] = 0;  // one voxel in 64
      }
  for (int y : {0, 1, 510, 511})
    for (int x = 3; x < WORLD_SIZE; x += 5) world.solid[voxel_index(x, y, 15)] = 0;
  WorldHashes before = hash_world();
  int expected = 0;
  std::vector<uint32_t> colours(WORLD_VOXELS, MARKER);
  for (int x = 0; x < WORLD_SIZE; ++x)
    for (int y = 0; y < WORLD_SIZE; ++y)
      for (int z = 0; z < world.ground_height[column_index(x, y)] - 3; ++z)
        if (is_surface_voxel(x, y, z)) {
          colours[voxel_index(x, y, z)] = surface_colour(x, y, z);
          ++expected;
        }
  EXPECT_EQ(recolour_surfaces(), expected);
  EXPECT_EQ(hash_world().solid, before.solid);
  long wrong = 0;
  for (int i = 0; i < WORLD_VOXELS; ++i) wrong += world.colour[i] != colours[i];
  EXPECT_EQ(wrong, 0);
}

// Exact values of the noise blend for a few voxels, as this code first gave them (the origin worked out by hand);
// they pin the blend's rounding points, which the reference maps' digests check over whole maps.
TEST_F(SurfaceColours, SurfaceColourValues) {
  struct Case { int x, y, z; uint32_t colour; };
  const Case cases[] = {
      {0, 0, 0, 0x80505050u},  // all noise 0 at the origin, wave 1: every channel 80
      {100, 200, 20, 0x804c4947u},
      {511, 511, 58, 0x805a5451u},
      {257, 13, 7, 0x80596266u},
  };
  for (const Case& c : cases)
    EXPECT_EQ(surface_colour(c.x, c.y, c.z), c.colour) << c.x << "," << c.y << "," << c.z;
}

}  // namespace
