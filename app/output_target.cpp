// Output targets: the descriptor names are recognised by their text alone, never resolved through the file
// system, because /dev/stdout resolves to the file behind the descriptor, and replacing that file would lose
// what the shell had put in it (`>>`, or `(cat a; zubmap -o -) > b`).
#include "app/output_target.h"

#include "zub/files/file_io.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The number spelled by `text`: decimal digits only, at least one, no larger than INT_MAX; else -1.
int descriptor_number(const char* text) {
  if (*text == '\0') return -1;
  long value = 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return -1;
    value = value * 10 + (*text - '0');
    if (value > INT_MAX) return -1;
  }
  return static_cast<int>(value);
}

// The text after `prefix` when `path` begins with it, else null.
const char* after(const char* path, const char* prefix) {
  size_t length = std::strlen(prefix);
  return std::strncmp(path, prefix, length) == 0 ? path + length : nullptr;
}

}  // namespace

int output_descriptor(const char* path) {
  if (std::strcmp(path, "-") == 0 || std::strcmp(path, "/dev/stdout") == 0) return 1;
  if (std::strcmp(path, "/dev/stdin") == 0) return 0;
  if (std::strcmp(path, "/dev/stderr") == 0) return 2;
  if (const char* number = after(path, "/dev/fd/")) return descriptor_number(number);
  if (const char* number = after(path, "/proc/self/fd/")) return descriptor_number(number);
  return -1;
}

int output_check(const char* path) {
  int fd = output_descriptor(path);
  if (fd < 0) return zub_safe_check(path);
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return 0;
  if ((flags & O_ACCMODE) == O_RDONLY) {
    errno = EBADF;
    return 0;
  }
  return 1;
}

FILE* output_open(const char* path) {
  int fd = output_descriptor(path);
  if (fd < 0) return zub_safe_open(path, "wb");
  if (!output_check(path)) return nullptr;
  int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return nullptr;
  FILE* stream = ::fdopen(own, "wb");  // "w" on a descriptor truncates nothing
  if (stream == nullptr) {
    int error = errno;
    ::close(own);
    errno = error;
  }
  return stream;
}

bool output_write(void* stream, const uint8_t* bytes, size_t length) {
  return std::fwrite(bytes, 1, length, static_cast<FILE*>(stream)) == length;
}

int output_close(FILE* stream, bool complete) {
  return zub_safe_close(stream, complete ? ZUB_CLOSE_REPLACE : ZUB_CLOSE_DISCARD);
}
