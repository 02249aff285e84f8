/*
 * Checks the C string and path helpers mostly through tables: a test walks its rows, calls the
 * helper and compares both the text and the returned pointer, which tells where a scan stopped or
 * that the caller's buffer came back. Helpers that write to a caller's buffer run inside Buffer,
 * whose guard bytes are checked after the call, often at the exact size needed and at one byte
 * less. Results on the heap go through take, which turns them into a std::string and frees them.
 * Searching without regard to case is compared with strcasestr on random input, and path
 * shortening is also swept over a range of widths.
 */
#include "zub/text/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// A buffer of `capacity` bytes with guard bytes behind it, so that a test sees a write past the capacity.
struct Buffer {
  // The usable part is filled with '#' too, so a byte that a call never wrote can be told from a
  // terminator it did write.
  std::vector<char> bytes;
  size_t capacity;
  explicit Buffer(size_t size) : bytes(size + 8, '#'), capacity(size) {}
  char* data() { return bytes.data(); }
  // Reads up to the first null, so call it only after the tested function has stored a terminator;
  // the fill itself has none.
  std::string text() const { return bytes.data(); }
  bool guards_intact() const {
    // With capacity 0 the whole block is guard, and a single stored terminator already fails the
    // check.
    for (size_t k = capacity; k < bytes.size(); ++k)
      if (bytes[k] != '#') return false;
    return true;
  }
};

// Takes ownership of the heap text. A null result becomes "<null>", so a failed call shows up as a
// plain mismatch instead of a crash, and freeing null does nothing.
std::string take(char* heap) {
  std::string text = heap ? heap : "<null>";
  std::free(heap);
  return text;
}

TEST(Text, PrefixAndSuffixTests) {
  struct Case {
    const char* text;
    const char* other;
    int starts, ends, ends_nocase;
    size_t common;
  };
  const Case cases[] = {
      {"file.TXT", "", 1, 1, 1, 0},
      {"file.TXT", "file", 1, 0, 0, 4},
      {"file.TXT", ".TXT", 0, 1, 1, 0},
      {"file.TXT", ".txt", 0, 0, 1, 0},
      {"file.TXT", "file.TXT", 1, 1, 1, 8},
      {"file", "file.TXT", 0, 0, 0, 4},
      {"", "x", 0, 0, 0, 0},
      {"abc\xc4", "\xe4", 0, 0, 0, 0},  // no case outside A..Z
      {"abcd", "abXd", 0, 0, 0, 2},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ against the table's ints pins the results to exactly 0 or 1; another nonzero value
    // would fail.
    EXPECT_EQ(zub_str_starts(c.text, c.other), c.starts) << c.text << " / " << c.other;
    EXPECT_EQ(zub_str_ends(c.text, c.other), c.ends) << c.text << " / " << c.other;
    EXPECT_EQ(zub_str_ends_nocase(c.text, c.other), c.ends_nocase) << c.text << " / " << c.other;
    EXPECT_EQ(zub_str_common_prefix(c.text, c.other), c.common) << c.text << " / " << c.other;
  }
}

TEST(Text, SkipsWhiteSpaceAndOneLineBreakAndTrims) {
  // Six different white characters come before the x, hence text + 6; the space after the x must
  // stay out of the count.
  const char* text = " \t\v\f\r\nx ";
  EXPECT_EQ(zub_skip_white(text), text + 6);
  EXPECT_EQ(zub_skip_white("\xa0x")[0], '\xa0');  // not white in the C locale
  struct Case {
    const char* text;
    int skipped;
  };
  // A CR and an LF in either order make one break of 2 bytes, while two equal characters are two
  // breaks, of which only the first is skipped.
  for (Case c : {Case{"\r\nx", 2}, Case{"\n\rx", 2}, Case{"\r\rx", 1}, Case{"\n\nx", 1}, Case{"\rx", 1},
                 Case{"x\n", 0}, Case{"", 0}})
    EXPECT_EQ(zub_skip_newline(c.text), c.text + c.skipped) << testing::PrintToString(c.text);
  // A writable array is needed because the trailing white space is cut off in place. The leading
  // part is stepped over, not moved: the second call, on the already trimmed text, still returns
  // padded + 2.
  char padded[] = "  two words \t\n";
  EXPECT_STREQ(zub_trim(padded), "two words");
  EXPECT_EQ(zub_trim(padded), padded + 2);
  char blank[] = " \t ";
  EXPECT_STREQ(zub_trim(blank), "");
}

TEST(Text, CopyNCutsAtTheCapacityAndNeedsRoomForTheTerminator) {
  // "abcde" needs 6 bytes with its terminator: 6 holds it whole, 5 gives "abcd" and 1 gives the
  // empty text. A cut still counts as success here and returns the buffer.
  for (size_t capacity : {1, 4, 5, 6}) {
    Buffer buffer(capacity);
    EXPECT_EQ(zub_str_copy_n(buffer.data(), capacity, "abcde"), buffer.data());
    EXPECT_EQ(buffer.text(), std::string("abcde").substr(0, capacity - 1));
    EXPECT_TRUE(buffer.guards_intact());
  }
  char untouched = '#';
  EXPECT_EQ(zub_str_copy_n(&untouched, 0, "abc"), nullptr);
  EXPECT_EQ(untouched, '#');
  EXPECT_EQ(take(zub_str_dup_n("abcdef", 3)), "abc");
  // The count is an upper limit; copying also ends at the terminator.
  EXPECT_EQ(take(zub_str_dup_n("ab", 5)), "ab");
  EXPECT_EQ(take(zub_str_lower_dup("MiXeD.TXT \xc4")), "mixed.txt \xc4");
  char text[] = "ABC-xyz";
  EXPECT_EQ(zub_str_lower(text), text);
  EXPECT_STREQ(text, "abc-xyz");
}

TEST(Text, FindsCharactersFirstLastAndInEitherCase) {
  // The backslashes are at offsets 1 and 5 and the slash at 3, so both searches must go by
  // position, not by which character is passed first.
  const char* path = "a\\b/c\\d";
  EXPECT_EQ(zub_str_find2(path, '/', '\\'), path + 1);
  EXPECT_EQ(zub_str_find2_last(path, '/', '\\'), path + 5);
  EXPECT_EQ(zub_str_find2("abc", 'x', '\0'), nullptr);  // the terminator is never found
  EXPECT_EQ(zub_str_find2_last("abc", 'x', 'y'), nullptr);
  // 'Z' is at offset 2 and 'z' at 3. Looking for 'z' must still give 2, as the first hit in either
  // case wins over a later exact one.
  const char* text = "xyZzy-9";
  EXPECT_EQ(zub_str_find_char_nocase(text, 'z'), text + 2);
  EXPECT_EQ(zub_str_find_char_nocase(text, 'Z'), text + 2);
  EXPECT_EQ(zub_str_find_char_nocase(text, '9'), text + 6);
  EXPECT_EQ(zub_str_find_char_nocase(text, 'Q'), nullptr);
}

// strcasestr in the C locale folds A..Z only, as zub_str_find_nocase does.
TEST(Text, FindNocaseMatchesStrcasestr) {
  // The fixed seed makes a failing trial repeatable.
  std::mt19937 random(84);
  // Few characters make matches and near matches frequent. The "- 1" below leaves out the array's
  // terminator, which would otherwise cut texts short at random.
  const char alphabet[] = "aAbB.\xc4\xe4";
  auto make = [&](int longest) {
    // Lengths run from 0 to longest inclusive, so empty texts and empty patterns are tried as
    // well.
    std::string s(random() % (longest + 1), ' ');
    for (char& c : s) c = alphabet[random() % (sizeof alphabet - 1)];
    return s;
  };
  for (int trial = 0; trial < 20000; ++trial) {
    std::string text = make(12), pattern = make(3);
    const char* expected = strcasestr(text.c_str(), pattern.c_str());
    // Compares pointers, so the position of the match must agree and not just whether there is
    // one.
    ASSERT_EQ(zub_str_find_nocase(text.c_str(), pattern.c_str()), expected)
        << testing::PrintToString(text) << " " << testing::PrintToString(pattern);
  }
}

TEST(Text, CopiesUntilOrWhileASetWithinTheCapacity) {
  // UNTIL returns the position after the delimiter and UNTIL_AT the delimiter itself: 4 and 3 for
  // "key=value". With no delimiter both stop on the terminator, 6 for "no set". WHILE stops at the
  // first byte outside the set.
  enum Routine { UNTIL, UNTIL_AT, WHILE };
  struct Case {
    Routine routine;
    const char* text;
    const char* set;
    const char* copied;
    int result;  // offset of the returned position
  };
  const Case cases[] = {
      {UNTIL, "key=value", "=", "key", 4},
      {UNTIL_AT, "key=value", "=", "key", 3},
      {UNTIL, "no set", "=", "no set", 6},
      {UNTIL_AT, "no set", "=", "no set", 6},
      {UNTIL, "a;b,c", ",;", "a", 2},
      {UNTIL, "\xe9x", "\xe9", "", 1},
      {WHILE, "  \tword", " \t", "  \t", 3},
      {WHILE, "word", " ", "", 0},
      {WHILE, "123", "0123456789", "123", 3},
  };
  for (const Case& c : cases) {
    size_t need = std::strlen(c.copied) + 1;
    // For "key" these are 4, 7 and 3. An empty copy has need 1, so the last capacity is 0 and
    // cannot wrap around.
    for (size_t capacity : {need, need + 3, need - 1}) {
      Buffer buffer(capacity);
      const char* result = c.routine == UNTIL      ? zub_copy_until(buffer.data(), capacity, c.text, c.set)
                           : c.routine == UNTIL_AT ? zub_copy_until_at(buffer.data(), capacity, c.text, c.set)
                                                   : zub_copy_while(buffer.data(), capacity, c.text, c.set);
      EXPECT_TRUE(buffer.guards_intact());
      if (capacity == need - 1) {  // one byte short: null and the empty text, or nothing at all for capacity 0
        EXPECT_EQ(result, nullptr) << c.text;
        // Looks at the raw byte because text() would find no terminator when the capacity is 0.
        EXPECT_EQ(buffer.bytes[0], capacity ? '\0' : '#') << c.text;
        continue;
      }
      EXPECT_EQ(result, c.text + c.result) << c.text;
      EXPECT_EQ(buffer.text(), c.copied);
    }
  }
}

TEST(Text, ReplacesEveryOccurrenceLeftToRightWithoutOverlap) {
  struct Case {
    const char* text;
    const char* search;
    const char* replacement;
    const char* expected;
  };
  // In "%d%%d" the first "%d" goes, the next "%" is followed by another "%" and stays, then the
  // last "%d" goes, which leaves "%". No expected text is longer than its source, so the same rows
  // serve the in-place variant.
  const Case cases[] = {
      {"a.b.c", ".", "/", "a/b/c"},
      {"aaa", "aa", "X", "Xa"},
      {"aaaa", "aa", "a", "aa"},  // replacements are not scanned again
      {"%d%%d", "%d", "", "%"},
      {"none", "x", "", "none"},
      {"abc", "", "X", "abc"},  // an empty search text changes nothing
      {"", "a", "b", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(take(zub_str_replace_dup(c.text, c.search, c.replacement)), c.expected) << c.text;
    std::string in_place = c.text;
    char* result = zub_str_replace_in_place(&in_place[0], c.search, c.replacement);
    EXPECT_EQ(result, &in_place[0]);
    // Compares as C strings: the std::string keeps its old size after a shrinking replacement, so
    // == would include the leftover bytes behind the new terminator.
    EXPECT_STREQ(in_place.c_str(), c.expected) << c.text;
  }
  EXPECT_EQ(take(zub_str_replace_dup("a-b-", "-", "<->")), "a<->b<->");
  char text[] = "a-b";
  EXPECT_EQ(zub_str_replace_in_place(text, "-", "<->"), nullptr);  // longer: nothing changes
  EXPECT_STREQ(text, "a-b");
}

TEST(Path, PartsByFlags) {
  struct Case {
    const char* path;
    // The rows show bits that combine: 1 is the directory with its separator, 2 the name without
    // its last extension, 4 the extension with its dot and 8 without it; 12 gives the same as 8. A
    // path with no directory yields "./" for 1 alone, but nothing extra for 3.
    int flags;
    const char* expected;
  };
  const Case cases[] = {
      {"c:/dir/file.tar.gz", 1, "c:/dir/"},
      {"c:/dir/file.tar.gz", 2, "file.tar"},
      {"c:/dir/file.tar.gz", 4, ".gz"},
      {"c:/dir/file.tar.gz", 8, "gz"},
      {"c:/dir/file.tar.gz", 12, "gz"},
      {"c:/dir/file.tar.gz", 6, "file.tar.gz"},
      {"c:/dir/file.tar.gz", 3, "c:/dir/file.tar"},
      {"c:/dir/file.tar.gz", 7, "c:/dir/file.tar.gz"},
      {"a/b.c/d", 4, ""},  // a "." before the last separator does not count
      {"a/b.c/d", 2, "d"},
      {"a\\b\\name.ext", 1, "a\\b\\"},
      {"name.ext", 1, "./"},
      {"name.ext", 3, "name"},
      {"name", 8, ""},
      {".profile", 2, ""},
      {"dir/", 6, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(take(zub_path_part_dup(c.path, c.flags)), c.expected) << c.path << " flags " << c.flags;
    size_t need = std::strlen(c.expected) + 1;
    // Where the expected text is empty, short_one has capacity 0 and must be left untouched.
    Buffer exact(need), short_one(need - 1);
    EXPECT_EQ(zub_path_part(exact.data(), need, c.path, c.flags), exact.data());
    EXPECT_EQ(exact.text(), c.expected);
    EXPECT_EQ(zub_path_part(short_one.data(), need - 1, c.path, c.flags), nullptr);
    EXPECT_TRUE(exact.guards_intact() && short_one.guards_intact());
  }
  // Flags that select no part, 0 or an unknown bit such as 16, fail. The buffer starts as '#', so
  // reading "" proves that a terminator was stored.
  Buffer buffer(16);
  EXPECT_EQ(zub_path_part(buffer.data(), 16, "a/b.c", 0), nullptr);
  EXPECT_EQ(buffer.text(), "");
  EXPECT_EQ(zub_path_part_dup("a/b.c", 16), nullptr);
}

TEST(Path, SlashesMoveAndExtension) {
  char path[] = "a\\b/c\\d.e";
  EXPECT_STREQ(zub_path_slashes(path), "a/b/c/d.e");
  struct Case {
    const char* path;
    const char* other;  // the directory or the extension
    const char* moved;
    const char* with_ext;
  };
  // Each row feeds both functions, which is why a directory also appears as an extension. A null
  // directory leaves the bare name, while an empty one still adds the slash. A null extension
  // removes the old one, an empty one leaves a final dot, and a dot is added only when the given
  // extension has none.
  const Case cases[] = {
      {"c:/src/map.vxl", "d:/out", "d:/out/map.vxl", "c:/src/map.d:/out"},
      {"c:/src/map.vxl", nullptr, "map.vxl", "c:/src/map"},
      {"src\\map.tar.gz", ".bak", ".bak/map.tar.gz", "src\\map.tar.bak"},
      {"a.b/noext", "txt", "txt/noext", "a.b/noext.txt"},
      {"plain", "", "/plain", "plain."},
  };
  for (const Case& c : cases) {
    for (bool with_ext : {false, true}) {
      const char* expected = with_ext ? c.with_ext : c.moved;
      auto run = [&](char* buffer, size_t capacity, const char* source) {
        return with_ext ? zub_path_with_ext(buffer, capacity, source, c.other)
                        : zub_path_move(buffer, capacity, source, c.other);
      };
      size_t need = std::strlen(expected) + 1;
      Buffer exact(need), short_one(need - 1);
      EXPECT_EQ(run(exact.data(), need, c.path), exact.data());
      EXPECT_EQ(exact.text(), expected);
      EXPECT_EQ(run(short_one.data(), need - 1, c.path), nullptr);
      EXPECT_EQ(short_one.text(), "");
      EXPECT_TRUE(exact.guards_intact() && short_one.guards_intact());
      // The buffer may be the path itself.
      std::vector<char> same(64, '\0');
      // 64 bytes leave room for results that outgrow the path. Moving "src\map.tar.gz" to ".bak"
      // shifts the name one byte to the right, over its own source, so a plain forward copy would
      // spoil it.
      std::strcpy(same.data(), c.path);
      EXPECT_EQ(run(same.data(), same.size(), same.data()), same.data());
      EXPECT_STREQ(same.data(), expected);
    }
  }
  char zero = '#';
  EXPECT_EQ(zub_path_move(&zero, 0, "a/b", "c"), nullptr);
  EXPECT_EQ(zub_path_with_ext(&zero, 0, "a/b", "c"), nullptr);
  EXPECT_EQ(zero, '#');
}

TEST(Path, ShortensDirectoryNameOrBothToTheWidth) {
  const std::string dir = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLM/";     // 50 bytes
  const std::string name = "NOPQRSTUVWXYZnopqrstuvwxyz-0123456789.abcdefghi.txt";  // 51 bytes
  struct Case {
    std::string path;
    int width;
    const char* expected;
  };
  // In the first row the name takes 8 of 20, leaving 12 for the directory: 5 bytes, "..", 4 bytes
  // and the slash. In the fourth the directory gets a quarter of 20, "0..8/", and the name the
  // other 15: 6 bytes, ".." and 7 bytes.
  const Case cases[] = {
      {"c:/verylongdirectoryname/file.txt", 20, "c:/ve..name/file.txt"},  // the name fits: the directory shrinks
      {"a/abcdefghijkl.txt", 10, "a/abc..txt"},                           // the directory fits: the name shrinks
      {dir + name, 33, "abcdefg..HIJKLM/NOPQRST..ghi.txt"},  // shares of 16 and 16: one byte short of the width
      {"012345678/" + std::string(100, 'n') + ".x", 20, "0..8/nnnnnn..nnnnn.x"},  // a share raised to a quarter
      {"abcdefgh/xyz", 6, "a../.."},  // a share of 1 still shows the whole "..", the width has room for it
      {"c:/verylongdirectoryname/file.txt", 33, "c:/verylongdirectoryname/file.txt"},
      {"c:/verylongdirectoryname/file.txt", 2000, "c:/verylongdirectoryname/file.txt"},
      {"abcdef", 1, "."},
      {"abcdef", 0, ""},
      {"abcdef", -5, ""},
  };
  for (const Case& c : cases) {
    // If the next call forgot its terminator, the old '%' bytes would show in its result, most
    // clearly in the rows that expect "".
    zub_path_shorten(std::string(1024, '%').c_str(), 1000);  // leaves a full buffer behind
    EXPECT_STREQ(zub_path_shorten(c.path.c_str(), c.width), c.expected) << c.path << " at " << c.width;
  }
  // Every width short of the path, with and without a directory: never longer than the width, and from width 4
  // on (below it the shares can round down to nothing) marked with "..".
  for (const std::string& path : {dir + name, std::string("x/") + name, name, dir}) {
    // Stops before the full length, since a path that fits exactly comes back whole, without the
    // "..".
    for (int width = 1; width < static_cast<int>(path.size()); ++width) {
      const char* shown = zub_path_shorten(path.c_str(), width);
      ASSERT_LE(std::strlen(shown), static_cast<size_t>(width)) << path << " at " << width;
      if (width >= 4) {
        EXPECT_NE(std::strstr(shown, ".."), nullptr) << path << " at " << width;
      }
    }
  }
}

}  // namespace
