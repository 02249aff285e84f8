// Whole-file reads through stdio, and replacement of a file through a temporary file beside it.
#include "zub/files/file_io.h"

#include <cerrno>
#include <climits>
#include <csignal>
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

namespace {

// The signal guard. `open_list` holds every replacement whose temporary file exists; it changes only while the
// guarded signals are blocked, so the handler always finds a whole list, and it calls nothing but unlink and
// raise. SA_RESETHAND puts the default action back as the handler starts; SA_NODEFER lets the raised signal act
// at once, so the process ends as the signal would have ended it (a shell then sees 128 + its number).
constexpr int GUARDED[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int GUARDED_COUNT = sizeof GUARDED / sizeof GUARDED[0];
ZubReplaceFile* open_list = nullptr;
struct sigaction saved_actions[GUARDED_COUNT];  // valid while open_list is not empty
bool taken_over[GUARDED_COUNT];                 // the signals whose default action the handler stands in for
pid_t guard_owner = 0;                          // a forked child leaves its parent's temporary files alone

void remove_temporaries(int signal_number) {
  if (::getpid() == guard_owner)
    for (ZubReplaceFile* file = open_list; file != nullptr; file = file->next_open) ::unlink(file->temp);
  ::raise(signal_number);
}

sigset_t block_guarded() {
  sigset_t set, previous;
  sigemptyset(&set);
  for (int signal_number : GUARDED) sigaddset(&set, signal_number);
  ::sigprocmask(SIG_BLOCK, &set, &previous);
  return previous;
}

void restore_mask(const sigset_t& previous) { ::sigprocmask(SIG_SETMASK, &previous, nullptr); }

// Both with the guarded signals blocked. The first record in takes over the signals whose action is the
// default; the last one out gives them back.
void guard_add(ZubReplaceFile& file) {
  if (open_list == nullptr) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = remove_temporaries;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal_number : GUARDED) sigaddset(&action.sa_mask, signal_number);
    for (int i = 0; i < GUARDED_COUNT; ++i) {
      ::sigaction(GUARDED[i], nullptr, &saved_actions[i]);
      taken_over[i] = !(saved_actions[i].sa_flags & SA_SIGINFO) && saved_actions[i].sa_handler == SIG_DFL;
      if (taken_over[i]) ::sigaction(GUARDED[i], &action, nullptr);
    }
    guard_owner = ::getpid();
  }
  file.next_open = open_list;
  open_list = &file;
}

void guard_remove(ZubReplaceFile& file) {
  for (ZubReplaceFile** link = &open_list; *link != nullptr; link = &(*link)->next_open)
    if (*link == &file) {
      *link = file.next_open;
      break;
    }
  file.next_open = nullptr;
  if (open_list != nullptr) return;
  for (int i = 0; i < GUARDED_COUNT; ++i)
    if (taken_over[i]) ::sigaction(GUARDED[i], &saved_actions[i], nullptr);
}

// The file `path` names, stored in `out` (capacity `size`). An existing regular file is named by its real path,
// so that through symbolic links the file is replaced and the links stay; a device or a pipe keeps the path as
// given (the system's own links such as /dev/stdout lead to no name). A chain of links that ends at a name that
// does not exist yet is followed to that name, which becomes the target (`>` would create it there). Returns 1
// with the target's status when it exists, 0 when it does not, -1 with errno set on failure.
int resolve_target(const char* path, char* out, size_t size, struct stat& status) {
  if (path[0] == '\0') {
    errno = ENOENT;  // as open("") says
    return -1;
  }
  char resolved[PATH_MAX];
  bool exists = ::stat(path, &status) == 0;
  if (!exists && errno != ENOENT) return -1;
  const char* name = exists && S_ISREG(status.st_mode) && ::realpath(path, resolved) ? resolved : path;
  if (!copy_text(out, size, name)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  for (int hops = 0; !exists; ++hops) {
    if (::lstat(out, &status) != 0) return errno == ENOENT ? 0 : -1;
    if (!S_ISLNK(status.st_mode)) return 1;  // made since the first look
    char link[4096];
    ssize_t length = hops < 40 ? ::readlink(out, link, sizeof link) : -1;
    if (hops >= 40) errno = ELOOP;
    if (length < 0) return -1;
    // A relative link is read from the directory that holds it.
    const char* slash = std::strrchr(out, '/');
    size_t keep = link[0] == '/' || slash == nullptr ? 0 : static_cast<size_t>(slash - out) + 1;
    if (static_cast<size_t>(length) >= sizeof link || keep + static_cast<size_t>(length) >= size) {
      errno = ENAMETOOLONG;
      return -1;
    }
    std::memcpy(out + keep, link, static_cast<size_t>(length));
    out[keep + static_cast<size_t>(length)] = 0;
  }
  return 1;
}

// What zub_replace_open decides before it creates anything: the target, whether it is written directly, and
// that an existing regular target may be written by this process (mode bits, ACLs, a read-only mount).
int prepare(ZubReplaceFile& file, const char* path, struct stat& status, bool& exists) {
  file.fd = -1;
  file.error = 0;
  file.temp[0] = 0;
  file.next_open = nullptr;
  int found = resolve_target(path, file.target, sizeof file.target, status);
  if (found < 0) return 0;
  exists = found == 1;
  file.direct = exists && !S_ISREG(status.st_mode);
  if (exists && S_ISDIR(status.st_mode)) {
    errno = EISDIR;
    return 0;
  }
  if (exists && !file.direct && ::faccessat(AT_FDCWD, file.target, W_OK, AT_EACCESS) != 0) return 0;
  return 1;
}

// Gives the new file what the replaced one had: its owner and group where this process may set them (else
// the group alone, else neither), then its permission bits; a new target gets what a plain create would give.
int take_attributes(int fd, const struct stat* old) {
  if (old == nullptr) return ::fchmod(fd, new_file_mode()) == 0;
  if ((old->st_uid != ::geteuid() || old->st_gid != ::getegid()) && ::fchown(fd, old->st_uid, old->st_gid) != 0)
    (void)!::fchown(fd, static_cast<uid_t>(-1), old->st_gid);
  return ::fchmod(fd, old->st_mode & 07777) == 0;
}

// Creates the temporary file beside the target and puts it under the signal guard, both with the guarded
// signals blocked, so no signal finds it on disk and unknown to the handler.
int open_temporary(ZubReplaceFile& file, const struct stat* old) {
  const char* slash = std::strrchr(file.target, '/');
  size_t directory = slash ? static_cast<size_t>(slash - file.target) + 1 : 0;
  std::memcpy(file.temp, file.target, directory);
  std::memcpy(file.temp + directory, "stmpXXXXXX", 11);
  sigset_t previous = block_guarded();
  file.fd = ::mkstemp(file.temp);
  if (file.fd >= 0) guard_add(file);
  restore_mask(previous);
  if (file.fd < 0) {
    file.temp[0] = 0;
    return 0;
  }
  if (::fcntl(file.fd, F_SETFD, FD_CLOEXEC) != 0 || !take_attributes(file.fd, old)) {
    int saved = errno;
    zub_replace_close(file, 0);
    errno = saved;
    return 0;
  }
  return 1;
}

}  // namespace

int zub_replace_open(ZubReplaceFile& file, const char* path) {
  struct stat status;
  bool exists = false;
  if (!prepare(file, path, status, exists)) return 0;
  if (file.direct) {
    file.fd = ::open(file.target, O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    return file.fd >= 0;
  }
  return open_temporary(file, exists ? &status : nullptr);
}

int zub_replace_write(ZubReplaceFile& file, const void* data, size_t length) {
  if (file.error == 0 && !write_fully(file.fd, static_cast<const unsigned char*>(data), length)) file.error = errno;
  errno = file.error;
  return file.error == 0;
}

int zub_replace_close(ZubReplaceFile& file, int commit) {
  if (file.fd >= 0 && ::close(file.fd) != 0 && file.error == 0) file.error = errno;
  file.fd = -1;
  if (file.temp[0] != 0) {
    sigset_t previous = block_guarded();
    if (commit && file.error == 0 && ::rename(file.temp, file.target) != 0) file.error = errno;
    if (!commit || file.error != 0) ::unlink(file.temp);
    guard_remove(file);
    restore_mask(previous);
    file.temp[0] = 0;
  }
  if (!commit && file.error == 0) file.error = ECANCELED;
  errno = file.error;
  return file.error == 0;
}

int zub_replace_check(const char* path) {
  static ZubReplaceFile probe;  // 8 KB of paths: kept off the stack
  struct stat status;
  bool exists = false;
  if (!prepare(probe, path, status, exists)) return 0;
  if (probe.direct) return ::faccessat(AT_FDCWD, probe.target, W_OK, AT_EACCESS) == 0;
  if (!open_temporary(probe, nullptr)) return 0;
  zub_replace_close(probe, 0);
  return 1;
}

int zub_file_replace(const char* path, const void* data, size_t length) {
  static ZubReplaceFile file;  // 8 KB of paths: kept off the stack
  if (!zub_replace_open(file, path)) return 0;
  zub_replace_write(file, data, length);
  return zub_replace_close(file, 1);
}

int zub_file_exists(const char* path) {
  struct stat status;
  return ::stat(path, &status) == 0;
}

int64_t zub_file_mtime(const char* path) {
  struct stat status;
  return ::stat(path, &status) == 0 ? static_cast<int64_t>(status.st_mtime) : 0;
}
