// Whole-file reads through stdio, and replacement of a file through a temporary file beside it.
#include "zub/files/file_io.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes all bytes to fd, retrying short writes and interrupted calls.
bool write_fully(int fd, const unsigned char* data, size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool write_direct(const char* path, const unsigned char* data, size_t length) {
  int fd = ::open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write_fully(fd, data, length);
  int saved = errno;
  if (::close(fd) != 0 && ok) return false;
  errno = saved;
  return ok;
}

std::string directory_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return "";
  return std::string(path, static_cast<size_t>(slash - path) + 1);
}

// The mode a newly created file gets from open(..., 0666) under the process umask.
mode_t new_file_mode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

char* zub_file_read_all(const char* path, size_t* length) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return nullptr;
  char* buffer = nullptr;
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  if (size >= 0 && std::fseek(file, 0, SEEK_SET) == 0) {
    buffer = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 2));
    if (buffer != nullptr && std::fread(buffer, 1, static_cast<size_t>(size), file) != static_cast<size_t>(size)) {
      int saved = std::ferror(file) ? errno : EIO;
      std::free(buffer);
      buffer = nullptr;
      errno = saved;
    }
  } else if (size < 0 || errno == 0) {
    errno = EINVAL;  // not a seekable file: its length cannot be taken
  }
  int saved = errno;
  std::fclose(file);
  errno = saved;
  if (buffer == nullptr) return nullptr;
  buffer[size] = 0;
  if (length != nullptr) *length = static_cast<size_t>(size);
  return buffer;
}

int zub_file_replace(const char* path, const void* data, size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  struct stat target;
  bool exists = ::stat(path, &target) == 0;
  if (exists && !S_ISREG(target.st_mode)) return write_direct(path, bytes, length) ? 1 : 0;

  // Through a symbolic link, replace the file it names, not the link.
  char resolved[PATH_MAX];
  if (exists && ::realpath(path, resolved) != nullptr) path = resolved;

  std::string temp = directory_of(path) + "stmpXXXXXX";
  int fd = ::mkstemp(&temp[0]);
  if (fd < 0) return 0;
  // Keep an existing map's permissions; a new one gets what a plain create would give it.
  bool ok = ::fchmod(fd, exists ? (target.st_mode & 07777) : new_file_mode()) == 0 &&
            write_fully(fd, bytes, length) && ::fsync(fd) == 0;
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && ::rename(temp.c_str(), path) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    errno = saved;
    return 0;
  }
  return 1;
}
