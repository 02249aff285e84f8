/*
 * Checks how platforms are placed: the grid stage, the scattered stage, the spacing test between
 * sites and the adding of a single record. The stages append to one global list and take their
 * randomness from one global generator, so each case resets the list and seeds before drawing.
 * Draw counts are checked as closely as positions, because one draw more or less would shift what
 * every later stage receives.
 */
#include "gen/platforms.h"

#include "gen/pipeline.h"
#include "gen/terrain.h"
#include "world/world.h"
#include "zub/random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

namespace {

// The World, the platform list and debug_regions are globals that outlive a test, so they are
// reset before each one; the list is emptied afterwards as well, leaving no records for other
// suites.
class Platforms : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_world();
    clear_platforms();
    debug_regions = 0;
  }
  void TearDown() override { clear_platforms(); }
};

// Placement as the project's reference maps give it (an independent implementation of the same rules).
struct PlacementCase {
  int32_t seed;
  Platform first, last_grid;  // x, y, z only; x == 0 where the reference maps give no value
  uint64_t draws_after_grid;
  int count_after_scatter;
  uint64_t draws_after_scatter;
};

// The placement stages depend on the World only through the generator state the terrain leaves behind.
TEST_F(Platforms, PlacementMatchesReferenceAndKeepsItsRules) {
  const PlacementCase cases[] = {
      {1, {77, 95, 26, 0, 0, 0, 0}, {395, 396, 48, 0, 0, 0, 0}, 285, 153, 1371},
      {12345, {93, 115, 41, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, 286, 154, 1367},
      {-7, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, 288, 155, 1396},
  };
  // Seeding also restarts the draw count, so the expected totals are counted from each seed. The
  // order terrain, grid, scatter matters: each stage goes on from the generator state the one
  // before it left.
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.seed);
    clear_platforms();
    rand_seed(static_cast<uint32_t>(c.seed));
    build_terrain();
    ASSERT_EQ(rand_draw_count(), 16u);
    place_grid_platforms();
    EXPECT_EQ(rand_draw_count(), c.draws_after_grid);
    // Fatal on a mismatch, since the checks below index entries 0 to 35.
    ASSERT_EQ(platform_count, 36);
    // Zero can mark a missing reference because a real grid platform has x of at least 68.
    if (c.first.x != 0) {
      EXPECT_EQ(platform_list[0].x, c.first.x);
      EXPECT_EQ(platform_list[0].y, c.first.y);
      EXPECT_EQ(platform_list[0].z, c.first.z);
    }
    if (c.last_grid.x != 0) {
      EXPECT_EQ(platform_list[35].x, c.last_grid.x);
      EXPECT_EQ(platform_list[35].y, c.last_grid.y);
      EXPECT_EQ(platform_list[35].z, c.last_grid.z);
    }
    // One grid platform per cell, the cells taken x-major.
    for (int i = 0; i < 36; ++i) {
      const Platform& p = platform_list[i];
      // Entry 35 is cell (5, 5), with its corner at 384, 384, so its x must lie in 388..439 and
      // its y in 390..441; seed 1 gives 395, 396.
      int bx = 64 + 64 * (i / 6), by = 64 + 64 * (i % 6);
      EXPECT_EQ(p.kind, 0);
      EXPECT_TRUE(p.x >= bx + 4 && p.x <= bx + 55) << i << ": x " << p.x;
      EXPECT_TRUE(p.y >= by + 6 && p.y <= by + 57) << i << ": y " << p.y;
    }

    place_scattered_platforms();
    EXPECT_EQ(rand_draw_count(), c.draws_after_scatter);
    ASSERT_EQ(platform_count, c.count_after_scatter);
    // Spacing is checked from entry 36 on, against grid and scattered platforms alike. Pairs
    // within the grid are left out: the cell bounds above let neighbours come within 13 on both
    // axes, for example x 119 and 132.
    for (int i = 36; i < platform_count; ++i) {
      const Platform& p = platform_list[i];
      EXPECT_EQ(p.kind, 1);
      EXPECT_TRUE(p.x >= 8 && p.x <= 503 && p.y >= 8 && p.y <= 503) << i;
      for (int j = 0; j < i; ++j)
        EXPECT_FALSE(std::abs(platform_list[j].x - p.x) < 22 && std::abs(platform_list[j].y - p.y) < 14)
            << "scattered " << i << " too close to " << j;
    }
    for (int i = 0; i < platform_count; ++i) EXPECT_TRUE(platform_list[i].z >= 10 && platform_list[i].z <= 49) << i;
  }
}

TEST_F(Platforms, SiteIsTakenOnlyWhenCloseOnBothAxes) {
  const Platform existing{200, 200, 20, 0, 0, 0, 0};
  platform_list[platform_count++] = existing;
  struct Case { int dx, dy, taken; };
  // The limits are exclusive: 21 across and 13 along is still taken, while reaching either 22 or
  // 14 frees the site, whatever the other distance.
  const Case cases[] = {
      {0, 0, 1},    {21, 13, 1},  {-21, -13, 1}, {21, -13, 1},
      {22, 0, 0},   {-22, 0, 0},  {22, 13, 0},   {0, 14, 0},  {0, -14, 0}, {21, 14, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(site_is_taken(200 + c.dx, 200 + c.dy), c.taken) << c.dx << "," << c.dy;
  clear_platforms();
  EXPECT_EQ(site_is_taken(200, 200), 0);  // an empty list takes nothing
}

// Outer-band platforms make one more draw and, when it says so, a second level draw into 30..49.
TEST_F(Platforms, OnlyTheOuterBandsAreRaised) {
  struct Case { int x; bool outer; };
  // Both sides of each band edge: 127 and 384 are the innermost outer columns, 128 and 383 the
  // outermost middle ones.
  const Case cases[] = {{8, true}, {127, true}, {128, false}, {383, false}, {384, true}, {503, true}};
  for (const Case& c : cases) {
    int raised = 0, kept = 0;
    // Sixty seeds give both outcomes of the extra draw a chance to appear; the check after the
    // loop fails if an outer column shows only one of them.
    for (uint32_t seed = 1; seed <= 60; ++seed) {
      clear_platforms();
      rand_seed(seed);
      add_platform(c.x, 300, 1);
      ASSERT_EQ(platform_count, 1);
      const Platform& p = platform_list[0];
      uint64_t draws = rand_draw_count();
      EXPECT_EQ(p.x, c.x);
      EXPECT_EQ(p.y, 300);
      EXPECT_EQ(p.kind, 1);
      EXPECT_TRUE(p.z >= 10 && p.z <= 49);
      EXPECT_TRUE(p.red == 255 || p.green == 255 || p.blue == 255) << "x " << c.x << " seed " << seed;
      // The draw count tells which path ran: 5 in the middle, 6 for an outer platform that keeps
      // its level, 7 for one that draws its level again.
      if (!c.outer) {
        EXPECT_EQ(draws, 5u) << "x " << c.x << " seed " << seed;
      } else if (draws == 7) {
        EXPECT_GE(p.z, 30) << "x " << c.x << " seed " << seed;
        ++raised;
      } else {
        EXPECT_EQ(draws, 6u) << "x " << c.x << " seed " << seed;
        ++kept;
      }
    }
    if (c.outer) {
      EXPECT_TRUE(raised > 0 && kept > 0) << "x " << c.x << ": " << raised << " raised, " << kept << " kept";
    }
  }
}

TEST_F(Platforms, FullListKeepsItsRecordsButStillDraws) {
  rand_seed(3);
  for (int i = 0; i < PLATFORM_CAPACITY; ++i) add_platform(200, 200, 0);
  ASSERT_EQ(platform_count, PLATFORM_CAPACITY);
  Platform last = platform_list[PLATFORM_CAPACITY - 1];
  uint64_t before = rand_draw_count();
  // x 300 is a middle column, so a platform there costs exactly 5 draws. They must still be made
  // when the record is dropped, and the last entry must keep its x of 200.
  add_platform(300, 300, 1);
  EXPECT_EQ(platform_count, PLATFORM_CAPACITY);
  EXPECT_EQ(rand_draw_count() - before, 5u);
  EXPECT_EQ(platform_list[PLATFORM_CAPACITY - 1].x, last.x);
  EXPECT_EQ(platform_list[PLATFORM_CAPACITY - 1].z, last.z);
}

}  // namespace
