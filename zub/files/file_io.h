// Whole-file reading and replacing. Buffers returned here are the caller's to free with free(). Static state:
// the open replacements (the callers' records, linked through `next_open`), the SIGINT, SIGTERM and SIGHUP
// actions saved while any is open, and the records of zub_replace_check and zub_file_replace.
#pragma once
#include <cstddef>
#include <cstdint>

// Reads the whole file into a heap buffer with a zero byte after the data and stores its length in *length
// (when length is not null). Null when the file cannot be opened or is read short; errno then tells why.
char* zub_file_read_all(const char* path, size_t* length);

// A file being replaced, the way a shell's `>` would treat the path, except that an existing target is never
// left half-written: the new contents go to a temporary "stmpXXXXXX" file beside the target, renamed over it
// only when every byte is out.
// - Symbolic links are followed to the file they name, even one that does not exist yet (it is created there);
//   the links stay links. A hard-linked target is replaced by rename: its other names keep the old contents.
// - An existing target this process may not write is refused with EACCES; a replaced file keeps its permission
//   bits, and its owner and group where the process may set them. A device or a pipe is written directly.
// - While a temporary file exists, a SIGINT, SIGTERM or SIGHUP whose action is the default removes every open
//   temporary file and then ends the process as the signal would have; ignored or caught signals keep their
//   action. The first open installs the handler; the last close restores the previous actions.
// The caller owns the record and keeps it in place until it is closed; no heap memory.
struct ZubReplaceFile {
  int fd;                        // -1 once closed
  int direct;                    // 1: writing straight into a non-regular target
  int error;                     // errno of the first failure, 0 while all is well
  char target[4096];             // the file to replace, links resolved
  char temp[4096 + 16];          // the temporary file beside it; empty while there is none
  ZubReplaceFile* next_open;     // the next open replacement, for the signal handler
};

// Starts replacing `path`. Returns 1, or 0 with errno set (nothing is left behind then).
int zub_replace_open(ZubReplaceFile& file, const char* path);
// Appends bytes. Returns 1, or 0 with errno set; after a failure every further write fails too.
int zub_replace_write(ZubReplaceFile& file, const void* data, size_t length);
// Finishes: with commit 1 and no failure, puts the new contents in place of the target; otherwise removes the
// temporary file and leaves the target as it was. Returns 1 when the target now holds the new contents, else 0
// with errno set to the first failure.
int zub_replace_close(ZubReplaceFile& file, int commit);

// Says whether `path` could be replaced now, before the contents exist: the checks of zub_replace_open, with a
// temporary file created beside the target and removed again; a device or pipe need only be writable by this
// process (it is not opened). Returns 1, or 0 with errno set as zub_replace_open would set it.
int zub_replace_check(const char* path);

// Writes `length` bytes as the whole new contents of `path` through a ZubReplaceFile.
// Returns 1 on success, 0 on failure with errno set.
int zub_file_replace(const char* path, const void* data, size_t length);

// 1 when a status query of the path succeeds (an existing file, directory or device; a link is followed), else 0.
int zub_file_exists(const char* path);
// The last modification in seconds since 1970, or 0 when the status query fails.
int64_t zub_file_mtime(const char* path);
