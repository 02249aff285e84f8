#include "gen/rooms.h"

#include "gen/pipeline.h"
#include "gen/platforms.h"
#include "world/shapes.h"
#include "world/world.h"
#include "zub/random.h"

#include "tests/gen/world_fixture.h"
#include "tests/gen/world_hash.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr uint32_t WHITE = 0x80ffffffu;

class Rooms : public HandBuiltWorld {};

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

}  // namespace
