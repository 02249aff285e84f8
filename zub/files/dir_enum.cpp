// Directory enumeration over opendir/readdir, with each entry's status from fstatat relative to the open
// directory and AT_SYMLINK_NOFOLLOW, so that links are reported as themselves.
#include "zub/files/dir_enum.h"

#include <cerrno>
#include <cstring>

#if __has_include(<dirent.h>)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The item of `name` (null for zub_dir_enum_stat) from its status; links are items of their own kind.
void fill(DirItem& item, const char* name, const struct stat& status) {
  item.name = name;
  item.kind = S_ISDIR(status.st_mode) ? DIR_ITEM_DIR : S_ISLNK(status.st_mode) ? DIR_ITEM_LINK : DIR_ITEM_FILE;
  item.size = static_cast<int64_t>(status.st_size);
  item.write_time = static_cast<int64_t>(status.st_mtime);
}

}  // namespace

int zub_dir_enum_open_at(DirEnum& dir, int dir_fd, const char* path, int no_follow) {
  dir.handle = nullptr;
  int fd = openat(dir_fd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0));
  if (fd < 0) return 0;
  DIR* handle = fdopendir(fd);  // owns fd from here; closed by zub_dir_enum_close
  if (!handle) {
    int error = errno;
    close(fd);
    errno = error;
    return 0;
  }
  dir.handle = handle;
  return 1;
}

int zub_dir_enum_open(DirEnum& dir, const char* path) { return zub_dir_enum_open_at(dir, AT_FDCWD, path, 0); }

int zub_dir_enum_next(DirEnum& dir, DirItem& item) {
  DIR* handle = static_cast<DIR*>(dir.handle);
  if (!handle) {
    errno = EBADF;
    return 0;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(handle);
    if (!entry) return 0;
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    struct stat status;
    if (fstatat(dirfd(handle), name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed since it was read
      // No status (no permission on an odd file system): the kind from the entry itself, no size or time.
      std::memset(&status, 0, sizeof status);
      status.st_mode = entry->d_type == DT_DIR ? S_IFDIR : entry->d_type == DT_LNK ? S_IFLNK : S_IFREG;
    }
    fill(item, name, status);
    return 1;
  }
}

int zub_dir_enum_fd(const DirEnum& dir) { return dir.handle ? dirfd(static_cast<DIR*>(dir.handle)) : -1; }

void zub_dir_enum_close(DirEnum& dir) {
  if (dir.handle) closedir(static_cast<DIR*>(dir.handle));
  dir.handle = nullptr;
}

int zub_dir_enum_stat(const char* path, DirItem& item) {
  struct stat status;
  if (lstat(path, &status) != 0) return 0;
  fill(item, nullptr, status);
  return 1;
}

#else  // no POSIX directories: nothing can be opened, so every listing is empty

int zub_dir_enum_open_at(DirEnum& dir, int, const char*, int) {
  dir.handle = nullptr;
  errno = ENOSYS;
  return 0;
}
int zub_dir_enum_open(DirEnum& dir, const char* path) { return zub_dir_enum_open_at(dir, -100, path, 0); }
int zub_dir_enum_next(DirEnum&, DirItem&) {
  errno = EBADF;
  return 0;
}
int zub_dir_enum_fd(const DirEnum&) { return -1; }
void zub_dir_enum_close(DirEnum& dir) { dir.handle = nullptr; }
int zub_dir_enum_stat(const char*, DirItem&) {
  errno = ENOSYS;
  return 0;
}

#endif
