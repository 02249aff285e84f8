#include "zub/compress/lz77.h"

#include "gen/pipeline.h"
#include "mapfile/vxl_write.h"
#include "tests/zub/hashing/hex_digest.h"
#include "zub/hashing/checksum.h"
#include "zub/containers/grow_array.h"
#include "zub/random.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// sealed() writes this same value as the header bytes 00 04 00 00, so the two must change together
// or the exact-stream comparisons fail.
constexpr uint32_t DEFAULT_WINDOW = 262144;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The C++ standard fixes the output of mt19937, so a seed gives the same bytes everywhere.
// Expected streams depend on that: the 65537 bytes of seed 1 must stay free of matches. A shorter
// request with the same seed is a prefix of a longer one.
Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

// Word text with a skewed choice of words, as prose and logs have.
Bytes word_text(size_t n, uint32_t seed) {
  static const char* const WORDS[] = {"the", "of", "map", "voxel", "seed", "column", "platform", "bridge", "a",
                                      "ridge", "colour", "span", "and", "room", "pillar", "surface", "to", "in"};
  std::mt19937 generator(seed);
  std::string text;
  while (text.size() < n) {
    uint32_t r = generator() % 1000;
    // Half of the draws pick among the first four words, 35% among the next six and 15% among the
    // last eight. With r = 620 the index is 4 + 620 % 6 = 6, "platform". The ranges cover exactly
    // the 18 entries of WORDS, so adding or removing a word means changing these numbers.
    size_t word = r < 500 ? r % 4 : r < 850 ? 4 + r % 6 : 10 + r % 8;
    text += WORDS[word];
    text += generator() % 11 == 0 ? ".\n" : " ";
  }
  // The loop overshoots by part of a word; cutting it gives exactly n bytes, perhaps ending in
  // mid-word.
  text.resize(n);
  return bytes_of(text);
}

// Runs of random bytes of random lengths.
Bytes runs(size_t n, uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes bytes;
  while (bytes.size() < n) bytes.insert(bytes.end(), 1 + generator() % 300, static_cast<uint8_t>(generator()));
  bytes.resize(n);
  return bytes;
}

// 32-bit little-endian counters and a slowly changing field: binary with structure.
Bytes records(size_t n) {
  Bytes bytes;
  // The size is tested once per 12-byte record, so up to 11 surplus bytes are cut afterwards. The
  // third word changes once in 16 records, which leaves long stretches equal to the record before.
  for (uint32_t i = 0; bytes.size() < n; ++i)
    for (uint32_t word : {i, i * 3 / 7, 0x80402010u + (i >> 4)})
      for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<uint8_t>(word >> (8 * k)));
  bytes.resize(n);
  return bytes;
}

// Built on the first call and kept, so the costly generation and the reseeding of the shared
// random state happen once per process. Seeding has to precede generate_map(), and the masks are
// read after it.
const Bytes& seed1_map() {
  static const Bytes map = [] {
    rand_seed(1);
    generate_map();
    std::vector<uint8_t> image;
    encode_vxl(image, &generated_solid_masks());
    return image;
  }();
  return map;
}

// Compresses with whatever window and hash size are set at the moment. A return of 0 means
// failure; it is recorded and the caller carries on with an empty vector.
Bytes compress(const Bytes& input) {
  Bytes out(zub_compress_bound(input.size()));
  size_t size = zub_compress_to_memory(out.data(), out.size(), input.data(), input.size());
  EXPECT_GT(size, 0u);
  out.resize(size);
  return out;
}

// Decompresses into a buffer of exactly the stated length; "<failed>" when the stream is refused.
Bytes decompress(const Bytes& stream) {
  Bytes out(zub_decompressed_length(stream.data(), stream.size()));
  // A value that differs from the expected lengths, so a successful call that leaves the length
  // unset shows up in the comparison below.
  size_t length = 12345;
  if (!zub_decompress(out.data(), out.size(), stream.data(), stream.size(), &length)) return bytes_of("<failed>");
  EXPECT_EQ(length, out.size());
  return out;
}

// Each byte is widened before its shift: a byte of 0x80 or more moved up by 24 would not fit a
// signed int.
uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// One code of a stream, as the format defines it: literal runs have distance 0.
struct Code {
  int form;  // the first byte's class: 0x80, 0x40, 0x20, 0x18, 0x10, 0x08, 0x07, 0x06, 0x04
  uint32_t length;
  uint32_t distance;
  bool operator==(const Code& o) const { return form == o.form && length == o.length && distance == o.distance; }
};

// Lives in the namespace of Code so that GoogleTest finds it and prints codes readably in failure
// messages.
std::ostream& operator<<(std::ostream& os, const Code& c) {
  return os << "{0x" << std::hex << c.form << std::dec << ", " << c.length << ", " << c.distance << "}";
}

// The codes of a well-formed stream, up to its end code.
std::vector<Code> codes_of(const Bytes& s) {
  std::vector<Code> codes;
  // The header takes 16 bytes: 8 of magic, 4 of length, 4 of window. Codes follow directly and
  // 0x05 starts the end code.
  for (size_t i = 16; i < s.size() && s[i] != 0x05;) {
    uint32_t b0 = s[i];
    // Reads n bytes with the highest first, tag bits included. Subtracting one less than the tag's
    // value then removes the tag and restores the stored "minus one" together: 0x7F 0xFF reads as
    // 32767, and 32767 - 16383 gives distance 16384.
    auto be = [&](size_t at, int n) {
      uint32_t v = 0;
      for (int k = 0; k < n; ++k) v = v << 8 | s[at + k];
      return v;
    };
    Code c{};
    size_t size = 0;
    // The tests run from the highest class down, and each relies on those before it having failed,
    // so their order matters. For literal runs the size includes the literals themselves,
    // otherwise the next step would read data as codes. For example, 0x87 0x07 is a copy of 135 -
    // 127 = 8 bytes from 7 + 1 = 8 back. A byte that starts no code ends the parse without an
    // error, leaving a shorter list.
    if (b0 >= 0x80) c = {0x80, b0 - 127, s[i + 1] + 1u}, size = 2;
    else if (b0 >= 0x40) c = {0x40, s[i + 2] + 1u, be(i, 2) - 16383}, size = 3;
    else if (b0 >= 0x20) c = {0x20, b0 - 31, 0}, size = 1 + c.length;
    else if (b0 >= 0x18) c = {0x18, s[i + 3] + 1u, be(i, 3) - 0x17FFFF}, size = 4;
    else if (b0 >= 0x10) c = {0x10, be(i + 3, 2) + 1, be(i, 3) - 0xFFFFF}, size = 5;
    else if (b0 >= 0x08) c = {0x08, be(i, 2) - 2047, 0}, size = 2 + c.length;
    else if (b0 == 0x07) c = {0x07, be(i + 1, 2) + 1, 0}, size = 3 + c.length;
    else if (b0 == 0x06) c = {0x06, s[i + 4] + 1u, be(i + 1, 3) + 1}, size = 5;
    else if (b0 == 0x04) c = {0x04, be(i + 4, 2) + 1, be(i + 1, 3) + 1}, size = 6;
    else break;
    codes.push_back(c);
    i += size;
  }
  return codes;
}

// A hand-made stream: the header for `output`, the codes, the end code and the Adler-32 of `output`.
Bytes sealed(const Bytes& codes, const Bytes& output) {
  Bytes s = {0x57, 0xBC, 0, 0, 0, 0, 0, 0};
  // The checksum covers the decompressed bytes, not the codes, and starts at 1. A decoder that
  // produces anything other than `output` therefore fails on the trailer even when it accepts the
  // codes.
  uint32_t n = static_cast<uint32_t>(output.size()), adler = zub_adler32(1, output.data(), output.size());
  for (int k = 3; k >= 0; --k) s.push_back(static_cast<uint8_t>(n >> (8 * k)));
  for (uint8_t b : {0x00, 0x04, 0x00, 0x00}) s.push_back(b);
  s.insert(s.end(), codes.begin(), codes.end());
  s.push_back(0x05);
  s.push_back(0xFA);
  for (int k = 3; k >= 0; --k) s.push_back(static_cast<uint8_t>(adler >> (8 * k)));
  return s;
}

// The left operand is taken by value, so the appended result is a new vector and neither argument
// changes.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What a copy appends: one byte at a time, so that it may overlap its own output.
void append_copy(Bytes& out, size_t distance, size_t length) {
  // The size grows with each byte, so the source position moves along with the output. Starting
  // from "a", distance 1 and length 5 give "aaaaaa". The distance must lie between 1 and the
  // current size.
  for (size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
}

// Restores the module's settings after each test.
class Lz77 : public ::testing::Test {
 protected:
  // The settings outlive a test, so without this a window of 256 set in one test would change the
  // streams expected by the next.
  void TearDown() override {
    zub_compress_set_window(DEFAULT_WINDOW);
    zub_compress_set_hash_size(131072);
  }
};

TEST_F(Lz77, SettersClampAndReturnWhatTheyStore) {
  // The stored window is the asked one clamped to 256..16777216; it need not be a power of two.
  struct { uint32_t asked, stored; } windows[] = {
      {0, 256}, {255, 256}, {256, 256}, {1000, 1000}, {16777216, 16777216}, {16777217, 16777216}, {~0u, 16777216}};
  for (auto c : windows) EXPECT_EQ(zub_compress_set_window(c.asked), c.stored) << c.asked;
  // The stored count is the asked size rounded up to a power of two and divided by 4, but at least
  // 256. So 1025 becomes 2048 / 4 = 512, and 0x80000001 becomes 2^32 / 4 = 2^30, where the rounded
  // value itself no longer fits 32 bits.
  struct { uint32_t asked, stored; } hashes[] = {
      {0, 256}, {1024, 256}, {1025, 512}, {131072, 32768}, {131073, 65536}, {0x80000001u, 1u << 30}};
  for (auto c : hashes) EXPECT_EQ(zub_compress_set_hash_size(c.asked), c.stored) << c.asked;
  EXPECT_EQ(zub_compress_bound(0), 512u);
  // Both values fit n + n / 4 + 512: 1000 + 250 + 512 = 1762.
  EXPECT_EQ(zub_compress_bound(1000), 1762u);
}

TEST_F(Lz77, EmptyInputIsTheTwentyTwoByteStream) {
  // Sixteen header bytes with length 0 and window 262144, no code at all, the end code, and 1, the
  // Adler-32 of no data.
  const Bytes expected = {0x57, 0xBC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0, 0, 0x05, 0xFA, 0, 0, 0, 1};
  EXPECT_EQ(compress({}), expected);
  uint8_t none[1];
  size_t length = 99;
  EXPECT_EQ(zub_decompress(none, 0, expected.data(), expected.size(), &length), 1);
  EXPECT_EQ(length, 0u);
  // With nothing to write, a null buffer is accepted, and the length pointer is optional.
  EXPECT_EQ(zub_decompress(nullptr, 0, expected.data(), expected.size(), nullptr), 1);
}

TEST_F(Lz77, ExactStreamsOfShortInputsRunsAndLongLiterals) {
  const Bytes twelve = bytes_of("abcabcabcabc");  // repeats, but 12 bytes are never matched
  const Bytes random65537 = random_bytes(65537, 1);  // a seed whose bytes hold no match
  const Bytes random2049(random65537.begin(), random65537.begin() + 2049);
  const Bytes random33(random65537.begin(), random65537.begin() + 33);
  // The expected codes follow from the format. A run of 100 is one literal and a copy of 99 from
  // distance 1 (99 + 127 = 0xE2). A run of 1000 needs 999, too long for a one-byte length field,
  // so the five-byte form holds 998 = 0x03E6. A literal run holds at most 65536 bytes, so the last
  // of 65537 gets its own code. The string literals are split after each \x escape because the
  // escape would otherwise swallow following letters and digits that are hexadecimal.
  struct Case {
    const char* name;
    Bytes input;
    Bytes codes;
  } cases[] = {
      {"12 bytes", twelve, Bytes{0x2B} + twelve},
      {"a repeat, then 14 bytes of which the last 12 stay literals", bytes_of("abcdefghabcdefgh12345678901234"),
       bytes_of("\x27" "abcdefgh" "\x87\x07" "\x2D" "12345678901234")},
      {"run of 100", Bytes(100, 'a'), {0x20, 'a', 0xE2, 0x00}},
      {"run of 1000", Bytes(1000, 7), {0x20, 7, 0x10, 0x00, 0x00, 0x03, 0xE6}},
      {"33 literals", random33, Bytes{0x08, 0x20} + random33},
      {"2049 literals", random2049, Bytes{0x07, 0x08, 0x00} + random2049},
      {"65537 literals", random65537,
       Bytes{0x07, 0xFF, 0xFF} + Bytes(random65537.begin(), random65537.end() - 1) + Bytes{0x20, random65537.back()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream = compress(c.input);
    // Holds for the default window, the one sealed() states, so this test must leave the window
    // unset.
    EXPECT_EQ(stream, sealed(c.codes, c.input));
    EXPECT_EQ(decompress(stream), c.input);
  }
}

TEST_F(Lz77, DecodesEveryCodeFormIncludingOverlappingCopies) {
  // The outputs are small enough to work out by hand. 0x89 0x01 copies 137 - 127 = 10 bytes from 2
  // back, so "ab" grows to 12 bytes. The far forms appear here with distances a compressor would
  // give a shorter code; the decoder has to accept them all the same.
  struct Case {
    const char* name;
    Bytes codes;
    std::string output;
  } cases[] = {
      {"short literal run", {0x22, 'a', 'b', 'c'}, "abc"},
      {"two-byte copy", {0x21, 'a', 'b', 0x81, 0x01}, "abab"},
      {"distance 1 overlaps", {0x20, 'a', 0x84, 0x00}, "aaaaaa"},
      {"distance 2 overlaps", {0x21, 'a', 'b', 0x89, 0x01}, "abababababab"},
      {"three-byte copy", {0x22, 'x', 'y', 'z', 0x40, 0x02, 0x04}, "xyzxyzxy"},
      {"four-byte copy", {0x21, 'p', 'q', 0x18, 0x00, 0x01, 0x02}, "pqpqp"},
      {"five-byte copy", {0x21, 'p', 'q', 0x10, 0x00, 0x01, 0x00, 0x04}, "pqpqpqp"},
      {"two-byte literal run", {0x08, 0x02, 'a', 'b', 'c'}, "abc"},
      {"three-byte literal run", {0x07, 0x00, 0x02, 'a', 'b', 'c'}, "abc"},
      {"far copy", {0x21, 'a', 'b', 0x06, 0, 0, 1, 2}, "ababa"},
      {"far long copy", {0x21, 'a', 'b', 0x04, 0, 0, 1, 0, 3}, "ababab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decompress(sealed(c.codes, bytes_of(c.output))), bytes_of(c.output));
  }

  // Every copy form at its largest distance and length, after nine 65536-byte literal runs.
  Bytes codes, expected;
  // Nine runs give 589824 bytes of history, more than the 524288 that the four- and five-byte
  // copies can reach back.
  for (int run = 0; run < 9; ++run) {
    Bytes literals = random_bytes(65536, 100 + run);
    codes = codes + Bytes{0x07, 0xFF, 0xFF} + literals;
    expected = expected + literals;
  }
  // The order matters, because the later copies reach into what the earlier ones appended.
  // Distance 655361 exceeds the 589824 literals, but the four copies before it add 128 + 256 + 256
  // + 65536 bytes, making 656000. The last two codes use distances above 524288, which the shorter
  // forms cannot state.
  struct { Bytes code; size_t distance, length; } copies[] = {
      {{0xFF, 0xFF}, 256, 128},
      {{0x7F, 0xFF, 0xFF}, 16384, 256},
      {{0x1F, 0xFF, 0xFF, 0xFF}, 524288, 256},
      {{0x17, 0xFF, 0xFF, 0xFF, 0xFF}, 524288, 65536},
      {{0x06, 0x0A, 0x00, 0x00, 0xFF}, 655361, 256},
      {{0x04, 0x09, 0x00, 0x00, 0xFF, 0xFF}, 589825, 65536},
  };
  for (const auto& c : copies) {
    codes = codes + c.code;
    append_copy(expected, c.distance, c.length);
  }
  EXPECT_TRUE(decompress(sealed(codes, expected)) == expected);
}

// Copies of every short distance, overlapping their output or not, of lengths around the chunk sizes, some of
// them ending right at the stated length: each stream decodes as the byte-at-a-time copies make it, into a
// buffer of exactly the stated length.
TEST_F(Lz77, RandomCopiesDecodeAsByteAtATimeCopies) {
  std::mt19937 generator(77);
  auto draw = [&](uint32_t low, uint32_t high) { return low + generator() % (high - low + 1); };
  for (int stream = 0; stream < 300; ++stream) {
    Bytes codes, expected;
    for (int code = 0, count = static_cast<int>(draw(1, 40)); code < count; ++code) {
      if (expected.size() < 100 || draw(0, 3) == 0) {
        Bytes literals = random_bytes(draw(1, 32), generator());
        codes = codes + Bytes{static_cast<uint8_t>(literals.size() + 31)} + literals;
        expected = expected + literals;
        continue;
      }
      uint32_t distance = draw(0, 4) == 0 ? draw(1, static_cast<uint32_t>(expected.size()))
                                          : draw(1, std::min<uint32_t>(80, static_cast<uint32_t>(expected.size())));
      uint32_t length = draw(0, 2) == 0 ? draw(1, 40) : draw(1, 300);
      uint32_t field = distance + 0xFFFFF;  // the five-byte form holds every distance and length here
      codes = codes + Bytes{static_cast<uint8_t>(field >> 16), static_cast<uint8_t>(field >> 8),
                            static_cast<uint8_t>(field), static_cast<uint8_t>((length - 1) >> 8),
                            static_cast<uint8_t>(length - 1)};
      append_copy(expected, distance, length);
    }
    ASSERT_TRUE(decompress(sealed(codes, expected)) == expected) << "stream " << stream;
  }
}

// Calls zub_decompress with a buffer of `capacity` bytes between guard bytes 0xEE: a copy from before the start
// would find them.
int decompress_guarded(const Bytes& stream, size_t capacity, bool& guard_intact) {
  Bytes out(64 + capacity + 64, 0xEE);
  // An arbitrary mark: a failed call has to leave the length untouched, and the check below looks
  // for this value.
  size_t length = 777;
  int result = zub_decompress(out.data() + 64, capacity, stream.data(), stream.size(), &length);
  guard_intact = true;
  for (size_t i = 0; i < out.size(); ++i)
    if (i < 64 || i >= 64 + capacity) guard_intact = guard_intact && out[i] == 0xEE;
  if (!result) {
    EXPECT_EQ(length, 777u) << "no length on failure";
  }
  return result;
}

TEST_F(Lz77, DamagedStreamsFailWithNothingWrittenPastTheCapacity) {
  const Bytes abc = bytes_of("abc");
  const Bytes good = sealed({0x22, 'a', 'b', 'c'}, abc);
  auto with = [](Bytes s, size_t at, uint8_t value) {
    s[at] = value;
    return s;
  };
  auto stated = [&](uint32_t n) { return with(with(good, 11, static_cast<uint8_t>(n)), 10, 0); };
  struct Case {
    std::string name;
    Bytes stream;
  };
  std::vector<Case> cases = {
      {"code 0x00", sealed({0x22, 'a', 'b', 'c', 0x00}, abc)},
      {"code 0x01", sealed({0x22, 'a', 'b', 'c', 0x01}, abc)},
      {"code 0x02", sealed({0x22, 'a', 'b', 'c', 0x02}, abc)},
      {"code 0x03", sealed({0x22, 'a', 'b', 'c', 0x03}, abc)},
      {"0x05 without 0xFA", with(good, 21, 0xFB)},
      // Sealed with what a decoder that read the guard bytes in front would make of them.
      {"copy before the start", sealed({0x20, 'a', 0x81, 0x01}, bytes_of("a\xEE" "a"))},
      {"copy with no output yet", sealed({0x81, 0x00}, bytes_of("\xEE\xEE"))},
      {"far copy before the start", sealed({0x22, 'a', 'b', 'c', 0x06, 0, 0, 3, 0}, bytes_of("abc\xEE"))},
      {"output past the stated length", stated(2)},
      {"copy past the stated length", sealed({0x20, 'a', 0x84, 0x00}, bytes_of("aaaaa"))},
      {"long-form run past the stated length, then more",
       sealed(Bytes{0x07, 0x00, 0x09} + Bytes(10, 'a') + Bytes{0x20, 'b'}, Bytes(8, 'a'))},
      {"output short of the stated length", stated(4)},
      {"nothing after the header", Bytes(good.begin(), good.begin() + 16)},
  };
  for (size_t i = 0; i < 8; ++i) cases.push_back({"magic byte " + std::to_string(i), with(good, i, good[i] ^ 0x10)});
  for (size_t bit = 0; bit < 32; ++bit)
    cases.push_back({"Adler-32 bit " + std::to_string(bit),
                     with(good, good.size() - 1 - bit / 8, static_cast<uint8_t>(good[good.size() - 1 - bit / 8] ^ (1 << bit % 8)))});
  for (const Case& c : cases) {
    bool guard;
    EXPECT_EQ(decompress_guarded(c.stream, 8, guard), 0) << c.name;
    EXPECT_TRUE(guard) << c.name;
  }

  // A stated length above the capacity fails before anything is decoded.
  Bytes out(2, 0xEE);
  EXPECT_EQ(zub_decompress(out.data(), 2, good.data(), good.size(), nullptr), 0);
  EXPECT_EQ(out, Bytes(2, 0xEE));

  bool guard;
  EXPECT_EQ(decompress_guarded(good + bytes_of("trailing bytes"), 3, guard), 1) << "bytes after the trailer";
}

// Literal runs in all three forms (the three-byte one at any length, from 1 byte to past an Adler-32 block and a
// summing step), copies of lengths around one and two chunks from at or beyond their length back, and streams
// ending right after a long run or a copy: each decodes as the byte-at-a-time decoder makes it, into a buffer of
// exactly the stated length. Stating one byte less, or cutting the stream inside its last code, fails with
// nothing written past the buffer.
TEST_F(Lz77, RandomRunsAndCopiesDecodeAsTheStraightforwardDecoderAndFailAtTheirEdges) {
  std::mt19937 generator(91);
  auto draw = [&](uint32_t low, uint32_t high) { return low + generator() % (high - low + 1); };
  for (int stream = 0; stream < 400; ++stream) {
    Bytes codes, expected;
    size_t last_code = 0;
    for (int code = 0, count = static_cast<int>(draw(1, 12)); code < count; ++code) {
      last_code = codes.size();
      uint32_t kind = expected.empty() ? draw(0, 2) : draw(0, 5);
      if (kind <= 2) {
        uint32_t n = kind == 0 ? draw(1, 32) : kind == 1 ? draw(33, 2048) : draw(0, 1) ? draw(1, 300) : draw(1, 20000);
        Bytes literals = random_bytes(n, generator());
        if (kind == 0) codes.push_back(static_cast<uint8_t>(n + 31));
        else if (kind == 1)
          codes = codes + Bytes{static_cast<uint8_t>((n + 2047) >> 8), static_cast<uint8_t>(n + 2047)};
        else codes = codes + Bytes{0x07, static_cast<uint8_t>((n - 1) >> 8), static_cast<uint8_t>(n - 1)};
        codes = codes + literals;
        expected = expected + literals;
        continue;
      }
      uint32_t size = static_cast<uint32_t>(expected.size());
      uint32_t length = draw(0, 1) ? draw(1, 40) : draw(1, 200);
      uint32_t distance = draw(0, 1) ? draw(std::min(length, size), size) : draw(1, std::min<uint32_t>(64, size));
      uint32_t field = distance + 0xFFFFF;
      codes = codes + Bytes{static_cast<uint8_t>(field >> 16), static_cast<uint8_t>(field >> 8),
                            static_cast<uint8_t>(field), static_cast<uint8_t>((length - 1) >> 8),
                            static_cast<uint8_t>(length - 1)};
      append_copy(expected, distance, length);
    }
    SCOPED_TRACE("stream " + std::to_string(stream) + " of " + std::to_string(expected.size()) + " bytes");
    Bytes whole = sealed(codes, expected);
    ASSERT_TRUE(decompress(whole) == expected);

    bool guard;
    Bytes short_by_one = whole;
    uint32_t stated = static_cast<uint32_t>(expected.size() - 1);
    for (int k = 0; k < 4; ++k) short_by_one[8 + k] = static_cast<uint8_t>(stated >> (24 - 8 * k));
    ASSERT_EQ(decompress_guarded(short_by_one, stated, guard), 0);
    ASSERT_TRUE(guard);
    size_t cut = 16 + last_code + draw(0, static_cast<uint32_t>(codes.size() - last_code - 1));
    ASSERT_EQ(decompress_guarded(Bytes(whole.begin(), whole.begin() + cut), expected.size(), guard), 0) << cut;
    ASSERT_TRUE(guard);
  }
}

// The decoding rules taken one byte at a time, with no chunks and no fast loop: the result, and the output when
// it is 1.
std::pair<int, Bytes> decode_by_the_rules(const Bytes& s, size_t capacity) {
  const std::pair<int, Bytes> failed = {0, {}};
  const uint8_t magic[8] = {0x57, 0xBC, 0, 0, 0, 0, 0, 0};
  if (s.size() < 22 || !std::equal(magic, magic + 8, s.begin())) return failed;
  size_t stated = be32(s.data() + 8), i = 16;
  if (stated > capacity) return failed;
  auto be = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int k = 0; k < n; ++k) v = v << 8 | s[at + k];
    return v;
  };
  Bytes out;
  while (i < s.size() && s[i] != 0x05) {
    uint32_t b0 = s[i];
    size_t size = b0 >= 0x80 ? 2 : b0 >= 0x40 ? 3 : b0 >= 0x20 ? 1 : b0 >= 0x18 ? 4 : b0 >= 0x10 ? 5
                : b0 >= 0x08 ? 2 : b0 == 0x07 ? 3 : b0 == 0x06 ? 5 : b0 == 0x04 ? 6 : 0;
    if (size == 0 || s.size() - i < size) return failed;
    size_t run = 0, length = 0, distance = 0;
    if (b0 >= 0x80) length = b0 - 127, distance = s[i + 1] + 1u;
    else if (b0 >= 0x40) length = s[i + 2] + 1u, distance = be(i, 2) - 16383;
    else if (b0 >= 0x20) run = b0 - 31;
    else if (b0 >= 0x18) length = s[i + 3] + 1u, distance = be(i, 3) - 0x17FFFF;
    else if (b0 >= 0x10) length = be(i + 3, 2) + 1, distance = be(i, 3) - 0xFFFFF;
    else if (b0 >= 0x08) run = be(i, 2) - 2047;
    else if (b0 == 0x07) run = be(i + 1, 2) + 1;
    else if (b0 == 0x06) length = s[i + 4] + 1u, distance = be(i + 1, 3) + 1;
    else length = be(i + 4, 2) + 1, distance = be(i + 1, 3) + 1;
    if (s.size() - i - size < run || out.size() + run + length > stated || distance > out.size()) return failed;
    out.insert(out.end(), s.begin() + static_cast<long>(i + size), s.begin() + static_cast<long>(i + size + run));
    append_copy(out, distance, length);
    i += size + run;
  }
  if (s.size() - i < 6 || s[i] != 0x05 || s[i + 1] != 0xFA || out.size() != stated) return failed;
  if (zub_adler32(1, out.data(), out.size()) != be(i + 2, 4)) return failed;
  return {1, out};
}

// Random codes of every form, with lengths and distances anywhere in their fields (copies of one or two bytes,
// copies from less than a chunk back and from before the start included), some streams with a byte that is not
// a code. Each ends in a literal run and a short copy of every size from none to past the room that the fast
// loop keeps at the ends of the input and the output, and is decoded sealed, with bytes after its trailer, stated
// one byte short, and cut before its last bytes: zub_decompress gives the result and the output that the rules
// give, and writes nothing outside the buffer. Some streams run past an Adler-32 step.
TEST_F(Lz77, RandomStreamsDecodeAsTheRulesAtEveryOffsetFromTheirEnds) {
  std::mt19937 generator(2311);
  auto draw = [&](uint32_t low, uint32_t high) { return low + generator() % (high - low + 1); };
  auto field = [](uint32_t value, int bytes) {
    Bytes b;
    for (int k = bytes - 1; k >= 0; --k) b.push_back(static_cast<uint8_t>(value >> (8 * k)));
    return b;
  };
  // A copy in the given form (0x80, 0x40, 0x18, 0x10, 0x06 or 0x04); the length and distance fit its fields.
  auto copy_code = [&](int form, uint32_t length, uint32_t distance) {
    switch (form) {
      case 0x80: return Bytes{static_cast<uint8_t>(length + 127), static_cast<uint8_t>(distance - 1)};
      case 0x40: return field(distance + 16383, 2) + field(length - 1, 1);
      case 0x18: return field(distance + 0x17FFFF, 3) + field(length - 1, 1);
      case 0x10: return field(distance + 0xFFFFF, 3) + field(length - 1, 2);
      case 0x06: return Bytes{0x06} + field(distance - 1, 3) + field(length - 1, 1);
      default: return Bytes{0x04} + field(distance - 1, 3) + field(length - 1, 2);
    }
  };
  auto run_code = [&](const Bytes& literals) {
    uint32_t n = static_cast<uint32_t>(literals.size());
    Bytes code = n <= 32 ? field(n + 31, 1) : n <= 2048 ? field(n + 2047, 2) : Bytes{0x07} + field(n - 1, 2);
    return code + literals;
  };
  struct Stream {
    Bytes codes, output;
  };
  // Appends a random code to `s`, or with `before_start` a copy from before the start; the stream is then sealed
  // with what a decoder that read the guard bytes in front of the buffer would make of it.
  auto add_code = [&](Stream& s, bool before_start) {
    uint32_t o = static_cast<uint32_t>(s.output.size()), kind = o == 0 ? 0 : draw(0, 19);
    if (kind <= 5) {
      uint32_t n = kind <= 4 ? draw(1, 32) : draw(0, 3) ? draw(33, 300) : draw(2049, 2100);
      Bytes literals = random_bytes(n, generator());
      s.codes = s.codes + run_code(literals);
      s.output = s.output + literals;
      return;
    }
    static const int FORMS[] = {0x80, 0x80, 0x40, 0x40, 0x40, 0x18, 0x18, 0x10, 0x06, 0x04};
    int form = before_start ? 0x18 : FORMS[draw(0, 9)];
    uint32_t most = form == 0x80 ? 128 : form == 0x10 || form == 0x04 ? 700 : 256;
    uint32_t length = draw(0, 3) ? draw(1, std::min(most, 40u)) : draw(1, most);
    uint32_t far = form == 0x80 ? 256 : form == 0x40 ? 16384 : 524288;
    uint32_t pick = draw(0, 9), distance;
    if (pick <= 2) distance = draw(1, 15);
    else if (pick <= 4) distance = draw(16, 40);
    else distance = draw(1, std::max(1u, std::min(far, o)));
    distance = before_start ? o + static_cast<uint32_t>(draw(1, 2)) : std::min(std::min(distance, o), far);
    s.codes = s.codes + copy_code(form, length, distance);
    if (distance <= o) {
      append_copy(s.output, distance, length);
    } else {
      Bytes guarded = Bytes(64, 0xEE) + s.output;
      append_copy(guarded, distance, length);
      s.output.assign(guarded.begin() + 64, guarded.end());
    }
  };

  int sealed_streams = 0, sealed_failures = 0;
  for (int base = 0; base < 24; ++base) {
    // Two streams in six have a fault in their second half: a copy from just before the start (after at least
    // a chunk of output), or a byte that is not a code (where the rules stop: what follows is never a code).
    Stream s;
    int count = base % 6 == 5 ? static_cast<int>(draw(1500, 2500)) : static_cast<int>(draw(2, 60));
    const bool faulty_copy = base % 6 == 2, not_a_code = base % 6 == 3;
    const int fault_at = static_cast<int>(draw(count / 2, count - 1));
    bool placed = false;
    for (int k = 0; k < count; ++k) {
      if (not_a_code && k == fault_at) {
        static const uint8_t NOT_CODES[] = {0x00, 0x01, 0x02, 0x03, 0x05};
        s.codes.push_back(NOT_CODES[draw(0, 4)]);
      }
      bool before_start = faulty_copy && !placed && k >= fault_at && s.output.size() >= 16;
      placed = placed || before_start;
      add_code(s, before_start);
    }
    const int step = count > 100 ? 7 : 1;
    for (uint32_t tail_run = 0; tail_run <= 40; tail_run += step)
      for (uint32_t tail_copy = 0; tail_copy <= 40; tail_copy += step) {
        Stream t = s;
        if (tail_run > 0) {
          Bytes literals = random_bytes(tail_run, generator());
          t.codes = t.codes + run_code(literals);
          t.output = t.output + literals;
        }
        if (tail_copy > 0 && !t.output.empty()) {
          uint32_t distance = std::min<uint32_t>(static_cast<uint32_t>(t.output.size()), draw(1, 64));
          t.codes = t.codes + copy_code(0x80, tail_copy, distance);
          append_copy(t.output, distance, tail_copy);
        }
        Bytes whole = sealed(t.codes, t.output);
        Bytes short_by_one = whole;
        for (int k = 0; k < 4; ++k) short_by_one[8 + k] = static_cast<uint8_t>((t.output.size() - 1) >> (24 - 8 * k));
        // Bytes after the trailer, which are never read, put the last codes in reach of the fast loop's input.
        const Bytes after = random_bytes(40, generator());
        std::vector<std::pair<std::string, Bytes>> variants = {{"sealed", whole}, {"bytes after", whole + after}};
        if (!t.output.empty()) variants.push_back({"stated one short, bytes after", short_by_one + after});
        size_t cut = draw(1, static_cast<uint32_t>(std::min<size_t>(48, whole.size() - 16)));
        variants.push_back({"cut " + std::to_string(cut) + " short", Bytes(whole.begin(), whole.end() - cut)});
        for (const auto& [name, stream] : variants) {
          SCOPED_TRACE("base " + std::to_string(base) + ", tail " + std::to_string(tail_run) + " + " +
                       std::to_string(tail_copy) + ", " + name);
          size_t capacity = zub_decompressed_length(stream.data(), stream.size());
          auto expected = decode_by_the_rules(stream, capacity);
          Bytes out(64 + capacity + 64, 0xEE);
          size_t length = 777;
          int result = zub_decompress(out.data() + 64, capacity, stream.data(), stream.size(), &length);
          ASSERT_EQ(result, expected.first);
          bool guard = true;
          for (size_t i = 0; i < out.size(); ++i)
            if (i < 64 || i >= 64 + capacity) guard = guard && out[i] == 0xEE;
          ASSERT_TRUE(guard);
          if (result) {
            ASSERT_EQ(length, capacity);
            ASSERT_TRUE(Bytes(out.begin() + 64, out.begin() + 64 + static_cast<long>(capacity)) == expected.second);
          }
          if (name == "sealed") ++sealed_streams, sealed_failures += result == 0;
        }
      }
  }
  // The sealed streams are decoded to the end, and the faults are found.
  EXPECT_GT(sealed_failures, 0);
  EXPECT_LT(sealed_failures, sealed_streams / 2);
}

TEST_F(Lz77, AStreamCutAtAnyByteFails) {
  // A stream with every code form the compressor makes.
  Bytes input = word_text(3000, 1) + random_bytes(3000, 2) + Bytes(70000, 'z') + word_text(600000, 3) +
                random_bytes(100, 4);
  // The window has to be raised before compressing, so that the long text may use distant copies.
  // The 3000 random bytes are there for a literal run above 2048, the 'z' run for a copy longer
  // than 256, and the last 100 bytes for a literal run of middling length.
  zub_compress_set_window(16777216);
  Bytes stream = compress(input);
  std::vector<int> forms;
  for (const Code& c : codes_of(stream)) forms.push_back(c.form);
  for (int form : {0x80, 0x40, 0x20, 0x18, 0x10, 0x08, 0x07})
    EXPECT_NE(std::find(forms.begin(), forms.end(), form), forms.end()) << std::hex << form;
  // The whole stream must decode first; otherwise the failures expected below would prove nothing
  // about the cuts.
  ASSERT_EQ(decompress(stream), input);
  // Cut everywhere in the first and last codes, and at a spread of places in between.
  Bytes out(input.size());
  for (size_t cut = 0; cut < stream.size(); cut += (cut < 600 || cut + 600 > stream.size()) ? 1 : 997)
    ASSERT_EQ(zub_decompress(out.data(), out.size(), stream.data(), cut, nullptr), 0) << cut;
}

TEST_F(Lz77, RoundTripsOfEveryKindOfInput) {
  // Thirteen bytes is the shortest input for which a match is looked for at all, and then just at
  // its first byte, where there is nothing earlier to copy.
  struct Case {
    const char* name;
    Bytes input;
    uint32_t window;
  } cases[] = {
      {"text", word_text(300000, 5), DEFAULT_WINDOW},
      {"records", records(200000), DEFAULT_WINDOW},
      {"random", random_bytes(100000, 6), DEFAULT_WINDOW},
      {"runs", runs(200000, 7), DEFAULT_WINDOW},
      {"13 bytes", bytes_of("abcabcabcabca"), DEFAULT_WINDOW},
      {"text, window 256", word_text(20000, 8), 256},
      {"text, window 16777216", word_text(300000, 9), 16777216},
      {"seed-1 map", seed1_map(), DEFAULT_WINDOW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zub_compress_set_window(c.window);
    Bytes stream = compress(c.input);
    EXPECT_LE(stream.size(), zub_compress_bound(c.input.size()));
    EXPECT_EQ(be32(stream.data() + 8), c.input.size());
    EXPECT_EQ(be32(stream.data() + 12), c.window);
    EXPECT_TRUE(decompress(stream) == c.input);
    // The header promises a window, so a copy from further back would break a decoder that keeps
    // just that much history.
    for (const Code& code : codes_of(stream)) ASSERT_LE(code.distance, c.window) << code;
  }
}

TEST_F(Lz77, CopiesAtTheCodeLimitsTakeTheFirstFittingForm) {
  // `distance` bytes (a block, then zeros), then `length` bytes copied from `distance` back, then a byte that
  // ends the copy: one copy from exactly that far. The block has no zero, so the zeros' own copies end at it.
  // A code form of 0 means that the copy is not worth its code: no copy from that far.
  struct Case {
    size_t distance, length;
    // These pairs sit on both sides of each limit. One step in distance moves a copy to the next
    // form (256 to 257, 16384 to 16385, 524288 to 524289). A length of 300 exceeds the 256 of a
    // one-byte length field and needs a form with two. Longer distances also demand longer copies:
    // at least 3 bytes up to 256 back, 6 up to 16384, 8 up to 524288 and 10 beyond.
    Code code;
  } cases[] = {
      {256, 20, {0x80, 20, 256}},          {257, 20, {0x40, 20, 257}},
      {16384, 20, {0x40, 20, 16384}},      {16385, 20, {0x18, 20, 16385}},
      {524288, 20, {0x18, 20, 524288}},    {524289, 20, {0x06, 20, 524289}},
      {100, 200, {0x40, 200, 100}},        {100, 300, {0x10, 300, 100}},
      {524288, 300, {0x10, 300, 524288}},  {524289, 300, {0x04, 300, 524289}},
      {16777216, 20, {0x06, 20, 16777216}},
      {256, 3, {0x80, 3, 256}},            {257, 3, {0, 0, 0}},
      {16384, 6, {0x40, 6, 16384}},        {16384, 5, {0, 0, 0}},
      {16385, 7, {0, 0, 0}},               {16385, 8, {0x18, 8, 16385}},
      {524288, 8, {0x18, 8, 524288}},      {524289, 9, {0, 0, 0}},
      {524289, 10, {0x06, 10, 524289}},
  };
  // At the largest window, distance alone decides the form; a smaller window would rule out the
  // far copies.
  zub_compress_set_window(16777216);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "distance " << c.distance << " length " << c.length);
    Bytes input = random_bytes(std::min(c.distance, c.length), static_cast<uint32_t>(c.distance));
    // Setting the low bit keeps zero out of the block, so the zero padding cannot be mistaken for
    // part of it.
    for (auto& b : input) b |= 1;
    input.resize(c.distance, 0);
    append_copy(input, c.distance, c.length);
    // The copy's source starts at offset 0, so input[c.length] is the byte that would extend it;
    // its complement stops the copy at exactly c.length. The 20 bytes after it keep even a 3-byte
    // copy clear of the last 12 bytes, where no match is started.
    input = input + Bytes{static_cast<uint8_t>(~input[c.length])} + random_bytes(20, 1);
    Bytes stream = compress(input);
    std::vector<Code> codes = codes_of(stream);
    if (c.code.form != 0) {
      EXPECT_NE(std::find(codes.begin(), codes.end(), c.code), codes.end());
    } else {
      for (const Code& code : codes) EXPECT_NE(code.distance, c.distance) << code;
    }
    EXPECT_TRUE(decompress(stream) == input);
  }
}

TEST_F(Lz77, MemoryOutputNeverPassesItsCapacity) {
  const Bytes input = word_text(700, 10) + random_bytes(100, 11);
  Bytes full = compress(input);
  for (size_t capacity = 0; capacity < full.size(); ++capacity) {
    // The 32 bytes behind the stated capacity show a write past it. What lies inside the capacity
    // after a failure is left unchecked.
    Bytes out(capacity + 32, 0xEE);
    ASSERT_EQ(zub_compress_to_memory(out.data(), capacity, input.data(), input.size()), 0u) << capacity;
    for (size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << capacity;
  }
  // A buffer of exactly the needed size has to do, so the capacity check may not ask for a byte
  // more.
  Bytes exact(full.size());
  EXPECT_EQ(zub_compress_to_memory(exact.data(), exact.size(), input.data(), input.size()), full.size());
  EXPECT_EQ(exact, full);

  // 2^32 bytes or more cannot be stated in the header: refused before a byte is read.
  uint8_t one = 0;
  EXPECT_EQ(zub_compress_to_memory(exact.data(), exact.size(), &one, size_t{1} << 32), 0u);
  EXPECT_EQ(zub_decompressed_length(full.data(), 15), 0u);
  EXPECT_EQ(zub_decompressed_length(full.data(), 16), input.size());
  Bytes wrong = full;
  // Offset 5 is inside the magic, and without the right magic no length is reported.
  wrong[5] = 1;
  EXPECT_EQ(zub_decompressed_length(wrong.data(), wrong.size()), 0u);
}

// The bytes of a byte-array stream, closing it.
Bytes close_array(ZubStream* stream, uint8_t*& array) {
  // Closing comes before reading the array, and the bytes are copied out before it is freed. The
  // pointer is taken by reference because it belongs to the caller, whose address the stream was
  // given.
  EXPECT_EQ(zub_stream_close(stream), 1);
  Bytes bytes(array, array + zub_array_count(array));
  zub_array_free(&array);
  return bytes;
}

// Incremental compression onto a byte array after `prefix`, in pieces of `piece` bytes; the stream's bytes.
Bytes compress_incrementally(const Bytes& input, size_t piece, const std::string& prefix = "") {
  uint8_t* array = nullptr;
  ZubStream* out = zub_stream_to_array(&array);
  // Puts the compressed stream at a position other than 0, so patching the length at an absolute
  // offset 8 would damage the prefix.
  out->write(out, prefix.data(), prefix.size());
  EXPECT_EQ(zub_compress_stream_begin(out), 1);
  for (size_t at = 0; at < input.size(); at += piece)
    EXPECT_EQ(zub_compress_stream_write(input.data() + at, std::min(piece, input.size() - at)), 1);
  // The argument 0 leaves the output stream open, so close_array() can close it; with 1 the end
  // call closes it.
  EXPECT_EQ(zub_compress_stream_end(0), 1);
  Bytes all = close_array(out, array);
  EXPECT_EQ(std::string(all.begin(), all.begin() + prefix.size()), prefix);
  return Bytes(all.begin() + prefix.size(), all.end());
}

// The compressor once more, written plainly from the format's rules, one step at a time: the byte-exact oracle
// for the whole-buffer and the incremental compressors (Adler-32 from zlib).
class Model {
 public:
  // hash_entries must be a power of two, since find() turns a hash into a slot with a mask. Table,
  // checksum and output accumulate and are not reset, so one Model makes one stream.
  Model(uint32_t window, uint32_t hash_entries) : window_(window), table_(hash_entries, -1) {}

  Bytes whole(const Bytes& input) {
    header(static_cast<uint32_t>(input.size()));
    size_t pending = 0;
    find(input.data(), 0, input.size(), input.size(), pending);
    literals(input.data() + input.size() - pending, pending);
    return finish();
  }

  // The buffer holds up to three windows. When it is full, all but the last window is coded, that
  // window serving as look-ahead, and the oldest window is dropped. With window 256, the first
  // pass codes 512 of 768 bytes and then slides by 256.
  Bytes incremental(const Bytes& input) {
    header(0);
    std::vector<uint8_t> buffer;
    size_t processed = 0, pending = 0;
    // A byte at a time: how the input is cut into writes changes nothing, the buffer is coded when it fills.
    for (size_t at = 0; at < input.size(); ++at) {
      buffer.push_back(input[at]);
      if (buffer.size() < 3 * size_t{window_}) continue;
      // A copy may run beyond the part to be coded and into the look-ahead. If it got so far that
      // a window or less remains, this round has nothing to code and just slides.
      if (processed + window_ < buffer.size()) {
        size_t count = buffer.size() - window_ - processed;
        processed += find(buffer.data(), processed, count, buffer.size(), pending);
      }
      // Pending literals that begin in the window about to be dropped must be written now, while
      // their bytes still exist. This ends a literal run early, which is why such a stream can
      // differ from the whole-buffer one.
      if (processed - pending < window_) {
        literals(buffer.data() + processed - pending, pending);
        pending = 0;
      }
      buffer.erase(buffer.begin(), buffer.begin() + window_);
      // Positions count from the start of the buffer, so they move with it. With window 256, table
      // entry 300 becomes 44, while entry 200 points at dropped data and becomes empty. At least
      // one window of history stays in front of `processed`.
      processed -= window_;
      for (int64_t& entry : table_) entry = entry < int64_t{window_} ? -1 : entry - window_;
    }
    if (processed < buffer.size())
      processed += find(buffer.data(), processed, buffer.size() - processed, buffer.size(), pending);
    literals(buffer.data() + processed - pending, pending);
    Bytes stream = finish();
    // The total is known only now, so it replaces the zero that header(0) wrote at offsets 8 to
    // 11.
    for (int k = 0; k < 4; ++k) stream[8 + k] = static_cast<uint8_t>(input.size() >> (24 - 8 * k));
    return stream;
  }

 private:
  void put(uint32_t value, int bytes) {
    for (int k = bytes - 1; k >= 0; --k) out_.push_back(static_cast<uint8_t>(value >> (8 * k)));
  }
  void header(uint32_t length) {
    put(0x57BC0000u, 4);
    put(0, 4);
    put(length, 4);
    put(window_, 4);
  }
  Bytes finish() {
    put(0x05FA, 2);
    put(adler_, 4);
    return out_;
  }
  void literals(const uint8_t* p, size_t n) {
    // The inner call gets exactly 65536 and so does not loop again. 65537 literals become a full
    // run and a run of one.
    for (; n > 65536; n -= 65536, p += 65536) literals(p, 65536);
    if (n == 0) return;
    // Adding the constant sets the tag and subtracts one at the same time: 33 + 2047 = 0x0820, and
    // 2049 + 0x6FFFF = 0x070800.
    if (n <= 32) put(static_cast<uint32_t>(n + 31), 1);
    else if (n <= 2048) put(static_cast<uint32_t>(n + 2047), 2);
    else put(static_cast<uint32_t>(n + 0x6FFFF), 3);
    out_.insert(out_.end(), p, p + n);
  }
  void match(uint32_t f, uint32_t d) {
    // The first form that fits wins, so the branches must stay in order of code size up to the
    // five-byte copy. A length of 20 from 257 back fails the first test and gives 257 + 16383 =
    // 0x4100, then 19.
    if (f >= 3 && f <= 128 && d <= 256) put(f + 127, 1), put(d - 1, 1);
    else if (f >= 6 && f <= 256 && d <= 16384) put(d + 16383, 2), put(f - 1, 1);
    else if (f >= 8 && f <= 256 && d <= 524288) put(d + 0x17FFFF, 3), put(f - 1, 1);
    else if (f >= 9 && f <= 65536 && d <= 524288) put(d + 0xFFFFF, 3), put(f - 1, 2);
    else if (f >= 10 && d <= 16777216 && f > 256) put(0x04, 1), put(d - 1, 3), put(f - 1, 2);
    else if (f >= 10 && d <= 16777216 && f <= 256) put(0x06, 1), put(d - 1, 3), put(f - 1, 1);
    else ADD_FAILURE() << "no code for " << f << " from " << d;
  }
  // Codes the bytes from `start` for `count`, comparing as far as `end`. A copy is not cut at the
  // end of the count, so the returned number can be larger than it. `pending` carries the literals
  // not yet written in and out, which lets one run span two calls.
  size_t find(const uint8_t* base, size_t start, size_t count, size_t end, size_t& pending) {
    size_t r = start, run = start - pending;
    uint32_t mask = static_cast<uint32_t>(table_.size() - 1);
    // Hashing reads 13 bytes, b[0] to b[12], so a position needs that many before `end`. This is
    // why the last 12 bytes start no copy.
    while (r < start + count && r + 12 < end) {
      size_t maxlen = std::min<size_t>(65536, end - r), best_length = 2, best_distance = 0;
      const uint8_t* b = base + r;
      uint32_t h = uint32_t{b[0]} * 16384 + uint32_t{b[1]} * 128 + b[2], probes[4];
      int probed = 0;
      // k is the number of bytes hashed so far. Each step rotates the hash by 14 bits and adds two
      // more bytes; the values after 3, 5, 9 and 13 bytes become slots, while those after 7 and 11
      // are just passed through. Longer prefixes lead to older but longer matches that a newer
      // short one would have displaced.
      for (int k = 3; k <= 13; k += 2) {
        if (k > 3) h = (h << 14) + (h >> 18) + uint32_t{b[k - 2]} * 128 + b[k - 1];
        if (k == 3 || k == 5 || k == 9 || k == 13) probes[probed++] = (h + (h >> 16)) & mask;
      }
      for (uint32_t slot : probes) {
        // Empty slots are skipped, as is a slot naming the distance already chosen, which would
        // give the same match again.
        if (table_[slot] < 0 || r - size_t(table_[slot]) == best_distance) continue;
        // A slot can hold a position with quite different bytes, so the match is measured on the
        // data itself. The comparison may run past r, which yields overlapping copies such as
        // runs.
        size_t c = size_t(table_[slot]), length = 0, d = r - c;
        while (length < maxlen && base[c + length] == base[r + length]) ++length;
        bool worth = length > 9 || (length >= 3 && d <= 256) || (length >= 6 && d <= 16384) ||
                     (length >= 8 && d <= 524288);
        // Strictly longer is required, so on equal lengths the slot probed first, the one from
        // fewer bytes, keeps its match. The order of the probes is therefore part of the output.
        if (length > best_length && d <= window_ && worth) best_length = length, best_distance = d;
      }
      // Entered after the probing, or the position would find itself. Positions inside a copy are
      // skipped over and do not enter the table.
      for (uint32_t slot : probes) table_[slot] = int64_t(r);
      if (best_length < 3) {
        ++r;
        continue;
      }
      literals(base + run, r - run);
      match(uint32_t(best_length), uint32_t(best_distance));
      r += best_length;
      run = r;
    }
    // Reached when the search stopped near `end`; the remaining bytes count as consumed and join
    // the pending literals.
    if (r < start + count) r = start + count;
    pending = r - run;
    // The checksum takes in all consumed bytes, pending ones included, so writing those literals
    // later must not add them again.
    adler_ = static_cast<uint32_t>(adler32(adler_, base + start, static_cast<uInt>(r - start)));
    return r - start;
  }

  uint32_t window_;
  // Positions in the current buffer, -1 for an empty slot; signed so that the two can be told
  // apart.
  std::vector<int64_t> table_;
  Bytes out_;
  uint32_t adler_ = 1;
};

TEST_F(Lz77, StreamsAreByteForByteThoseOfTheRules) {
  Bytes map_start(seed1_map().begin(), seed1_map().begin() + 800000);  // more than 3 default windows
  struct Input {
    const char* name;
    Bytes bytes;
  } inputs[] = {
      {"text", word_text(60000, 20) + word_text(60000, 20)},
      {"records", records(50000)},
      {"runs", runs(60000, 21)},
      {"random with repeats", random_bytes(3000, 22) + random_bytes(3000, 22) + random_bytes(100, 23)},
      {"start of the seed-1 map", map_start},
  };
  struct Setting {
    uint32_t window, hash_size;
  } settings[] = {{262144, 131072}, {256, 1024}, {1000, 4096}, {65536, 1 << 20}};
  for (const Setting& setting : settings) {
    for (const Input& input : inputs) {
      SCOPED_TRACE(::testing::Message() << input.name << ", window " << setting.window << ", hash size "
                                        << setting.hash_size);
      // The model must use the stored number of entries, not the asked size, because the mask
      // decides which positions displace each other. A hash size of 1024 leaves 256 slots and so
      // many collisions.
      uint32_t entries = zub_compress_set_hash_size(setting.hash_size);
      zub_compress_set_window(setting.window);
      EXPECT_TRUE(compress(input.bytes) == Model(setting.window, entries).whole(input.bytes));
      Bytes expected = Model(setting.window, entries).incremental(input.bytes);
      // One size cuts the input into many writes, the other passes it in a single one; both must
      // give the stream of the model, which takes a byte at a time.
      for (size_t piece : {size_t{777}, size_t{1} << 20})
        EXPECT_TRUE(compress_incrementally(input.bytes, piece) == expected) << "pieces of " << piece;
    }
  }
}

// Random inputs of every length up to a few Adler-32 spans, made of pieces that repeat earlier bytes from near,
// from the edges of each code's reach and from beyond the window, under random settings: where the search
// moves on after a literal, after a match, at the end of a span and of a write, it still gives the rules' bytes.
TEST_F(Lz77, RandomInputsAreByteForByteThoseOfTheRules) {
  std::mt19937 generator(2027);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(generator() % n); };
  const uint32_t windows[] = {256, 300, 4096, 20000, 262144};
  const uint32_t hash_sizes[] = {1024, 4096, 131072};
  const uint32_t reaches[] = {1, 2, 255, 256, 257, 16383, 16384, 16385, 19999, 20000, 20001};
  for (int round = 0; round < 100; ++round) {
    size_t length = round < 20 ? pick(40) : pick(3) == 0 ? pick(2000) : 16000 + pick(40000);
    Bytes input;
    while (input.size() < length) {
      uint32_t kind = pick(4), n = 1 + pick(300);
      if (kind == 0 || input.empty()) {
        Bytes noise = random_bytes(n, generator());
        input.insert(input.end(), noise.begin(), noise.end());
      } else if (kind == 1) {
        input.insert(input.end(), n, static_cast<uint8_t>(pick(3)));
      } else {
        // A copy from a code's edge or from anywhere before, sometimes with one byte changed.
        size_t distance = kind == 2 ? reaches[pick(11)] : 1 + pick(static_cast<uint32_t>(input.size()));
        distance = std::min(distance, input.size());
        for (uint32_t i = 0; i < n; ++i) input.push_back(input[input.size() - distance]);
        if (pick(2) == 0) input.back() ^= 0x5A;
      }
    }
    input.resize(length);
    uint32_t window = windows[pick(5)], hash_size = hash_sizes[pick(3)];
    size_t piece = 1 + pick(pick(2) == 0 ? 50 : 70000);
    SCOPED_TRACE(::testing::Message() << "round " << round << ": " << length << " bytes, window " << window
                                      << ", hash size " << hash_size << ", pieces of " << piece);
    uint32_t entries = zub_compress_set_hash_size(hash_size);
    zub_compress_set_window(window);
    EXPECT_TRUE(compress(input) == Model(window, entries).whole(input));
    EXPECT_TRUE(compress_incrementally(input, piece) == Model(window, entries).incremental(input));
  }
}

std::string sha1_hex(const Bytes& bytes) {
  uint8_t digest[SHA_DIGEST_LENGTH];
  SHA1(bytes.data(), bytes.size(), digest);
  return hex_digest(digest, sizeof digest);
}

// Streams recorded from the straightforward compressor: any faster match search must give these bytes exactly.
TEST_F(Lz77, StreamsOfALargerCorpusKeepTheirRecordedDigests) {
  struct Case {
    const char* name;
    Bytes input;
    uint32_t window, hash_size;
    const char* digest;
  } cases[] = {
      {"seed-1 map", seed1_map(), DEFAULT_WINDOW, 131072,
       "3b3bc40910c1d7d92d754321c8b8ed2a9bdc23c0"},
      {"seed-1 map, far window", seed1_map(), 16777216, 1 << 22,
       "1e3f38c2ee62a58e017670a3f978f3d65c8d6dd3"},
      {"text", word_text(2 << 20, 30), DEFAULT_WINDOW, 131072,
       "8f371132db3fcec120db92a294a80e36b3f364c3"},
      {"text, small table", word_text(1 << 20, 31), 4096, 1024,
       "e5245aa9f93849412ebd82a41a07a7d74beacf7c"},
      {"records", records(1 << 20), DEFAULT_WINDOW, 131072,
       "dcb67b7513b8787e42ab3d5b65a3873477666e4d"},
      {"runs", runs(1 << 20, 32), 65536, 1 << 18,
       "33e77fbd725f0a1407d648ce3ee696eb482a2669"},
      {"random", random_bytes(300000, 33), DEFAULT_WINDOW, 131072,
       "4501e29db6a8f45fa647c5974e2c685d40b3f18e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zub_compress_set_window(c.window);
    zub_compress_set_hash_size(c.hash_size);
    EXPECT_EQ(sha1_hex(compress(c.input)), c.digest);
  }
  zub_compress_set_window(4096);
  zub_compress_set_hash_size(1024);
  EXPECT_EQ(sha1_hex(compress_incrementally(word_text(1 << 20, 34), 5000)),
            "3ca3db9774d046aaacd5c45e3c0987f7f8c7c24e") << "incremental";
}

TEST_F(Lz77, IncrementalStreamsDecodeToTheSameData) {
  for (uint32_t window : {256u, 4096u}) {
    zub_compress_set_window(window);
    size_t buffer = 3 * window;
    Bytes text = word_text(40 * buffer, window) + runs(8 * buffer, 1) + random_bytes(buffer, 2);
    // The totals lie around the point where the buffer fills (three windows) and at several
    // multiples of it, so that the first slide and many later ones occur.
    for (size_t total : {size_t{0}, size_t{5}, buffer - 1, buffer, buffer + 1, 4 * buffer, 3 * buffer * 5,
                         text.size()}) {
      Bytes input(text.begin(), text.begin() + total);
      Bytes whole = compress(input);
      for (size_t piece : {size_t{1}, size_t{7}, size_t{window}, buffer, size_t{1} << 20}) {
        SCOPED_TRACE(::testing::Message() << "window " << window << " total " << total << " piece " << piece);
        Bytes stream = compress_incrementally(input, piece);
        EXPECT_EQ(be32(stream.data() + 8), total) << "the length is patched in";
        EXPECT_EQ(be32(stream.data() + 12), window);
        EXPECT_TRUE(decompress(stream) == input);
        // Below a full buffer nothing slides, and the codes are those of the whole buffer.
        if (total < buffer) {
          EXPECT_TRUE(stream == whole);
        }
      }
    }
  }
  zub_compress_set_window(DEFAULT_WINDOW);
  Bytes text = word_text(100000, 3);
  EXPECT_TRUE(compress_incrementally(text, 30000, "prefix before the stream") == compress(text))
      << "the length is patched where the stream began";
  EXPECT_TRUE(decompress(compress_incrementally(seed1_map(), 100000)) == seed1_map());
}

TEST_F(Lz77, IncrementalCompressionKeepsItsSettingsAndIsOneAtATime) {
  // The write and end calls take no stream: they act on the one open compression, and fail when
  // there is none.
  EXPECT_EQ(zub_compress_stream_write("x", 1), 0) << "nothing open";
  EXPECT_EQ(zub_compress_stream_end(0), 0);
  EXPECT_EQ(zub_compress_stream_begin(nullptr), 0);

  zub_compress_set_window(256);
  zub_compress_set_hash_size(1024);
  uint8_t* array = nullptr;
  ZubStream* out = zub_stream_to_array(&array);
  ASSERT_EQ(zub_compress_stream_begin(out), 1);
  uint8_t* other_array = nullptr;
  ZubStream* other = zub_stream_to_array(&other_array);
  EXPECT_EQ(zub_compress_stream_begin(other), 0) << "a second begin while one is open";
  // The refused begin must not have left a header behind, and the second stream still belongs to
  // the caller.
  EXPECT_EQ(close_array(other, other_array), Bytes{}) << "nothing written to the second stream";
  Bytes input = word_text(50000, 12);
  ASSERT_EQ(zub_compress_stream_write(input.data(), 20000), 1);
  // New settings, and a whole-buffer compression in between, leave the open compression as it was.
  zub_compress_set_window(16777216);
  zub_compress_set_hash_size(1 << 24);
  Bytes between = compress(input);
  ASSERT_EQ(zub_compress_stream_write(input.data() + 20000, input.size() - 20000), 1);
  ASSERT_EQ(zub_compress_stream_end(0), 1);
  Bytes stream = close_array(out, array);

  EXPECT_EQ(be32(between.data() + 12), 16777216u);
  EXPECT_TRUE(decompress(between) == input);
  // The comparison run reads the settings when it begins, so the small ones have to be set again
  // first. Its writes are cut differently from those above, which must not matter.
  zub_compress_set_window(256);
  zub_compress_set_hash_size(1024);
  EXPECT_TRUE(stream == compress_incrementally(input, 20000)) << "the same stream as without the changes";
  EXPECT_TRUE(decompress(stream) == input);
}

TEST_F(Lz77, IncrementalFailuresAreReported) {
  // A pipe takes the codes but cannot be patched with the length.
  int ends[2];
  // The read end stays open until the compression has ended; closing it earlier would turn the
  // writes into SIGPIPE and stop the test program. The few bytes written fit into the pipe without
  // a reader.
  ASSERT_EQ(::pipe(ends), 0);
  ZubStream* pipe_out = zub_stream_from_file(::fdopen(ends[1], "wb"));
  ASSERT_EQ(zub_compress_stream_begin(pipe_out), 1);
  EXPECT_EQ(zub_compress_stream_write("hello, hello, hello", 19), 1);
  EXPECT_EQ(zub_compress_stream_end(1), 0);
  ::close(ends[0]);

  // A stream that takes no writes: nothing begins.
  uint8_t block[4] = {};
  ZubStream* reader = zub_stream_from_memory(block, sizeof block);
  EXPECT_EQ(zub_compress_stream_begin(reader), 0);
  EXPECT_EQ(zub_compress_to_stream(reader, "abc", 3), 0u);
  zub_stream_close(reader);

  // A total of 2^32 bytes cannot be stated; the failure sticks, and the stream is still closed at the end.
  ZubStream* file = zub_stream_from_file(std::tmpfile());
  ASSERT_EQ(zub_compress_stream_begin(file), 1);
  EXPECT_EQ(zub_compress_stream_write("abc", 3), 1);
  // 3 + 0xFFFFFFFD is exactly 2^32, the first total that four bytes cannot hold. The pointer has
  // just four bytes behind it, so the refusal must come before the data is read.
  EXPECT_EQ(zub_compress_stream_write("abc", 0xFFFFFFFDu), 0);
  EXPECT_EQ(zub_compress_stream_write("abc", 3), 0);
  EXPECT_EQ(zub_compress_stream_end(1), 0);
  EXPECT_EQ(zub_compress_stream_begin(zub_stream_from_file(std::tmpfile())), 1) << "the failed one is over";
  EXPECT_EQ(zub_compress_stream_end(1), 1);
}

// A temporary directory per test, removed afterwards.
class Lz77File : public Lz77 {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char pattern[] = "/tmp/zub_lz77_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::system(("rm -rf '" + dir + "'").c_str());
    // This override hides the one in Lz77, so the settings are restored only because it is called
    // here.
    Lz77::TearDown();
  }
  std::string path(const char* name) const { return dir + "/" + name; }
  void put(const char* name, const Bytes& bytes) const {
    FILE* f = std::fopen(path(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  // A missing file gives a marker and no failure, so tests can also compare for a file's absence.
  Bytes get(const char* name) const {
    FILE* f = std::fopen(path(name).c_str(), "rb");
    if (f == nullptr) return bytes_of("<missing>");
    Bytes bytes;
    // fgetc returns an int so that EOF stays distinct from a byte of 0xFF.
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return bytes;
  }
  std::string dir;
};

TEST_F(Lz77File, FileAndStreamVariantsWriteTheMemoryStream) {
  Bytes input = word_text(100000, 13);
  Bytes expected = compress(input);
  EXPECT_EQ(zub_compress_to_file(path("c").c_str(), input.data(), input.size()), expected.size());
  EXPECT_TRUE(get("c") == expected);

  ZubStream* file = zub_stream_from_file(std::fopen(path("s").c_str(), "wb"));
  EXPECT_EQ(zub_compress_to_stream(file, input.data(), input.size()), expected.size());
  // The file is closed before it is read back, since buffered bytes may reach it only then.
  EXPECT_EQ(zub_stream_close(file), 1);
  EXPECT_TRUE(get("s") == expected);

  // Incrementally into a file, closed at the end.
  file = zub_stream_from_file(std::fopen(path("i").c_str(), "wb"));
  ASSERT_EQ(zub_compress_stream_begin(file), 1);
  ASSERT_EQ(zub_compress_stream_write(input.data(), input.size()), 1);
  EXPECT_EQ(zub_compress_stream_end(1), 1);
  EXPECT_TRUE(get("i") == expected) << "shorter than the buffer: the whole-buffer stream";
  EXPECT_EQ(zub_compress_to_stream(nullptr, input.data(), input.size()), 0u);

  size_t length = 0;
  auto* data = static_cast<uint8_t*>(zub_decompress_file(path("c").c_str(), &length));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(length, input.size());
  EXPECT_TRUE(Bytes(data, data + length) == input);
  // A zero byte follows the data and is not counted in the length, so the result can be used as a
  // C string. The caller releases it with free().
  EXPECT_EQ(data[length], 0);
  std::free(data);

  put("empty", compress({}));
  data = static_cast<uint8_t*>(zub_decompress_file(path("empty").c_str(), &length));
  ASSERT_NE(data, nullptr) << "an empty stream is not a failure";
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(data[0], 0);
  std::free(data);
}

TEST_F(Lz77File, DecompressFileGivesNullOnAnyFailure) {
  Bytes good = compress(word_text(5000, 14));
  Bytes damaged = good;
  damaged[damaged.size() - 1] ^= 1;
  Bytes huge = compress({});
  huge[8] = 0xFF;  // states 4278190080 bytes in a 22-byte file
  Bytes just_over = compress({});
  // The densest code makes 65536 bytes from 5, or 13107.2 per byte, so 22 bytes cannot yield more
  // than 13108 * 22 = 288376. This states one more than that.
  uint32_t over = 13108 * 22 + 1;
  for (int k = 0; k < 4; ++k) just_over[8 + k] = static_cast<uint8_t>(over >> (24 - 8 * k));
  struct Case {
    const char* name;
    Bytes contents;
  } cases[] = {
      {"damaged trailer", damaged},
      {"cut", Bytes(good.begin(), good.end() - 1)},
      {"under 22 bytes", Bytes(good.begin(), good.begin() + 21)},
      {"cut after the first code", Bytes(good.begin(), good.begin() + 22)},
      {"stated length far above what the file can hold", huge},
      {"stated length just above what the file can hold", just_over},
      {"wrong magic", Bytes{'P', 'K', 3, 4} + Bytes(good.begin() + 4, good.end())},
  };
  for (const Case& c : cases) {
    put("f", c.contents);
    // As in the memory variant, a failure must leave the caller's length alone.
    size_t length = 4242;
    EXPECT_EQ(zub_decompress_file(path("f").c_str(), &length), nullptr) << c.name;
    EXPECT_EQ(length, 4242u) << c.name;
  }
  EXPECT_EQ(zub_decompress_file(path("missing").c_str(), nullptr), nullptr);
  EXPECT_EQ(zub_decompress_file(dir.c_str(), nullptr), nullptr);
}

// A FIFO with no writer cannot be read to its end, nor sought: the call fails at once instead of waiting for
// a writer, with errno ESPIPE. If it does wait, a writer is opened and closed to let it end, and the test fails.
TEST_F(Lz77File, DecompressFileRefusesAFifoWithoutWaiting) {
  std::string fifo = path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto call = std::async(std::launch::async, [&] {
    size_t length = 4242;
    errno = 0;
    void* data = zub_decompress_file(fifo.c_str(), &length);
    return std::make_tuple(data, errno, length);
  });
  if (call.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
    ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    call.wait();
    FAIL() << "zub_decompress_file waited for a writer";
  }
  auto [data, error, length] = call.get();
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(error, ESPIPE);
  EXPECT_EQ(length, 4242u);

  // Other files that are not regular ones say what they are.
  struct { std::string path; int error; } others[] = {{"/dev/null", ESPIPE}, {dir, EISDIR}};
  for (const auto& other : others) {
    errno = 0;
    EXPECT_EQ(zub_decompress_file(other.path.c_str(), nullptr), nullptr) << other.path;
    EXPECT_EQ(errno, other.error) << other.path;
  }
}

TEST_F(Lz77File, FailedCompressionLeavesTheExistingFile) {
  put("map", bytes_of("the old contents"));
  Bytes input = random_bytes(200000, 15);
  struct rlimit saved;
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // Exceeding the file size limit raises SIGXFSZ, which by default ends the process. Ignored, it
  // lets the write fail with an error that the compressor can report.
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // Just the soft limit is lowered; with the hard limit kept, the process may raise it again.
  // Random input does not shrink, so its stream of some 200000 bytes runs into the 100000.
  struct rlimit small = {100000, saved.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &small);
  size_t result = zub_compress_to_file(path("map").c_str(), input.data(), input.size());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // Limit and handler are restored before the checks, so that the writes of the tests that follow
  // are not affected.
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(get("map"), bytes_of("the old contents"));

  EXPECT_EQ(zub_compress_to_file(path("no-such-dir/map").c_str(), input.data(), 10), 0u);
  EXPECT_EQ(zub_compress_to_file(path("big").c_str(), input.data(), size_t{1} << 32), 0u);
  EXPECT_EQ(get("big"), bytes_of("<missing>"));
  // ls -A lists hidden names too, so a leftover temporary file would be counted next to "map", the
  // one file that should exist.
  EXPECT_EQ(std::system(("test $(ls -A '" + dir + "' | wc -l) -eq 1").c_str()), 0) << "no temporary file left";
}

}  // namespace
