// Whole-file reads through stdio, and replacement of a file through a temporary file beside it.
#include "zub/files/file_io.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

// Copies text into a fixed buffer; false when it does not fit.
bool copy_text(char* buffer, size_t size, const char* text) {
  size_t length = std::strlen(text);
  if (length >= size) return false;
  std::memcpy(buffer, text, length + 1);
  return true;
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
  struct stat status;
  if (::fstat(::fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
    std::fclose(file);
    errno = EISDIR;  // a directory opens for reading here, but has no contents to read
    return nullptr;
  }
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

int zub_replace_open(ZubReplaceFile& file, const char* path) {
  file.fd = -1;
  file.error = 0;
  file.temp[0] = 0;
  struct stat target;
  bool exists = ::stat(path, &target) == 0;
  file.direct = exists && !S_ISREG(target.st_mode);
  // Through a symbolic link, replace the file it names, not the link.
  char resolved[PATH_MAX];
  if (exists && !file.direct && ::realpath(path, resolved) != nullptr) path = resolved;
  if (!copy_text(file.target, sizeof file.target, path)) {
    errno = ENAMETOOLONG;
    return 0;
  }
  if (file.direct) {
    file.fd = ::open(file.target, O_WRONLY | O_TRUNC | O_CLOEXEC);
    return file.fd >= 0;
  }
  const char* slash = std::strrchr(file.target, '/');
  size_t directory = slash ? static_cast<size_t>(slash - file.target) + 1 : 0;
  std::memcpy(file.temp, file.target, directory);
  std::memcpy(file.temp + directory, "stmpXXXXXX", 11);
  file.fd = ::mkstemp(file.temp);
  if (file.fd < 0) return 0;
  // Keep an existing map's permissions; a new one gets what a plain create would give it.
  if (::fchmod(file.fd, exists ? (target.st_mode & 07777) : new_file_mode()) != 0) {
    int saved = errno;
    ::close(file.fd);
    ::unlink(file.temp);
    file.fd = -1;
    errno = saved;
    return 0;
  }
  return 1;
}

int zub_replace_write(ZubReplaceFile& file, const void* data, size_t length) {
  if (file.error == 0 && !write_fully(file.fd, static_cast<const unsigned char*>(data), length)) file.error = errno;
  errno = file.error;
  return file.error == 0;
}

int zub_replace_close(ZubReplaceFile& file, int commit) {
  if (file.fd >= 0 && ::close(file.fd) != 0 && file.error == 0) file.error = errno;
  file.fd = -1;
  if (!file.direct) {
    if (commit && file.error == 0 && ::rename(file.temp, file.target) != 0) file.error = errno;
    if (!commit || file.error != 0) ::unlink(file.temp);
  }
  if (!commit && file.error == 0) file.error = ECANCELED;
  errno = file.error;
  return file.error == 0;
}

int zub_file_replace(const char* path, const void* data, size_t length) {
  static ZubReplaceFile file;  // 8 KB of paths: kept off the stack
  if (!zub_replace_open(file, path)) return 0;
  zub_replace_write(file, data, length);
  return zub_replace_close(file, 1);
}
