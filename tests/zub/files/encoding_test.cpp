/*
 * Checks the integer and string encodings byte by byte, then the trimming of path ends. Most
 * encoding tests pass a writer lambda to `written`, which captures its bytes from a growable
 * array, and a reader lambda to `read_from`, which runs it over a memory stream and reports the
 * result and the position reached. The tables therefore pin the stored form itself, and a read of
 * the same bytes must give back the value. Tests that need several reads from one stream, or a
 * look at it after a failed read, open the stream themselves. The trims work in place on a local
 * buffer.
 */
#include "zub/files/encoding.h"

#include "zub/containers/grow_array.h"
#include "zub/memory/halloc.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The bytes that `write` puts on a stream.
Bytes written(const std::function<int(ZubStream*)>& write) {
  // The stream gets the address of this pointer, so the array is read after the close, then copied
  // into the vector before it is freed. A failed write is recorded with EXPECT, which lets the
  // function go on to close and free; ASSERT cannot be used in a function that returns a value.
  uint8_t* array = nullptr;
  ZubStream* stream = zub_stream_to_array(&array);
  EXPECT_EQ(write(stream), 1);
  zub_stream_close(stream);
  Bytes bytes(array, array + zub_array_count(array));
  zub_array_free(&array);
  return bytes;
}

// Runs `read` over the bytes; reports whether it succeeded and how many bytes it consumed.
struct ReadResult {
  int ok;
  // Taken from the stream's position after the read, so it is filled in for a failed read too.
  uint64_t consumed;
};
ReadResult read_from(const Bytes& bytes, const std::function<int(ZubStream*)>& read) {
  ZubStream* stream = zub_stream_from_memory(bytes.data(), bytes.size());
  int ok = read(stream);
  // The position has to be asked for before the close ends the stream.
  ReadResult result{ok, stream->tell(stream)};
  zub_stream_close(stream);
  return result;
}

TEST(Encoding, UnsignedVarintForms) {
  struct Case {
    uint32_t value;
    Bytes bytes;
  };
  // Each pair of rows sits on the two sides of a length boundary: 7, 14, 21 and 28 value bits. The
  // first byte carries the length mark and the highest bits, the rest follow with the high byte
  // first. 16383 is 0x3FFF, so 0x80 | 0x3F gives 0xBF and then 0xFF; 16384 needs a 15th bit and
  // moves to three bytes under 0xC0. From 0x10000000 on, 0xF0 stands alone before four full bytes.
  const Case cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x80}},
      {16383, {0xBF, 0xFF}},
      {16384, {0xC0, 0x40, 0x00}},
      {0x1FFFFF, {0xDF, 0xFF, 0xFF}},
      {0x200000, {0xE0, 0x20, 0x00, 0x00}},
      {0x0FFFFFFF, {0xEF, 0xFF, 0xFF, 0xFF}},
      {0x10000000, {0xF0, 0x10, 0x00, 0x00, 0x00}},
      {0xFFFFFFFF, {0xF0, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(written([&](ZubStream* s) { return zub_write_varint(s, c.value); }), c.bytes) << c.value;
    EXPECT_EQ(zub_varint_size(c.value), static_cast<int>(c.bytes.size()));
    uint32_t back = 0;
    EXPECT_EQ(read_from(c.bytes, [&](ZubStream* s) { return zub_read_varint(s, back); }).ok, 1);
    EXPECT_EQ(back, c.value);
  }
}

TEST(Encoding, UnsignedReaderTakesTheFirstBytesNoWriterMakes) {
  // From 0xF1 up a first byte takes three more bytes, itself less 0xE0 on top.
  struct Case {
    Bytes bytes;
    uint32_t value;
  };
  for (const Case& c : {Case{{0xF1, 0x02, 0x03, 0x04}, 0x11020304}, Case{{0xFF, 0, 0, 1}, 0x1F000001}}) {
    uint32_t value = 0;
    ReadResult r = read_from(c.bytes, [&](ZubStream* s) { return zub_read_varint(s, value); });
    EXPECT_EQ(r.ok, 1);
    // Four bytes, not the five that follow a first byte of 0xF0. For the first case 0xF1 - 0xE0 =
    // 0x11 becomes the top byte of 0x11020304.
    EXPECT_EQ(r.consumed, 4u);
    EXPECT_EQ(value, c.value);
  }
}

TEST(Encoding, SignedValuesAreFolded) {
  struct Case {
    int32_t value;
    Bytes bytes;
  };
  // Folding maps v >= 0 to 2v and v < 0 to -2v - 1, so small values of either sign stay short. 63
  // folds to 126 and -64 to 127, the last one-byte value; 64 folds to 128 and takes two. INT32_MIN
  // folds to 0xFFFFFFFF, so the whole range fits in 32 unsigned bits.
  const Case cases[] = {
      {0, {0x00}},  {-1, {0x01}},       {1, {0x02}},
      {-2, {0x03}}, {63, {0x7E}},       {-64, {0x7F}},
      {64, {0x80, 0x80}},
      {INT32_MAX, {0xF0, 0xFF, 0xFF, 0xFF, 0xFE}},
      {INT32_MIN, {0xF0, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(written([&](ZubStream* s) { return zub_write_svarint(s, c.value); }), c.bytes) << c.value;
    EXPECT_EQ(zub_svarint_size(c.value), static_cast<int>(c.bytes.size()));
    int32_t back = 0;
    EXPECT_EQ(read_from(c.bytes, [&](ZubStream* s) { return zub_read_svarint(s, back); }).ok, 1);
    EXPECT_EQ(back, c.value);
  }
}

TEST(Encoding, SixtyFourBitFormsAtEveryBoundary) {
  // 5 000 000 000 folds to 10 000 000 000 = 0x2_540B_E400, below 2^35.
  EXPECT_EQ(written([](ZubStream* s) { return zub_write_svarint64(s, 5000000000); }),
            (Bytes{0xF2, 0x54, 0x0B, 0xE4, 0x00}));
  EXPECT_EQ(written([](ZubStream* s) { return zub_write_svarint64(s, INT64_MIN); }),
            (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(written([](ZubStream* s) { return zub_write_svarint64(s, 1LL << 54); }),
            (Bytes{0xFE, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));

  // Each form's first byte and length, on both sides of each boundary 2^7 .. 2^56 of the folded value.
  const int leads[9] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};
  // Selects the bits of the first byte that mark the length; the remaining bits belong to the
  // value. Both tables are indexed by the encoded size less one.
  const int lead_masks[9] = {0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF, 0xFF};
  for (int bits = 7; bits <= 63; bits += 7) {
    int form = bits / 7 - 1;
    for (uint64_t folded : {(uint64_t{1} << bits) - 1, uint64_t{1} << bits}) {
      int64_t value = static_cast<int64_t>(folded >> 1);  // even folded values: v = u / 2
      // Undoes the fold for odd values: 127 >> 1 is 63, and ~63 is -64.
      if (folded & 1) value = ~value;
      // At bits = 7, 127 still fits form 0 and takes one byte, while 128 takes two.
      int size = folded >> bits ? form + 2 : form + 1;
      // 2^63 is no length boundary, because the nine-byte form already holds all 64 bits. Without
      // this line the expected size for 2^63 would come out as 10 and index past the end of both
      // tables.
      if (bits == 63) size = folded >> 56 ? 9 : 8;
      Bytes bytes = written([&](ZubStream* s) { return zub_write_svarint64(s, value); });
      // Stops the test on a wrong size, before the first byte is looked at below.
      ASSERT_EQ(static_cast<int>(bytes.size()), size) << folded;
      EXPECT_EQ(zub_varint64_size(folded), size);
      EXPECT_EQ(bytes[0] & lead_masks[size - 1], leads[size - 1]) << folded;
      int64_t back = 0;
      EXPECT_EQ(read_from(bytes, [&](ZubStream* s) { return zub_read_svarint64(s, back); }).ok, 1);
      EXPECT_EQ(back, value);
      // Below 2^32 the bytes are those of the 32-bit form of the folded value.
      if (folded < (uint64_t{1} << 32)) {
        EXPECT_EQ(bytes, written([&](ZubStream* s) { return zub_write_varint(s, static_cast<uint32_t>(folded)); }));
      }
    }
  }
  for (int64_t value : {INT64_MAX, INT64_MIN, int64_t{-1}, int64_t{0}}) {
    // Starts at a value that is not in the list, so a reader that stored nothing would be noticed
    // even for 0.
    int64_t back = 1;
    Bytes bytes = written([&](ZubStream* s) { return zub_write_svarint64(s, value); });
    EXPECT_EQ(read_from(bytes, [&](ZubStream* s) { return zub_read_svarint64(s, back); }).ok, 1);
    EXPECT_EQ(back, value);
  }
}

TEST(Encoding, RangedWidthFollowsTheCount) {
  struct Case {
    uint32_t value, low, count;
    Bytes bytes;
  };
  // What is stored is value - low, high byte first, in the fewest bytes that hold count - 1. With
  // 256 values the offsets run from 0 to 255 and 300 - 100 = 200 takes one byte; a 257th value
  // makes it two, 0x00 0xC8. A count of 0 still takes one byte.
  const Case cases[] = {
      {300, 100, 256, {200}},
      {300, 100, 257, {0x00, 0xC8}},
      {0xFFFF, 0, 65536, {0xFF, 0xFF}},
      {5, 0, 65537, {0, 0, 5}},
      {5, 0, 1u << 24, {0, 0, 5}},
      {5, 0, (1u << 24) + 1, {0, 0, 0, 5}},
      {0xFFFFFFFF, 0x80000000, 0xFFFFFFFF, {0x7F, 0xFF, 0xFF, 0xFF}},
      {7, 7, 0, {0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(written([&](ZubStream* s) { return zub_write_ranged(s, c.value, c.low, c.count); }), c.bytes);
    EXPECT_EQ(zub_ranged_size(c.low, c.count), static_cast<int>(c.bytes.size()));
    EXPECT_EQ(zub_ranged_size(12345, c.count), static_cast<int>(c.bytes.size())) << "low does not matter";
    uint32_t back = 0;
    EXPECT_EQ(read_from(c.bytes, [&](ZubStream* s) { return zub_read_ranged(s, c.low, c.count, back); }).ok, 1);
    EXPECT_EQ(back, c.value);
  }
}

TEST(Encoding, StringsUpTo4096BytesReadBack) {
  for (size_t length : {size_t{0}, size_t{1}, size_t{127}, size_t{128}, size_t{4096}}) {
    std::string text(length, 'q');
    Bytes bytes = written([&](ZubStream* s) { return zub_write_string(s, text.c_str()); });
    // The length comes first as a varint and no closing zero is stored: 127 characters take 1 +
    // 127 bytes, 128 take 2 + 128.
    EXPECT_EQ(bytes.size(), zub_varint_size(static_cast<uint32_t>(length)) + length);
    char* back = nullptr;
    // An empty string must come back as a pointer to an empty text, since null means failure.
    // Without a pool the caller owns the text and releases it with `free`.
    EXPECT_EQ(read_from(bytes, [&](ZubStream* s) { return (back = zub_read_string(s, nullptr)) != nullptr; }).ok, 1);
    EXPECT_EQ(std::string(back), text);
    std::free(back);
  }
}

TEST(Encoding, StringTooLongIsRefusedWithItsBytesLeftUnread) {
  std::string text(4097, 'x');
  // Differs from the other characters, so the byte read after the refusal shows that the stream
  // stands at the very start of the text.
  text[0] = 'A';
  Bytes bytes = written([&](ZubStream* s) { return zub_write_string(s, text.c_str()); });
  // The writer does not apply the reader's limit of 4096: it writes all 4097 characters behind a
  // two-byte length.
  ASSERT_EQ(bytes.size(), 2 + 4097u);
  ZubStream* s = zub_stream_from_memory(bytes.data(), bytes.size());
  EXPECT_EQ(zub_read_string(s, nullptr), nullptr);
  EXPECT_EQ(s->tell(s), 2u) << "only the length was consumed";
  EXPECT_EQ(s->get_byte(s), 'A');
  zub_stream_close(s);
}

TEST(Encoding, PooledStringsLiveInThePool) {
  void* pool = zub_halloc_root(16);
  // The `&&` yields 1 only if both writes succeed, which is the result `written` expects.
  Bytes bytes = written([](ZubStream* s) { return zub_write_string(s, "pooled") && zub_write_string(s, "more"); });
  ZubStream* s = zub_stream_from_memory(bytes.data(), bytes.size());
  char* first = zub_read_string(s, pool);
  char* second = zub_read_string(s, pool);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(first, "pooled");
  EXPECT_STREQ(second, "more");
  EXPECT_EQ(zub_read_string(s, pool), nullptr) << "the stream has ended";
  zub_stream_close(s);
  char* copy = zub_pool_strdup("copy", pool);
  EXPECT_STREQ(copy, "copy");
  // `first`, `second` and `copy` must not be used after this line.
  zub_hfree(pool);  // frees the texts with it

  char* heap = zub_pool_strdup("heap", nullptr);
  EXPECT_STREQ(heap, "heap");
  std::free(heap);
}

// Every encoding cut anywhere before its last byte fails and leaves the value as it was.
TEST(Encoding, EveryTruncatedEncodingFails) {
  // The readers below store into these three through captured references; 77 is none of the values
  // they decode, so any store shows.
  uint32_t u = 77;
  int32_t i = 77;
  int64_t l = 77;
  struct Case {
    std::function<int(ZubStream*)> write, read;
  };
  const Case cases[] = {
      {[](ZubStream* s) { return zub_write_varint(s, 0x12345678); },
       [&](ZubStream* s) { return zub_read_varint(s, u); }},
      {[](ZubStream* s) { return zub_write_varint(s, 300); }, [&](ZubStream* s) { return zub_read_varint(s, u); }},
      {[](ZubStream* s) { return zub_write_svarint(s, -100000); },
       [&](ZubStream* s) { return zub_read_svarint(s, i); }},
      {[](ZubStream* s) { return zub_write_svarint64(s, INT64_MIN); },
       [&](ZubStream* s) { return zub_read_svarint64(s, l); }},
      {[](ZubStream* s) { return zub_write_svarint64(s, 1LL << 45); },
       [&](ZubStream* s) { return zub_read_svarint64(s, l); }},
      {[](ZubStream* s) { return zub_write_ranged(s, 9, 0, 1u << 30); },
       [&](ZubStream* s) { return zub_read_ranged(s, 0, 1u << 30, u); }},
      {[](ZubStream* s) { return zub_write_ranged(s, 9, 0, 70000); },
       [&](ZubStream* s) { return zub_read_ranged(s, 0, 70000, u); }},
      {[](ZubStream* s) { return zub_write_string(s, "abcdef"); },
       [&](ZubStream* s) {
         // Turns the returned pointer into the 1 or 0 of the other readers, and frees the text
         // when there is one.
         char* text = zub_read_string(s, nullptr);
         int read = text != nullptr;
         std::free(text);
         return read;
       }},
  };
  for (const Case& c : cases) {
    Bytes bytes = written(c.write);
    // The whole encoding must be readable first, so that the failures below are due to the cut
    // alone.
    EXPECT_EQ(read_from(bytes, c.read).ok, 1);
    // The successful read has just stored its value, so the marks are set again before the cuts.
    u = 77, i = 77, l = 77;
    // Starts with the empty stream and ends one byte short of the whole encoding.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      EXPECT_EQ(read_from(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(cut)), c.read).ok, 0) << cut;
      EXPECT_EQ(u, 77u);
      EXPECT_EQ(i, 77);
      EXPECT_EQ(l, 77);
    }
  }
}

TEST(Encoding, WritesToAStreamThatRefusesThemFail) {
  // C++ has no arrays of length zero, so one element supplies the address while the stream is told
  // it has 0 bytes.
  const uint8_t nothing[1] = {};
  ZubStream* reader = zub_stream_from_memory(nothing, 0);
  EXPECT_EQ(zub_write_varint(reader, 5), 0);
  EXPECT_EQ(zub_write_svarint64(reader, 5), 0);
  EXPECT_EQ(zub_write_ranged(reader, 5, 0, 10), 0);
  EXPECT_EQ(zub_write_string(reader, "x"), 0);
  zub_stream_close(reader);
}

TEST(Encoding, TrimOneTrailingSlash) {
  struct Case {
    const char* path;
    const char* trimmed;
  };
  // One separator goes, of either kind, however many there are: "a//" keeps its first slash.
  // Nothing protects a root here, so "/" becomes empty.
  for (Case c : {Case{"a/b/", "a/b"}, Case{"a\\b\\", "a\\b"}, Case{"a//", "a/"}, Case{"/", ""}, Case{"", ""},
                 Case{"a/b", "a/b"}}) {
    // Trimming changes the text in place and returns the same pointer, so each path is copied out
    // of its constant literal first.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%s", c.path);
    EXPECT_EQ(zub_path_trim_slash(buffer), buffer);
    EXPECT_STREQ(buffer, c.trimmed);
  }
}

// The worker behind both trims: which characters count, and how short a path stays whole.
TEST(Encoding, TrimEndTakesItsSeparatorsAndKeepsShortPaths) {
  struct Case {
    const char* path;
    const char* separators;
    size_t keep;
    const char* trimmed;
  };
  // A path no longer than `keep` is left whole: "c:/" has three characters and survives keep 3,
  // but loses its slash with keep 2. An empty separator set trims nothing, and a backslash counts
  // only when it is listed.
  for (Case c : {Case{"/", "/", 1, "/"}, Case{"/", "/", 0, ""}, Case{"c:/", "/", 3, "c:/"},
                 Case{"c:/", "/", 2, "c:"}, Case{"a\\", "/", 0, "a\\"}, Case{"a;", ";,", 0, "a"},
                 Case{"a/", "", 0, "a/"}, Case{"", "/", 0, ""}}) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%s", c.path);
    EXPECT_EQ(zub_path_trim_end(buffer, c.separators, c.keep), buffer);
    EXPECT_STREQ(buffer, c.trimmed) << c.path << " keep " << c.keep;
  }
}

}  // namespace
