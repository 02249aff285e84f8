#include "zub/text/utf.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

std::u16string to_utf16(const std::string& text, size_t capacity) {
  std::vector<char16_t> out(capacity + 1, u'#');
  char16_t* result = zub_utf8_to_utf16(out.data(), capacity, text.c_str());
  EXPECT_EQ(out[capacity], u'#') << "wrote past the capacity";
  return result ? std::u16string(result) : u"<null>";
}

std::string to_utf8(const std::u16string& text, size_t capacity) {
  std::vector<char> out(capacity + 1, '#');
  char* result = zub_utf16_to_utf8(out.data(), capacity, text.c_str());
  EXPECT_EQ(out[capacity], '#') << "wrote past the capacity";
  return result ? std::string(result) : "<null>";
}

struct Pair {
  const char* utf8;
  std::u16string utf16;
};

const Pair PAIRS[] = {
    {"", u""},
    {"path/to/file.txt", u"path/to/file.txt"},
    {"\x7f", u"\x007f"},
    {"\xc2\x80\xc3\xa9\xdf\xbf", u"\x0080\x00e9\x07ff"},
    {"\xe0\xa0\x80\xe2\x82\xac\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf", u"\x0800\x20ac\xd7ff\xe000\xffff"},
    {"\xf0\x9f\x98\x80", u"\xd83d\xde00"},
    {"\xf0\x90\x80\x80|\xf4\x8f\xbf\xbf", u"\xd800\xdc00|\xdbff\xdfff"},
    {"a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z", u"a\x00e9\x20ac\xd83d\xde00z"},
    {"directory/\xc3\xa9l\xc3\xa8ve/file name.txt\xf0\x9f\x98\x80",
     u"directory/\x00e9l\x00e8ve/file name.txt\xd83d\xde00"},  // runs of ASCII longer than eight bytes
};

TEST(Utf, ConvertsEachSequenceLengthBothWays) {
  for (const Pair& pair : PAIRS) {
    std::string utf8 = pair.utf8;
    EXPECT_EQ(to_utf16(utf8, 64), pair.utf16) << utf8;
    EXPECT_EQ(to_utf8(pair.utf16, 64), utf8) << utf8;
    EXPECT_EQ(zub_utf8_valid(pair.utf8), 1) << utf8;
  }
}

TEST(Utf, MalformedUtf8FailsAndLeavesTheEmptyText) {
  const char* cases[] = {
      "\x80",              // a lone continuation byte
      "ab\xbf",            // the same after good text
      "\xc3" "A",          // a lead byte followed by ASCII
      "\xc0\x80",          // over-long zero
      "a\xc0\xaf",         // over-long "/"
      "\xc1\xbf",          // over-long two-byte form
      "\xe0\x80\x80",      // over-long three-byte form
      "\xe0\x9f\xbf",      // over-long three-byte form, the largest
      "\xed\xa0\x80",      // a high surrogate
      "\xed\xbf\xbf",      // a low surrogate
      "\xf0\x80\x80\x80",  // over-long four-byte form
      "\xf0\x8f\xbf\xbf",  // over-long four-byte form, the largest
      "\xf4\x90\x80\x80",  // U+110000
      "\xf5\x80\x80\x80",  // a lead byte past U+10FFFF
      "\xf8\x88\x80\x80\x80",
      "\xff",
      "\xe2\x82",          // cut short by the terminator
      "\xf0\x9f\x98",
      "\xe2\x82" "A",      // cut short by ASCII
  };
  for (const char* text : cases) {
    std::vector<char16_t> out(16, u'#');
    EXPECT_EQ(zub_utf8_to_utf16(out.data(), out.size(), text), nullptr) << testing::PrintToString(text);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(zub_utf8_valid(text), 0) << testing::PrintToString(text);
  }
}

TEST(Utf, LoneSurrogatesFailAndLeaveTheEmptyText) {
  const std::u16string cases[] = {
      u"\xdc00",        // a lone low surrogate
      u"a\xdfff",
      u"\xd83d",        // a high surrogate before the terminator
      u"\xd83d" u"A",   // a high surrogate before ASCII: the A is not swallowed
      u"\xd83d\xd83d\xde00",
  };
  for (const std::u16string& text : cases) {
    std::vector<char> out(16, '#');
    EXPECT_EQ(zub_utf16_to_utf8(out.data(), out.size(), text.c_str()), nullptr);
    EXPECT_EQ(out[0], 0);
  }
}

// Each text at exactly the capacity it needs, and one unit or byte short of it: a character is never cut.
TEST(Utf, CapacityCountsTheTerminatorAndNeverCutsACharacter) {
  for (const Pair& pair : PAIRS) {
    std::string utf8 = pair.utf8;
    size_t units = pair.utf16.size() + 1, bytes = utf8.size() + 1;
    EXPECT_EQ(to_utf16(utf8, units), pair.utf16);
    EXPECT_EQ(to_utf8(pair.utf16, bytes), utf8);
    if (units > 1) {
      EXPECT_EQ(to_utf16(utf8, units - 1), u"<null>") << utf8;
    }
    if (bytes > 1) {
      EXPECT_EQ(to_utf8(pair.utf16, bytes - 1), "<null>") << utf8;
    }
  }
  // Capacity 0: null, and not even the terminator is written.
  char16_t unit = u'#';
  char byte = '#';
  EXPECT_EQ(zub_utf8_to_utf16(&unit, 0, ""), nullptr);
  EXPECT_EQ(zub_utf16_to_utf8(&byte, 0, u""), nullptr);
  EXPECT_EQ(unit, u'#');
  EXPECT_EQ(byte, '#');
}

TEST(Utf, WrappersHoldTheirBufferLessTheTerminator) {
  struct Case {
    size_t size;
    bool fits;
  };
  for (Case c : {Case{4095, true}, Case{4096, false}}) {
    std::string text(c.size, 'x');
    char16_t* wide = zub_utf8_to_utf16_temp(text.c_str());
    EXPECT_EQ(wide != nullptr, c.fits) << c.size;
    if (wide) {
      EXPECT_EQ(std::u16string(wide), std::u16string(c.size, u'x'));
    }
    std::u16string units(c.size, u'x');
    EXPECT_EQ(zub_utf16_to_utf8_temp(units.c_str()) != nullptr, c.fits) << c.size;
  }
  EXPECT_NE(zub_utf8_to_utf16_short(std::string(1023, 'm').c_str()), nullptr);
  EXPECT_EQ(zub_utf8_to_utf16_short(std::string(1024, 'm').c_str()), nullptr);
  // A path and a mode converted for the same call stay apart.
  char16_t* path = zub_utf8_to_utf16_temp("dir/\xc3\xa9t\xc3\xa9.txt");
  char16_t* mode = zub_utf8_to_utf16_short("rb");
  EXPECT_EQ(std::u16string(path), u"dir/\x00e9t\x00e9.txt");
  EXPECT_EQ(std::u16string(mode), u"rb");
}

// glibc's iconv as the reference: one call over the whole text, success only when it took every byte.
bool iconv_convert(const char* to, const char* from, const void* in, size_t in_bytes, std::string& out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.assign(in_bytes * 2 + 16, '\0');
  char* in_at = const_cast<char*>(static_cast<const char*>(in));
  char* out_at = &out[0];
  size_t in_left = in_bytes, out_left = out.size();
  size_t result = iconv(cd, &in_at, &in_left, &out_at, &out_left);
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return result != static_cast<size_t>(-1) && in_left == 0;
}

// Text made of random pieces: mostly characters of every length, sometimes a surrogate value, an over-long form,
// a sequence cut short or a stray byte at or above 0x80, so that about half of the texts are valid.
std::string random_utf8(std::mt19937& random) {
  static const uint32_t STARTS[] = {0x01, 0x80, 0x800, 0xD000, 0xE000, 0x10000, 0x100000};  // D800..DFFF included
  static const uint32_t ENDS[] = {0x7F, 0x7FF, 0xCFFF, 0xDFFF, 0xFFFF, 0xFFFFF, 0x10FFFF};
  std::string text;
  int pieces = random() % 24;
  for (int k = 0; k < pieces; ++k) {
    if (random() % 24 == 0) {
      text += static_cast<char>(0x80 + random() % 0x80);  // any byte at or above 0x80, standing alone
      continue;
    }
    int range = random() % 2 ? 0 : random() % 7;  // runs of ASCII, long ones too
    uint32_t value = STARTS[range] + random() % (ENDS[range] - STARTS[range] + 1);
    char bytes[4];
    int length = value < 0x80 ? 1 : value < 0x800 ? 2 : value < 0x10000 ? 3 : 4;
    if (length < 4 && random() % 40 == 0) ++length;  // over-long
    if (length == 1) bytes[0] = static_cast<char>(value);
    static const unsigned LEAD[5] = {0, 0, 0xC0, 0xE0, 0xF0};
    if (length > 1) bytes[0] = static_cast<char>(LEAD[length] | value >> (6 * (length - 1)));
    for (int b = 1; b < length; ++b) bytes[b] = static_cast<char>(0x80 | ((value >> (6 * (length - 1 - b))) & 0x3F));
    if (random() % 40 == 0) length = 1 + random() % length;  // cut short
    text.append(bytes, length);
  }
  return text;
}

TEST(Utf, Utf8ToUtf16MatchesIconv) {
  std::mt19937 random(13);
  int valid = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    std::string text = random_utf8(random);
    std::string expected;
    bool ok = iconv_convert("UTF-16LE", "UTF-8", text.data(), text.size(), expected);
    std::vector<char16_t> out(text.size() + 1);
    char16_t* result = zub_utf8_to_utf16(out.data(), out.size(), text.c_str());
    ASSERT_EQ(result != nullptr, ok) << testing::PrintToString(text);
    EXPECT_EQ(zub_utf8_valid(text.c_str()), ok ? 1 : 0);
    if (!ok) continue;
    ++valid;
    std::u16string got(result);
    std::u16string want(expected.size() / 2, u'\0');
    for (size_t k = 0; k < want.size(); ++k)
      want[k] = static_cast<char16_t>(static_cast<uint8_t>(expected[2 * k]) |
                                      static_cast<uint8_t>(expected[2 * k + 1]) << 8);
    ASSERT_EQ(got, want) << testing::PrintToString(text);
  }
  EXPECT_GT(valid, 5000);
  EXPECT_LT(valid, 15000);
}

TEST(Utf, Utf16ToUtf8MatchesIconv) {
  std::mt19937 random(16);
  int valid = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    std::u16string text;
    int units = random() % 12;
    for (int k = 0; k < units; ++k) {
      uint32_t unit = random() % 8 == 0 ? 0xD800 + random() % 0x800 : 1 + random() % 0xFFFF;
      if (unit >= 0xD800 && unit < 0xDC00 && random() % 4 != 0) {  // most high surrogates get their low one
        text += static_cast<char16_t>(unit);
        unit = 0xDC00 + random() % 0x400;
      }
      text += static_cast<char16_t>(unit);
    }
    std::string little_endian;
    for (char16_t u : text) little_endian += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
    std::string expected;
    bool ok = iconv_convert("UTF-8", "UTF-16LE", little_endian.data(), little_endian.size(), expected);
    std::vector<char> out(3 * text.size() + 1);
    char* result = zub_utf16_to_utf8(out.data(), out.size(), text.c_str());
    ASSERT_EQ(result != nullptr, ok) << testing::PrintToString(little_endian);
    if (!ok) continue;
    ++valid;
    ASSERT_EQ(std::string(result), expected);
  }
  EXPECT_GT(valid, 5000);
  EXPECT_LT(valid, 15000);
}

}  // namespace
