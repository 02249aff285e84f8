#include "gen/bridges.h"

#include "gen/pipeline.h"
#include "gen/platforms.h"
#include "world/shapes.h"
#include "world/world.h"
#include "zub/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

class Bridges : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_world();
    clear_platforms();
    debug_regions = 0;
    rand_seed(11);
  }
  void TearDown() override {
    clear_world();
    clear_platforms();
  }
  static int put(int x, int y, int z) {
    platform_list[platform_count] = Platform{x, y, z, 0, 0, 0, 0};
    return platform_count++;
  }
  static bool solid(int x, int y, int z) { return world.solid[voxel_index(x, y, z)] != 0; }
  static int links() {
    return static_cast<int>(std::count(&link_matrix[0][0], &link_matrix[0][0] + sizeof link_matrix, 1));
  }
};

TEST_F(Bridges, NearestListRanksTiesByIndexAndDropsTheLimit) {
  put(200, 200, 20);                                    // 0: the platform ranked around
  const int ring[][2] = {{5, 0}, {-5, 0}, {0, 5}, {0, -5}, {3, 4}, {-3, 4},
                         {3, -4}, {-3, -4}, {4, 3}, {-4, 3}, {4, -3}};
  for (const auto& d : ring) put(200 + d[0], 200 + d[1], 20);  // 1..11: all at metric 25
  NearestList nearest;
  rank_nearest(0, nearest);
  for (int k = 0; k < NEAREST_SLOTS; ++k) {
    EXPECT_EQ(nearest.distance[k], 25) << k;
    EXPECT_EQ(nearest.index[k], k + 1) << k;  // index 11 ties with the last entry and ranks behind it: dropped
  }
  put(200, 204, 20);  // 12: metric 16 goes first and pushes index 10 off the end
  rank_nearest(0, nearest);
  EXPECT_EQ(nearest.index[0], 12);
  EXPECT_EQ(nearest.distance[0], 16);
  for (int k = 1; k < NEAREST_SLOTS; ++k) EXPECT_EQ(nearest.index[k], k) << k;

  clear_platforms();
  put(200, 200, 20);
  put(350, 200, 20);  // 1: 150 away, 22500 < 25600
  put(200, 40, 20);   // 2: 160 away, exactly 25600: never enters
  put(200, 201, 49);  // 3: 29 levels up: 24389 + 1
  put(201, 200, 50);  // 4: 30 levels up: 27000 + 1
  rank_nearest(0, nearest);
  EXPECT_EQ(nearest.index[0], 1);
  EXPECT_EQ(nearest.distance[0], 22500);
  EXPECT_EQ(nearest.index[1], 3);
  EXPECT_EQ(nearest.distance[1], 24390);
  for (int k = 2; k < NEAREST_SLOTS; ++k) {
    EXPECT_EQ(nearest.index[k], -1) << k;
    EXPECT_EQ(nearest.distance[k], NEAREST_LIMIT) << k;
  }
}

// Every platform makes its one draw whether or not it has neighbours; each bridge adds three.
TEST_F(Bridges, EachPlatformDrawsOnceAndEachPairIsJoinedOnce) {
  put(100, 100, 10);
  put(100, 100, 40);   // right above: 30 levels apart, never joined
  put(400, 400, 25);   // far from both
  EXPECT_EQ(link_platforms(), 0);
  EXPECT_EQ(rand_draw_count(), 3u);
  EXPECT_EQ(links(), 0);

  clear_platforms();
  rand_seed(11);
  put(100, 100, 20);
  put(120, 110, 24);
  put(400, 400, 25);
  EXPECT_EQ(link_platforms(), 1);  // 1 finds 0 in its list already joined: nothing more cut or drawn
  EXPECT_EQ(rand_draw_count(), 3u + 3u);
  EXPECT_EQ(link_matrix[0][1], 1);
  EXPECT_EQ(link_matrix[1][0], 1);
  EXPECT_EQ(links(), 2);
}

// A block of ground with the two legs of one bridge cut through it.
TEST_F(Bridges, BridgeRunsThroughItsJitteredMidpoint) {
  int seen_radius[4] = {};
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    clear_world();
    clear_platforms();
    for (int x = 80; x <= 170; ++x)
      for (int y = 80; y <= 140; ++y) fill_column(x, y, 0, 40, 0x80808080u);
    int i = put(100, 100, 20), j = put(150, 120, 31);
    // The three draws, made here the way the bridge makes them: radius, then mx, then my.
    rand_seed(seed);
    int r = rand_u32() % 10 < 7 ? 3 : 2;
    int mx = 125 - 7 + static_cast<int>(rand_u32() % 15);
    int my = 110 - 7 + static_cast<int>(rand_u32() % 15);
    ++seen_radius[r];
    rand_seed(seed);
    build_bridge(i, j);
    EXPECT_EQ(rand_draw_count(), 3u);
    // Both ends are emptied at their level and just below it.
    EXPECT_FALSE(solid(100, 100, 20) || solid(100, 100, 19)) << seed;
    EXPECT_FALSE(solid(150, 120, 31) || solid(150, 120, 30)) << seed;
    // The first leg rises from level 20, so above its start the band alone decides: the layer two below stays
    // (a flat floor), two above is cut only by a radius-3 sphere, three above never.
    EXPECT_TRUE(solid(100, 100, 18)) << seed;
    EXPECT_EQ(solid(100, 100, 22), r == 2) << seed;
    EXPECT_TRUE(solid(100, 100, 23)) << seed;
    EXPECT_FALSE(solid(mx, my, 25)) << seed;
    EXPECT_TRUE(solid(mx, my, 22)) << seed;
    EXPECT_EQ(link_matrix[i][j], 0);  // build_bridge only cuts; link_platforms marks the pair
  }
  EXPECT_GT(seen_radius[3], 0);
  EXPECT_GT(seen_radius[2], 0);
}

// link_platforms cuts its bridges all at once at the end; the World must be the one that cutting each bridge in
// turn gives. Ground where every voxel has its own colour, platforms in the corner of the map (midpoints that
// wrap across both edges) and in a cluster of mixed levels.
TEST_F(Bridges, AllBridgesCutTogetherGiveTheWorldOfCuttingEachInTurn) {
  auto ground = [] {
    for (int i = 0; i < WORLD_VOXELS; ++i) {
      world.solid[i] = i % WORLD_HEIGHT < 45 ? 1 : 0;
      world.colour[i] = 0x80000000u | static_cast<uint32_t>(i);
    }
  };
  const int sites[][3] = {{2, 3, 20},    {6, 2, 22},    {3, 9, 25},    {10, 10, 21},  {509, 4, 20},
                          {200, 200, 20}, {230, 210, 35}, {215, 240, 28}, {190, 250, 44}, {260, 190, 12}};
  for (const auto& s : sites) put(s[0], s[1], s[2]);
  ground();
  rand_seed(21);
  int bridges = link_platforms();
  EXPECT_GT(bridges, 10);
  std::vector<uint8_t> solid(world.solid, world.solid + WORLD_VOXELS);
  std::vector<uint32_t> colour(world.colour, world.colour + WORLD_VOXELS);
  uint64_t draws = rand_draw_count();

  // The same stage with each bridge cut as soon as it is drawn.
  ground();
  std::memset(link_matrix, 0, sizeof link_matrix);
  rand_seed(21);
  NearestList nearest;
  for (int i = 0; i < platform_count; ++i) {
    rank_nearest(i, nearest);
    int joined = 10 - static_cast<int>(rand_u32() & 3u);
    for (int k = 0; k < joined; ++k) {
      int j = nearest.index[k];
      if (j < 0 || link_matrix[i][j]) continue;
      build_bridge(i, j);
      link_matrix[i][j] = link_matrix[j][i] = 1;
      --bridges;
    }
  }
  EXPECT_EQ(bridges, 0);
  EXPECT_EQ(rand_draw_count(), draws);
  EXPECT_EQ(std::memcmp(solid.data(), world.solid, WORLD_VOXELS), 0);
  EXPECT_EQ(std::memcmp(colour.data(), world.colour, WORLD_VOXELS * sizeof(uint32_t)), 0);
  // The corner's bridges reach across both edges (the platform at x = 509 has no neighbour of its own).
  long across_x = 0, across_y = 0;
  for (int a = 0; a < WORLD_SIZE; ++a)
    for (int b = 496; b < WORLD_SIZE; ++b)
      for (int z = 0; z < 45; ++z) {
        across_x += world.solid[voxel_index(b, a, z)] == 0;
        across_y += world.solid[voxel_index(a, b, z)] == 0;
      }
  EXPECT_GT(across_x, 0);
  EXPECT_GT(across_y, 0);
}

}  // namespace
