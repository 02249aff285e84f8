// Heap calls that fail on demand, for the tests of paths that run out of memory. Only in plain glibc builds, where
// the test program may replace malloc; the sanitizers bring their own allocator, and there ZUB_TEST_FAILING_ALLOC
// is 0 and such tests are left out.
#pragma once
#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZUB_TEST_NO_MALLOC_HOOK 1
#endif
#endif
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(ZUB_TEST_NO_MALLOC_HOOK)
#define ZUB_TEST_FAILING_ALLOC 1
#else
#define ZUB_TEST_FAILING_ALLOC 0
#endif

// The settings exist in every build; only where ZUB_TEST_FAILING_ALLOC is 1 do the heap calls obey them.
// -1: never fail; n: the next n calls of malloc or realloc succeed, then every call fails.
extern int mallocs_before_failure;
// While set, every calloc fails (independently of the count above).
extern bool callocs_fail;

// Runs body() with every malloc and realloc failing, and returns its result.
template <class Body>
auto with_malloc_failing(Body body) {
  mallocs_before_failure = 0;
  auto result = body();
  mallocs_before_failure = -1;
  return result;
}
