#include "gen/terrain.h"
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

// Digests of the World after the terrain stage, computed independently from the same rules.
constexpr TerrainReference REFERENCE[] = {
    {1, {0xff32169638ada93eull, 0xbc84b87a1733a725ull, 0xba7a650d54e4e814ull}},
    {12345, {0x9ff9c8e4e68efd18ull, 0x05919f2f0353a325ull, 0x7f473e66dac46a2aull}},
    {-7, {0x07a2d465ed2e261dull, 0x93df6c6106739425ull, 0xe2eb4d134c2c01a5ull}},
};

TEST(Terrain, MatchesReferenceDigestsAndTakes16Draws) {
  for (const TerrainReference& ref : REFERENCE) {
    clear_world();
    rand_seed(static_cast<uint32_t>(ref.seed));
    build_terrain();
    EXPECT_EQ(rand_draw_count(), 16u) << "seed " << ref.seed;
    EXPECT_EQ(to_string(hash_world()), to_string(ref.hashes)) << "seed " << ref.seed;
  }
}

}  // namespace
