// The regex calls when memory runs out: each gives its failure value and leaves its program as it was. Through
// the failing heap of failing_alloc.h, so only in plain glibc builds (the sanitizers bring their own allocator).
#include "zub/text/regex.h"

#include "tests/zub/failing_alloc.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

#if ZUB_TEST_FAILING_ALLOC

namespace {

// Runs `call` with 0, 1, 2, ... allocations allowed until one run leaves some unused, `setup` before each run
// with memory. Every run must give the answer or the failure value; afterwards `check` (with memory) must still
// give the answer.
void each_allocation_fails(const char* what, const std::function<int()>& call, int answer, int failure,
                           const std::function<int()>& check, const std::function<void()>& setup = [] {}) {
  for (int allowed = 0;; ++allowed) {
    setup();
    mallocs_before_failure = allowed;
    int result = call();
    bool refused_some = mallocs_before_failure == 0;  // none left over: the run may have been refused one
    mallocs_before_failure = -1;
    ASSERT_TRUE(result == answer || result == failure)
        << what << " with " << allowed << " allocations: " << result;
    ASSERT_EQ(check(), answer) << what << " after a run with " << allowed << " allocations";
    if (!refused_some) {
      EXPECT_EQ(result, answer) << what;
      return;
    }
    ASSERT_LT(allowed, 10000) << what;
  }
}

TEST(RegexMemory, EveryCallGivesItsFailureValueWhenMemoryRunsOut) {
  const char* pattern = "^(ab|[x-z]c)*d+$";
  const char* text = "zz\nabycd\n";
  ReProgram* program = nullptr;
  auto fresh = [&] {
    zub_re_release(program);
    program = zub_re_compile(pattern);
    ASSERT_NE(program, nullptr);
  };

  // Compiling: a program or null.
  each_allocation_fails(
      "compile", [&] { ReProgram* p = zub_re_compile(pattern); int ok = p != nullptr; zub_re_release(p); return ok; },
      1, 0, [&] { return 1; });
  // Searches on a new program each time; the check searches again, with memory, the program whose search ran out.
  each_allocation_fails(
      "search", [&] { return zub_re_search(program, text); }, 1, 0, [&] { return zub_re_search(program, text); },
      fresh);
  each_allocation_fails(
      "whole", [&] { return zub_re_whole(program, "abxcdd"); }, 1, 0,
      [&] { return zub_re_whole(program, "abxcdd"); }, fresh);
  zub_re_release(program);
  program = nullptr;

  // A pattern set: its additions (a failed one leaves the set answering as before) and its longest-match search.
  ReProgram* set = zub_patset_create();
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(zub_patset_add_regex(set, "re(a|e)d", 2), 1);
  int32_t length = 0;
  auto set_works = [&] { return zub_re_search_len(set, "read", &length) == 2 && length == 4 ? 1 : 0; };
  each_allocation_fails("add wildcard", [&] { return zub_patset_add_wildcard(set, "read*.txt", 3); }, 1, 0, set_works);
  each_allocation_fails("add regex", [&] { return zub_patset_add_regex(set, "[r]eadme", 4); }, 1, 0, set_works);
  EXPECT_EQ(zub_re_search_len(set, "readme.txt", &length), 3);
  EXPECT_EQ(length, 11);
  EXPECT_EQ(zub_re_search_len(set, "readme", &length), 4);
  EXPECT_EQ(length, 6);
  each_allocation_fails(
      "set search", [&] { return zub_re_search_len(set, "reading", &length); }, 2, 0,
      [&] { return zub_re_search_len(set, "reading", &length); },
      [&] { zub_patset_add_regex(set, "x", 5); });  // discards the rows: the search builds them again
  zub_re_release(set);

  // The cache: a search through it, then the same pattern again once memory is back.
  static const char cached[] = "b+c";
  each_allocation_fails(
      "cached search", [&] { return zub_re_search_cached(cached, "abbc"); }, 1, 0,
      [&] { return zub_re_search_cached(cached, "abbc"); });
  EXPECT_EQ(zub_re_search_cached(nullptr, nullptr), -1);
}

}  // namespace

#endif
