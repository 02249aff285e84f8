// Directory enumeration: the entries of one directory with their kind, size and write time, one at a time.
// No static state; a DirEnum owns its open directory until zub_dir_enum_close. Without opendir and fstatat on a
// system, zub_dir_enum_open fails with ENOSYS and every listing built on it is empty. Distinct enumerations may
// be used from distinct threads; one enumeration by one thread at a time.
#pragma once
#include <cstdint>

// An entry as the enumeration reports it. A symbolic link is a file (DIR_ITEM_LINK), whatever it points at, so a
// walk that descends only into DIR_ITEM_DIR never follows a link and never loops.
enum DirItemKind { DIR_ITEM_FILE = 0, DIR_ITEM_DIR = 1, DIR_ITEM_LINK = 2 };

struct DirItem {
  const char* name;    // the entry's name, never "." or ".."; valid until the next zub_dir_enum_next or close
  int kind;            // DirItemKind
  int64_t size;        // bytes; a link's own size
  int64_t write_time;  // last modification, seconds since 1970-01-01 UTC
};

struct DirEnum {
  void* handle;  // the open directory; null when closed
};

// Opens the directory `path` names relative to `dir_fd` (AT_FDCWD: the working directory). With no_follow set,
// a path whose last component is a symbolic link is refused (ELOOP, or ENOTDIR as Linux says), so a directory
// swapped for a link is never entered. Returns 1, or 0 with errno set and the DirEnum closed.
int zub_dir_enum_open_at(DirEnum& dir, int dir_fd, const char* path, int no_follow);
// zub_dir_enum_open_at(dir, AT_FDCWD, path, 0): links along the path are followed.
int zub_dir_enum_open(DirEnum& dir, const char* path);
// The next entry in the system's order: 1 with *item filled, 0 at the end (errno 0) or on a read error (errno set).
// Entries that vanish between the read and their status query are skipped.
int zub_dir_enum_next(DirEnum& dir, DirItem& item);
// The open directory's descriptor, for calls relative to it (unlinkat, openat); -1 when closed.
int zub_dir_enum_fd(const DirEnum& dir);
// Closes the directory; a closed DirEnum may be closed again.
void zub_dir_enum_close(DirEnum& dir);
// The status of `path` itself as an entry (name null), its last component not followed: a link is DIR_ITEM_LINK.
// Returns 1, or 0 with errno set.
int zub_dir_enum_stat(const char* path, DirItem& item);
