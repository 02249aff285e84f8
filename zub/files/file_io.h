// Whole-file reading and replacing. Buffers returned here are the caller's to free with free().
#pragma once
#include <cstddef>

// Reads the whole file into a heap buffer with a zero byte after the data and stores its length in *length
// (when length is not null). Null when the file cannot be opened or is read short; errno then tells why.
char* zub_file_read_all(const char* path, size_t* length);

// Writes `length` bytes as the whole new contents of `path`. A regular file (or a path that does not exist yet)
// is written into a temporary "stmpXXXXXX" file in the same directory, flushed, and renamed over the target only
// once every byte is out, so the old contents survive any failure. A target that exists and is not a regular
// file (a device, a pipe) is written directly; a symbolic link is followed, and the file it names is replaced.
// Returns 1 on success, 0 on failure with errno set.
int zub_file_replace(const char* path, const void* data, size_t length);
