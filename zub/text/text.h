// String and path routines on zero-terminated byte strings. Static state: the shortening buffer of
// zub_path_shorten (1025 bytes), overwritten by its next call. Heap results are the caller's to free with free().
// Names: zub_str_*, zub_path_*, zub_skip_*, zub_copy_* and zub_trim (none is zub_text_*).
// Threads: zub_path_shorten's buffer is process-wide and unguarded (one thread); every other routine may run in
// several threads at once, on texts that no other thread writes.
#pragma once
#include <cstddef>

// White space and case are the C locale's: blank and \t \n \v \f \r; A..Z and a..z. Every routine that writes
// into a caller's buffer takes its capacity in bytes right after it, terminator included, and never writes past
// it; when the result does not fit it returns null and leaves the empty text (nothing when the capacity is 0).

// 1 when `text` begins with `prefix` (an empty prefix always matches), else 0.
int zub_str_starts(const char* text, const char* prefix);
// The number of leading bytes `a` and `b` share.
size_t zub_str_common_prefix(const char* a, const char* b);
// 1 when `text` ends with `suffix`, exactly / ignoring case; else 0.
int zub_str_ends(const char* text, const char* suffix);
int zub_str_ends_nocase(const char* text, const char* suffix);

// The first position of `text` that is not white space.
const char* zub_skip_white(const char* text);
// The position past one line break ("\r", "\n", "\r\n" or "\n\r"); `text` itself when it starts with none.
const char* zub_skip_newline(const char* text);
// Cuts trailing white space off `text` in place and returns its first non-white character.
char* zub_trim(char* text);

// Copies at most capacity - 1 bytes of `text` and terminates: a cut copy, on purpose. Returns `buffer`, or null
// with nothing written when the capacity is 0.
char* zub_str_copy_n(char* buffer, size_t capacity, const char* text);
// A heap copy of at most n bytes of `text`; null when memory runs out.
char* zub_str_dup_n(const char* text, size_t n);
// A lower-cased heap copy (null when memory runs out) / lower-cases `text` in place and returns it.
char* zub_str_lower_dup(const char* text);
char* zub_str_lower(char* text);

// The first / last position holding c1 or c2, or null. The terminator is never found.
const char* zub_str_find2(const char* text, char c1, char c2);
const char* zub_str_find2_last(const char* text, char c1, char c2);
// The first position of `c` in either case (a character without case is searched as it is), or null.
const char* zub_str_find_char_nocase(const char* text, char c);
// The first position where `pattern` occurs ignoring case (`text` itself for an empty pattern), or null.
const char* zub_str_find_nocase(const char* text, const char* pattern);

// Copy the bytes of `text` up to the first one in `set` (or the end) into the buffer. Returns the position after
// that byte (or the end) / the position of that byte; null when the copy does not fit.
const char* zub_copy_until(char* buffer, size_t capacity, const char* text, const char* set);
const char* zub_copy_until_at(char* buffer, size_t capacity, const char* text, const char* set);
// Copies the bytes of `text` while they are in `set`; returns the position of the first other one, or null when
// the copy does not fit.
const char* zub_copy_while(char* buffer, size_t capacity, const char* text, const char* set);

// A heap copy of `text` with every occurrence of `search`, scanned left to right without overlap, replaced by
// `replacement`; a plain copy when there is none or `search` is empty. Null when memory runs out.
char* zub_str_replace_dup(const char* text, const char* search, const char* replacement);
// The same in place, only when `replacement` is not longer than `search`: returns `text`; null, with `text`
// unchanged, when it is longer. An empty `search` changes nothing and returns `text`.
char* zub_str_replace_in_place(char* text, const char* search, const char* replacement);

// Paths: "/" and "\" both separate. The name is what follows the last separator; its extension starts at the
// name's last ".".

// Turns every "\" of `path` into "/" in place; returns `path`.
char* zub_path_slashes(char* path);
// Path parts, by flags: 1 the directory (through the last separator), 2 the base name, 4 the extension with its
// ".", 8 the extension without it (8 alone means 12). The part runs from the first asked for to the last: 6 is the
// name, 3 the path without its extension. The directory alone of a path without a separator is "./". With a null
// buffer the part goes to a new heap block of its size. Null when the flags ask for none of 1, 2 and 4, when the
// part does not fit or memory runs out.
char* zub_path_part(char* buffer, size_t capacity, const char* path, int flags);
char* zub_path_part_dup(const char* path, int flags);
// "directory/name": the name of `path` moved into `directory`; just the name when `directory` is null. The
// buffer may be `path` itself (not `directory`). Null when the result does not fit.
char* zub_path_move(char* buffer, size_t capacity, const char* path, const char* directory);
// `path` with its extension replaced: "stem.extension" (a leading "." of `extension` is dropped); the stem alone
// when `extension` is null. The buffer may be `path` itself (not `extension`). Null when the result does not fit.
char* zub_path_with_ext(char* buffer, size_t capacity, const char* path, const char* extension);
// `path` for display in `width` columns: the path itself when it fits or the width exceeds 1024; otherwise a copy
// in the static shortening buffer, at most `width` bytes, with ".." standing for the middle of the directory,
// the name or both. A width below 1 gives "".
const char* zub_path_shorten(const char* path, int width);
