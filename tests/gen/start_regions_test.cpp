/*
 * Paints the start regions over a hand-built World and checks the outlines' columns, first at
 * chosen points against fixed colours, then across the whole map against start_region_colour. The
 * fixture empties the World before each test, so a column's colour comes from the ground laid or
 * the paint.
 */
#include "gen/start_regions.h"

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

class StartRegions : public HandBuiltWorld {};

TEST_F(StartRegions, StartRegionsOutlineThreeSidesEach) {
  // These columns straddle the outlines' edges, so a line painted one step off would overwrite a
  // MARKER or leave one behind.
  for (int x : {15, 16, 127, 128, 129, 383, 384, 495, 496})
    for (int y : {127, 128, 200, 383, 384, 385}) ground(x, y, 30);
  WorldHashes before = hash_world();
  // Seeding restarts the draw count, so 0 afterwards proves painting takes no random numbers.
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
  // Ground tops out at 30, so level 63 shows that paint also colours empty voxels.
  for (const Case& c : cases)
    for (int z : {0, 30, 63}) EXPECT_EQ(colour(c.x, c.y, z), c.colour) << c.x << "," << c.y << " z " << z;
}

// The colour that the writer asks for column by column is what the painted outlines leave in every column.
TEST_F(StartRegions, ColumnColourIsWhatThePaintLeaves) {
  paint_start_regions();
  int differing = 0;
  for (int x = 0; x < WORLD_SIZE; ++x)
    for (int y = 0; y < WORLD_SIZE; ++y) differing += colour(x, y, 17) != start_region_colour(x, y);
  EXPECT_EQ(differing, 0);
}

}  // namespace
