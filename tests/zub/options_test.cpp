#include "zub/options.h"

#include "zub/containers/grow_array.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
  std::vector<std::string> words;  // after the program name
  const char* letters;             // null: parse_flags
  bool parsed;                     // false: null list, count 0
  std::vector<std::string> entries;
  std::vector<std::string> argv_after;  // the whole vector after the call, program name and stale slots included
  int count_after;
};

struct Result {
  char** list;
  std::vector<std::string> argv_after;
  int count_after;
};

Result run(const Case& c, std::vector<std::string>& storage) {
  storage = c.words;
  storage.insert(storage.begin(), "prog");
  std::vector<char*> argv;
  for (std::string& word : storage) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  int argc = static_cast<int>(storage.size());
  char** list = c.letters ? parse_options(&argc, argv.data(), c.letters) : parse_flags(&argc, argv.data());
  Result result{list, {}, argc};
  for (size_t k = 0; k + 1 < argv.size(); ++k) result.argv_after.push_back(argv[k]);
  return result;
}

std::string describe(const Case& c) {
  std::string text = c.letters ? std::string("letters \"") + c.letters + "\":" : std::string("flags:");
  for (const std::string& word : c.words) text += " [" + word + "]";
  return text;
}

TEST(Options, ParsesGroupsParametersAndPositionalWords) {
  const Case cases[] = {
      {{}, "so", true, {}, {"prog"}, 1},
      {{"-s", "5", "-s", "7"}, "so", true, {"s5", "s7"}, {"prog", "-s", "5", "-s", "7"}, 1},
      {{"-ds5"}, "so", true, {"d", "s5"}, {"prog", "-ds5"}, 1},
      {{"-sd"}, "so", true, {"sd"}, {"prog", "-sd"}, 1},
      {{"-sfoo"}, "so", true, {"sfoo"}, {"prog", "-sfoo"}, 1},
      {{"-s", "-7"}, "so", true, {"s-7"}, {"prog", "-s", "-7"}, 1},
      {{"-o", "-s", "3"}, "so", true, {"o-s"}, {"prog", "3", "-s", "3"}, 2},
      {{"-s", ""}, "so", true, {"s"}, {"prog", "-s", ""}, 1},
      {{"-x", "--"}, "so", true, {"x", "-"}, {"prog", "-x", "--"}, 1},
      // A lone dash ends the options: every later word is positional, dashes and all.
      {{"-", "-s", "5"}, "so", true, {}, {"prog", "-s", "5", "5"}, 3},
      {{"a", "-d", "-", "-", "b"}, "so", true, {"d"}, {"prog", "a", "-", "b", "-", "b"}, 4},
      // Positional words, the empty word among them, move to the front in their order.
      {{"a", "-o", "x.vxl", "", "-d", "c"}, "so", true, {"ox.vxl", "d"}, {"prog", "a", "", "c", "", "-d", "c"}, 4},
      {{"-o", "out.vxl", "map.vxl"}, "so", true, {"oout.vxl"}, {"prog", "map.vxl", "out.vxl", "map.vxl"}, 2},
      // A parameter letter ending the last word has nothing to take.
      {{"-o"}, "so", false, {}, {"prog", "-o"}, 0},
      {{"-d", "a", "-ds"}, "so", false, {}, {"prog", "a", "a", "-ds"}, 0},
      // With no parameter letters every letter is a flag.
      {{"-sd", "-o", "x"}, nullptr, true, {"s", "d", "o"}, {"prog", "x", "-o", "x"}, 2},
      {{"-sfoo", "-o"}, nullptr, true, {"s", "f", "o", "o", "o"}, {"prog", "-sfoo", "-o"}, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> storage;
    Result result = run(c, storage);
    SCOPED_TRACE(describe(c));
    EXPECT_EQ(result.count_after, c.count_after);
    EXPECT_EQ(result.argv_after, c.argv_after);
    if (!c.parsed) {
      EXPECT_EQ(result.list, nullptr);
      continue;
    }
    ASSERT_NE(result.list, nullptr);
    // The null entry is part of the array.
    ASSERT_EQ(zub_array_count(result.list), static_cast<int>(c.entries.size()) + 1);
    EXPECT_EQ(result.list[c.entries.size()], nullptr);
    std::vector<std::string> entries(result.list, result.list + c.entries.size());
    EXPECT_EQ(entries, c.entries);
    free_options(result.list);
  }
  free_options(nullptr);
}

}  // namespace
