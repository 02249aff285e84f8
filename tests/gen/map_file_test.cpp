#include "gen/map_file.h"

#include "gen/pipeline.h"
#include "gen/platforms.h"
#include "gen/workers.h"
#include "world/world.h"
#include "zub/random.h"

#include "tests/gen/sha256.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Every test of the generator runs on four worker threads unless it sets a count of its own (and puts four back):
// whatever runs in parallel is checked against the one-thread values throughout the suite.
const int four_threads = workers_set_count(4);

struct FileCase {
  int32_t seed;
  int32_t debug;
  const char* sha256;
};

std::vector<uint8_t> map_file(const FileCase& c) {
  clear_platforms();
  debug_regions = c.debug;
  rand_seed(static_cast<uint32_t>(c.seed));
  std::vector<uint8_t> file;
  const bool done = generate_map_file(
      [](void* context, const uint8_t* bytes, size_t length) {
        auto& out = *static_cast<std::vector<uint8_t>*>(context);
        out.insert(out.end(), bytes, bytes + length);
        return true;
      },
      &file);
  debug_regions = 0;
  EXPECT_TRUE(done);
  return file;
}

// The file built band by band, its colours made as it is encoded, is the reference map for every thread count,
// and it leaves the generator where generate_map leaves it.
TEST(MapFile, EveryThreadCountGivesTheReferenceFile) {
  const FileCase cases[] = {
      {1, 0, "568ccbc560f2c8ad400a1bc37bc29ce7a2115e4125ec22dc6c2be84b15b11132"},
      {1, 1, "9dce8be654db4b4410a8c7ec7b095cb5c5a249ddc9fa71c8a67ae65b8e61b278"},
      {12345, 0, "bc433d6ee8f0fb5593ce8c595e358b66013476398e1f0584788627684966e7ab"},
      {12345, 1, "2c8ec66a43d8e793e75005340c416205580a59e9b48725697e8bf1c93e8bd717"},
      {-7, 0, "9ed810e827f9876ae4482d96775ef9d2e57eb012d09804dc474aba586a027b22"},
      {-7, 1, "61f987f79d8cd7974613ea77663430b80837211cb1de75adc606824a551b28c6"},
  };
  const uint64_t draws[] = {4467, 4467, 4537, 4537, 4568, 4568};
  for (int threads : {1, 2, 3, 4, 7, 8}) {
    ASSERT_EQ(workers_set_count(threads), threads);
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
      const FileCase& c = cases[k];
      SCOPED_TRACE("seed " + std::to_string(c.seed) + (c.debug ? " -d" : "") + ", " + std::to_string(threads) +
                   " threads");
      const std::vector<uint8_t> file = map_file(c);
      EXPECT_EQ(sha256_hex(file), c.sha256);
      EXPECT_EQ(rand_draw_count(), draws[k]);
    }
  }
  workers_set_count(four_threads);
}

// A sink that stops the write stops it: nothing more is handed to it.
TEST(MapFile, StoppedSinkEndsTheWrite) {
  clear_platforms();
  rand_seed(1);
  int calls = 0;
  const bool done = generate_map_file(
      [](void* context, const uint8_t*, size_t) {
        ++*static_cast<int*>(context);
        return false;
      },
      &calls);
  EXPECT_FALSE(done);
  EXPECT_EQ(calls, 1);
}

}  // namespace
