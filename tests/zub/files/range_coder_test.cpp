#include "zub/files/range_coder.h"

#include "zub/containers/grow_array.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// One coded symbol: its interval [cum, cum + freq) out of 2^shift when pow2, else out of total.
struct Symbol {
  bool pow2;
  uint32_t total;  // the shift when pow2
  uint32_t freq, cum;
};

Bytes encode(const std::vector<Symbol>& message) {
  uint8_t* array = nullptr;
  RangeCoder coder;
  zub_range_init(coder, zub_stream_to_array(&array));
  for (const Symbol& s : message) {
    int coded = s.pow2 ? zub_range_encode_pow2(coder, s.total, s.freq, s.cum)
                       : zub_range_encode(coder, s.total, s.freq, s.cum);
    EXPECT_EQ(coded, 1);
  }
  EXPECT_EQ(zub_stream_close(zub_range_finish(coder)), 1);
  Bytes bytes(array, array + zub_array_count(array));
  zub_array_free(&array);
  return bytes;
}

// What the encoder must write: the exact bottom L of the final interval, as many bytes as the coder kept
// (four plus one per shift). Counts the carries and the 0xFF bytes on the way, so tests can see they met both.
struct Exact {
  Bytes bytes;
  int carries = 0;
};

Exact exact_encoding(const std::vector<Symbol>& message) {
  mpz_class low = 0;
  uint64_t width = 0xFFFFFFFF;
  size_t length = 4;
  Exact exact;
  for (const Symbol& s : message) {
    uint64_t r = s.pow2 ? width >> s.total : width / s.total;
    mpz_class window = low % (mpz_class(1) << 32);
    if (window + s.cum * r >= (mpz_class(1) << 32)) ++exact.carries;
    low += mpz_class(static_cast<unsigned long>(s.cum * r));
    width = s.freq * r;
    for (; width < (1u << 24); width <<= 8, ++length) low <<= 8;
  }
  EXPECT_LE(mpz_sizeinbase(low.get_mpz_t(), 2), 8 * length) << "L must fit the bytes written";
  exact.bytes.assign(length, 0);
  size_t written = 0;
  mpz_export(exact.bytes.data(), &written, 1, 1, 1, 0, low.get_mpz_t());
  // mpz_export writes only the significant bytes: move them to the end.
  std::memmove(exact.bytes.data() + (length - written), exact.bytes.data(), written);
  std::memset(exact.bytes.data(), 0, length - written);
  return exact;
}

// Decodes the message back: every target must fall inside its symbol's interval.
bool decodes_back(const Bytes& bytes, const std::vector<Symbol>& message) {
  ZubStream* stream = zub_stream_from_memory(bytes.data(), bytes.size());
  RangeCoder coder;
  zub_range_decode_init(coder, stream);
  bool all = true;
  for (const Symbol& s : message) {
    uint32_t target = s.pow2 ? zub_range_decode_target_pow2(coder, s.total) : zub_range_decode_target(coder, s.total);
    all = all && s.cum <= target && target < s.cum + s.freq;
    if (s.pow2)
      zub_range_decode_pow2(coder, s.total, s.freq, s.cum);
    else
      zub_range_decode(coder, s.total, s.freq, s.cum);
  }
  zub_stream_close(stream);
  return all;
}

enum Shape { UNIFORM, EXTREMES, TOP_RUNS };

// A message of 2..1000 symbols with one total (or one shift) throughout. EXTREMES alternates the lowest and the
// highest interval of width 1 (it exposes a decoder whose widths differ from the encoder's); TOP_RUNS mostly
// takes the highest interval, which makes long runs of 0xFF and carries through them.
std::vector<Symbol> random_message(std::mt19937& random, bool pow2, Shape shape) {
  uint32_t n = 2 + random() % 999;
  uint32_t total = pow2 ? random() % 17 : 1 + random() % 65536;
  static const uint32_t EDGES[] = {2, 3, 255, 65536};
  if (!pow2 && random() % 4 == 0) total = EDGES[random() % 4];
  uint32_t whole = pow2 ? 1u << total : total;
  std::vector<Symbol> message;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t cum, freq;
    if (shape == EXTREMES) {
      cum = i % 2 ? whole - 1 : 0, freq = 1;
    } else if (shape == TOP_RUNS && random() % 8 != 0) {
      freq = 1 + random() % (whole > 4 ? whole / 4 : 1);
      cum = whole - freq;
    } else {
      cum = random() % whole;
      freq = 1 + random() % (whole - cum);
    }
    message.push_back(Symbol{pow2, total, freq, cum});
  }
  return message;
}

TEST(RangeCoder, RandomMessagesRoundTripAndEqualTheExactBottom) {
  std::mt19937 random(20261222);
  int carries = 0, ff_bytes = 0;
  for (int round = 0; round < 300; ++round) {
    bool pow2 = round % 2;
    Shape shape = static_cast<Shape>(round % 3);
    std::vector<Symbol> message = random_message(random, pow2, shape);
    Bytes bytes = encode(message);
    Exact exact = exact_encoding(message);
    ASSERT_TRUE(decodes_back(bytes, message)) << "round " << round;
    ASSERT_EQ(bytes, exact.bytes) << "round " << round;
    carries += exact.carries;
    for (uint8_t b : bytes) ff_bytes += b == 0xFF;
  }
  EXPECT_GT(carries, 100) << "the messages must make carries";
  EXPECT_GT(ff_bytes, 1000) << "and runs of 0xFF for carries to pass through";
}

// The interval's bottom and its top in turn: the top symbol must never take in the filler of a shifted-out byte,
// or the symbol before it decodes as its neighbour.
TEST(RangeCoder, LowestAndHighestIntervalsInTurnDecodeBack) {
  for (uint32_t total : {2u, 3u, 255u, 256u, 65535u, 65536u}) {
    std::vector<Symbol> message;
    for (int i = 0; i < 1000; ++i) message.push_back(Symbol{false, total, 1, i % 2 ? total - 1 : 0});
    EXPECT_TRUE(decodes_back(encode(message), message)) << total;
  }
}

TEST(RangeCoder, MixedTotalsInOneMessage) {
  std::mt19937 random(7);
  std::vector<Symbol> message;
  for (int i = 0; i < 2000; ++i) {
    bool pow2 = random() % 2;
    uint32_t total = pow2 ? random() % 17 : 1 + random() % 65536;
    uint32_t whole = pow2 ? 1u << total : total;
    uint32_t cum = random() % whole;
    message.push_back(Symbol{pow2, total, 1 + static_cast<uint32_t>(random() % (whole - cum)), cum});
  }
  Bytes bytes = encode(message);
  EXPECT_EQ(bytes, exact_encoding(message).bytes);
  EXPECT_TRUE(decodes_back(bytes, message));
}

TEST(RangeCoder, TotalOneWritesNothingUntilTheFinish) {
  uint8_t* array = nullptr;
  RangeCoder coder;
  zub_range_init(coder, zub_stream_to_array(&array));
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(zub_range_encode(coder, 1, 1, 0), 1);
    ASSERT_EQ(zub_range_encode_pow2(coder, 0, 1, 0), 1);
  }
  EXPECT_EQ(coder.low, 0u);
  EXPECT_EQ(coder.high, 0xFFFFFFFFu);
  EXPECT_EQ(coder.stream->size(coder.stream), 0u);
  EXPECT_EQ(zub_stream_close(zub_range_finish(coder)), 1);
  EXPECT_EQ(Bytes(array, array + zub_array_count(array)), (Bytes{0, 0, 0, 0}));
  zub_array_free(&array);
}

TEST(RangeCoder, InvalidIntervalsAreRefusedAndChangeNothing) {
  struct Case {
    bool pow2;
    uint32_t total, freq, cum;
  };
  const Case cases[] = {
      {false, 0, 1, 0},     {false, 65537, 1, 0}, {false, 10, 0, 3},        {false, 10, 5, 6},
      {false, 10, 1, 10},   {false, 10, 11, 0},   {false, 10, 0xFFFFFFFF, 2}, {false, 10, 2, 0xFFFFFFFF},
      {true, 17, 1, 0},     {true, 32, 1, 0},     {true, 4, 0, 0},          {true, 4, 16, 1},
  };
  uint8_t* array = nullptr;
  RangeCoder coder;
  zub_range_init(coder, zub_stream_to_array(&array));
  zub_range_encode(coder, 3, 1, 2);
  for (const Case& c : cases) {
    RangeCoder before = coder;
    int coded = c.pow2 ? zub_range_encode_pow2(coder, c.total, c.freq, c.cum)
                       : zub_range_encode(coder, c.total, c.freq, c.cum);
    int decoded = c.pow2 ? zub_range_decode_pow2(coder, c.total, c.freq, c.cum)
                         : zub_range_decode(coder, c.total, c.freq, c.cum);
    EXPECT_EQ(coded, 0) << c.total << " " << c.freq << " " << c.cum;
    EXPECT_EQ(decoded, 0) << c.total << " " << c.freq << " " << c.cum;
    EXPECT_EQ(std::memcmp(&before, &coder, sizeof coder), 0);
  }
  EXPECT_EQ(zub_range_decode_target(coder, 0), 0u);
  EXPECT_EQ(zub_range_decode_target(coder, 65537), 0u);
  EXPECT_EQ(zub_range_decode_target_pow2(coder, 17), 0u);
  zub_stream_close(zub_range_finish(coder));
  zub_array_free(&array);
}

TEST(RangeCoder, DecoderStartsFromTheFirstFourBytesAndStaysInRange) {
  // Fewer than four bytes: the missing ones count as 0, most significant first.
  const uint8_t two[2] = {0x12, 0x34};
  ZubStream* stream = zub_stream_from_memory(two, 2);
  RangeCoder coder;
  zub_range_decode_init(coder, stream);
  EXPECT_EQ(coder.code, 0x12340000u);
  EXPECT_EQ(coder.range, 0xFFFFFFFFu);
  zub_stream_close(stream);

  // Bytes no encoder wrote: targets stay below the total and the decoder keeps going past the end.
  const uint8_t all_ones[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  stream = zub_stream_from_memory(all_ones, 6);
  zub_range_decode_init(coder, stream);
  for (int i = 0; i < 1000; ++i) {
    uint32_t target = zub_range_decode_target(coder, 1000);
    ASSERT_LT(target, 1000u);
    ASSERT_EQ(zub_range_decode(coder, 1000, 1, target), 1);
    ASSERT_GE(coder.range, 1u << 24);
  }
  zub_stream_close(stream);
}

TEST(FreqModel, EvenIntervalsOverThePowerOfTwo) {
  FreqModel* model = zub_freq_model_new(5);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->symbols, 5);
  EXPECT_EQ(model->shift, 4);
  EXPECT_EQ(model->slack, 16);
  const uint32_t cums[] = {0, 4, 7, 10, 13}, widths[] = {4, 3, 3, 3, 3};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(zub_freq_entries(model)[i].cum, cums[i]);
    EXPECT_EQ(zub_freq_entries(model)[i].step, 0);
    EXPECT_EQ(zub_freq_width(model, i), widths[i]);
  }
  std::free(model);

  model = zub_freq_model_new(2000);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->shift, 13);
  EXPECT_EQ(model->slack, 6192);
  uint32_t sum = 0;
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(zub_freq_width(model, i), i < 192 ? 5u : 4u) << i;
    ASSERT_EQ(zub_freq_entries(model)[i].cum, sum);
    ASSERT_EQ(zub_freq_entries(model)[i].step, 1);
    sum += zub_freq_width(model, i);
  }
  EXPECT_EQ(sum, 1u << 13);
  std::free(model);
}

TEST(FreqModel, ShiftCapAndRefusedCounts) {
  struct Case {
    int32_t symbols, shift;
  };
  for (Case c : {Case{1, 4}, Case{6, 5}, Case{1365, 12}, Case{1366, 13}, Case{10922, 15}, Case{10923, 15},
                 Case{40000, 15}}) {
    FreqModel* model = zub_freq_model_new(c.symbols);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->shift, c.shift) << c.symbols;
    EXPECT_EQ(model->slack, (1 << c.shift) - c.symbols * (c.shift >= 12 ? 1 : 0));
    std::free(model);
  }
  // Past 32768 symbols the last ones have no room.
  FreqModel* model = zub_freq_model_new(40000);
  EXPECT_EQ(zub_freq_width(model, 32767), 1u);
  EXPECT_EQ(zub_freq_width(model, 32768), 0u);
  EXPECT_EQ(zub_freq_width(model, 39999), 0u);
  std::free(model);
  EXPECT_EQ(zub_freq_model_new(0), nullptr);
  EXPECT_EQ(zub_freq_model_new(-3), nullptr);
}

// The coder's totals and the model's 16-bit fields bound the symbols to 65536: more are refused before any
// memory is asked for (2^30 symbols would be a 4 GiB block).
TEST(FreqModel, CountsPastTheCodersRangeAreRefused) {
  FreqModel* model = zub_freq_model_new(65536);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->shift, 15);
  EXPECT_EQ(zub_freq_width(model, 32767), 1u);
  EXPECT_EQ(zub_freq_width(model, 65535), 0u);
  std::free(model);
  for (int32_t symbols : {65537, 1 << 20, 1 << 30, INT32_MAX})
    EXPECT_EQ(zub_freq_model_new(symbols), nullptr) << symbols;
}

}  // namespace
