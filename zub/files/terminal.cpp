// Terminal layer: POSIX isatty and ANSI SGR colour sequences. On a system without isatty every stream counts as
// no terminal, so colour markup prints as plain text there.
#include "zub/files/terminal.h"

#include <cstring>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#define ZUB_HAVE_ISATTY 1
#endif

bool zub_terminal_is(FILE* stream) {
#ifdef ZUB_HAVE_ISATTY
  if (stream == nullptr) return false;
  int descriptor = fileno(stream);
  return descriptor >= 0 && isatty(descriptor) == 1;
#else
  (void)stream;
  return false;
#endif
}

size_t zub_terminal_colour_sequence(int attribute, char* out, size_t capacity) {
  char sequence[8];
  if ((attribute & 15) == 7) {
    std::memcpy(sequence, "\033[0m", 5);
  } else {
    int c = ((attribute & 4) ? 1 : 0) + ((attribute & 2) ? 2 : 0) + ((attribute & 1) ? 4 : 0);
    int code = ((attribute & 8) ? 90 : 30) + c;
    std::snprintf(sequence, sizeof sequence, "\033[%dm", code);
  }
  size_t length = std::strlen(sequence);
  if (length + 1 > capacity) return 0;
  std::memcpy(out, sequence, length + 1);
  return length;
}
