// Advice to the system about ranges of memory pages: prefer large pages, or take back pages whose contents are
// no longer needed. Both are hints, never needed for correct results. State: one switch, on by default.
// Threads: the advice calls may come from any thread; the switch is set from one thread while no advice is given.
#pragma once
#include <cstddef>

// Asks for the whole pages inside [start, start + length) to be backed by large pages where the system can.
// Contents are kept. Does nothing where the system has no such call.
void zub_advise_large_pages(void* start, size_t length);

// Gives the whole pages inside [start, start + length) back to the system, so that they stop counting towards
// the process's memory; partial pages at the ends are left alone. Their contents are then undefined: on Linux
// they read as zero when next touched, elsewhere they may keep what they held. Callers clear what they reuse.
void zub_advise_discard(void* start, size_t length);

// 0 makes both calls do nothing, as on a system without them; 1 (the default) lets them through. Returns the
// previous setting. For tests that show a result does not depend on the advice.
int zub_advise_set_enabled(int enabled);
