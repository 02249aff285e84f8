// Reporting: formatted text, console output with colour markup and the log file (the fatal stop and the report
// location it shares with the log are in zub/base/fatal.h, included here). State: log enabled 1, log prefix 1,
// log file "zub.log", console colour -1 (auto), and two 1024-byte buffers per thread that zub_format and
// zub_format_copy overwrite on each call. Threads: all of it may be used from any thread; the log settings are
// guarded, log lines never mix, and the buffers are each thread's own. Names: zub_format*, zub_console_*, zub_log*.
#pragma once
#include "zub/base/fatal.h"

#include <cstddef>
#include <cstdio>

// The formatted text (at most 1023 bytes, always terminated) in a static buffer the thread's next call overwrites.
const char* zub_format(const char* format, ...) ZUB_PRINTF(1, 2);
// The same, formatted in a buffer of its own and returned as a heap copy the caller frees with free(); null
// when memory runs out.
char* zub_format_copy(const char* format, ...) ZUB_PRINTF(1, 2);

// Formats (whole up to 16383 bytes, longer text is cut there) and prints on standard output with colour markup.
void zub_console_printf(const char* format, ...) ZUB_PRINTF(1, 2);
// Prints text on standard output with colour markup: "{!" red, "{$" green, "{@" blue, "{#x" colour x (hex),
// "{#" bright white, "{" + other grey, up to "}"; "{{" is a plain "{"; markup characters owed after a single
// "}" are paid as spaces before the next double space, to keep columns; a line end forgives them.
void zub_console_markup(const char* text);
// The same on `stream` (which decides, in automatic mode, whether colour goes out).
void zub_console_markup_to(FILE* stream, const char* text);
// Writes `count` bytes to `stream` (null: standard output); a count of 0 writes nothing.
void zub_console_write(FILE* stream, const char* bytes, size_t count);
// Colour sequences: -1 when the stream is a terminal (the default), 0 never, 1 always.
void zub_console_set_colour(int mode);

void zub_log_enable(int enabled);
void zub_log_set_prefix(int prefix);
// Sets the log file name, kept by pointer; null restores "zub.log".
void zub_log_set_file(const char* name);
// While the log is enabled, appends "[file:line] " (when prefix is on and a location is set), the message and
// a newline to the log file. 1 when the line was written and the file closed cleanly, else 0.
int zub_log(const char* format, ...) ZUB_PRINTF(1, 2);
// Appends the message and a newline to the named file, with no prefix, enabled or not. 1 on success, else 0.
int zub_log_to(const char* name, const char* format, ...) ZUB_PRINTF(2, 3);
