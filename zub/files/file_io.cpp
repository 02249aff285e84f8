// Whole-file reads of regular files, and safe writes through a temporary file beside the target. Every stream
// that writes to a temporary file has a PendingReplace record in `pending`, keyed by the stream, from the open
// until the close has renamed or removed the file. The table changes only under a TableGuard (the guarded
// signals blocked on the changing thread, the mutex against other threads, `table_busy` against the handler), so
// the signal handler always finds every temporary file on disk in it, and calls nothing but the table's read-only
// walk, unlink and raise.
//
// Outline: lines; the pending table and the signal guard; the target of a safe write; reading regular files;
// then the public calls: reading, files and paths, writing.
#include "zub/files/file_io.h"

#include "zub/containers/hash_table.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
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
  pid_t creator;      // the process that made the temporary file: only it removes the file on a signal
};

constexpr int GUARDED[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};
constexpr int GUARDED_COUNT = sizeof GUARDED / sizeof GUARDED[0];
AddrTable* pending = nullptr;                   // stream -> PendingReplace; null while no temporary file exists
struct sigaction saved_actions[GUARDED_COUNT];  // valid while `pending` exists
bool taken_over[GUARDED_COUNT];                 // the signals whose default action the handler stands in for

// Threads take `pending_mutex` for every look at the table; `table_busy` also keeps out the signal handler,
// which may run on any thread that has not blocked the guarded signals, and can take no mutex. It is held only
// by a thread that has blocked them, so the handler never waits on its own thread.
std::mutex pending_mutex;
std::atomic<bool> table_busy{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler takes table_busy");

void take_table() {
  while (table_busy.exchange(true, std::memory_order_acquire)) ::sched_yield();
}

// Unlinks the temporary files this process made (a forked child's table also holds its parent's). The table's
// walk only reads and allocates nothing, so the signal handler may take it.
void unlink_own_temporaries() {
  pid_t self = ::getpid();
  uint32_t cursor = 0;
  void* record = nullptr;
  while (zub_addr_table_next(pending, &cursor, nullptr, &record)) {
    auto* replace = static_cast<const PendingReplace*>(record);
    if (replace->creator == self) ::unlink(replace->temp_path);
  }
}

// SA_RESETHAND puts the default action back as the handler starts; SA_NODEFER lets the raised signal act at
// once, so the process ends as the signal would have ended it (a shell then sees 128 + its number). The handler
// keeps the table to itself until then: no thread makes a temporary file that it would not see.
void remove_temporaries(int signal_number) {
  take_table();
  if (pending != nullptr) unlink_own_temporaries();
  ::raise(signal_number);
}

sigset_t block_guarded() {
  sigset_t set, previous;
  sigemptyset(&set);
  for (int signal_number : GUARDED) sigaddset(&set, signal_number);
  ::pthread_sigmask(SIG_BLOCK, &set, &previous);
  return previous;
}

void restore_mask(const sigset_t& previous) { ::pthread_sigmask(SIG_SETMASK, &previous, nullptr); }

// The table to this thread alone, the guarded signals blocked on it, for the guard's lifetime.
class TableGuard {
 public:
  TableGuard() : previous_(block_guarded()) {
    pending_mutex.lock();
    take_table();
  }
  ~TableGuard() {
    table_busy.store(false, std::memory_order_release);
    pending_mutex.unlock();
    restore_mask(previous_);
  }
  TableGuard(const TableGuard&) = delete;
  TableGuard& operator=(const TableGuard&) = delete;

 private:
  sigset_t previous_;
};

// fork() copies only the calling thread: a table another thread held at that moment would stay held in the child
// for ever. The forking thread takes the table as a guard would, and both processes let it go afterwards.
sigset_t fork_mask;  // the forking thread's signal mask, from before the fork until after it
void before_fork() {
  fork_mask = block_guarded();
  pending_mutex.lock();
  take_table();
}
void after_fork() {
  table_busy.store(false, std::memory_order_release);
  pending_mutex.unlock();
  restore_mask(fork_mask);
}
const int fork_handlers = ::pthread_atfork(before_fork, after_fork, after_fork);

// Under a TableGuard: an empty table goes, and the signals still on the handler go back to their saved actions
// (one the program set meanwhile stays).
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

// Both under a TableGuard. The first record in makes the table and takes over the signals whose action is the
// default; the last one out frees it and gives them back.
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
  }
  if (zub_addr_table_add(pending, stream, record)) return true;
  release_if_empty();
  return false;
}

// The stream's record, or null for a stream that was never safe-opened.
PendingReplace* pending_find(FILE* stream) {
  TableGuard guard;
  return pending ? static_cast<PendingReplace*>(zub_addr_table_lookup(pending, stream)) : nullptr;
}

// Under a TableGuard, held on until the stream is closed and its temporary file renamed or removed: another
// thread's new stream may take the address only after the close, and the handler looks only after the guard.
void pending_remove(FILE* stream) {
  zub_addr_table_remove(pending, stream, nullptr);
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
  bool direct;     // an existing device or pipe: written in place
  int descriptor;  // a descriptor the path names, written through a duplicate; else -1
};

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

// The descriptor a name spells by its text alone: 0, 1 and 2 for /dev/stdin, /dev/stdout and /dev/stderr, N for
// /dev/fd/N, /proc/self/fd/N and /proc/thread-self/fd/N; else -1.
int named_descriptor(const char* path) {
  if (std::strcmp(path, "/dev/stdin") == 0) return 0;
  if (std::strcmp(path, "/dev/stdout") == 0) return 1;
  if (std::strcmp(path, "/dev/stderr") == 0) return 2;
  static const char* const folders[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"};
  for (const char* folder : folders) {
    size_t length = std::strlen(folder);
    if (std::strncmp(path, folder, length) == 0) return descriptor_number(path + length);
  }
  return -1;
}

// 1 when `descriptor` is open for writing (read and write too, for a mode with "+"), else 0 with EBADF.
int descriptor_writable(int descriptor, const char* mode) {
  int flags = ::fcntl(descriptor, F_GETFL);
  if (flags < 0) return 0;
  int access = flags & O_ACCMODE;
  if (access == O_RDONLY || (std::strchr(mode, '+') != nullptr && access != O_RDWR)) {
    errno = EBADF;
    return 0;
  }
  return 1;
}

// A stream of its own on a duplicate of `descriptor`, at the descriptor's position. fdopen truncates nothing; an
// appending mode is opened as a plain write because fdopen would set O_APPEND on the description the caller
// shares, which already appends when it was opened so.
FILE* open_descriptor(int descriptor, const char* mode) {
  if (!descriptor_writable(descriptor, mode)) return nullptr;
  int own = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return nullptr;
  FILE* stream = ::fdopen(own, std::strchr(mode, '+') != nullptr ? "r+b" : "wb");
  if (stream == nullptr) {
    int error = errno;
    ::close(own);
    errno = error;
  }
  return stream;
}

// Follows symbolic links from `path` to their end, even to a name that does not exist yet (a shell's `>` would
// create it there), into out (capacity `size`). 1 with the status when that name exists, 0 when it does not,
// 2 when a name on the way names a descriptor (then in `out`), -1 with errno set on failure.
int follow_links(const char* path, char* out, size_t size, struct stat& status) {
  if (!copy_text(out, size, path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  for (int hops = 0;; ++hops) {
    if (named_descriptor(out) >= 0) return 2;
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
  // A descriptor's name is the descriptor, whatever file, pipe or socket is behind it.
  target.descriptor = named_descriptor(path);
  if (target.descriptor >= 0) {
    target.exists = target.direct = true;
    target.path[0] = '\0';  // written through the descriptor, never by name
    return 1;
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
  if (found == 2) {
    target.descriptor = named_descriptor(named);
    target.exists = target.direct = true;
    target.path[0] = '\0';
    return 1;
  }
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

// Makes the new file `temp` names, its last six "X" replaced by letters and digits no file there has yet, with
// the mode a plain create gives (0666 under the umask, which the system applies: reading the umask would change
// it for every thread meanwhile). The descriptor, or -1 with errno set.
int create_unique(char* temp) {
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<uint64_t> made{0};
  char* x = temp + std::strlen(temp) - 6;
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  uint64_t seed = static_cast<uint64_t>(::getpid()) << 40 ^ static_cast<uint64_t>(now.tv_sec) << 20 ^
                  static_cast<uint64_t>(now.tv_nsec);
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint64_t v = seed + made.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15u;
    v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9u;  // splitmix64's finish: every bit of the count reaches every letter
    v = (v ^ (v >> 27)) * 0x94D049BB133111EBu;
    v ^= v >> 31;
    for (int i = 0; i < 6; ++i, v /= 62) x[i] = letters[v % 62];
    int fd = ::open(temp, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Gives the new file what the replaced one had: its owner and group where this process may set them (else the
// group alone, else neither), then its permission bits. A new target keeps what its create gave it.
bool take_attributes(int fd, const Target& target) {
  if (!target.exists) return true;
  const struct stat& old = target.status;
  if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
    (void)!::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  return ::fchmod(fd, old.st_mode & 07777) == 0;
}

// Copies the target's bytes into the new stream and goes back to its start ("r+", "a+" go on from the old file).
bool copy_old_contents(FILE* stream, const char* path) {
  FILE* old = zub_file_open_regular(path);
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

// Every mode that changes the file: "w", "a" and any "+". Appends go through a copy too, so that a discarded
// append leaves the old file as it was.
bool writes(const char* mode) { return mode[0] == 'w' || mode[0] == 'a' || std::strchr(mode, '+') != nullptr; }

// Creates the temporary file and its record under a TableGuard, so that no signal finds the file on disk and
// unknown to the handler; then gives it the target's attributes and starting contents.
FILE* open_temporary(const Target& target, const char* mode) {
  char temp[PATH_BUFFER];
  if (!temporary_name(target, temp, sizeof temp)) return nullptr;
  auto* record = static_cast<PendingReplace*>(std::calloc(1, sizeof(PendingReplace)));  // freed by the close
  if (record == nullptr || (record->target_path = strdup(target.path)) == nullptr) {
    std::free(record);
    errno = ENOMEM;
    return nullptr;
  }
  record->creator = ::getpid();
  FILE* stream = nullptr;
  int fd = -1, error = 0;
  {
    TableGuard guard;
    fd = create_unique(temp);
    stream = fd >= 0 ? ::fdopen(fd, mode) : nullptr;
    if (fd >= 0 && stream == nullptr) ::close(fd);
    record->temp_path = stream != nullptr ? strdup(temp) : nullptr;
    if (stream != nullptr && (record->temp_path == nullptr || !pending_add(stream, record))) {
      std::fclose(stream);
      stream = nullptr;
      errno = ENOMEM;
    }
    error = errno;
    if (fd >= 0 && stream == nullptr) ::unlink(temp);
  }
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

// ---- reading regular files ----

// A descriptor open for reading on a regular file, or -1 with errno set (EISDIR, ESPIPE or the open's). The type
// is asked before the open, so that no device is opened for nothing, and again after it without O_NONBLOCK's
// wait for a writer, in case the name changed between the two.
int open_regular(const char* path) {
  struct stat status;
  if (::stat(path, &status) != 0) return -1;
  if (!S_ISREG(status.st_mode)) {
    errno = S_ISDIR(status.st_mode) ? EISDIR : ESPIPE;
    return -1;
  }
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int flags = ::fcntl(fd, F_GETFL);
  bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  if (regular && flags != -1 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) return fd;
  int error = regular ? errno : S_ISDIR(status.st_mode) ? EISDIR : ESPIPE;
  ::close(fd);
  errno = error;
  return -1;
}

// One read, retried when a signal interrupts it: bytes read, 0 at the end, -1 on an error.
ssize_t read_some(int fd, char* into, size_t n) {
  ssize_t got;
  do got = ::read(fd, into, n);
  while (got < 0 && errno == EINTR);
  return got;
}

// Everything left to read from fd, in a heap buffer with two bytes to spare after the `used` bytes. `expected` is
// where to start (the size the file reports), no limit: a file of the proc file system reports 0, a file that
// grows while read gives more. Null with errno set on a read error or when memory runs out.
char* read_to_end(int fd, size_t expected, size_t& used) {
  if (expected > SIZE_MAX / 2 - 2) {
    errno = EFBIG;
    return nullptr;
  }
  size_t capacity = expected + 2;
  char* buffer = static_cast<char*>(std::malloc(capacity));  // the caller's to free
  if (buffer == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  used = 0;
  for (;;) {
    // Filled up to the expected end: a small read finds whether anything follows, before the buffer grows.
    char probe[4096];
    bool full = capacity - 2 == used;
    ssize_t got = full ? read_some(fd, probe, sizeof probe) : read_some(fd, buffer + used, capacity - 2 - used);
    if (got == 0) return buffer;
    if (got < 0) break;
    if (full) {
      size_t grown = capacity < SIZE_MAX / 4 ? capacity * 2 + sizeof probe : 0;
      char* larger = grown != 0 ? static_cast<char*>(std::realloc(buffer, grown)) : nullptr;
      if (larger == nullptr) {
        errno = ENOMEM;
        break;
      }
      buffer = larger;
      capacity = grown;
      std::memcpy(buffer + used, probe, static_cast<size_t>(got));
    }
    used += static_cast<size_t>(got);
  }
  int error = errno;
  std::free(buffer);
  errno = error;
  return nullptr;
}

// A file opened to be compared: `refused` when it exists but is no regular file (such a file has no end to
// compare up to, and never equals anything); `error` then says why.
struct Opened {
  FILE* file;
  bool refused;
  int error;
};

Opened open_to_compare(const char* path) {
  FILE* file = zub_file_open_regular(path);
  return Opened{file, file == nullptr && (errno == ESPIPE || errno == EISDIR), errno};
}

// Closes what opened; 1 when either was refused, with errno saying why.
int close_compared(const Opened& a, const Opened& b) {
  if (a.file != nullptr) std::fclose(a.file);
  if (b.file != nullptr) std::fclose(b.file);
  if (a.refused || b.refused) errno = a.refused ? a.error : b.error;
  return a.refused || b.refused;
}

// Closes a stream that was never safe-opened: 1 when nothing was lost on the way.
int close_plain(FILE* stream, int error) {
  if (std::fclose(stream) != 0 && error == 0) error = errno;
  errno = error;
  return error == 0;
}

}  // namespace

// ---- reading ----

FILE* zub_file_open_regular(const char* path) {
  int fd = open_regular(path);
  FILE* file = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
  if (fd >= 0 && file == nullptr) {
    int error = errno;
    ::close(fd);
    errno = error;
  }
  return file;
}

char* zub_file_read_all(const char* path, size_t* length) {
  int fd = open_regular(path);
  if (fd < 0) return nullptr;
  struct stat status;
  size_t size = ::fstat(fd, &status) == 0 && status.st_size > 0 ? static_cast<size_t>(status.st_size) : 0;
  size_t used = 0;
  char* buffer = read_to_end(fd, size, used);
  int error = errno;
  ::close(fd);
  errno = error;
  if (buffer == nullptr) return nullptr;
  buffer[used] = 0;
  if (length != nullptr) *length = used;
  return buffer;
}

char* zub_file_read_prefix(const char* path, size_t& count) {
  if (count == SIZE_MAX) {
    errno = ENOMEM;
    return nullptr;
  }
  FILE* file = zub_file_open_regular(path);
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
    // As bytes: a comment above 0x7F matches whether it came as an int or as a signed char.
    if (*line != 0 && static_cast<unsigned char>(*line) != static_cast<unsigned char>(comment)) block[kept++] = line;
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
  Opened a = open_to_compare(path_a), b = open_to_compare(path_b);
  if (a.file != nullptr && b.file != nullptr) return zub_stream_compare(a.file, b.file);
  int refused = close_compared(a, b);
  return refused || a.file != nullptr || b.file != nullptr;
}

int zub_file_same(const char* path_a, const char* path_b) {
  Opened a = open_to_compare(path_a), b = open_to_compare(path_b);
  if (a.file != nullptr && b.file != nullptr) {
    if (zub_stream_length(a.file) == zub_stream_length(b.file)) return zub_stream_compare(a.file, b.file) == 0;
  }
  int refused = close_compared(a, b);
  return !refused && a.file == nullptr && b.file == nullptr;
}

// ---- writing ----

FILE* zub_safe_open(const char* path, const char* mode) {
  if (!writes(mode)) return std::fopen(path, mode);
  Target target;
  if (!find_target(path, target)) return nullptr;
  if (target.descriptor >= 0) return open_descriptor(target.descriptor, mode);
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
  PendingReplace* record = pending_find(stream);
  if (record == nullptr) return close_plain(stream, error);

  bool keep_old = false, replace = false;
  if (error == 0 && mode == ZUB_CLOSE_IF_CHANGED && zub_file_same(record->target_path, record->temp_path))
    keep_old = true;
  else if (error == 0 && (mode == ZUB_CLOSE_REPLACE || mode == ZUB_CLOSE_IF_CHANGED))
    replace = true;
  // The new bytes reach the disk before the name does: a crash after the rename finds the new file whole.
  if (replace && ::fsync(::fileno(stream)) != 0) error = errno, replace = false;
  {
    TableGuard guard;
    pending_remove(stream);
    if (std::fclose(stream) != 0 && error == 0) error = errno, replace = keep_old = false;
    if (replace && ::rename(record->temp_path, record->target_path) != 0) error = errno, replace = false;
    if (!replace) ::unlink(record->temp_path);
  }
  free_record(record);
  if (replace || keep_old) return 1;
  errno = error != 0 ? error : ECANCELED;
  return 0;
}

int zub_file_descriptor_of(const char* path) {
  char named[PATH_BUFFER];
  struct stat status;
  return follow_links(path, named, sizeof named, status) == 2 ? named_descriptor(named) : -1;
}

int zub_safe_check(const char* path) {
  Target target;
  if (!find_target(path, target)) return 0;
  if (target.descriptor >= 0) return descriptor_writable(target.descriptor, "w");
  if (target.direct) return ::faccessat(AT_FDCWD, target.path, W_OK, AT_EACCESS) == 0;
  char temp[PATH_BUFFER];
  if (!temporary_name(target, temp, sizeof temp)) return 0;
  TableGuard guard;  // the probe is a temporary file too: no signal may leave it behind
  int fd = create_unique(temp);
  int error = errno;
  if (fd >= 0) {
    ::close(fd);
    ::unlink(temp);
  }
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
  FILE* in = zub_file_open_regular(source);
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
