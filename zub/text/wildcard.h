// File-name wildcards: "*" matches any run of bytes, "?" exactly one; ";" separates patterns tried left to right.
// No static state, no allocation; patterns are only read. Nocase folds A-Z onto a-z, whatever the locale.
// Threads: any number at once, on patterns and texts that no other thread writes.
#pragma once

// The one worker under the four operations below: with find 0, whether the whole text matches a piece of the
// pattern list; with find 1, where in the text the first piece that occurs anywhere begins its match. Returns the
// first piece's non-negative result (0 in match mode, the offset in find mode), or -1 when no piece matches.
// Time is at most (pattern length x text length) byte comparisons. Both are NUL-terminated; a text found in
// must be shorter than 2^31 bytes, for the offset to fit.
int zub_wildcard_apply(const char* patterns, const char* text, int find, int nocase);

// 1 when the whole text matches at least one pattern of the list, else 0.
int zub_wildcard_match(const char* patterns, const char* text);
int zub_wildcard_match_nocase(const char* patterns, const char* text);
// The offset in the text at which the first pattern of the list that occurs in it begins, or -1. An empty
// pattern, or one of "*" only, gives 0.
int zub_wildcard_find(const char* patterns, const char* text);
int zub_wildcard_find_nocase(const char* patterns, const char* text);
