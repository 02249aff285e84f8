// Word wrapping: breaks a text into lines of at most a given width without copying or changing it. Each line is
// reported as a pair (offset of its first byte, length in bytes). Words stay whole where they fit, a word longer
// than the width is cut into pieces of the width, and the text's own line breaks stay line breaks. No static state.
// Names: zub_text_wrap*. Threads: any number at once, on texts that no other thread writes.
#pragma once
#include <cstdint>

// Widths and lengths count bytes, not characters: a long word's cut may split a UTF-8 character. White space is
// the C locale's (space, \t, \n, \v, \f, \r); a newline is \n or \r, and \n\r or \r\n count as one.
// Writes the pairs into `pairs` (room for `max_lines` pairs, that is 2 × max_lines integers), or only counts when
// `pairs` is null (`max_lines` is then ignored). Returns the number of lines, or -1 when `pairs` is given and more
// than `max_lines` lines are needed (the pairs written so far are then incomplete), when `width` is below 1, or
// when the text holds 2^31 bytes or more.
int32_t zub_text_wrap(int32_t* pairs, int32_t max_lines, int32_t width, const char* text);

// The pairs in a new growable array of 2 × n integers (count 2 × n), which the caller frees with zub_array_free.
// Null when there are no lines (an empty growable array), when `width` is below 1, the text holds 2^31 bytes or
// more, or memory runs out.
int32_t* zub_text_wrap_alloc(int32_t width, const char* text);
