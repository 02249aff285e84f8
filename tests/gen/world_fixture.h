// A test fixture for the stages that work on a hand-built World: an empty World and no platforms before and after
// each test, and ground columns laid as the terrain leaves them.
#pragma once
#include "gen/pipeline.h"
#include "gen/platforms.h"
#include "world/shapes.h"
#include "world/world.h"

#include <gtest/gtest.h>

#include <cstdint>

constexpr uint32_t MARKER = 0x12345678u;  // no colour the generator makes has a top byte other than 0x80

class HandBuiltWorld : public ::testing::Test {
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
