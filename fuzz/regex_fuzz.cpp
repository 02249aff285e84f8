// libFuzzer target for the regex matcher. An input is a pattern, a zero byte and a subject (each cut to 4 KB).
// Rules checked (a broken one aborts): a cold and a warm search give the same answer, and so does a search that
// stores almost no rows; a whole-text match implies a search match; the pattern added to a set as an expression
// and as a wildcard gives the same answer cold, warm and without stored rows, and a reported length lies within
// the subject and its terminating zero; wrapping the subject gives lines in order, inside it, within the width.
#include "zub/text/regex.h"
#include "zub/text/wrap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t MAX_PART = 4096;

int single_search(const char* pattern, const char* subject, int32_t row_limit) {
  int32_t previous = zub_re_set_row_limit(row_limit);
  ReProgram* program = zub_re_compile(pattern);
  int result = program ? zub_re_search(program, subject) : -1;
  zub_re_release(program);
  zub_re_set_row_limit(previous);
  return result;
}

struct SetAnswer {
  int id;
  int32_t length;
  bool operator!=(const SetAnswer& o) const { return id != o.id || (id != 0 && length != o.length); }
};

SetAnswer set_search(ReProgram* set, const char* subject) {
  SetAnswer answer{0, -1};
  answer.id = zub_re_search_len(set, subject, &answer.length);
  return answer;
}

ReProgram* build_set(const char* pattern) {
  ReProgram* set = zub_patset_create();
  zub_patset_add_regex(set, pattern, 1);
  zub_patset_add_wildcard(set, pattern, 2);
  zub_patset_add_regex(set, "x", 3);
  return set;
}

void check_wrap(const char* subject, int32_t width) {
  int32_t n = zub_text_wrap(nullptr, 0, width, subject);
  if (n < 0) abort();
  std::vector<int32_t> pairs(2 * static_cast<size_t>(n) + 2);
  if (zub_text_wrap(pairs.data(), n, width, subject) != n) abort();
  int32_t end = 0, size = static_cast<int32_t>(std::strlen(subject));
  for (int32_t i = 0; i < n; ++i) {
    if (pairs[2 * i] < end || pairs[2 * i + 1] < 0 || pairs[2 * i + 1] > width) abort();
    end = pairs[2 * i] + pairs[2 * i + 1];
  }
  if (end > size) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  size_t pattern_size = zero ? static_cast<size_t>(zero - data) : size;
  std::string pattern(reinterpret_cast<const char*>(data), pattern_size > MAX_PART ? MAX_PART : pattern_size);
  std::string subject;
  if (zero) subject.assign(reinterpret_cast<const char*>(zero + 1), size - pattern_size - 1);
  subject.resize(std::strlen(subject.c_str()) > MAX_PART ? MAX_PART : std::strlen(subject.c_str()));

  ReProgram* program = zub_re_compile(pattern.c_str());
  if (program != nullptr) {
    int cold = zub_re_search(program, subject.c_str());
    int warm = zub_re_search(program, subject.c_str());
    if (cold != warm || (cold != 0 && cold != 1)) abort();
    if (single_search(pattern.c_str(), subject.c_str(), 2) != cold) abort();
    if (zub_re_whole(program, subject.c_str()) && !cold) abort();
    zub_re_release(program);
  }

  ReProgram* set = build_set(pattern.c_str());
  SetAnswer cold = set_search(set, subject.c_str()), warm = set_search(set, subject.c_str());
  if (cold != warm || cold.id < 0 || cold.id > 3) abort();
  if (cold.id != 0 && (cold.length < 1 || cold.length > static_cast<int32_t>(subject.size()) + 1)) abort();
  zub_re_release(set);
  int32_t previous = zub_re_set_row_limit(2);
  set = build_set(pattern.c_str());
  SetAnswer unstored = set_search(set, subject.c_str());
  zub_re_release(set);
  zub_re_set_row_limit(previous);
  if (unstored != cold) abort();

  check_wrap(subject.c_str(), 1 + static_cast<int32_t>(pattern.size() % 40));
  return 0;
}
