#include "gen/terrain.h"
#include "gen/wide_vectors.h"
#include "tests/gen/world_hash.h"
#include "world/world.h"
#include "zub/random.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct TerrainReference {
  int32_t seed;
  WorldHashes hashes;
};

// Digests of the World after the terrain stage, from the project's reference maps: values computed by an
// independent implementation of the generation rules, not by this code, so a digest that differs is a wrong map.
constexpr TerrainReference REFERENCE[] = {
    {1, {0xff32169638ada93eull, 0xbc84b87a1733a725ull, 0xba7a650d54e4e814ull}},
    {12345, {0x9ff9c8e4e68efd18ull, 0x05919f2f0353a325ull, 0x7f473e66dac46a2aull}},
    {-7, {0x07a2d465ed2e261dull, 0x93df6c6106739425ull, 0xe2eb4d134c2c01a5ull}},
};

// With the processor's wider vectors and with the baseline instruction set alike.
TEST(Terrain, MatchesReferenceDigestsAndTakes16Draws) {
  for (int wide : {1, 0}) {
    int previous = wide_vectors_allow(wide);
    for (const TerrainReference& ref : REFERENCE) {
      clear_world();
      rand_seed(static_cast<uint32_t>(ref.seed));
      build_terrain();
      EXPECT_EQ(rand_draw_count(), 16u) << "seed " << ref.seed;
      EXPECT_EQ(to_string(hash_world()), to_string(ref.hashes)) << "seed " << ref.seed << ", wide " << wide;
    }
    wide_vectors_allow(previous);
  }
}

TEST(Terrain, GroundSolidsAndColoursKeepTheirInvariants) {
  clear_world();
  rand_seed(12345);
  build_terrain();
  uint32_t next_draw = rand_u32();
  int lowest = 62, highest = 0;
  for (int c = 0; c < WORLD_COLUMNS; ++c) {
    int h = world.ground_height[c];
    ASSERT_GE(h, 0);
    ASSERT_LE(h, 62);
    lowest = h < lowest ? h : lowest;
    highest = h > highest ? h : highest;
    const uint8_t* solid = world.solid + c * WORLD_HEIGHT;
    const uint32_t* colour = world.colour + c * WORLD_HEIGHT;
    for (int z = 0; z < WORLD_HEIGHT; ++z) {
      ASSERT_EQ(solid[z], z <= h ? 1 : 0) << "column " << c << " level " << z;
      ASSERT_EQ(colour[z], colour[0]) << "one colour per column";
    }
    ASSERT_EQ(colour[0] >> 24, 0x80u);
    for (int shift : {0, 8, 16}) ASSERT_LE((colour[0] >> shift) & 0xFF, 220u);
  }
  // The map has lowlands at level 0, and the ridge reaches the cap.
  EXPECT_EQ(lowest, 0);
  EXPECT_EQ(highest, 62);

  // The same seed gives the same World and leaves the generator in the same state.
  WorldHashes first = hash_world();
  clear_world();
  rand_seed(12345);
  build_terrain();
  EXPECT_EQ(hash_world(), first);
  EXPECT_EQ(rand_u32(), next_draw);
}

TEST(Terrain, SmoothstepAndCubeClampOutsideAndInside) {
  struct Case { float x; double smooth, cube; };
  const Case cases[] = {{-0.5f, 0, 0}, {0, 0, 0}, {0.5f, 0.5, 0.125}, {1, 1, 1}, {1.5f, 1, 1},
                        {0.25f, 3 * 0.0625 - 0.015625 * 2, 0.015625}};
  for (const Case& c : cases) {
    EXPECT_EQ(smoothstep(c.x), c.smooth) << c.x;
    EXPECT_EQ(cube_clamped(c.x), c.cube) << c.x;
  }
  // Evaluated in double from the float argument: 0.1f is not 0.1.
  double t = 0.1f;
  EXPECT_EQ(smoothstep(0.1f), 3 * (t * t) - ((t * t) * t) * 2);
}

}  // namespace
