// The XDG base directories and the private writes of configuration and cache files. On a system without
// them the same rules apply to the home directory alone; a file system without modes gets the directory as is.
#include "zub/files/user_files.h"

#include "zub/files/file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The home directory: $HOME, else this user's entry of the password database (read into `buffer`, of
// `capacity` bytes: the reentrant lookup, as another thread may look up users too); null when neither is known.
const char* home_directory(char* buffer, size_t capacity) {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  struct passwd record;
  struct passwd* entry = nullptr;
  if (::getpwuid_r(::getuid(), &record, buffer, capacity, &entry) != 0) return nullptr;
  return entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/' ? entry->pw_dir : nullptr;
}

// `leaf` under $variable, or under home + fallback when the variable is unset, empty or relative.
int base_path(char* out, size_t capacity, const char* variable, const char* fallback, const char* leaf) {
  const char* base = std::getenv(variable);
  const char* tail = "";
  char entry[4096];  // the password database's record, when it is asked
  if (base == nullptr || base[0] != '/') {
    base = home_directory(entry, sizeof entry);
    tail = fallback;
  }
  if (base == nullptr) return 0;
  int length = std::snprintf(nullptr, 0, "%s%s/%s", base, tail, leaf);
  if (length < 0 || static_cast<size_t>(length) >= capacity) return 0;
  std::snprintf(out, capacity, "%s%s/%s", base, tail, leaf);
  return 1;
}

}  // namespace

int zub_user_config_path(char* out, size_t capacity, const char* leaf) {
  return base_path(out, capacity, "XDG_CONFIG_HOME", "/.config", leaf);
}

int zub_user_cache_path(char* out, size_t capacity, const char* leaf) {
  return base_path(out, capacity, "XDG_CACHE_HOME", "/.cache", leaf);
}

int zub_user_make_parents(const char* path) {
  size_t length = std::strlen(path);
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) return 0;
  std::memcpy(copy, path, length + 1);
  char* last = std::strrchr(copy, '/');
  int made = 1;
  // Every prefix that ends before a "/", the root aside: the directories down to the last "/".
  for (char* slash = copy + 1; made && last != nullptr && slash <= last; ++slash) {
    if (*slash != '/') continue;
    *slash = 0;
    struct stat status;
    if (::mkdir(copy, 0700) != 0 && (errno != EEXIST || ::stat(copy, &status) != 0 || !S_ISDIR(status.st_mode))) {
      if (errno == EEXIST) errno = ENOTDIR;
      made = 0;
    }
    *slash = '/';
  }
  int saved = errno;
  std::free(copy);
  errno = saved;
  return made;
}

int zub_user_file_save(const char* path, const void* data, size_t length) {
  if (!zub_user_make_parents(path)) return 0;
  return zub_file_write_all(path, data, length);
}
