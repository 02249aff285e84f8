// Terminal layer of the reporting module: whether a stream is an interactive terminal, and the control sequence
// that sets a console colour there (ANSI SGR). No state: any thread may call it. Where the system cannot tell,
// no stream is a terminal.
#pragma once
#include <cstddef>
#include <cstdio>

// True when `stream` writes to a terminal (POSIX isatty of its descriptor); false for null, files and pipes.
bool zub_terminal_is(FILE* stream);
// The sequence for a 4-bit console attribute (blue 1, green 2, red 4, intensity 8; 7 is the normal colour),
// zero-terminated in `out`: "\033[0m" for 7, else "\033[<30+c>m" (90+c with intensity), c = red + 2 green +
// 4 blue. Returns its length, or 0 (out untouched) when it does not fit in `capacity`.
size_t zub_terminal_colour_sequence(int attribute, char* out, size_t capacity);
