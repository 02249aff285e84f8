// UTF-8 and UTF-16 conversion: text is kept in UTF-8 and turned into UTF-16 (char16_t units) only where a system
// call wants it. Static state: the three wrappers' buffers (4096 and 1024 units, 4096 bytes), each overwritten by
// the next call of the same wrapper. Nothing is allocated. Names: zub_utf8_*, zub_utf16_*. The converters into
// the caller's buffers may be called from any thread; the wrappers (_temp, _short) from one thread only.
#pragma once
#include <cstddef>

// Well-formed UTF-8 only: no over-long forms, no surrogate values (U+D800..U+DFFF), nothing above U+10FFFF. The
// UTF-16 side takes a high surrogate only when a low one follows it, and never a lone low one.

// 1 when the zero-terminated text is well-formed UTF-8, else 0 (a file name to refuse, say).
int zub_utf8_valid(const char* text);

// Converts zero-terminated UTF-8 text into `out`, which holds `capacity` units, terminator included. Returns
// `out`; null when the text is not well-formed or does not fit, with the empty text in `out` then (nothing at
// all is written when capacity is 0). Never writes past `capacity` units.
char16_t* zub_utf8_to_utf16(char16_t* out, size_t capacity, const char* text);

// Converts zero-terminated UTF-16 text into `out`, which holds `capacity` bytes, terminator included. Returns
// `out`; null when the text holds a lone surrogate or does not fit, with the empty text in `out` then (nothing
// at all is written when capacity is 0). Never writes past `capacity` bytes.
char* zub_utf16_to_utf8(char* out, size_t capacity, const char16_t* text);

// The conversions into static buffers, for a text passed straight on to one call: 4096 units (a path), a second
// buffer of 1024 units (a short text such as an open mode, converted for the same call as a path), 4096 bytes.
// Null when the text is not well-formed or does not fit; the next call of the same wrapper overwrites the text.
char16_t* zub_utf8_to_utf16_temp(const char* text);
char16_t* zub_utf8_to_utf16_short(const char* text);
char* zub_utf16_to_utf8_temp(const char16_t* text);
