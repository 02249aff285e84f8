#include "gen/pipeline.h"

#include "gen/bridges.h"
#include "gen/platforms.h"
#include "gen/rooms.h"
#include "gen/start_regions.h"
#include "gen/surface_colours.h"
#include "gen/terrain.h"
#include "gen/wide_vectors.h"
#include "mapfile/vxl_write.h"
#include "world/world.h"
#include "zub/memory/page_advice.h"
#include "zub/random.h"

#include "tests/gen/sha256.h"
#include "tests/gen/world_hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The World after a stage: draws made so far, platforms placed, digests.
struct StageDigest {
  uint64_t draws;
  int platforms;
  WorldHashes hashes;
};

struct SeedReference {
  int32_t seed;
  StageDigest stages[7];  // after stages 1..7; stage 7 painted as with -d
  int bridges, pillars, recoloured;  // -1 where the reference maps give no value
  size_t file_size;
  const char* file_sha256;
  const char* file_sha256_debug;
};

// The reference maps of three seeds: for each stage the draws, the platforms and the World's digests, then the
// whole files. Computed by an independent implementation of the generation rules, not by this code: a value that
// differs is a wrong map, never a new reference.
const SeedReference REFERENCES[] = {
    {1,
     {{16, 0, {0xff32169638ada93eull, 0xbc84b87a1733a725ull, 0xba7a650d54e4e814ull}},
      {285, 36, {0xff32169638ada93eull, 0xbc84b87a1733a725ull, 0xba7a650d54e4e814ull}},
      {1371, 153, {0xff32169638ada93eull, 0xbc84b87a1733a725ull, 0xba7a650d54e4e814ull}},
      {3855, 153, {0xe3a49bbbce88b635ull, 0xc777430732e5577dull, 0xba7a650d54e4e814ull}},
      {4467, 153, {0x926f6fa607fbf2ceull, 0x9ce1b45d6ef0c884ull, 0xba7a650d54e4e814ull}},
      {4467, 153, {0x926f6fa607fbf2ceull, 0x10cd6655fecd8eecull, 0xba7a650d54e4e814ull}},
      {4467, 153, {0x926f6fa607fbf2ceull, 0x12635d1c453e74cfull, 0xba7a650d54e4e814ull}}},
     777, 44, 138142, 2973320,
     "568ccbc560f2c8ad400a1bc37bc29ce7a2115e4125ec22dc6c2be84b15b11132",
     "9dce8be654db4b4410a8c7ec7b095cb5c5a249ddc9fa71c8a67ae65b8e61b278"},
    {12345,
     {{16, 0, {0x9ff9c8e4e68efd18ull, 0x05919f2f0353a325ull, 0x7f473e66dac46a2aull}},
      {286, 36, {0x9ff9c8e4e68efd18ull, 0x05919f2f0353a325ull, 0x7f473e66dac46a2aull}},
      {1367, 154, {0x9ff9c8e4e68efd18ull, 0x05919f2f0353a325ull, 0x7f473e66dac46a2aull}},
      {3921, 154, {0x53fcb6ee4f413468ull, 0x38b0357c491a539cull, 0x7f473e66dac46a2aull}},
      {4537, 154, {0xb555173da197d243ull, 0xe7dcaa2858658168ull, 0x7f473e66dac46a2aull}},
      {4537, 154, {0xb555173da197d243ull, 0x2a06dbae15bf6c57ull, 0x7f473e66dac46a2aull}},
      {4537, 154, {0xb555173da197d243ull, 0x7798c0fbea60fa2full, 0x7f473e66dac46a2aull}}},
     800, 44, 149428, 3036196,
     "bc433d6ee8f0fb5593ce8c595e358b66013476398e1f0584788627684966e7ab",
     "2c8ec66a43d8e793e75005340c416205580a59e9b48725697e8bf1c93e8bd717"},
    {-7,
     {{16, 0, {0x07a2d465ed2e261dull, 0x93df6c6106739425ull, 0xe2eb4d134c2c01a5ull}},
      {288, 36, {0x07a2d465ed2e261dull, 0x93df6c6106739425ull, 0xe2eb4d134c2c01a5ull}},
      {1396, 155, {0x07a2d465ed2e261dull, 0x93df6c6106739425ull, 0xe2eb4d134c2c01a5ull}},
      {3948, 155, {0x6723d70e82e05fcfull, 0x2d919afb36fa7c92ull, 0xe2eb4d134c2c01a5ull}},
      {4568, 155, {0xc819a66271275148ull, 0x82e5cb3b6d05bc02ull, 0xe2eb4d134c2c01a5ull}},
      {4568, 155, {0xc819a66271275148ull, 0xb231b987e12b917bull, 0xe2eb4d134c2c01a5ull}},
      {4568, 155, {0xc819a66271275148ull, 0x13fb9dd68dbc6502ull, 0xe2eb4d134c2c01a5ull}}},
     -1, -1, -1, 2931244,
     "9ed810e827f9876ae4482d96775ef9d2e57eb012d09804dc474aba586a027b22",
     "61f987f79d8cd7974613ea77663430b80837211cb1de75adc606824a551b28c6"},
};

// The World as it stood after stage 6, so that one build gives the files both without and with -d.
World stage6_world;

void reset_generator_state() {
  clear_world();
  clear_platforms();
  debug_regions = 0;
}

// Test names and printed parameters: "seed1", "seed_minus7".
std::string seed_name(int32_t seed) {
  return seed < 0 ? "seed_minus" + std::to_string(-static_cast<int64_t>(seed)) : "seed" + std::to_string(seed);
}

void PrintTo(const SeedReference& ref, std::ostream* os) { *os << seed_name(ref.seed); }

std::string encoded_sha256(size_t& size, const WorldMasks* solid_masks = nullptr) {
  std::vector<uint8_t> file;
  encode_vxl(file, solid_masks);
  size = file.size();
  return sha256_hex(file);
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string abc = "abc";
  EXPECT_EQ(sha256_hex(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes: the padding spills into a second block.
  const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(sha256_hex(reinterpret_cast<const uint8_t*>(two.data()), two.size()),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

class StageByStage : public ::testing::TestWithParam<SeedReference> {};

// Runs the seven stages one by one and compares each with the reference, so that a difference names the first
// stage that goes wrong.
TEST_P(StageByStage, EveryStageMatchesTheReference) {
  const SeedReference& ref = GetParam();
  reset_generator_state();
  rand_seed(static_cast<uint32_t>(ref.seed));
  EXPECT_EQ(to_string(hash_world()), "f195bf0618222325 805f256ad4222325 a96777069d622325");
  int bridges = -1, pillars = -1, recoloured = -1;
  for (int stage = 1; stage <= 7; ++stage) {
    switch (stage) {
      case 1: build_terrain(); break;
      case 2: place_grid_platforms(); break;
      case 3: place_scattered_platforms(); break;
      case 4: bridges = link_platforms(); break;
      case 5: pillars = carve_rooms(); break;
      case 6: recoloured = recolour_surfaces(); break;
      case 7: paint_start_regions(); break;
    }
    const StageDigest& want = ref.stages[stage - 1];
    EXPECT_EQ(rand_draw_count(), want.draws) << "stage " << stage;
    EXPECT_EQ(platform_count, want.platforms) << "stage " << stage;
    ASSERT_EQ(to_string(hash_world()), to_string(want.hashes)) << "first difference after stage " << stage;
    if (stage == 6) stage6_world = world_storage();
  }
  if (ref.bridges >= 0) {
    EXPECT_EQ(bridges, ref.bridges);
    EXPECT_EQ(pillars, ref.pillars);
    EXPECT_EQ(recoloured, ref.recoloured);
  }
  // Each platform draws once for its links and three times per bridge, then four times for its room.
  EXPECT_EQ(ref.stages[3].draws - ref.stages[2].draws, static_cast<uint64_t>(platform_count + 3 * bridges));
  EXPECT_EQ(ref.stages[4].draws - ref.stages[3].draws, static_cast<uint64_t>(4 * platform_count));

  size_t size = 0;
  EXPECT_EQ(encoded_sha256(size), ref.file_sha256_debug);
  EXPECT_EQ(size, ref.file_size);
  world_storage() = stage6_world;
  EXPECT_EQ(encoded_sha256(size), ref.file_sha256);
  EXPECT_EQ(size, ref.file_size);
}

// generate_map cuts the bridges while it writes the terrain: its World and its draws must still be those of the
// stages run one after the other, empty voxels' colours included, and the solid masks it hands the writer (made
// from the terrain and patched around the rooms) must be the World's.
TEST_P(StageByStage, GenerateMapLeavesTheWorldOfTheLastStage) {
  const SeedReference& ref = GetParam();
  for (int debug : {0, 1}) {
    reset_generator_state();
    debug_regions = debug;
    rand_seed(static_cast<uint32_t>(ref.seed));
    generate_map();
    const StageDigest& want = ref.stages[debug ? 6 : 5];
    EXPECT_EQ(rand_draw_count(), want.draws);
    EXPECT_EQ(platform_count, want.platforms);
    EXPECT_EQ(to_string(hash_world()), to_string(want.hashes)) << "debug " << debug;
    static WorldMasks masks;
    world_solid_masks(masks);
    int differing = 0;
    for (int i = 0; i < WORLD_COLUMNS; ++i) differing += masks.solid[i] != generated_solid_masks().solid[i];
    EXPECT_EQ(differing, 0);
  }
  debug_regions = 0;
}

// Page advice is only a hint: with it switched off (as on a system without it), a process that builds one map
// after another must still build each one right, whatever the maps before it left in the pipeline's memory.
TEST(GenerateMap, MapAfterMapWithoutPageAdvice) {
  const int advice = zub_advise_set_enabled(0);
  for (const SeedReference& ref : {REFERENCES[1], REFERENCES[0], REFERENCES[0]}) {
    reset_generator_state();
    rand_seed(static_cast<uint32_t>(ref.seed));
    generate_map();
    EXPECT_EQ(to_string(hash_world()), to_string(ref.stages[5].hashes)) << seed_name(ref.seed);
  }
  zub_advise_set_enabled(advice);
}

INSTANTIATE_TEST_SUITE_P(Seeds, StageByStage, ::testing::ValuesIn(REFERENCES),
                         [](const testing::TestParamInfo<SeedReference>& param) {
                           return seed_name(param.param.seed);
                         });

struct MapCase {
  int32_t seed;
  int32_t debug;
  const char* sha256;
  int wide = 1;  // 0: the 256-bit paths are disallowed at run time and the baseline code makes the map
};

void PrintTo(const MapCase& c, std::ostream* os) {
  *os << seed_name(c.seed) << (c.debug ? " with -d" : "") << (c.wide ? "" : ", baseline vectors");
}

class WholeMap : public ::testing::TestWithParam<MapCase> {};

// The complete maps through generate_map, as zubmap builds them (with the pipeline's solid masks) and from the
// solid flags alone: a change anywhere shows here. Once more with the baseline code alone, which processors
// without 256-bit vectors run, and which a build without those paths runs everywhere.
TEST_P(WholeMap, FileDigestIsUnchanged) {
  const MapCase& c = GetParam();
  const int wide = wide_vectors_allow(c.wide);
  reset_generator_state();
  debug_regions = c.debug;
  rand_seed(static_cast<uint32_t>(c.seed));
  generate_map();
  size_t size = 0;
  EXPECT_EQ(encoded_sha256(size, &generated_solid_masks()), c.sha256);
  EXPECT_EQ(encoded_sha256(size), c.sha256);
  debug_regions = 0;
  wide_vectors_allow(wide);
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, WholeMap,
    ::testing::Values(MapCase{1, 0, "568ccbc560f2c8ad400a1bc37bc29ce7a2115e4125ec22dc6c2be84b15b11132"},
                      MapCase{1, 1, "9dce8be654db4b4410a8c7ec7b095cb5c5a249ddc9fa71c8a67ae65b8e61b278"},
                      MapCase{12345, 0, "bc433d6ee8f0fb5593ce8c595e358b66013476398e1f0584788627684966e7ab"},
                      MapCase{12345, 1, "2c8ec66a43d8e793e75005340c416205580a59e9b48725697e8bf1c93e8bd717"},
                      MapCase{-7, 0, "9ed810e827f9876ae4482d96775ef9d2e57eb012d09804dc474aba586a027b22"},
                      MapCase{-7, 1, "61f987f79d8cd7974613ea77663430b80837211cb1de75adc606824a551b28c6"},
                      MapCase{12345, 1, "2c8ec66a43d8e793e75005340c416205580a59e9b48725697e8bf1c93e8bd717", 0}),
    [](const testing::TestParamInfo<MapCase>& param) {
      return seed_name(param.param.seed) + (param.param.debug ? "_debug" : "") + (param.param.wide ? "" : "_baseline");
    });

}  // namespace
