// Whole-file reading and replacing. Buffers returned here are the caller's to free with free().
#pragma once
#include <cstddef>

// Reads the whole file into a heap buffer with a zero byte after the data and stores its length in *length
// (when length is not null). Null when the file cannot be opened or is read short; errno then tells why.
char* zub_file_read_all(const char* path, size_t* length);

// A file being replaced: the new contents go to a temporary "stmpXXXXXX" file in the target's directory, which
// is renamed over the target only when every byte is out; an existing target is never left half-written. A target
// that exists and is not a regular file (a device, a pipe) is written directly; a symbolic link is followed, and
// the file it names is replaced. No heap memory; the record lives wherever the caller puts it.
struct ZubReplaceFile {
  int fd;                        // -1 once closed
  int direct;                    // 1: writing straight into a non-regular target
  int error;                     // errno of the first failure, 0 while all is well
  char target[4096];             // the file to replace
  char temp[4096 + 16];          // the temporary file beside it
};

// Starts replacing `path`. Returns 1, or 0 with errno set (nothing is left behind then).
int zub_replace_open(ZubReplaceFile& file, const char* path);
// Appends bytes. Returns 1, or 0 with errno set; after a failure every further write fails too.
int zub_replace_write(ZubReplaceFile& file, const void* data, size_t length);
// Finishes: with commit 1 and no failure, puts the new contents in place of the target; otherwise removes the
// temporary file and leaves the target as it was. Returns 1 when the target now holds the new contents, else 0
// with errno set to the first failure.
int zub_replace_close(ZubReplaceFile& file, int commit);

// Writes `length` bytes as the whole new contents of `path` through a ZubReplaceFile.
// Returns 1 on success, 0 on failure with errno set.
int zub_file_replace(const char* path, const void* data, size_t length);
