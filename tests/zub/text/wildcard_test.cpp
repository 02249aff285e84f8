#include "zub/text/wildcard.h"

#include <gtest/gtest.h>

#include <fnmatch.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(Wildcard, MatchCases) {
  struct Case {
    const char* pattern;
    const char* text;
    int plain, nocase;
  };
  const Case cases[] = {
      {"a*c", "abc", 1, 1},        {"a*c", "ac", 1, 1},         {"a*c", "ab", 0, 0},
      {"a*c", "abcd", 0, 0},       {"*", "", 1, 1},             {"", "", 1, 1},
      {"", "a", 0, 0},             {"?", "", 0, 0},             {"a*?*", "a", 0, 0},
      {"a*?*", "ab", 1, 1},        {"*.txt;*.md", "readme.md", 1, 1},
      {";", "", 1, 1},             {";", "a", 0, 0},            {"*.TXT", "notes.txt", 0, 1},
      {"*ab", "abab", 1, 1},       {"**a**", "a", 1, 1},        {"a", "A", 0, 1},
      {"map_??.vxl", "map_07.vxl", 1, 1},                       {"map_??.vxl", "map_7.vxl", 0, 0},
      {"*a*a*b", "aab", 1, 1},     {"*a*a*b", "ab", 0, 0},      {"x;;y", "", 1, 1},
      // Only A-Z fold: bytes above 0x7f and the ASCII punctuation around the letters stay themselves.
      {"\xc9", "\xe9", 0, 0},      {"[", "{", 0, 0},            {"@", "`", 0, 0},
      // The list's marks inside a text are ordinary bytes there.
      {"a;b", "a;b", 0, 0},        {"a?b", "a;b", 1, 1},        {"a*", "a*", 1, 1},
      {"a*b", "a*", 0, 0},         {"b;*b", ";", 0, 0},         {"x;*;", "", 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zub_wildcard_match(c.pattern, c.text), c.plain) << '"' << c.pattern << "\" on \"" << c.text << '"';
    EXPECT_EQ(zub_wildcard_match_nocase(c.pattern, c.text), c.nocase) << c.pattern << " on " << c.text;
  }
}

TEST(Wildcard, FindCases) {
  struct Case {
    const char* pattern;
    const char* text;
    int plain, nocase;
  };
  const Case cases[] = {
      {"b?", "abc", 1, 1},   {"*b*", "abc", 1, 1},    {"x", "abc", -1, -1}, {"", "abc", 0, 0},
      {"", "", 0, 0},        {"**", "", 0, 0},        {"c*a", "abc", -1, -1}, {"c*a", "abca", 2, 2},
      {"zz;bc", "abc", 1, 1}, {"bc;a", "abc", 1, 1}, {"?", "", -1, -1},     {"??c", "abc", 0, 0},
      {"B*C", "abcabc", -1, 1}, {"a?a", "aaba", 1, 1}, {"c?", "abc", -1, -1}, {"zz;", "abc", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zub_wildcard_find(c.pattern, c.text), c.plain) << '"' << c.pattern << "\" in \"" << c.text << '"';
    EXPECT_EQ(zub_wildcard_find_nocase(c.pattern, c.text), c.nocase) << c.pattern << " in " << c.text;
  }
}

TEST(Wildcard, PatternIsOnlyRead) {
  // The list sits on a read-only page: writing a NUL over a ";" (or anywhere) would fault. Its middle piece is
  // longer than 256 bytes.
  std::string alphabet, long_piece;
  for (int k = 0; k < 6; ++k)
    for (char c = 'a'; c <= 'z'; ++c) alphabet += c, long_piece += std::string("*") + c;
  const std::string list = "zzz;*.vxl;" + long_piece + "*;q";
  ASSERT_GT(long_piece.size(), 256u);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* area = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  std::memcpy(area, list.c_str(), list.size() + 1);
  ASSERT_EQ(mprotect(area, page, PROT_READ), 0);
  const char* patterns = static_cast<const char*>(area);
  EXPECT_EQ(zub_wildcard_match(patterns, alphabet.c_str()), 1);
  EXPECT_EQ(zub_wildcard_match(patterns, alphabet.substr(1).c_str()), 0);
  EXPECT_EQ(zub_wildcard_find(patterns, ("--" + alphabet).c_str()), 2);
  EXPECT_EQ(zub_wildcard_match_nocase(patterns, "Q"), 1);
  EXPECT_EQ(zub_wildcard_find(patterns, "x.vxl"), 1);
  munmap(area, page);
}

TEST(Wildcard, ManyStarsOnALongTextStayQuadraticAtMost) {
  // Backtracking matchers take exponential time here; the leftmost-segment rule takes one pass per segment.
  const std::string text(10000, 'a');
  EXPECT_EQ(zub_wildcard_match("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", text.c_str()), 0);
  EXPECT_EQ(zub_wildcard_match("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a", text.c_str()), 1);
  EXPECT_EQ(zub_wildcard_find("a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", text.c_str()), -1);
}

// fnmatch(3) in the "C" locale, without escapes, agrees on patterns without "[" or ";". Find mode is checked as
// the least start from which the pattern, leading stars removed and a star appended, matches the rest.
int reference_match(const std::string& pattern, const std::string& text, bool nocase) {
  return fnmatch(pattern.c_str(), text.c_str(), FNM_NOESCAPE | (nocase ? FNM_CASEFOLD : 0)) == 0 ? 0 : -1;
}

int reference_find(const std::string& pattern, const std::string& text, bool nocase) {
  std::string anchored = pattern.substr(pattern.find_first_not_of('*') == std::string::npos
                                            ? pattern.size()
                                            : pattern.find_first_not_of('*')) + "*";
  for (size_t s = 0; s <= text.size(); ++s)
    if (reference_match(anchored, text.substr(s), nocase) == 0) return static_cast<int>(s);
  return -1;
}

int reference_list(const std::vector<std::string>& pieces, const std::string& text, bool find, bool nocase) {
  for (const std::string& piece : pieces) {
    int result = find ? reference_find(piece, text, nocase) : reference_match(piece, text, nocase);
    if (result >= 0) return result;
  }
  return -1;
}

TEST(Wildcard, AgreesWithFnmatchOnRandomPatterns) {
  // Short pieces over a few bytes find the corner cases; the long ones run the strchr hunts over texts holding
  // the list's own marks (";", "*", "?"), which the prefix walk must take as ordinary text bytes.
  struct Mix {
    const char* pattern_bytes;
    const char* text_bytes;
    size_t longest_piece, longest_text;
    int rounds;
  };
  const Mix mixes[] = {
      {"ab*?A.\\\xe9\xc9", "abAB.\\\xe9\xc9*?", 7, 10, 100000},
      {"abc**??.B", "abcABC;*?.", 24, 200, 20000},
  };
  std::mt19937 rng(17);
  for (const Mix& mix : mixes) {
    auto draw = [&](const char* alphabet, size_t most) {
      std::string s(rng() % (most + 1), ' ');
      for (char& c : s) c = alphabet[rng() % std::strlen(alphabet)];
      return s;
    };
    for (int round = 0; round < mix.rounds; ++round) {
      std::vector<std::string> pieces(1 + rng() % 3);
      std::string list;
      for (std::string& piece : pieces) {
        piece = draw(mix.pattern_bytes, mix.longest_piece);
        list += (&piece == &pieces[0] ? "" : ";") + piece;
      }
      const std::string text = draw(mix.text_bytes, mix.longest_text);
      for (int find = 0; find < 2; ++find)
        for (int nocase = 0; nocase < 2; ++nocase)
          ASSERT_EQ(zub_wildcard_apply(list.c_str(), text.c_str(), find, nocase),
                    reference_list(pieces, text, find, nocase))
              << "list \"" << list << "\" text \"" << text << "\" find " << find << " nocase " << nocase;
    }
  }
}

// Three pages, the middle one readable and the two around it not: a string put at the middle page's start or end
// has no readable byte before or after it, so a read outside the aligned block of its first byte or of its NUL
// faults.
class GuardedPage {
 public:
  GuardedPage() : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    void* area = mmap(nullptr, 3 * page_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) return;
    area_ = static_cast<char*>(area);
    if (mprotect(area_ + page_, page_, PROT_READ | PROT_WRITE) != 0) {
      munmap(area_, 3 * page_);
      area_ = nullptr;
    }
  }
  ~GuardedPage() {
    if (area_) munmap(area_, 3 * page_);
  }
  bool ready() const { return area_ != nullptr; }
  // s copied with its NUL to the page's start (place 0), its end (place 1), or `place - 2` bytes past a
  // 64-byte boundary in the page's middle (places 2-17).
  const char* put(const std::string& s, int place) {
    char* middle = area_ + page_;
    char* at = place == 0 ? middle : place == 1 ? middle + page_ - s.size() - 1 : middle + page_ / 2 + place - 2;
    std::memcpy(at, s.c_str(), s.size() + 1);
    return at;
  }

 private:
  size_t page_;
  char* area_ = nullptr;
};

TEST(Wildcard, AgreesWithFnmatchAtEveryAlignmentAndAtPageEdges) {
  // The walks read sixteen bytes at a time: patterns and texts at each offset in a block and against unreadable
  // pages, with prefixes that pass whole blocks and fail anywhere, and pieces that fail at their first byte with
  // their ";" or NUL a block or two further on. A text is often made from a piece of the list, so that the walk
  // gets far before it fails or matches.
  GuardedPage patterns_page, texts_page;
  ASSERT_TRUE(patterns_page.ready() && texts_page.ready());
  const char pattern_bytes[] = "abABzZ?*.@`{\\\xc1\xe1";  // no "[": fnmatch reads it as a class
  const char text_bytes[] = "abABzZ.@[`{\\\xc1\xe1;*?";
  std::mt19937 rng(23);
  auto pick = [&](const char* alphabet) { return alphabet[rng() % std::strlen(alphabet)]; };
  for (int round = 0; round < 40000; ++round) {
    std::vector<std::string> pieces(1 + rng() % 3);
    std::string list;
    for (std::string& piece : pieces) {
      piece.resize(rng() % 4 == 0 ? 16 + rng() % 30 : rng() % 12);
      for (char& c : piece) c = rng() % 3 ? pick("abAB.") : pick(pattern_bytes);
      list += (&piece == &pieces[0] ? "" : ";") + piece;
    }
    std::string text;
    if (rng() % 2) {
      for (char c : pieces[rng() % pieces.size()]) {
        if (c == '*')
          for (unsigned n = rng() % 4; n > 0; --n) text += pick(text_bytes);
        else  // a "?" takes any byte; now and then a letter comes in its other case
          text += c == '?' ? pick(text_bytes) : rng() % 8 ? c : static_cast<char>(c ^ 0x20);
      }
      if (!text.empty() && rng() % 3 == 0) text[rng() % text.size()] = pick(text_bytes);
      if (rng() % 4 == 0) text += pick(text_bytes);
    } else {
      text.resize(rng() % 40);
      for (char& c : text) c = pick(text_bytes);
    }
    const char* at_patterns = patterns_page.put(list, static_cast<int>(rng() % 18));
    const char* at_text = texts_page.put(text, static_cast<int>(rng() % 18));
    for (int find = 0; find < 2; ++find)
      for (int nocase = 0; nocase < 2; ++nocase)
        ASSERT_EQ(zub_wildcard_apply(at_patterns, at_text, find, nocase), reference_list(pieces, text, find, nocase))
            << "list \"" << list << "\" text \"" << text << "\" find " << find << " nocase " << nocase;
  }
}

}  // namespace
