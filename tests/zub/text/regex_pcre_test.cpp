// The regex matcher against PCRE2 on random pattern trees, rendered in both syntaxes. PCRE2 sees each subject
// with its terminating zero, as the matcher does; `.` becomes [^\n\x00], `$` and a newline [\n\x00].
#include "zub/text/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Random {
  uint32_t state;
  uint32_t next(uint32_t n) { return ((state = state * 1103515245u + 12345u) >> 8) % n; }
};

const unsigned char ALPHABET[] = {'a', 'b', 'c', 'x', '\n', 0xC8};

std::string hex(unsigned char c) {
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02x", c);
  return text;
}

// One random pattern in both syntaxes. `atom` tells whether ours may take a quantifier without a group.
struct Rendered {
  std::string ours, pcre;
  bool atom;
};

Rendered literal(unsigned char c) {
  if (c == '\n') return {"\n", "[\\n\\x00]", true};
  return {std::string(1, static_cast<char>(c)), hex(c), true};
}

Rendered byte_class(Random& r, bool whole_text) {
  bool negate = r.next(3) == 0;
  std::string ours = negate ? "[^" : "[", pcre = negate ? "[^" : "[";
  int members = 1 + static_cast<int>(r.next(3));
  for (int i = 0; i < members; ++i) {
    unsigned char c = ALPHABET[r.next(sizeof ALPHABET)];
    ours += static_cast<char>(c);
    pcre += hex(c);
  }
  // A whole-text check never gives a class the terminating zero.
  if (negate && whole_text) pcre += "\\x00";
  return {ours + "]", pcre + "]", true};
}

Rendered tree(Random& r, int depth, bool whole_text) {
  uint32_t kind = depth > 3 ? r.next(4) : r.next(10);
  switch (kind) {
    case 0:
    case 1: return literal(ALPHABET[r.next(sizeof ALPHABET)]);
    case 2: return r.next(2) ? Rendered{".", "[^\\n\\x00]", true} : Rendered{"$", "[\\n\\x00]", true};
    case 3: return byte_class(r, whole_text);
    case 4:
    case 5: {  // a sequence
      Rendered a = tree(r, depth + 1, whole_text), b = tree(r, depth + 1, whole_text);
      return {a.ours + b.ours, a.pcre + b.pcre, false};
    }
    case 6: {  // alternatives, one of them possibly empty
      Rendered a = tree(r, depth + 1, whole_text);
      Rendered b = r.next(4) ? tree(r, depth + 1, whole_text) : Rendered{"", "", false};
      return {"(" + a.ours + "|" + b.ours + ")", "(?:" + a.pcre + "|" + b.pcre + ")", true};
    }
    default: {  // a quantifier, stacked on another one now and then
      Rendered a = tree(r, depth + 1, whole_text);
      const char* quantifiers[] = {"*", "+", "?"};
      const char* q = quantifiers[r.next(3)];
      std::string ours = a.atom ? a.ours : "(" + a.ours + ")";
      return {ours + q, "(?:" + a.pcre + ")" + q, true};
    }
  }
}

pcre2_code* compile_pcre(const std::string& pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &error, &offset,
                                   nullptr);
  EXPECT_NE(code, nullptr) << pattern;
  return code;
}

// Whether PCRE2 matches the subject (its terminating zero included when `with_zero`); options as given.
bool pcre_matches(pcre2_code* code, const std::string& subject, bool with_zero, uint32_t options) {
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.c_str()), subject.size() + (with_zero ? 1 : 0), 0,
                       options, data, nullptr);
  pcre2_match_data_free(data);
  return rc > 0;
}

// The longest match at the start (anchored, every alternative tried), or -1; an empty match counts as none.
int longest_at_start(pcre2_code* code, const std::string& subject) {
  pcre2_match_data* data = pcre2_match_data_create(64, nullptr);
  int workspace[4096];
  int rc = pcre2_dfa_match(code, reinterpret_cast<PCRE2_SPTR>(subject.c_str()), subject.size() + 1, 0,
                           PCRE2_ANCHORED, data, nullptr, workspace, 4096);
  int length = -1;
  if (rc >= 0) {
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    length = static_cast<int>(ovector[1] - ovector[0]);  // the longest comes first
  }
  pcre2_match_data_free(data);
  return length > 0 ? length : -1;
}

std::string subject(Random& r) {
  std::string text;
  for (uint32_t n = r.next(10); n > 0; --n) text += static_cast<char>(ALPHABET[r.next(sizeof ALPHABET)]);
  return text;
}

TEST(RegexPcre, SearchAgreesOnWhetherAMatchExists) {
  Random r{2024};
  for (int round = 0; round < 1500; ++round) {
    Rendered p = tree(r, 0, false);
    bool anchored = r.next(4) == 0;
    std::string ours = (anchored ? "^" : "") + p.ours, pcre = anchored ? "(?m)^(?:" + p.pcre + ")" : p.pcre;
    ReProgram* program = zub_re_compile(ours.c_str());
    ASSERT_NE(program, nullptr) << ours;
    pcre2_code* code = compile_pcre(pcre);
    for (int s = 0; s < 8; ++s) {
      std::string text = subject(r);
      ASSERT_EQ(zub_re_search(program, text.c_str()) == 1, pcre_matches(code, text, true, 0))
          << "pattern '" << ours << "' text '" << text << "'";
    }
    pcre2_code_free(code);
    zub_re_release(program);
  }
}

TEST(RegexPcre, WholeAgreesWithAMatchAnchoredAtBothEnds) {
  Random r{77};
  for (int round = 0; round < 1500; ++round) {
    Rendered p = tree(r, 0, true);
    ReProgram* program = zub_re_compile(p.ours.c_str());
    ASSERT_NE(program, nullptr) << p.ours;
    pcre2_code* code = compile_pcre(p.pcre);
    for (int s = 0; s < 8; ++s) {
      std::string text = subject(r);
      bool expected = pcre_matches(code, text, false, PCRE2_ANCHORED | PCRE2_ENDANCHORED) ||
                      pcre_matches(code, text, true, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
      ASSERT_EQ(zub_re_whole(program, text.c_str()) == 1, expected) << "pattern '" << p.ours << "' text '" << text << "'";
    }
    pcre2_code_free(code);
    zub_re_release(program);
  }
}

// A set reports the longest match at the start, ties to the largest id: per pattern, PCRE2's longest anchored match.
TEST(RegexPcre, SetsKeepTheLongestMatchAtTheStart) {
  Random r{31337};
  for (int round = 0; round < 400; ++round) {
    ReProgram* set = zub_patset_create();
    std::vector<pcre2_code*> codes;
    int patterns = 1 + static_cast<int>(r.next(4));
    for (int i = 0; i < patterns; ++i) {
      Rendered p = tree(r, 0, false);
      ASSERT_EQ(zub_patset_add_regex(set, p.ours.c_str(), i + 1), 1) << p.ours;
      codes.push_back(compile_pcre(p.pcre));
    }
    for (int s = 0; s < 10; ++s) {
      std::string text = subject(r);
      int best_id = 0, best_length = -1;
      for (int i = 0; i < patterns; ++i) {
        int length = longest_at_start(codes[i], text);
        if (length > 0 && length >= best_length) {
          best_id = i + 1;
          best_length = length;
        }
      }
      int32_t length = -1;
      int id = zub_re_search_len(set, text.c_str(), &length);
      ASSERT_EQ(id, best_id) << "text '" << text << "' round " << round;
      if (id) {
        ASSERT_EQ(length, best_length);
      }
    }
    for (pcre2_code* code : codes) pcre2_code_free(code);
    zub_re_release(set);
  }
}

}  // namespace
