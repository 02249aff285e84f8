// For programs without a main of their own that reserves the World (tests, fuzz targets, benchmarks, vxltool):
// the World is reserved as the program starts, or the program ends with a message.
#include "world/world.h"

#include <cstdio>
#include <cstdlib>

namespace {

int reserve_or_end() {
  if (world_reserve()) return 1;
  std::fputs("out of memory: cannot reserve the World\n", stderr);
  std::exit(1);
}

[[maybe_unused]] const int reserved_at_start = reserve_or_end();

}  // namespace
