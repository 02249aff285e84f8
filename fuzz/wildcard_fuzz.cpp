// Wildcard patterns from outside: the input is a pattern list, a zero byte, then the text. Every answer must lie
// in range, and on lists without "[" (where fnmatch's classes would differ) every mode must agree with fnmatch(3)
// in the "C" locale without escapes; a find is the least start from which the pattern, leading stars removed and
// a star appended, matches.
#include "zub/text/wildcard.h"

#include <fnmatch.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int reference_match(const std::string& pattern, const char* text, bool nocase) {
  return fnmatch(pattern.c_str(), text, FNM_NOESCAPE | (nocase ? FNM_CASEFOLD : 0)) == 0 ? 0 : -1;
}

int reference_find(const std::string& pattern, const std::string& text, bool nocase) {
  size_t first = pattern.find_first_not_of('*');
  std::string anchored = (first == std::string::npos ? std::string() : pattern.substr(first)) + "*";
  for (size_t s = 0; s <= text.size(); ++s)
    if (reference_match(anchored, text.c_str() + s, nocase) == 0) return static_cast<int>(s);
  return -1;
}

void fail(const char* what, const std::string& list, const std::string& text, int got, int want) {
  std::fprintf(stderr, "%s: list \"%s\" text \"%s\": got %d, fnmatch says %d\n", what, list.c_str(), text.c_str(),
               got, want);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\0');
  std::string list = input.substr(0, split);
  std::string text = split == std::string::npos ? std::string() : input.substr(split + 1);
  text = text.substr(0, text.find('\0'));

  for (int find = 0; find < 2; ++find)
    for (int nocase = 0; nocase < 2; ++nocase) {
      int got = zub_wildcard_apply(list.c_str(), text.c_str(), find, nocase);
      if (got < -1 || got > static_cast<int>(text.size()) || (!find && got > 0))
        fail("out of range", list, text, got, 0);
      if (list.find('[') != std::string::npos || list.size() > 64 || text.size() > 256) continue;
      std::vector<std::string> pieces;
      for (size_t at = 0;; ) {
        size_t end = list.find(';', at);
        pieces.push_back(list.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
      }
      int want = -1;
      for (const std::string& piece : pieces) {
        want = find ? reference_find(piece, text, nocase) : reference_match(piece, text.c_str(), nocase);
        if (want >= 0) break;
      }
      if (got != want) fail(find ? (nocase ? "find nocase" : "find") : (nocase ? "match nocase" : "match"), list, text,
                            got, want);
    }
  return 0;
}
