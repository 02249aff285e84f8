// Advice to the system about ranges of memory pages: prefer large pages, or take pages back when their contents
// are no longer needed. Both are hints; where the system has no such calls they do nothing. No state.
#pragma once
#include <cstddef>

// Asks for the whole pages inside [start, start + length) to be backed by large pages where the system can.
void zub_advise_large_pages(void* start, size_t length);

// Gives the whole pages inside [start, start + length) back to the system: they stop counting towards the
// process's memory and read as zero when next touched. Partial pages at the ends are left alone.
void zub_advise_discard(void* start, size_t length);
