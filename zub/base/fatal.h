// The fatal stop and the report location, the ground every zub module may use. State: the location, a source
// file (kept by pointer; none, null) and a line (0), which prefixes fatal messages here and log lines in report.
// Names: zub_fatal, zub_set_location, zub_location_file, zub_location_line. Threads: any; the location is each
// thread's own.
#pragma once

#if defined(__GNUC__)
#define ZUB_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define ZUB_PRINTF(f, a)
#endif

// Records the source file (kept by pointer, not copied; null: none) and line of the calling thread's current report. Returns 0.
int zub_set_location(const char* file, int line);
// The location last recorded: its file (null when none is set) and its line. Cannot fail.
const char* zub_location_file();
int zub_location_line();
// Writes "[file:line] " (when a location is set), "Fatal error: ", the message and a newline on standard
// error, and ends the program with status 1. Does not return.
[[noreturn]] void zub_fatal(const char* format, ...) ZUB_PRINTF(1, 2);
