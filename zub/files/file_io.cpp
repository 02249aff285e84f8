// Whole-file reads through stdio, and safe writes through a temporary file beside the target. Every stream that
// writes to a temporary file has a PendingReplace record in `pending`, keyed by the stream, from the open until
// the close has renamed or removed the file; the table changes only while the guarded signals are blocked, so
// the signal handler always finds every temporary file on disk in it, and calls nothing but unlink and raise.
#include "zub/files/file_io.h"

#include "zub/containers/hash_table.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr size_t PATH_BUFFER = 4096;

// Copies text into a fixed buffer; false when it does not fit.
bool copy_text(char* buffer, size_t size, const char* text) {
  size_t length = std::strlen(text);
  if (length >= size) return false;
  std::memcpy(buffer, text, length + 1);
  return true;
}

// ---- lines ----

// Counts the lines of text[0, length), and when `lines` is given, ends each line with a zero and stores its
// start. One break is "\r\n", "\n\r", or a lone "\n" or "\r"; a break at the very end starts no line.
int64_t split_lines(char* text, size_t length, char** lines) {
  int64_t count = 1;
  if (lines != nullptr) lines[0] = text;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c != '\n' && c != '\r') continue;
    if (lines != nullptr) text[i] = 0;
    if (i + 1 < length && (text[i + 1] == '\n' || text[i + 1] == '\r') && text[i + 1] != c) {
      ++i;
      if (lines != nullptr) text[i] = 0;
    }
    if (i + 1 < length) {
      if (lines != nullptr) lines[count] = text + i + 1;
      ++count;
    }
  }
  return count;
}

// ---- the pending table and the signal guard ----

// A stream writing to a temporary file. Both paths are heap copies, freed with the record by the close.
struct PendingReplace {
  char* temp_path;    // the temporary file
  char* target_path;  // the absolute target, links resolved
};

void* const EMPTY_KEY = reinterpret_cast<void*>(2);  // the addr table's slot markers: no stream has these
void* const DELETED_KEY = reinterpret_cast<void*>(6);

constexpr int GUARDED[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};
constexpr int GUARDED_COUNT = sizeof GUARDED / sizeof GUARDED[0];
AddrTable* pending = nullptr;                   // stream -> PendingReplace; null while no temporary file exists
struct sigaction saved_actions[GUARDED_COUNT];  // valid while `pending` exists
bool taken_over[GUARDED_COUNT];                 // the signals whose default action the handler stands in for
pid_t guard_owner = 0;                          // a forked child leaves its parent's temporary files alone

// SA_RESETHAND puts the default action back as the handler starts; SA_NODEFER lets the raised signal act at
// once, so the process ends as the signal would have ended it (a shell then sees 128 + its number).
void remove_temporaries(int signal_number) {
  if (pending != nullptr && ::getpid() == guard_owner)
    for (uint32_t i = 0; i < pending->capacity; ++i) {
      void* key = pending->slots[i].key;
      if (key != EMPTY_KEY && key != DELETED_KEY)
        ::unlink(static_cast<PendingReplace*>(pending->slots[i].value)->temp_path);
    }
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

// With the guarded signals blocked: an empty table goes, and the signals still on the handler go back to their
// saved actions (one the program set meanwhile stays).
void release_if_empty() {
  if (pending->count != 0) return;
  zub_addr_table_free(pending);
  pending = nullptr;
  for (int i = 0; i < GUARDED_COUNT; ++i) {
    struct sigaction now;
    if (taken_over[i] && ::sigaction(GUARDED[i], nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) &&
        now.sa_handler == remove_temporaries)
      ::sigaction(GUARDED[i], &saved_actions[i], nullptr);
  }
}

// Both with the guarded signals blocked. The first record in makes the table and takes over the signals whose
// action is the default; the last one out frees it and gives them back.
bool pending_add(FILE* stream, PendingReplace* record) {
  if (pending == nullptr) {
    pending = zub_addr_table_new();
    if (pending == nullptr) return false;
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
  if (zub_addr_table_add(pending, stream, record)) return true;
  release_if_empty();
  return false;
}

// `key` is the stream's address, which stays the key after the stream itself is closed.
void pending_remove(uintptr_t key) {
  zub_addr_table_remove(pending, reinterpret_cast<void*>(key), nullptr);
  release_if_empty();
}

void free_record(PendingReplace* record) {
  std::free(record->temp_path);
  std::free(record->target_path);
  std::free(record);
}

// ---- the target of a safe write ----

struct Target {
  char path[PATH_BUFFER];  // absolute, links resolved; for a direct target, the path as given
  struct stat status;      // valid when `exists`
  bool exists;
  bool direct;  // an existing device or pipe: written in place
};

// Follows symbolic links from `path` to their end, even to a name that does not exist yet (a shell's `>` would
// create it there), into out (capacity `size`). 1 with the status when that name exists, 0 when it does not,
// -1 with errno set on failure.
int follow_links(const char* path, char* out, size_t size, struct stat& status) {
  if (!copy_text(out, size, path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  for (int hops = 0;; ++hops) {
    if (::lstat(out, &status) != 0) return errno == ENOENT ? 0 : -1;
    if (!S_ISLNK(status.st_mode)) return 1;
    if (hops >= 40) {
      errno = ELOOP;
      return -1;
    }
    char link[PATH_BUFFER];
    ssize_t length = ::readlink(out, link, sizeof link);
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
}

// What a safe open decides before it creates anything: the target, whether it is written in place, and that an
// existing regular target may be written by this process (mode bits, ACLs, a read-only mount). 1, or 0 with
// errno set.
int find_target(const char* path, Target& target) {
  if (path[0] == '\0') {
    errno = ENOENT;  // as open("") says
    return 0;
  }
  // Through the links as the system follows them: /dev/stdout on a pipe names no file to replace.
  struct stat status;
  if (::stat(path, &status) == 0 && !S_ISREG(status.st_mode)) {
    if (S_ISDIR(status.st_mode)) {
      errno = EISDIR;
      return 0;
    }
    target.exists = target.direct = true;
    target.status = status;
    if (copy_text(target.path, sizeof target.path, path)) return 1;
    errno = ENAMETOOLONG;
    return 0;
  }
  char named[PATH_BUFFER];
  int found = follow_links(path, named, sizeof named, target.status);
  if (found < 0) return 0;
  target.exists = found == 1;
  target.direct = false;
  if (!zub_absolute_path(target.path, sizeof target.path, named)) return 0;
  return !target.exists || ::faccessat(AT_FDCWD, target.path, W_OK, AT_EACCESS) == 0;
}

// The temporary file's name: the target's directory, up to its last "/", then "stmpXXXXXX".
bool temporary_name(const Target& target, char* temp, size_t size) {
  const char* slash = std::strrchr(target.path, '/');  // absolute: there is one
  size_t directory = static_cast<size_t>(slash - target.path) + 1;
  if (directory + sizeof "stmpXXXXXX" > size) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(temp, target.path, directory);
  std::memcpy(temp + directory, "stmpXXXXXX", sizeof "stmpXXXXXX");
  return true;
}

// The mode a newly created file gets from open(..., 0666) under the process umask.
mode_t new_file_mode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Gives the new file what the replaced one had: its owner and group where this process may set them (else the
// group alone, else neither), then its permission bits; a new target gets what a plain create would give.
bool take_attributes(int fd, const Target& target) {
  if (!target.exists) return ::fchmod(fd, new_file_mode()) == 0;
  const struct stat& old = target.status;
  if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
    (void)!::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  return ::fchmod(fd, old.st_mode & 07777) == 0;
}

// Copies the target's bytes into the new stream and goes back to its start ("r+", "a+" go on from the old file).
bool copy_old_contents(FILE* stream, const char* path) {
  FILE* old = std::fopen(path, "rb");
  if (old == nullptr) return false;
  char buffer[65536];
  size_t n;
  bool copied = true;
  while (copied && (n = std::fread(buffer, 1, sizeof buffer, old)) > 0) copied = std::fwrite(buffer, 1, n, stream) == n;
  copied = copied && !std::ferror(old) && std::fflush(stream) == 0 && std::fseek(stream, 0, SEEK_SET) == 0;
  int error = errno;
  std::fclose(old);
  errno = error;
  return copied;
}

bool writes(const char* mode) { return mode[0] == 'w' || std::strchr(mode, '+') != nullptr; }

// Creates the temporary file and its record, both with the guarded signals blocked, so that no signal finds the
// file on disk and unknown to the handler; then gives it the target's attributes and starting contents.
FILE* open_temporary(const Target& target, const char* mode) {
  char temp[PATH_BUFFER];
  if (!temporary_name(target, temp, sizeof temp)) return nullptr;
  auto* record = static_cast<PendingReplace*>(std::calloc(1, sizeof(PendingReplace)));  // freed by the close
  if (record == nullptr || (record->target_path = strdup(target.path)) == nullptr) {
    std::free(record);
    errno = ENOMEM;
    return nullptr;
  }
  sigset_t previous = block_guarded();
  int fd = ::mkostemp(temp, O_CLOEXEC);
  FILE* stream = fd >= 0 ? ::fdopen(fd, mode) : nullptr;
  if (fd >= 0 && stream == nullptr) ::close(fd);
  record->temp_path = stream != nullptr ? strdup(temp) : nullptr;
  if (stream != nullptr && (record->temp_path == nullptr || !pending_add(stream, record))) {
    std::fclose(stream);
    stream = nullptr;
    errno = ENOMEM;
  }
  int error = errno;
  if (fd >= 0 && stream == nullptr) ::unlink(temp);
  restore_mask(previous);
  if (stream == nullptr) {
    free_record(record);
    errno = error;
    return nullptr;
  }
  bool ready = take_attributes(fd, target) &&
               (mode[0] == 'w' || !target.exists || copy_old_contents(stream, target.path));
  if (!ready) {
    error = errno;
    zub_safe_close(stream, ZUB_CLOSE_DISCARD);
    errno = error;
    return nullptr;
  }
  return stream;
}

// Closes a stream that was never safe-opened: 1 when nothing was lost on the way.
int close_plain(FILE* stream, int error) {
  if (std::fclose(stream) != 0 && error == 0) error = errno;
  errno = error;
  return error == 0;
}

}  // namespace

// ---- reading ----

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
  off_t size = -1;
  if (::fseeko(file, 0, SEEK_END) == 0) size = ::ftello(file);
  if (size >= 0 && static_cast<uint64_t>(size) > SIZE_MAX - 2) {
    errno = EFBIG;
    size = -1;
  } else if (size >= 0 && ::fseeko(file, 0, SEEK_SET) == 0) {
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

char* zub_file_read_prefix(const char* path, size_t& count) {
  if (count == SIZE_MAX) {
    errno = ENOMEM;
    return nullptr;
  }
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return nullptr;
  char* buffer = static_cast<char*>(std::malloc(count + 1));
  if (buffer != nullptr) {
    size_t read = std::fread(buffer, 1, count, file);
    buffer[read] = 0;
    count = read;
  }
  std::fclose(file);
  return buffer;
}

char** zub_file_read_lines(const char* path, int32_t* count) {
  size_t length;
  char* data = zub_file_read_all(path, &length);
  if (data == nullptr) return nullptr;
  int64_t lines = split_lines(data, length, nullptr);
  size_t pointers = (static_cast<size_t>(lines) + 1) * sizeof(char*);
  char** block = nullptr;
  if (lines >= INT32_MAX || length > SIZE_MAX - pointers - 1) {
    errno = EFBIG;
  } else if ((block = static_cast<char**>(std::malloc(pointers + length + 1))) != nullptr) {
    char* text = reinterpret_cast<char*>(block) + pointers;
    std::memcpy(text, data, length + 1);
    split_lines(text, length, block);
    block[lines] = nullptr;
    if (count != nullptr) *count = static_cast<int32_t>(lines);
  }
  std::free(data);
  return block;
}

char** zub_file_read_lines_trimmed(const char* path, int32_t* count, int comment) {
  int32_t lines;
  char** block = zub_file_read_lines(path, &lines);
  if (block == nullptr) return nullptr;
  int32_t kept = 0;
  for (int32_t i = 0; i < lines; ++i) {
    char* line = block[i];
    while (std::isspace(static_cast<unsigned char>(*line))) ++line;
    if (*line != 0 && *line != comment) block[kept++] = line;
  }
  block[kept] = nullptr;
  if (count != nullptr) *count = kept;
  return block;
}

char* zub_stream_gets(char* buffer, int size, FILE* stream) {
  if (size < 1) return nullptr;
  buffer[0] = 0;
  if (size == 1) {
    // Room for the zero alone: nothing is read, but the end of the file is still reported.
    int c = std::getc(stream);
    if (c == EOF) return nullptr;
    std::ungetc(c, stream);
    return buffer;
  }
  if (std::fgets(buffer, size, stream) == nullptr) return nullptr;
  size_t length = std::strlen(buffer);
  if (length > 0 && buffer[length - 1] == '\n') buffer[length - 1] = 0;
  return buffer;
}

char* zub_stream_read_line(FILE* stream) {
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length = ::getline(&line, &capacity, stream);
  if (length < 0) {
    std::free(line);
    return nullptr;
  }
  if (length > 0 && line[length - 1] == '\n') line[length - 1] = 0;
  return line;
}

uint64_t zub_stream_length(FILE* stream) {
  off_t position = ::ftello(stream);
  if (position < 0 || ::fseeko(stream, 0, SEEK_END) != 0) return 0;
  off_t length = ::ftello(stream);
  ::fseeko(stream, position, SEEK_SET);
  return length < 0 ? 0 : static_cast<uint64_t>(length);
}

int zub_write_int32(FILE* stream, uint32_t value) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  return std::fwrite(bytes, 1, 4, stream) == 4;
}

// ---- files and paths ----

int zub_file_exists(const char* path) {
  struct stat status;
  return ::stat(path, &status) == 0;
}

int64_t zub_file_mtime(const char* path) {
  struct stat status;
  return ::stat(path, &status) == 0 ? static_cast<int64_t>(status.st_mtime) : 0;
}

int zub_absolute_path(char* buffer, size_t size, const char* path) {
  char* resolved = ::realpath(path, nullptr);
  if (resolved == nullptr && errno == ENOENT && path[0] != '\0') {
    // Not there yet: its directory resolved, then its own name. (An empty path names nothing.)
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    char* directory = slash == nullptr ? strdup(".")
                      : slash == path  ? strdup("/")
                                       : strndup(path, static_cast<size_t>(slash - path));
    char* place = directory ? ::realpath(directory, nullptr) : nullptr;
    std::free(directory);
    if (place != nullptr) {
      size_t length = std::strlen(place), name_length = std::strlen(name);
      bool root = length == 1;  // "/": no second separator
      resolved = static_cast<char*>(std::malloc(length + 1 + name_length + 1));
      if (resolved != nullptr) {
        std::memcpy(resolved, place, length);
        if (!root) resolved[length++] = '/';
        std::memcpy(resolved + length, name, name_length + 1);
      }
      std::free(place);
    }
  }
  if (resolved == nullptr) return 0;
  bool fits = copy_text(buffer, size, resolved);
  std::free(resolved);
  if (!fits) errno = ENAMETOOLONG;
  return fits;
}

int zub_stream_compare(FILE* a, FILE* b) {
  unsigned char x[1024], y[1024];
  int result = 0;
  for (;;) {
    size_t n = std::fread(x, 1, sizeof x, a), m = std::fread(y, 1, sizeof y, b);
    if (std::ferror(a) || std::ferror(b)) {
      result = 1;  // what could not be read cannot be called equal
      break;
    }
    int order = std::memcmp(x, y, n < m ? n : m);
    if (order != 0 || n != m) {
      result = order < 0 || (order == 0 && n < m) ? -1 : 1;
      break;
    }
    if (n == 0) break;
  }
  std::fclose(a);
  std::fclose(b);
  return result;
}

int zub_file_compare(const char* path_a, const char* path_b) {
  FILE* a = std::fopen(path_a, "rb");
  FILE* b = std::fopen(path_b, "rb");
  if (a != nullptr && b != nullptr) return zub_stream_compare(a, b);
  if (a != nullptr) std::fclose(a);
  if (b != nullptr) std::fclose(b);
  return a != nullptr || b != nullptr;
}

int zub_file_same(const char* path_a, const char* path_b) {
  FILE* a = std::fopen(path_a, "rb");
  FILE* b = std::fopen(path_b, "rb");
  if (a != nullptr && b != nullptr) {
    if (zub_stream_length(a) == zub_stream_length(b)) return zub_stream_compare(a, b) == 0;
  }
  if (a != nullptr) std::fclose(a);
  if (b != nullptr) std::fclose(b);
  return a == nullptr && b == nullptr;
}

// ---- writing ----

FILE* zub_safe_open(const char* path, const char* mode) {
  if (!writes(mode)) return std::fopen(path, mode);
  static Target target;  // 4 KB of path: kept off the stack
  if (!find_target(path, target)) return nullptr;
  if (target.direct) return std::fopen(target.path, mode);
  if (mode[0] == 'r' && !target.exists) {
    errno = ENOENT;  // "r+" opens only what is there
    return nullptr;
  }
  return open_temporary(target, mode);
}

int zub_safe_close(FILE* stream, int mode) {
  if (stream == nullptr) {
    errno = EINVAL;
    return 0;
  }
  int error = std::ferror(stream) ? (errno != 0 ? errno : EIO) : 0;
  if (error == 0 && std::fflush(stream) != 0) error = errno;
  PendingReplace* record = pending ? static_cast<PendingReplace*>(zub_addr_table_lookup(pending, stream)) : nullptr;
  if (record == nullptr) return close_plain(stream, error);

  bool keep_old = false, replace = false;
  if (error == 0 && mode == ZUB_CLOSE_IF_CHANGED && zub_file_same(record->target_path, record->temp_path))
    keep_old = true;
  else if (error == 0 && (mode == ZUB_CLOSE_REPLACE || mode == ZUB_CLOSE_IF_CHANGED))
    replace = true;
  // The new bytes reach the disk before the name does: a crash after the rename finds the new file whole.
  if (replace && ::fsync(::fileno(stream)) != 0) error = errno, replace = false;
  uintptr_t key = reinterpret_cast<uintptr_t>(stream);
  if (std::fclose(stream) != 0 && error == 0) error = errno, replace = keep_old = false;

  sigset_t previous = block_guarded();
  if (replace && ::rename(record->temp_path, record->target_path) != 0) error = errno, replace = false;
  if (!replace) ::unlink(record->temp_path);
  pending_remove(key);
  restore_mask(previous);
  free_record(record);
  if (replace || keep_old) return 1;
  errno = error != 0 ? error : ECANCELED;
  return 0;
}

int zub_safe_check(const char* path) {
  static Target target;  // 4 KB of path: kept off the stack
  if (!find_target(path, target)) return 0;
  if (target.direct) return ::faccessat(AT_FDCWD, target.path, W_OK, AT_EACCESS) == 0;
  char temp[PATH_BUFFER];
  if (!temporary_name(target, temp, sizeof temp)) return 0;
  sigset_t previous = block_guarded();
  int fd = ::mkostemp(temp, O_CLOEXEC);
  int error = errno;
  if (fd >= 0) {
    ::close(fd);
    ::unlink(temp);
  }
  restore_mask(previous);
  errno = error;
  return fd >= 0;
}

int zub_file_write_all(const char* path, const void* bytes, size_t length) {
  FILE* stream = zub_safe_open(path, "wb");
  if (stream == nullptr) return 0;
  if (length > 0) std::fwrite(bytes, 1, length, stream);  // a short write sets the error the close sees
  return zub_safe_close(stream, ZUB_CLOSE_IF_CHANGED);
}

int zub_file_write_text(const char* path, const char* text) {
  return zub_file_write_all(path, text, std::strlen(text));
}

int zub_file_copy(const char* source, const char* target) {
  FILE* in = std::fopen(source, "rb");
  if (in == nullptr) return 0;
  if (zub_file_same(source, target)) {
    std::fclose(in);
    return 1;
  }
  FILE* out = zub_safe_open(target, "wb");
  if (out == nullptr) {
    int error = errno;
    std::fclose(in);
    errno = error;
    return 0;
  }
  char small[1024];
  char* buffer = static_cast<char*>(std::malloc(65536));  // freed below
  size_t size = buffer ? 65536 : sizeof small;
  char* block = buffer ? buffer : small;
  size_t n;
  while ((n = std::fread(block, 1, size, in)) > 0 && std::fwrite(block, 1, n, out) == n) {
  }
  bool read_failed = std::ferror(in) != 0;
  int error = errno;
  std::free(buffer);
  std::fclose(in);
  if (read_failed) {
    zub_safe_close(out, ZUB_CLOSE_DISCARD);
    errno = error;
    return 0;
  }
  return zub_safe_close(out, ZUB_CLOSE_REPLACE);
}
