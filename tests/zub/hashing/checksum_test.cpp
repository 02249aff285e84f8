/*
 * Checks the CRC-32, Adler-32 and SHA-1 functions, and the text form of a digest, against
 * published values and against zlib and libcrypto as independent references. Random data comes
 * from seeded generators, so a failure can be repeated. Where a processor path and a portable path
 * can be switched, the tests select each in turn, compare it with the reference and put the
 * earlier setting back, because the switch outlasts the call. The file tests digest real files in
 * a temporary directory.
 */
#include "zub/hashing/checksum.h"

#include "tests/zub/hashing/hex_digest.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Taking the array by reference lets the compiler reject a buffer of another size.
std::string hex(const uint8_t (&digest)[ZUB_SHA1_SIZE]) { return hex_digest(digest, ZUB_SHA1_SIZE); }

std::string sha1_hex(const std::string& message) {
  uint8_t digest[ZUB_SHA1_SIZE];
  zub_sha1(digest, message.data(), message.size());
  return hex(digest);
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

// Lengths where the algorithms change step: SHA-1's 55/56/64-byte padding edge, Adler-32's 5552-byte blocks,
// the CRC's 16-byte stride, and a few large ones.
const size_t EDGE_LENGTHS[] = {0,     1,     2,     3,     7,     15,    16,    17,     31,     55,
                               56,    57,    63,    64,    65,    119,   120,   128,    5551,   5552,
                               5553,  11103, 11104, 11105, 16656, 22208, 65536, 100003, 1 << 20, (1 << 20) + 13};

TEST(Checksum, StandardCheckValues) {
  EXPECT_EQ(zub_crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(zub_crc32("", 0), 0u);
  EXPECT_EQ(zub_crc32_update(0, nullptr, 0), 0u);
  // An Adler-32 sum starts at 1, whereas a CRC starts at 0; with no bytes each comes back
  // unchanged.
  EXPECT_EQ(zub_adler32(1, "", 0), 1u);
  EXPECT_EQ(zub_adler32(1, "Wikipedia", 9), 0x11E60398u);
  EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // No bytes may come as a null pointer, as an empty vector's data() does.
  uint8_t empty[ZUB_SHA1_SIZE];
  zub_sha1(empty, std::vector<uint8_t>().data(), 0);
  EXPECT_EQ(hex(empty), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(zub_adler32(1, std::vector<uint8_t>().data(), 0), 1u);
  EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // These 56 bytes leave no room in a 64-byte block for the padding byte and the 8-byte length, so
  // a second block is needed.
  EXPECT_EQ(sha1_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  // This is exactly 15625 blocks, so the padding fills a block of its own.
  EXPECT_EQ(sha1_hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Checksum, AgreesWithZlibAndLibcryptoAtEveryEdgeLengthAndAlignment) {
  // The 64 spare bytes cover the largest start: 7 + (1 << 20) + 13 still lies inside the buffer.
  std::vector<uint8_t> data = random_bytes((1 << 20) + 64, 7);
  for (size_t length : EDGE_LENGTHS) {
    for (size_t start : {0, 1, 3, 7}) {
      SCOPED_TRACE("length " + std::to_string(length) + " from " + std::to_string(start));
      const uint8_t* p = data.data() + start;
      for (int hardware : {1, 0}) {
        // Each setter returns the previous setting, which is handed back after the comparison.
        int crc_before = zub_crc32_set_hardware(hardware), adler_before = zub_adler32_set_hardware(hardware);
        EXPECT_EQ(zub_crc32(p, length), crc32(0, p, static_cast<uInt>(length))) << hardware;
        EXPECT_EQ(zub_adler32(1, p, length), adler32(1, p, static_cast<uInt>(length))) << hardware;
        zub_crc32_set_hardware(crc_before);
        zub_adler32_set_hardware(adler_before);
      }
      uint8_t theirs[SHA_DIGEST_LENGTH];
      SHA1(p, length, theirs);
      for (int hardware : {1, 0}) {  // the processor's SHA instructions where present, then the plain rounds
        int before = zub_sha1_set_hardware(hardware);
        uint8_t ours[ZUB_SHA1_SIZE];
        zub_sha1(ours, p, length);
        zub_sha1_set_hardware(before);
        EXPECT_EQ(std::vector<uint8_t>(ours, ours + 20), std::vector<uint8_t>(theirs, theirs + 20)) << hardware;
      }
    }
  }
}

// The processor's instructions and the portable code, each against zlib, over random lengths, alignments and
// starting values: short buffers around the vector steps, then a few of megabytes.
TEST(Checksum, HardwareAndPortablePathsAgreeWithZlibOnRandomCuts) {
  // The longest cut is under 5 << 20 bytes and starts at most 63 bytes in, so it stays inside the
  // buffer.
  std::vector<uint8_t> data = random_bytes((5 << 20) + 64, 12);
  std::mt19937 generator(13);
  for (int trial = 0; trial < 2000; ++trial) {
    size_t length = trial < 1990 ? generator() % 10000 : (1 << 20) + generator() % (4 << 20);
    size_t start = generator() % 64;
    uint32_t crc_start = trial % 3 == 0 ? 0 : static_cast<uint32_t>(generator());
    // Both 16-bit halves are kept below the modulus 65521, as in a properly reduced sum. When
    // trial is a multiple of 3 the normal start is used instead.
    uint32_t adler_start = trial % 3 == 0 ? 1 : (generator() % 65521) << 16 | generator() % 65521;
    const uint8_t* p = data.data() + start;
    uint32_t crc_expected = static_cast<uint32_t>(crc32(crc_start, p, static_cast<uInt>(length)));
    uint32_t adler_expected = static_cast<uint32_t>(adler32(adler_start, p, static_cast<uInt>(length)));
    for (int hardware : {1, 0}) {
      int crc_before = zub_crc32_set_hardware(hardware), adler_before = zub_adler32_set_hardware(hardware);
      uint32_t crc = zub_crc32_update(crc_start, p, length), adler = zub_adler32(adler_start, p, length);
      zub_crc32_set_hardware(crc_before);
      zub_adler32_set_hardware(adler_before);
      // Asserted only after the settings are back, since a failing ASSERT leaves the test at once.
      ASSERT_EQ(crc, crc_expected) << "length " << length << " from " << start << " hardware " << hardware;
      ASSERT_EQ(adler, adler_expected) << "length " << length << " from " << start << " hardware " << hardware;
    }
  }
  EXPECT_EQ(zub_crc32_set_hardware(1), 1) << "on by default, and restored";
  EXPECT_EQ(zub_adler32_set_hardware(1), 1);
}

TEST(Checksum, AllOnesAndAllZerosKeepAdlerSumsInRange) {
  // The largest byte values make the biggest sums before each reduction; zeros leave only the starting value.
  for (uint8_t fill : {0x00, 0xFF}) {
    // Five 5552-byte blocks plus 77 bytes make 27837; longer edge lengths are skipped below.
    std::vector<uint8_t> data(5552 * 5 + 77, fill);
    for (size_t length : EDGE_LENGTHS) {
      if (length > data.size()) continue;
      // 65520 in both halves is the largest reduced state. 0xFFFFFFFF has halves of 65535, above
      // the modulus, and must still give what zlib gives.
      for (uint32_t start : {1u, 0u, 65520u << 16 | 65520u, 0xFFFFFFFFu}) {
        EXPECT_EQ(zub_adler32(start, data.data(), length), adler32(start, data.data(), static_cast<uInt>(length)))
            << "fill " << int{fill} << " length " << length << " start " << start;
      }
    }
  }
}

TEST(Checksum, ContinuingAtAnySplitGivesTheWholeResult) {
  std::vector<uint8_t> data = random_bytes(40000, 11);
  std::mt19937 generator(5);
  uint32_t crc_whole = zub_crc32(data.data(), data.size());
  uint32_t adler_whole = zub_adler32(1, data.data(), data.size());
  // The whole results are held against zlib first, so the pieces below are compared with a
  // confirmed value.
  ASSERT_EQ(crc_whole, crc32(0, data.data(), static_cast<uInt>(data.size())));
  ASSERT_EQ(adler_whole, adler32(1, data.data(), static_cast<uInt>(data.size())));
  for (int trial = 0; trial < 50; ++trial) {
    uint32_t crc = 0, adler = 1;
    // Pieces of random size, some empty, some longer than an Adler-32 block.
    for (size_t at = 0; at < data.size();) {
      // Odd trials draw pieces below 12000 bytes, even ones below 70. A draw of 0 leaves the
      // position where it is and checks that an empty piece keeps the running value; a later draw
      // moves on.
      size_t piece = std::min<size_t>(data.size() - at, generator() % (trial % 2 ? 12000 : 70));
      crc = zub_crc32_update(crc, data.data() + at, piece);
      adler = zub_adler32(adler, data.data() + at, piece);
      at += piece;
    }
    EXPECT_EQ(crc, crc_whole);
    EXPECT_EQ(adler, adler_whole);
  }
}

// The copying form against the plain one, on both vector widths: the same checksum, the bytes in place, nothing
// written around them, and a buffer too small refused untouched.
TEST(Checksum, AdlerCopyGivesTheSumAndTheBytesAndKeepsToItsCapacity) {
  std::vector<uint8_t> data = random_bytes((1 << 20) + 64, 21);
  std::vector<uint8_t> ones(5552 * 3 + 100, 0xFF);
  std::mt19937 generator(22);
  for (int trial = 0; trial < 400; ++trial) {
    const std::vector<uint8_t>& source = trial % 4 == 3 ? ones : data;
    // The first eight trials pick every third edge length: 0, 3, 16, 55, 63, 119, 5551 and 11103.
    // The last ten may take nearly the whole source.
    size_t length = trial < 8 ? EDGE_LENGTHS[trial * 3] : generator() % (trial < 390 ? 20000 : source.size() - 64);
    // The buffer of ones holds 16756 bytes, fewer than a draw below 20000 may ask for. Keeping 64
    // back leaves room for a start of up to 63.
    length = std::min(length, source.size() - 64);
    size_t start = generator() % 64, at = generator() % 32;
    uint32_t adler_start = trial % 3 == 0 ? 1 : (generator() % 65521) << 16 | generator() % 65521;
    for (int hardware : {1, 0}) {
      SCOPED_TRACE("length " + std::to_string(length) + " hardware " + std::to_string(hardware));
      int before = zub_adler32_set_hardware(hardware);
      std::vector<uint8_t> out(at + length + 32, 0xEE);
      uint32_t adler = adler_start;
      // The same variable carries the starting sum in and the result out, so it is set afresh
      // before each call.
      ASSERT_EQ(zub_adler32_copy(adler, out.data() + at, length, source.data() + start, length), 1);
      ASSERT_EQ(adler, zub_adler32(adler_start, source.data() + start, length));
      ASSERT_TRUE(std::equal(source.begin() + start, source.begin() + start + length, out.begin() + at));
      // The 0xEE bytes in front of the copy and after it are all still there.
      ASSERT_TRUE(std::all_of(out.begin(), out.begin() + at, [](uint8_t b) { return b == 0xEE; }));
      ASSERT_TRUE(std::all_of(out.begin() + at + length, out.end(), [](uint8_t b) { return b == 0xEE; }));
      if (length > 0) {
        // The buffer has length bytes but the call is told length - 1, so a write just past the
        // stated capacity would show. Length 0 is left out because length - 1 would wrap around to
        // the largest size.
        std::vector<uint8_t> small(length, 0xEE);
        adler = adler_start;
        EXPECT_EQ(zub_adler32_copy(adler, small.data(), length - 1, source.data() + start, length), 0);
        EXPECT_EQ(adler, adler_start);
        EXPECT_EQ(small, std::vector<uint8_t>(length, 0xEE));
      }
      zub_adler32_set_hardware(before);
    }
  }
}

TEST(Checksum, DigestTextTakesBitsLeastSignificantFirst) {
  const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ%$";
  uint8_t digest[ZUB_SHA1_SIZE] = {};
  char text[ZUB_DIGEST_TEXT_SIZE];
  zub_digest_text(text, digest);
  EXPECT_EQ(std::string(text, sizeof text), std::string(27, '0'));

  // Each single bit lands in its own group at its own weight.
  for (int bit = 0; bit < 160; ++bit) {
    uint8_t one[ZUB_SHA1_SIZE] = {};
    one[bit / 8] = static_cast<uint8_t>(1 << (bit % 8));
    zub_digest_text(text, one);
    std::string expected(27, '0');
    // For example, bit 13 is bit 5 of byte 1. It falls in group 13 / 6 = 2 with weight 1 << (13 %
    // 6) = 2, so the third character becomes '2'.
    expected[bit / 6] = alphabet[1 << (bit % 6)];
    EXPECT_EQ(std::string(text, sizeof text), expected) << "bit " << bit;
  }

  uint8_t ones[ZUB_SHA1_SIZE];
  std::fill(ones, ones + 20, 0xFF);
  zub_digest_text(text, ones);
  // Six ones make 63, the '$' that ends the alphabet. 160 bits fill 26 such groups, and the 4 left
  // over make 15, which is 'f'.
  EXPECT_EQ(std::string(text, sizeof text), std::string(26, '$') + "f");  // the last group has 4 bits
}

// A temporary directory per test, removed afterwards.
class Sha1File : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zub_sha1_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string put(const char* name, const std::vector<uint8_t>& bytes) const {
    std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // the path.
    EXPECT_NE(f, nullptr);
    if (f) {
      // An empty vector's data() may be null, so fwrite is skipped.
      if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return path;
  }
  std::string dir;
};

TEST_F(Sha1File, DigestsTheWholeFileLikeLibcrypto) {
  // The sizes include both sides of a 64-byte block, and 200001 is 3125 blocks and one byte. Each
  // pass reuses the name f, as opening with "wb" drops the earlier contents.
  for (size_t length : {size_t{0}, size_t{63}, size_t{64}, size_t{65}, size_t{16384}, size_t{200001}}) {
    std::vector<uint8_t> bytes = random_bytes(length, static_cast<uint32_t>(length));
    std::string path = put("f", bytes);
    uint8_t ours[ZUB_SHA1_SIZE], theirs[SHA_DIGEST_LENGTH];
    ASSERT_EQ(zub_sha1_file(ours, path.c_str()), 1);
    SHA1(bytes.data(), bytes.size(), theirs);
    EXPECT_EQ(std::vector<uint8_t>(ours, ours + 20), std::vector<uint8_t>(theirs, theirs + 20)) << length;
  }
  uint8_t empty[ZUB_SHA1_SIZE];
  ASSERT_EQ(zub_sha1_file(empty, put("e", {}).c_str()), 1);
  EXPECT_EQ(hex(empty), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST_F(Sha1File, MissingFileOrDirectoryFailsAndLeavesTheDigest) {
  // On Linux a directory can be opened for reading and only the read fails, so that error must be
  // reported too and not taken for an empty file.
  for (std::string path : {dir + "/missing", dir, std::string("")}) {
    uint8_t digest[ZUB_SHA1_SIZE];
    std::fill(digest, digest + 20, 0x5A);
    EXPECT_EQ(zub_sha1_file(digest, path.c_str()), 0) << path;
    for (uint8_t b : digest) EXPECT_EQ(b, 0x5A);
  }
}

}  // namespace
