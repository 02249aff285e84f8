/*
 * Checks greedy-looking and edge-case wrapping through two helpers that turn the flat array of
 * offsets and lengths into lines or strings. Fixed tables pin exact results, direct calls pin the
 * return values and the room limit, and a pseudo-random sweep checks properties that hold for
 * whatever breaks are chosen. Offsets and lengths count bytes.
 */
#include "zub/text/wrap.h"

#include "zub/containers/grow_array.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

// The equality operator lets EXPECT_EQ compare whole vectors of lines.
struct Line {
  int32_t offset, length;
  bool operator==(const Line& o) const { return offset == o.offset && length == o.length; }
};

// Entries 2k and 2k + 1 describe line k. The array belongs to the caller, so it is freed once its
// pairs are copied; text without lines arrives as a null array and yields an empty vector.
std::vector<Line> wrap_lines(int32_t width, const std::string& text) {
  int32_t* pairs = zub_text_wrap_alloc(width, text.c_str());
  std::vector<Line> lines;
  for (int i = 0; i + 1 < zub_array_count(pairs); i += 2) lines.push_back({pairs[i], pairs[i + 1]});
  zub_array_free(&pairs);
  return lines;
}

// substr shortens a length that runs past the text's end, so an overlong last line would go
// unnoticed here; the tests on raw pairs cover lengths.
std::vector<std::string> wrap_texts(int32_t width, const std::string& text) {
  std::vector<std::string> out;
  for (const Line& line : wrap_lines(width, text)) out.push_back(text.substr(line.offset, line.length));
  return out;
}

struct WrapCase {
  int32_t width;
  const char* text;
  std::vector<std::string> lines;
};

TEST(Wrap, WordsFitLongWordsAreCutAndTrailingBlanksDropped) {
  // At width 4, nine b's after "aa " take three lines by filling the current one (1 + 4 + 4),
  // against four from a fresh line. Ten letters after "ab " take four either way, and there the
  // word starts afresh.
  const WrapCase cases[] = {
      {10, "red green blue sky", {"red green", "blue sky"}},
      {10, "alpha beta gamma", {"alpha beta", "gamma"}},
      {9, "one two three four", {"one two", "three", "four"}},
      {4, "abcdefghij", {"abcd", "efgh", "ij"}},
      {4, "ab abcdefghij", {"ab", "abcd", "efgh", "ij"}},
      {4, "aa bbbbbbbbb", {"aa b", "bbbb", "bbbb"}},         // the long word fills the current line first
      {4, "x  yyyyyyyyyy", {"x", "yyyy", "yyyy", "yy"}},     // ... or starts one of its own
      {4, "   lead", {"   l", "ead"}},
      {4, "trail   ", {"trai", "l"}},
      {4, "         x", {"    ", "    ", " x"}},             // blanks alone past the width come in pieces
      {20, "", {}},
      {20, "line1\nline2", {"line1", "line2"}},
      {20, "line1\r\nline2", {"line1", "line2"}},
      {20, "line1\n\rline2", {"line1", "line2"}},
      {20, "a\n\nb", {"a", "", "b"}},
      {20, "a\r\rb", {"a", "", "b"}},
      {3, "\xc3\xa9\xc3\xa9", {"\xc3\xa9\xc3", "\xa9"}},     // bytes, not characters; 128..255 are not blanks
  };
  for (const WrapCase& c : cases) EXPECT_EQ(wrap_texts(c.width, c.text), c.lines) << c.width << " '" << c.text << "'";
}

TEST(Wrap, PairsGiveOffsetsAndLengths) {
  EXPECT_EQ(wrap_lines(10, "red green blue sky"), (std::vector<Line>{{0, 9}, {10, 8}}));
  EXPECT_EQ(wrap_lines(10, "alpha beta gamma"), (std::vector<Line>{{0, 10}, {11, 5}}));
  EXPECT_EQ(wrap_lines(20, "line1\r\nline2"), (std::vector<Line>{{0, 5}, {7, 5}}));
}

TEST(Wrap, CountingRoomAndBadWidths) {
  // Room is counted in lines, not integers: these eight entries hold four lines, and pairs[6] is
  // the fourth line's offset.
  int32_t pairs[8] = {-7, -7, -7, -7, -7, -7, -7, -7};
  EXPECT_EQ(zub_text_wrap(nullptr, 0, 1, "a b c d"), 4) << "counting ignores the maximum";
  EXPECT_EQ(zub_text_wrap(pairs, 4, 1, "a b c d"), 4);
  EXPECT_EQ(pairs[6], 6);
  pairs[6] = -7;
  EXPECT_EQ(zub_text_wrap(pairs, 3, 1, "a b c d"), -1);
  EXPECT_EQ(pairs[6], -7) << "nothing written past the room given";
  EXPECT_EQ(zub_text_wrap(pairs, 0, 5, ""), 0);
  for (int32_t width : {0, -1, INT32_MIN}) {
    EXPECT_EQ(zub_text_wrap(nullptr, 0, width, "abc"), -1) << width;
    EXPECT_EQ(zub_text_wrap_alloc(width, "abc"), nullptr) << width;
  }
  EXPECT_EQ(zub_text_wrap_alloc(5, ""), nullptr) << "no lines: the empty array";
}

// Every line lies inside the text, in order, within the width, and only white space is left out between lines.
TEST(Wrap, LinesCoverTheTextInOrderWithinTheWidth) {
  // The fixed seed repeats the same texts on each run: 0 to 63 bytes, at widths 1 to 6. Taking the
  // remainder by 11 leaves out the alphabet's closing NUL, which would cut the text short.
  uint32_t state = 12345;
  const char alphabet[] = "ab  \n\r\txyzw";
  for (int round = 0; round < 300; ++round) {
    std::string text;
    int length = static_cast<int>((state = state * 1103515245u + 12345u) >> 26);
    for (int i = 0; i < length; ++i) text += alphabet[((state = state * 1103515245u + 12345u) >> 16) % 11];
    int32_t width = 1 + static_cast<int32_t>(((state = state * 1103515245u + 12345u) >> 20) % 6);
    // One past the last byte covered so far; an empty line moves it only to its own offset.
    int32_t end = 0;
    for (const Line& line : wrap_lines(width, text)) {
      ASSERT_GE(line.offset, end) << text;
      ASSERT_LE(line.length, width) << text;
      for (int32_t i = end; i < line.offset; ++i) ASSERT_TRUE(isspace(static_cast<unsigned char>(text[i]))) << text;
      end = line.offset + line.length;
    }
    ASSERT_LE(end, static_cast<int32_t>(text.size()));
    for (size_t i = static_cast<size_t>(end); i < text.size(); ++i)
      ASSERT_TRUE(isspace(static_cast<unsigned char>(text[i]))) << text;
  }
}

}  // namespace
