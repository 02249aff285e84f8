// The replaced heap entry points of the test program (see failing_alloc.h); they pass through to glibc's own.
#include "tests/zub/failing_alloc.h"

int mallocs_before_failure = -1;
bool callocs_fail = false;

#if ZUB_TEST_FAILING_ALLOC
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* block, size_t size);

namespace {
bool fails_now() {
  if (mallocs_before_failure == 0) return true;
  if (mallocs_before_failure > 0) --mallocs_before_failure;
  return false;
}
}  // namespace

extern "C" void* malloc(size_t size) { return fails_now() ? nullptr : __libc_malloc(size); }
extern "C" void* calloc(size_t count, size_t size) { return callocs_fail ? nullptr : __libc_calloc(count, size); }
extern "C" void* realloc(void* block, size_t size) { return fails_now() ? nullptr : __libc_realloc(block, size); }
#endif
