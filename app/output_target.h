// Where zubmap and vxltool write what they make: a file, replaced whole through a safe open, or a descriptor the
// process already holds ("-" is standard output), written where it stands. No state; streams are the caller's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// The descriptor that `path` names: 1 for "-", else as zub_file_descriptor_of (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N, or a link to one of them). -1 for every other path, which names a file.
int output_descriptor(const char* path);

// Whether the output can be written now, before its contents exist: a descriptor must be open for writing (else
// EBADF), a file must pass zub_safe_check. 1, or 0 with errno set.
int output_check(const char* path);

// Opens the output for binary writing through zub_safe_open. A descriptor gets a stream of its own on a
// duplicate: the bytes land at its current position (at the end when it was opened for appending), after what
// others wrote there, and the file behind it is never replaced. Null with errno on failure.
FILE* output_open(const char* path);

// Writes the bytes to a stream from output_open; false when the write failed. Shaped as a writer's sink.
bool output_write(void* stream, const uint8_t* bytes, size_t length);

// Closes a stream from output_open. A file takes the new contents only when `complete`; a descriptor keeps what
// was written (its own number stays open). 1 when everything was written, else 0 with errno set.
int output_close(FILE* stream, bool complete);
