#include "zub/text/tokenizer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Tokens = std::vector<std::string>;

// Runs the tokenizer and checks the block's shape: the count matches the pointers before the null one, and every
// token lies in the same block, after the pointers, in order.
Tokens split(const char* text, const char* delimiters, int mode, int keep_empty, const char* open = nullptr,
             const char* close = nullptr) {
  int count = -1;
  char** block = zub_tokenize(text, delimiters, &count, mode, keep_empty, open, close);
  if (block == nullptr) return {"<null>"};
  Tokens tokens;
  const char* after_pointers = reinterpret_cast<const char*>(block + count + 1);
  const char* previous_end = after_pointers;
  for (int k = 0; k < count; ++k) {
    EXPECT_NE(block[k], nullptr);
    if (block[k] == nullptr) break;
    EXPECT_GE(block[k], previous_end);
    previous_end = block[k] + std::strlen(block[k]) + 1;
    tokens.push_back(block[k]);
  }
  EXPECT_EQ(block[count], nullptr);
  std::free(block);
  return tokens;
}

struct Case {
  const char* text;
  const char* delimiters;
  int mode;
  int keep_empty;
  const char* open;
  const char* close;
  Tokens expected;
};

const Case CASES[] = {
    // Empty tokens dropped or kept; a delimiter at the very end starts no further token.
    {"  a  b", " ", 0, 0, nullptr, nullptr, {"a", "b"}},
    {"  a  b", " ", 0, 1, nullptr, nullptr, {"", "", "a", "", "b"}},
    {"a,b,", ",", 0, 1, nullptr, nullptr, {"a", "b"}},
    {",a", ",", 0, 1, nullptr, nullptr, {"", "a"}},
    {",,,", ",", 0, 0, nullptr, nullptr, {}},
    {"", ",", 0, 1, nullptr, nullptr, {}},
    {" a b ", ",", 0, 0, nullptr, nullptr, {" a b "}},         // mode 0 keeps white space
    {"a\xff" "b\xff", "\xff", 0, 1, nullptr, nullptr, {"a", "b"}},  // bytes above 0x7F as delimiters
    {"abc", nullptr, 0, 0, nullptr, nullptr, {"abc"}},
    // Mode 1 trims each token; with empty tokens kept, only white space is skipped before one.
    {" a , b ,, c ", ",", 1, 1, nullptr, nullptr, {"a", "b", "", "c"}},
    {"\t\va\f\r\n", ",", 1, 1, nullptr, nullptr, {"a"}},
    {" , a ,", ",", 1, 0, nullptr, nullptr, {"a"}},
    // Mode 2: quoted parts keep delimiters and white space; "" gives one ".
    {"x,\"a,b\",y", ",", 2, 1, nullptr, nullptr, {"x", "a,b", "y"}},
    {"\"say \"\"hi\"\"\",z", ",", 2, 1, nullptr, nullptr, {"say \"hi\"", "z"}},
    {"a,\"\",b", ",", 2, 1, nullptr, nullptr, {"a", "\"", "b"}},
    {"  \"  padded  \"  , b ", ",", 2, 1, nullptr, nullptr, {"  padded  ", "b"}},
    {"pre\"mid\"post,\"open,to end", ",", 2, 1, nullptr, nullptr, {"premidpost", "open,to end"}},
    {",, x ,", ",", 2, 0, nullptr, nullptr, {"x"}},
    // Brackets: only a delimiter at depth 0 ends a token; brackets are copied.
    {"f(a,b),c", ",", 0, 0, "(", ")", {"f(a,b)", "c"}},
    {"f((a,b),[c,d]),e", ",", 0, 0, "([", ")]", {"f((a,b),[c,d])", "e"}},
    {"a,,(b,,c),", ",", 0, 1, "(", ")", {"a", "", "(b,,c)"}},
    {"a,'b,c',d,'e", ",", 0, 0, "'", nullptr, {"a", "'b,c'", "d", "'e"}},  // opening only: a toggling quote
    {"a),b,c", ",", 0, 0, "(", ")", {"a),b,c"}},  // below depth 0 delimiters no longer end the token
    {"a(b,c", ",(", 0, 0, "(", ")", {"a", "b", "c"}},  // at depth 0 the delimiter test comes first
    {" g(x, y) , h ", ",", 1, 1, "(", ")", {"g(x, y)", "h"}},
    {"a(,b", ",", 0, 0, "(", "", {"a(,b"}},  // an empty closing set: every opening bracket raises the depth
};

TEST(Tokenizer, SplitsByModeEmptyTokensAndBrackets) {
  for (const Case& c : CASES)
    EXPECT_EQ(split(c.text, c.delimiters, c.mode, c.keep_empty, c.open, c.close), c.expected)
        << testing::PrintToString(c.text) << " mode " << c.mode << " keep " << c.keep_empty;
}

TEST(Tokenizer, WrappersPickTheirModeAndRule) {
  auto tokens = [](char** block, const int& count) {  // the count is read once the call has stored it
    Tokens out(block, block + count);
    std::free(block);
    return out;
  };
  int n = 0;
  EXPECT_EQ(tokens(zub_split_words(" a  b ", " ", &n), n), (Tokens{"a", "b"}));
  EXPECT_EQ(tokens(zub_split_all("a,,b", ",", &n), n), (Tokens{"a", "", "b"}));
  EXPECT_EQ(tokens(zub_split_nested("f(a,b),,c", ",", &n, "(", ")"), n), (Tokens{"f(a,b)", "c"}));
  EXPECT_EQ(tokens(zub_split_nested_all("f(a,b),,c", ",", &n, "(", ")"), n), (Tokens{"f(a,b)", "", "c"}));
  EXPECT_EQ(tokens(zub_split_trimmed(" a ,, b", ",", &n), n), (Tokens{"a", "", "b"}));
  EXPECT_EQ(tokens(zub_split_quoted("\"a, b\" , c", ",", &n), n), (Tokens{"a, b", "c"}));
}

// A block holds many one-character tokens exactly; and one long token with no delimiter at all.
TEST(Tokenizer, BlockIsSizedForEveryTokenAndItsPointer) {
  std::string many;
  for (int k = 0; k < 1000; ++k) many += "x,";
  Tokens expected(1000, "x");
  EXPECT_EQ(split(many.c_str(), ",", 0, 1), expected);
  std::string quoted(5000, '"');  // 2500 doubled quotes: one token of 2500 quotes
  EXPECT_EQ(split(quoted.c_str(), ",", 2, 1), Tokens{std::string(2500, '"')});
}

TEST(Tokenizer, FailsOnBadArgumentsAndLeavesTheCount) {
  int count = 7;
  EXPECT_EQ(zub_tokenize("a,b", ",", &count, 3, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(zub_tokenize("a,b", ",", &count, -1, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(zub_tokenize(nullptr, ",", &count, 0, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(count, 7);
  char** block = zub_split_words("a b", " ", nullptr);  // the count is optional
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block[1], "b");
  std::free(block);
}

}  // namespace
