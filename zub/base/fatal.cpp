// The fatal stop writes its whole message with stdio and flushes standard error before it exits.
#include "zub/base/fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

thread_local const char* location_file = nullptr;  // each thread reports from its own place
thread_local int location_line = 0;

}  // namespace

int zub_set_location(const char* file, int line) {
  location_file = file;
  location_line = line;
  return 0;
}

const char* zub_location_file() { return location_file; }
int zub_location_line() { return location_line; }

void zub_fatal(const char* format, ...) {
  if (location_file != nullptr) std::fprintf(stderr, "[%s:%d] ", location_file, location_line);
  std::fputs("Fatal error: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::exit(1);
}
