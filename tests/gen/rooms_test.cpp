#include "gen/rooms.h"

#include "gen/pipeline.h"
#include "gen/platforms.h"
#include "world/shapes.h"
#include "world/world.h"
#include "zub/random.h"

#include "tests/gen/world_hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr uint32_t WHITE = 0x80ffffffu;
constexpr uint32_t MARKER = 0x12345678u;  // no colour the generator makes has a top byte other than 0x80

class Rooms : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_world();
    clear_platforms();
    debug_regions = 0;
  }
  void TearDown() override {
    clear_world();
    clear_platforms();
  }
  static bool solid(int x, int y, int z) { return world.solid[voxel_index(x, y, z)] != 0; }
  static uint32_t colour(int x, int y, int z) { return world.colour[voxel_index(x, y, z)]; }
  // A column of ground as the terrain leaves it: solid 0..top, one colour for all 64 voxels.
  static void ground(int x, int y, int top) {
    world.ground_height[column_index(x, y)] = top;
    fill_column(x, y, 0, top, MARKER);
    for (int z = 0; z < WORLD_HEIGHT; ++z) world.colour[voxel_index(x, y, z)] = MARKER;
  }
};

TEST_F(Rooms, RoomIsCentredThreeLayersAboveThePlatform) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    clear_world();
    for (int x = 180; x <= 220; ++x)
      for (int y = 180; y <= 220; ++y) ground(x, y, 40);
    rand_seed(seed);
    EXPECT_EQ(carve_platform(140, 200, 20), 0);  // outside the block: only air, no pillar
    EXPECT_EQ(carve_platform(200, 200, 20), 1);  // ground 40 is above level 21: a pillar
    EXPECT_EQ(rand_draw_count(), 8u);
    // Semi-axes 2..5 up and down and 3..7 across, about level 23 (the pillar fills column 200, 200).
    for (int z : {22, 23, 24}) EXPECT_FALSE(solid(200, 201, z)) << seed << " z " << z;
    EXPECT_TRUE(solid(200, 201, 18)) << seed;
    EXPECT_TRUE(solid(200, 201, 28)) << seed;
    for (int d : {-2, 2}) {
      EXPECT_FALSE(solid(200 + d, 200, 23)) << seed << " dx " << d;
      EXPECT_FALSE(solid(200, 200 + d, 23)) << seed << " dy " << d;
    }
    for (int d : {-7, 7}) {
      EXPECT_TRUE(solid(200 + d, 200, 23)) << seed << " dx " << d;
      EXPECT_TRUE(solid(200, 200 + d, 23)) << seed << " dy " << d;
    }
  }
}

// A pillar stands where the ground is above the platform's level + 1 and x lies within 96..416.
TEST_F(Rooms, PillarNeedsGroundAboveAndTheMiddleColumns) {
  struct Case { int x, z, top; int pillar; };
  const Case cases[] = {
      {200, 20, 22, 1}, {200, 20, 21, 0}, {200, 20, 15, 0},  // level at or above ground_height - 1: none
      {96, 20, 40, 1},  {416, 20, 40, 1},                    // the inclusive x limits
      {95, 20, 40, 0},  {417, 20, 40, 0},
      {300, 49, 62, 1}, {300, 10, 62, 1},                    // the lowest and highest platform levels
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "x " << c.x << " z " << c.z << " ground " << c.top);
    clear_world();
    ground(c.x, 300, c.top);
    rand_seed(5);
    EXPECT_EQ(carve_platform(c.x, 300, c.z), c.pillar);
    EXPECT_EQ(rand_draw_count(), 4u);
    if (c.pillar) {
      for (int z = c.z - 1; z <= c.z + 5; ++z) {
        EXPECT_TRUE(solid(c.x, 300, z)) << z;
        EXPECT_EQ(colour(c.x, 300, z), WHITE) << z;
      }
      EXPECT_NE(colour(c.x, 300, c.z + 6), WHITE);
      EXPECT_NE(colour(c.x, 300, c.z - 2), WHITE);
    } else {
      EXPECT_FALSE(solid(c.x, 300, c.z + 3));  // the room's centre is hollow
      for (int z = 0; z < WORLD_HEIGHT; ++z) EXPECT_NE(colour(c.x, 300, z), WHITE) << z;
    }
  }
}

TEST_F(Rooms, CarveRoomsVisitsEveryPlatformInOrder) {
  platform_list[platform_count++] = Platform{200, 200, 20, 0, 0, 0, 0};
  platform_list[platform_count++] = Platform{90, 200, 20, 0, 0, 0, 1};
  platform_list[platform_count++] = Platform{300, 300, 30, 0, 0, 0, 1};
  ground(200, 200, 40);
  ground(90, 200, 40);
  ground(300, 300, 25);
  rand_seed(9);
  EXPECT_EQ(carve_rooms(), 1);  // x 90 is outside the pillar columns, 300 has its ground below level 31
  EXPECT_EQ(rand_draw_count(), 12u);
  EXPECT_EQ(colour(200, 200, 19), WHITE);
  EXPECT_FALSE(solid(90, 200, 23));
}

// Only surface voxels more than three levels below their column's ground are recoloured.
TEST_F(Rooms, RecolourKeepsTheTopFourLevelsAndHiddenVoxels) {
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
TEST_F(Rooms, RecolourAgreesWithThePerVoxelDefinition) {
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

// Exact values of the noise blend for a few voxels; the whole-map digests cover the rest.
TEST_F(Rooms, SurfaceColourValues) {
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

TEST_F(Rooms, StartRegionsOutlineThreeSidesEach) {
  for (int x : {15, 16, 127, 128, 129, 383, 384, 495, 496})
    for (int y : {127, 128, 200, 383, 384, 385}) ground(x, y, 30);
  WorldHashes before = hash_world();
  rand_seed(2);
  paint_start_regions();
  EXPECT_EQ(rand_draw_count(), 0u);
  EXPECT_EQ(hash_world().solid, before.solid);
  constexpr uint32_t BLUE = 0x806060ffu, GREEN = 0x8030d030u;
  struct Case { int x, y; uint32_t colour; };
  const Case cases[] = {
      {128, 128, BLUE},   {128, 200, BLUE},   {128, 383, BLUE},  {16, 128, BLUE},   {127, 384, BLUE},
      {128, 384, MARKER},  // the blue outline's open corner
      {384, 128, GREEN},  {384, 384, GREEN},  {384, 200, GREEN}, {495, 128, GREEN}, {495, 384, GREEN},
      {15, 128, MARKER},  {496, 384, MARKER}, {129, 200, MARKER}, {383, 200, MARKER}, {128, 127, MARKER},
      {128, 385, MARKER}, {16, 200, MARKER},  {495, 200, MARKER}, {200, 128, 0u},
  };
  for (const Case& c : cases)
    for (int z : {0, 30, 63}) EXPECT_EQ(colour(c.x, c.y, z), c.colour) << c.x << "," << c.y << " z " << z;
}

}  // namespace
