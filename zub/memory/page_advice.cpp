// Page advice through madvise where the system has it; elsewhere (or switched off) both calls do nothing.
#include "zub/memory/page_advice.h"

#include <cstdint>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

constexpr uintptr_t PAGE = 4096;
int enabled = 1;  // zub_advise_set_enabled

// The whole pages inside a range, as [first, end); empty when the range holds none.
void whole_pages(void* start, size_t length, uintptr_t& first, uintptr_t& end) {
  uintptr_t begin = reinterpret_cast<uintptr_t>(start);
  first = (begin + PAGE - 1) & ~(PAGE - 1);
  end = (begin + length) & ~(PAGE - 1);
  if (end < first) end = first;
}

}  // namespace

void zub_advise_large_pages(void* start, size_t length) {
  uintptr_t first, end;
  whole_pages(start, length, first, end);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (enabled && end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#endif
}

void zub_advise_discard(void* start, size_t length) {
  uintptr_t first, end;
  whole_pages(start, length, first, end);
#if defined(__linux__)
  if (enabled && end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
#endif
}

int zub_advise_set_enabled(int on) {
  int previous = enabled;
  enabled = on != 0;
  return previous;
}
