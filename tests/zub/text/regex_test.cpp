/*
 * Checks the regex calls against fixed answers: single patterns searched or matched whole, pattern
 * sets that report an id and a length, and a cached search that takes the pattern text itself. Two
 * helpers compile a pattern, run it and release the program, so the table-driven tests need only
 * pattern, text and answer. The other tests keep a program or set alive over several calls,
 * because they check what carries over: stored rows, reused classes, patterns added after a
 * search. The row limit is set apart from any program, so the test that lowers it has to put it
 * back.
 */
#include "zub/text/regex.h"

#include "zub/memory/halloc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

int32_t stored_rows(const ReProgram* program) { return zub_re_counts(program).rows; }

// EXPECT_NE is used because ASSERT macros need a function returning void. A pattern that fails to
// compile is therefore still searched, and a null program answers 0.
int search(const char* pattern, const std::string& text) {
  ReProgram* program = zub_re_compile(pattern);
  EXPECT_NE(program, nullptr) << pattern;
  int cold = zub_re_search(program, text.c_str());
  int warm = zub_re_search(program, text.c_str());  // the second search runs on stored transitions
  EXPECT_EQ(cold, warm) << pattern;
  zub_re_release(program);
  return cold;
}

int whole(const char* pattern, const std::string& text) {
  ReProgram* program = zub_re_compile(pattern);
  EXPECT_NE(program, nullptr) << pattern;
  int result = zub_re_whole(program, text.c_str());
  zub_re_release(program);
  return result;
}

// `text` is a plain C string, so a case can't hold a zero byte of its own; the terminating zero is
// the one the matcher sees.
struct SearchCase {
  const char* pattern;
  const char* text;
  int found;
};

TEST(Regex, SearchFindsMatchesAnywhereOrAtLineStarts) {
  // The terminating zero counts as a character here: `x[^a]` is found in "x" because the negated
  // class takes that zero, and `a$` is found in "a" because `$` takes it, just as it takes the
  // newline in "a\nb". The cases with bytes from 0x80 up would fail if bytes were compared as
  // signed values in one place and unsigned in another.
  const SearchCase cases[] = {
      {"a*b", "xxaab", 1},      {"ab", "xaby", 1},        {"ab", "ax", 0},         {"^ab", "x\nab", 1},
      {"^ab", "aa\nab", 1},     {"^ab", "xab", 0},        {"a$", "a", 1},          {"a$", "a\nb", 1},
      {"a$", "ab", 0},          {"a*", "", 1},            {"a*", "zzz", 1},        {"x[^a]", "x", 1},
      {"x[^a]", "xa", 0},       {"[]a]", "]", 1},         {"[]a]", "b", 0},        {"[a-]", "-", 1},
      {"[a-c]+d", "xbcad", 1},  {"a|b|c", "zzc", 1},      {"(ab)+c", "ababc", 1},  {"(ab)+c", "aabc", 1},
      {"(ab)+c", "acb", 0},     {"colou?r", "color", 1},  {"colou?r", "colour", 1}, {"colou?r", "colouur", 0},
      {"a.c", "a\nc", 0},       {"a.c", "abc", 1},        {"\\.", "x", 0},         {"\\.", "a.b", 1},
      {"\\*", "*", 1},          {"a**", "b", 1},          {"(a|)b", "b", 1},       {"\xc8", "x\xc8y", 1},
      {"[\x80-\xff]", "abc", 0}, {"[\x80-\xff]", "ab\x80", 1}, {"[\x80-\xff]", "\x7f", 0}, {"^", "", 1},
  };
  for (const SearchCase& c : cases) EXPECT_EQ(search(c.pattern, c.text), c.found) << c.pattern << " in " << c.text;
}

TEST(Regex, InvalidPatterns) {
  // A quantifier needs something before it in its own alternative or group, so `a|*b` and `a(*)`
  // fail as `*a` does. The lone `)` is an error only for a single program; in a set it ends the
  // pattern.
  const char* invalid[] = {")", "(a", "*a", "a|*b", "a{2}", "[c-a]", "a\\", "[abc", "[a-", "(|+)", "a(*)", "((a)"};
  for (const char* pattern : invalid) EXPECT_EQ(zub_re_compile(pattern), nullptr) << pattern;
  EXPECT_EQ(zub_re_compile(nullptr), nullptr);
}

TEST(Regex, ClassesAreReusedAndLimitedTo32) {
  std::string distinct, repeated;
  // The first members run from 'A' (65) to '`' (96), passing `[`, `\`, `]` and `^` on the way. At
  // k = 29 the text is `[^x]`, a negated class, and at k = 28 it is `[]x]`, where the leading
  // bracket is a member. All 32 still differ, as the count below confirms.
  for (int k = 0; k < 32; ++k) distinct += "[" + std::string(1, static_cast<char>('A' + k)) + "x]";
  for (int k = 0; k < 40; ++k) repeated += "[ab]";
  ReProgram* program = zub_re_compile(distinct.c_str());
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(zub_re_counts(program).classes, 32);
  zub_re_release(program);
  EXPECT_EQ(zub_re_compile((distinct + "[0-9]").c_str()), nullptr) << "a 33rd distinct class";
  // `[xA]` equals the first class, `[Ax]`, so classes are compared by the bytes they hold and not
  // by how they are written.
  program = zub_re_compile((distinct + "[xA]").c_str());
  ASSERT_NE(program, nullptr) << "a class equal to an earlier one reuses it";
  zub_re_release(program);
  program = zub_re_compile(repeated.c_str());
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(zub_re_counts(program).classes, 1);
  zub_re_release(program);
}

TEST(Regex, CountsShowStatesClassesAndStoredRows) {
  ReProgram* program = zub_re_compile("[ab]c|[ab]");
  ASSERT_NE(program, nullptr);
  ReCounts counts = zub_re_counts(program);
  // State 0, then the two alternatives' starts and atoms and the state that joins them.
  EXPECT_EQ(counts.states, 7);
  EXPECT_EQ(counts.start_links, 2) << "one per alternative";
  EXPECT_EQ(counts.classes, 1) << "the second [ab] reuses the first";
  EXPECT_EQ(counts.rows, 0) << "no search yet";
  // The text has no a or b, so the answer is 0, yet reading it still stores rows.
  EXPECT_EQ(zub_re_search(program, "xxc"), 0);
  EXPECT_GT(zub_re_counts(program).rows, 0);
  zub_re_release(program);
  counts = zub_re_counts(nullptr);
  EXPECT_EQ(counts.states + counts.start_links + counts.classes + counts.rows, 0);
}

TEST(Regex, WholeTextMatches) {
  // A whole match may end before the terminating zero or take it as well: `ab` stops before it,
  // while `a$` needs it for the `$`.
  EXPECT_EQ(whole("a$", "a"), 1);
  EXPECT_EQ(whole("ab", "abc"), 0);
  EXPECT_EQ(whole("ab", "ab"), 1);
  EXPECT_EQ(whole("a*", ""), 1);
  EXPECT_EQ(whole("(a|b)*c", "ababc"), 1);
  EXPECT_EQ(whole("(a|b)*c", "abab"), 0);
  EXPECT_EQ(whole("[^a]", "\n"), 1) << "a negated class holds the newline";
  EXPECT_EQ(whole(".", "\n"), 0);
  EXPECT_EQ(zub_re_whole(nullptr, "a"), 0);
}

struct SetEntry {
  bool wildcard;
  const char* pattern;
  int32_t id;
};

// `length` includes the terminating zero when the match takes it, and is compared only when `id`
// is not 0.
struct SetCase {
  std::vector<SetEntry> entries;
  const char* text;
  int id;
  int32_t length;
};

TEST(PatternSet, LongestMatchAtTheStartLargestIdOnTies) {
  // A wildcard has to reach the end of the text and counts its zero: `a*` on "abc" gives 3 + 1 =
  // 4, and on "ab" its 3 beats the regex's 2. Both wildcards give 10 + 1 = 11 on "map_01.vxl", so
  // the larger id wins. Wildcards ignore case, and their `*` does not cross a newline.
  const SetCase cases[] = {
      {{{true, "a*", 1}, {false, "ab", 2}}, "abc", 1, 4},
      {{{true, "a*", 1}, {false, "ab", 2}}, "ab", 1, 3},
      {{{false, "a", 1}, {false, "ab", 2}}, "abx", 2, 2},
      {{{false, "ab", 1}, {false, "a", 2}}, "abx", 1, 2},
      {{{false, "ab", 3}, {false, "a.", 5}}, "abx", 5, 2},
      {{{true, "READ*", 1}}, "readme", 1, 7},
      {{{true, "*.vxl", 1}, {true, "map_??.vxl", 2}}, "map_01.vxl", 2, 11},
      {{{true, "*.vxl", 1}}, "a\nb.vxl", 0, 0},
      {{{false, "a*", 1}}, "aaa", 1, 3},  // a match on the start row itself is still a match
      {{{false, "b", 1}}, "ab", 0, 0},    // sets never restart
      {{{false, "a$", 1}}, "a", 1, 2},
  };
  for (const SetCase& c : cases) {
    ReProgram* set = zub_patset_create();
    for (const SetEntry& e : c.entries)
      ASSERT_EQ(e.wildcard ? zub_patset_add_wildcard(set, e.pattern, e.id) : zub_patset_add_regex(set, e.pattern, e.id),
                1);
    for (int round = 0; round < 2; ++round) {
      // Reset each round, so a length left from the first round can't pass for one stored by the
      // second.
      int32_t length = -1;
      EXPECT_EQ(zub_re_search_len(set, c.text, &length), c.id) << c.text;
      if (c.id) {
        EXPECT_EQ(length, c.length) << c.text;
      }
      EXPECT_EQ(length == -1, c.id == 0) << "the length is stored only for a match";
    }
    zub_re_release(set);
  }
}

// Patterns added after a search attach to the set's first state, not to the compacted start of the earlier build.
TEST(PatternSet, AdditionsAfterASearchAndFailedAdditions) {
  ReProgram* set = zub_patset_create();
  ASSERT_EQ(zub_patset_add_regex(set, "a*b", 1), 1);
  EXPECT_EQ(zub_re_search(set, "aab"), 1);
  ASSERT_EQ(zub_patset_add_regex(set, "c", 2), 1);
  // The whole-text check answers 1 although the pattern's id is 2; only the searches report ids.
  EXPECT_EQ(zub_re_whole(set, "c"), 1) << "a whole-text check before the next search sees the new pattern";
  EXPECT_EQ(zub_re_whole(set, "aab"), 1);
  EXPECT_EQ(zub_re_search(set, "ac"), 0);
  EXPECT_EQ(zub_re_search(set, "c"), 2);
  EXPECT_EQ(zub_re_search(set, "ab"), 1);

  // Failed additions leave the set as it was: no partial states, no classes, no stale tables.
  const ReCounts before = zub_re_counts(set);
  // These break at different depths: `(x[yz]` fails after a literal and a new class, `a|b|(c`
  // after two complete alternatives, `*` at once. Undoing an addition has to cover each of these
  // stages.
  for (const char* bad : {"(x[yz]", "[q-a]", "x{", "*", "a|b|(c"}) EXPECT_EQ(zub_patset_add_regex(set, bad, 3), 0) << bad;
  const ReCounts after = zub_re_counts(set);
  EXPECT_EQ(after.states, before.states);
  EXPECT_EQ(after.start_links, before.start_links);
  EXPECT_EQ(after.classes, before.classes);
  // Id 0 would be indistinguishable from no match, and 32768 is one more than a signed 16-bit
  // value can hold.
  for (int32_t id : {0, -1, 32768}) {
    EXPECT_EQ(zub_patset_add_regex(set, "d", id), 0) << id;
    EXPECT_EQ(zub_patset_add_wildcard(set, "d", id), 0) << id;
  }
  // Had states of the refused `(x[yz]` stayed linked, "xy" would match here.
  EXPECT_EQ(zub_re_search(set, "xyz"), 0);
  ASSERT_EQ(zub_patset_add_regex(set, "[0-9]+", 4), 1);
  int32_t length = 0;
  EXPECT_EQ(zub_re_search_len(set, "123x", &length), 4);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(zub_re_search(set, "aab"), 1);
  EXPECT_EQ(zub_patset_add_regex(set, "e)ignored(", 5), 1) << "an unmatched ) ends a set's pattern";
  EXPECT_EQ(zub_re_search(set, "e"), 5);
  zub_re_release(set);

  ReProgram* single = zub_re_compile("a");
  EXPECT_EQ(zub_patset_add_regex(single, "b", 1), 0) << "not a set";
  zub_re_release(single);
  EXPECT_EQ(zub_re_search(nullptr, "a"), 0);
}

// Past the row limit the search walks state sets without storing them, with the same answers.
TEST(Regex, RowLimitKeepsTheAnswers) {
  std::string pattern = "(a|b)*a";
  for (int i = 0; i < 15; ++i) pattern += "(a|b)";
  pattern += "c";
  std::string text;
  uint32_t state = 7;
  // The fixed seed makes the text the same on each run. Uniform draws of 49152 windows from 65536
  // would give about 34500 distinct ones, which is why the bound below is 30000.
  for (int i = 0; i < 48 * 1024; ++i) text += ((state = state * 1103515245u + 12345u) >> 16) & 1 ? 'a' : 'b';
  // An a, exactly 15 more letters, then c: the one ending the pattern accepts.
  std::string hit = text + "a" + std::string(15, 'b') + "c";
  ReProgram* program = zub_re_compile(pattern.c_str());
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(zub_re_search(program, text.c_str()), 0);
  EXPECT_EQ(zub_re_search(program, hit.c_str()), 1);
  int32_t rows = stored_rows(program);
  EXPECT_GT(rows, 30000) << "the text reaches most of the 65536 subsets of the last 16 letters";
  zub_re_release(program);

  // Set before compiling and restored at the end, since later tests would otherwise run with 50
  // rows.
  int32_t previous = zub_re_set_row_limit(50);
  program = zub_re_compile(pattern.c_str());
  EXPECT_EQ(zub_re_search(program, text.c_str()), 0);
  EXPECT_EQ(zub_re_search(program, hit.c_str()), 1);
  EXPECT_LE(stored_rows(program), 50);
  zub_re_release(program);
  zub_re_set_row_limit(previous);
}

TEST(Regex, NestingAndStateLimits) {
  std::string deep(1000, '('), deeper(1001, '(');
  deep += "a" + std::string(1000, ')');
  deeper += "a" + std::string(1001, ')');
  ReProgram* program = zub_re_compile(deep.c_str());
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(zub_re_search(program, "xa"), 1);
  zub_re_release(program);
  EXPECT_EQ(zub_re_compile(deeper.c_str()), nullptr) << "groups nested deeper than 1000";
  // Thousands of empty groups make chains of pass-through states that share their tails.
  std::string empty_groups;
  // The 30000 groups must fit under 65535 states, so a group may cost about two; at three each,
  // 90000 states would be refused.
  for (int i = 0; i < 30000; ++i) empty_groups += "()";
  program = zub_re_compile((empty_groups + "a|(()*)*b").c_str());
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(zub_re_search(program, "xa"), 1);
  EXPECT_EQ(zub_re_search(program, "xb"), 1);
  EXPECT_EQ(zub_re_search(program, "xc"), 0);
  zub_re_release(program);
  EXPECT_EQ(zub_re_compile(std::string(70000, 'a').c_str()), nullptr) << "more than 65535 states";
}

// (a*)*b on runs of a: no backtracking, one pass.
TEST(Regex, NestedStarsStayLinear) {
  // Without a b, a backtracking matcher would try every way of splitting the run of a between the
  // two stars.
  ReProgram* program = zub_re_compile("(a*)*b");
  std::string text(200000, 'a');
  EXPECT_EQ(zub_re_search(program, text.c_str()), 0);
  text += "b";
  EXPECT_EQ(zub_re_search(program, text.c_str()), 1);
  zub_re_release(program);
}

TEST(RegexCache, CompilesOncePerAddressAndAgainWhenTheTextChanges) {
  char pattern[] = "ab";
  EXPECT_EQ(zub_re_search_cached(pattern, "xab"), 1);
  size_t blocks = zub_halloc_heap_blocks();
  EXPECT_EQ(zub_re_search_cached(pattern, "xab"), 1);
  EXPECT_EQ(zub_halloc_heap_blocks(), blocks) << "the same address and text: no new program";
  // Same address, new text: a cache that compared addresses alone would still find "ab" in "xab".
  pattern[1] = 'c';
  EXPECT_EQ(zub_re_search_cached(pattern, "xab"), 0);
  EXPECT_EQ(zub_re_search_cached(pattern, "xac"), 1);
  char same[] = "ac";
  EXPECT_EQ(zub_re_search_cached(same, "ac"), 1) << "an equal pattern elsewhere is an entry of its own";
  char invalid[] = "(";
  EXPECT_EQ(zub_re_search_cached(invalid, "("), 0) << "an invalid pattern matches nothing";
  std::vector<std::string> many;
  // All strings are in place before the first search takes a pointer, because a growing vector
  // could move them and change their addresses. The second round asks for every pattern again
  // after 49 others have been used.
  for (int i = 0; i < 50; ++i) many.push_back("p" + std::to_string(i));
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 50; ++i) EXPECT_EQ(zub_re_search_cached(many[i].c_str(), ("xp" + std::to_string(i)).c_str()), 1);
  EXPECT_EQ(zub_re_search_cached(nullptr, "x"), -1);
}

}  // namespace
