// Whole files: reading them into memory, as one buffer or as lines, comparing and copying them, and writing them
// through a safe open whose close decides whether the target is replaced. Buffers returned are the caller's to
// free with free(). Static state: the table of safe-opened streams (stream -> temporary and target paths), made
// by the first safe open and freed when it empties, and the SIGINT, SIGTERM, SIGHUP and SIGXFSZ actions saved
// meanwhile; fork handlers, registered as the library loads, that keep the table usable in a child forked while
// another thread held it. Threads: the table is guarded, so any threads may read, write and close files of their
// own at once.
// Names: zub_file_* take paths; zub_stream_* here take a stdio FILE*, not a ZubStream (zub/files/stream.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- reading ----

// Opens a regular file for binary reading, never waiting on the way (a pipe without a writer would block a plain
// open). Null with errno EISDIR for a directory, ESPIPE for a pipe, socket or device, or the open's own error.
FILE* zub_file_open_regular(const char* path);

// The whole file in a heap buffer with a zero byte after the data, read to its end whatever size it reports (a
// proc file reports 0, a file may grow while read); its length goes to *length when length is not null. Null,
// errno telling why, when the file cannot be opened or read or is no regular file (as zub_file_open_regular).
char* zub_file_read_all(const char* path, size_t* length);
// At most `count` bytes from the start of the file in a heap buffer of count + 1 bytes, a zero after them;
// `count` becomes the number read. Null (count unchanged) when the file cannot be opened, is no regular file or
// memory runs out.
char* zub_file_read_prefix(const char* path, size_t& count);
// The file's lines in one heap block: line pointers, a null after the last, then the text they point into.
// "\r\n", "\n\r", a lone "\n" or a lone "\r" end a line; a final break adds no empty line, so an empty file is
// one empty line. The count goes to *count when count is not null. Null as for zub_file_read_all.
char** zub_file_read_lines(const char* path, int32_t* count);
// As zub_file_read_lines, each line with its leading white space skipped, keeping only the lines left non-empty
// that do not begin with `comment`. Trailing white space stays.
char** zub_file_read_lines_trimmed(const char* path, int32_t* count, int comment);

// One line of at most size - 1 bytes into the buffer, its "\n" removed. Null at the end of the file, or when
// size < 1 (nothing is written then).
char* zub_stream_gets(char* buffer, int size, FILE* stream);
// One line of any length without its "\n", in a heap text; null at the end of the file or when memory runs out.
char* zub_stream_read_line(FILE* stream);
// The stream's length, its position kept; 0 when it cannot be sought (a pipe, a terminal).
uint64_t zub_stream_length(FILE* stream);
// Writes the value's four bytes, least significant first. Returns 1, or 0 when the stream refused them.
int zub_write_int32(FILE* stream, uint32_t value);

// ---- files and paths ----

// 1 when a status query of the path succeeds (an existing file, directory or device; a link is followed), else 0.
int zub_file_exists(const char* path);
// The last modification in seconds since 1970, or 0 when the status query fails.
int64_t zub_file_mtime(const char* path);
// The absolute path with every link and "." or ".." resolved, into buffer (capacity `size`); a file that does
// not exist yet is placed in its resolved directory. 0 when the directory does not exist or the result does not
// fit (the buffer then holds no usable path).
int zub_absolute_path(char* buffer, size_t size, const char* path);

// -1, 0 or 1 as the contents of A sort before, equal or after those of B, bytes unsigned, a prefix first. Both
// missing: 0; only one of them opens: 1. A read that fails counts as a difference (1), and so does a path that
// names no regular file (a directory, pipe or device has no end to compare up to; errno as zub_file_open_regular).
int zub_file_compare(const char* path_a, const char* path_b);
// As zub_file_compare over two open streams, from their positions; closes both.
int zub_stream_compare(FILE* a, FILE* b);
// 1 when both files hold the same bytes, or both are missing; else 0, as for a path that names no regular file.
int zub_file_same(const char* path_a, const char* path_b);

// ---- writing ----

enum ZubCloseMode {
  ZUB_CLOSE_DISCARD = 0,     // delete the temporary file; the target stays as it was; result 0
  ZUB_CLOSE_REPLACE = 1,     // put the new contents in place of the target
  ZUB_CLOSE_IF_CHANGED = 2,  // replace the target only when the new contents differ (else it keeps its time)
};

// Opens `path` with the fopen `mode`. A mode that writes ("w...", "a...", or any with "+") gets a temporary
// "stmpXXXXXX" file beside the target instead, which only zub_safe_close puts in place; "r+" and the appending
// modes start it as a copy of the target, so a discarded append leaves the target as it was. Other modes, and
// existing targets that are no regular file (devices, pipes), are opened directly. A name for a descriptor the
// process holds (see zub_file_descriptor_of), given or reached through links, is written through a duplicate of
// that descriptor at its position, truncating nothing (EBADF when it is not open for writing): the file behind
// it is never replaced, so what a shell's `>>` or an earlier writer put there stays.
// The target is the file the path names through its symbolic links, even one that does not exist yet; an
// existing target this process may not write is refused (EACCES), a directory too (EISDIR). The new file gets the
// old one's permission bits, and its owner and group where the process may set them; a new target gets what a
// plain create would give it.
// While the temporary file exists, a SIGINT, SIGTERM, SIGHUP or SIGXFSZ (a write past the file-size limit) whose
// action is the default removes it and then ends the process as the signal would have (in a forked child, only
// the temporary files the child made itself). Null, with errno set and nothing left behind, on failure.
FILE* zub_safe_open(const char* path, const char* mode);
// Closes a stream from zub_safe_open (or any stream). For a temporary file: a failed write, flush, sync or close
// turns every mode into ZUB_CLOSE_DISCARD; the new contents reach the disk before the rename that replaces the
// target in one step. Returns 1 when the target now holds the new contents (or, for a direct stream, when every
// write and the close succeeded); 0 with errno set otherwise, the target as it was. A null stream gives 0.
int zub_safe_close(FILE* stream, int mode);
// The descriptor that `path` names, by its text or by that of a symbolic link on its way: 0, 1 and 2 for
// /dev/stdin, /dev/stdout and /dev/stderr; N for /dev/fd/N, /proc/self/fd/N and /proc/thread-self/fd/N. -1 for
// every other path. These names resolve to the file behind the descriptor, which is not the descriptor: a write
// there must not replace that file.
int zub_file_descriptor_of(const char* path);
// Whether `path` could be written by zub_safe_open now, before the contents exist: its checks, with a temporary
// file made beside the target and removed; a device or pipe need only be writable (it is not opened), a named
// descriptor open for writing. 1, or 0
// with errno as zub_safe_open would set it.
int zub_safe_check(const char* path);

// Writes the bytes as the whole file through a safe open, closing with ZUB_CLOSE_IF_CHANGED. Returns the close's
// result: 1 when the file holds the bytes, 0 with errno set when it could not be opened or written.
int zub_file_write_all(const char* path, const void* bytes, size_t length);
// zub_file_write_all of the text without its zero.
int zub_file_write_text(const char* path, const char* text);
// Makes the target a copy of the source through a safe open; nothing is written when they already agree.
// Returns 1, or 0 with the target intact when the source cannot be read (or is no regular file) or the copy
// cannot be written.
int zub_file_copy(const char* source, const char* target);
