#include "zub/hashing/hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Check values worked out by hand from the rules, outside this code. Bytes above 127 show the signed reading of
// text and the unsigned reading of zub_hash_bytes.
TEST(Hash, TextChecksAndSignedBytes) {
  struct Case {
    const char* text;
    uint32_t hash;
  };
  const Case cases[] = {{"abc", 0x18717bu},       {"", 0u},
                        {"\xff", 0xfffeu},         {"hello world", 0x6ad6f874u},
                        {"\x80\xc3\xa9z", 0xf0118509u}};
  for (const Case& c : cases) {
    EXPECT_EQ(zub_hash_text(c.text), c.hash) << c.text;
    EXPECT_EQ(zub_hash_text_n(c.text, std::strlen(c.text)), c.hash) << c.text;
    EXPECT_EQ(zub_hash_text_n(c.text, 1000), c.hash) << "the terminator ends it before the limit";
  }
  EXPECT_EQ(zub_hash_text_n("abc", 2), 0x30e2u);
  EXPECT_EQ(zub_hash_text_n("abc", 0), 0u);
}

TEST(Hash, PointerAndIntegerMix) {
  struct Case {
    uint64_t value;
    uint32_t hash;
  };
  const Case cases[] = {{0, 0u},
                        {1, 0xb454cca8u},
                        {2, 0x64a97d62u},
                        {6, 0xa7b8297bu},
                        {0xdeadbeef, 0x3de9e7d7u},
                        {0x7f0012345678, 0x0f8c6d1bu},  // folded: 0x12345678 ^ 0x7f00
                        {0xffffffff00000001, 0xffa154a5u}};
  for (const Case& c : cases) {
    EXPECT_EQ(zub_hash_pointer(static_cast<uintptr_t>(c.value)), c.hash) << std::hex << c.value;
    if (c.value <= UINT32_MAX) {
      EXPECT_EQ(zub_hash_int(static_cast<uint32_t>(c.value)), c.hash);
    }
  }
  EXPECT_EQ(zub_hash_pointer(1) & 63, 40u);
  // A negative integer goes in as its 32 bits, not sign-extended to 0xffffffffffffffff (which folds to 0).
  EXPECT_EQ(zub_hash_int(static_cast<uint32_t>(-1)), 0x74fcfebeu);
}

// The batch form gives zub_hash_int of every value, for every count (whole vectors and every tail), in place too.
TEST(Hash, IntsInBatchesAgreeWithOneAtATime) {
  std::mt19937 rng(5);
  for (size_t n = 0; n <= 40; ++n) {
    std::vector<uint32_t> values(n), hashes(n, 0xdeadbeefu);
    for (uint32_t& v : values) v = rng() % 4 == 0 ? rng() % 8 : rng();
    zub_hash_ints(values.data(), hashes.data(), n);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(hashes[i], zub_hash_int(values[i])) << n << " " << i;
    zub_hash_ints(values.data(), values.data(), n);
    EXPECT_EQ(values, hashes) << n;
  }
  const uint32_t checks[] = {1, 0xdeadbeef, 2, 6, 0, 0xffffffffu, 0x12345678 ^ 0x7f00, 7, 8};
  uint32_t out[9];
  zub_hash_ints(checks, out, 9);
  EXPECT_EQ(out[0], 0xb454cca8u);
  EXPECT_EQ(out[1], 0x3de9e7d7u);
  EXPECT_EQ(out[6], 0x0f8c6d1bu);
  EXPECT_EQ(out[5], 0x74fcfebeu);
}

TEST(Hash, TextPairGivesBothHalves) {
  struct Case {
    const char* text;
    uint32_t first, second;
  };
  const Case cases[] = {{"", 0x3141d11cu, 0x77f0762eu},
                        {"abc", 0x259ea1b1u, 0x0823bfdcu},
                        {"\xe9t\xe9", 0x25818c38u, 0xea244f43u}};
  for (const Case& c : cases) {
    uint32_t second = 0;
    EXPECT_EQ(zub_hash_text_pair(c.text, second), c.first) << c.text;
    EXPECT_EQ(second, c.second) << c.text;
  }
}

TEST(Hash, BytesEveryTailLengthAndRefusals) {
  struct Case {
    const char* bytes;
    uint32_t hash;
  };
  const Case cases[] = {{"a", 0x115ea782u},     {"ab", 0x516b8b44u},    {"abc", 0xd2be198au},
                        {"abcd", 0xdad8b8dbu},  {"abcde", 0x51ed072eu}, {"\xff\xfe\xfd", 0xc7cb087au},
                        {"The quick brown fox", 0x77d8492bu}};
  for (const Case& c : cases)
    EXPECT_EQ(zub_hash_bytes(c.bytes, static_cast<ptrdiff_t>(std::strlen(c.bytes))), c.hash) << c.bytes;
  EXPECT_EQ(zub_hash_bytes(nullptr, 4), 0u);
  EXPECT_EQ(zub_hash_bytes("abc", 0), 0u);
  EXPECT_EQ(zub_hash_bytes("abc", -3), 0u);
  // A length stops the read: the byte after it does not count.
  EXPECT_EQ(zub_hash_bytes("abcX", 3), 0xd2be198au);
}

TEST(Hash, MixAlone) {
  EXPECT_EQ(zub_hash_mix(0), 0u);
  EXPECT_EQ(zub_hash_mix(1), 0x32c8009bu);
  EXPECT_EQ(zub_hash_mix(0x12345678), 0x08acfc3du);
}

}  // namespace
