// Regular expressions: a pattern is compiled into a nondeterministic automaton of numbered states and searched
// through a deterministic automaton built lazily from it: a row per set of states, made the first time a search
// reaches it, each of its 256 transitions computed the first time a search needs it and then kept. A pattern set
// holds several expressions and file-name wildcards with ids and reports the longest match at the start of a
// text. Static state: the row limit (32,000 rows) and the cache of zub_re_search_cached, which a null pattern
// releases. A program and everything it holds is one tree of the hierarchical allocator, freed by zub_re_release.
// Names: zub_re_* for programs, zub_patset_* for the calls that only pattern sets take.
// Threads: a program is used by one thread at a time (a search writes into it) and lives in the hierarchical
// allocator, whose rule for threads it follows; the cache and the row limit are process-wide and unguarded.
#pragma once
#include <cstdint>

// Syntax: `|` alternatives, `(` `)` groups, `*` `+` `?` on the last atom (also after another quantifier), `.` any
// byte but \n (never the end of the text), `$` a \n or the end of the text, `[...]` byte classes (`^` negates all
// 256 values, `]` first is a member, `a-z` ranges, `-` last is a member), `\` takes the next byte literally, a
// leading `^` anchors matches to the start of the text and of each line. `{` is not supported. Bytes are unsigned.
// A pattern is invalid when it needs more than 65,535 states, nests groups deeper than 1,000 or defines more than
// 32 distinct classes.

// A compiled expression or a pattern set; its layout is the module's own.
struct ReProgram;

// What a program holds, for checks and reports.
struct ReCounts {
  int32_t states;       // automaton states
  int32_t start_links;  // epsilon transitions leaving state 0, where every pattern of a set attaches
  int32_t classes;      // distinct byte classes defined
  int32_t rows;         // rows of the deterministic automaton stored so far
};

// A single program, or null when the pattern is invalid (or null, or memory runs out). Freed by zub_re_release.
ReProgram* zub_re_compile(const char* pattern);
// Frees a program or a pattern set and everything under it; null is ignored.
void zub_re_release(ReProgram* program);
// A single program: 1 when some part of the text matches (anywhere, or where an anchored match may begin), else 0.
// A pattern set: as zub_re_search_len without the length. A null program or text gives 0, and so does a search
// that runs out of memory (the program stays as it was and can be searched again).
int zub_re_search(ReProgram* program, const char* text);
// A pattern set: the id of the longest match at the start of the text (ties: the largest id), its length in bytes
// stored through `length` when not null (a match that takes the text's terminating zero, as every wildcard does,
// counts it: the text's length + 1), or 0 when nothing matches (or memory runs out). A single program: as
// zub_re_search.
int zub_re_search_len(ReProgram* program, const char* text, int32_t* length);
// 1 when the whole text matches from its first byte to its end (`$` also matches at the end), else 0. Wildcards of
// a set never match here (they need the terminating zero). 0 also when memory runs out.
int zub_re_whole(ReProgram* program, const char* text);

// An empty pattern set; null when memory runs out. Freed by zub_re_release.
ReProgram* zub_patset_create();
// Adds an expression with id 1..32767 to a set; a `)` without its `(` ends the pattern early. Returns 1, or 0 (the
// set unchanged) for an invalid pattern, an id out of range or a program that is not a set.
int zub_patset_add_regex(ReProgram* set, const char* pattern, int32_t id);
// Adds a file-name wildcard with id 1..32767: `*` any run of bytes, `?` any byte (neither matches \n), letters in
// either case, every other byte itself; the whole text must match. Returns 1, or 0 (the set unchanged) for an id
// out of range, a program that is not a set, or a pattern past the state limit.
int zub_patset_add_wildcard(ReProgram* set, const char* pattern, int32_t id);

// zub_re_search with a program kept for the pattern's address; a pattern whose text changed at a known address is
// compiled again, and an invalid pattern (or one whose compiling ran out of memory, compiled again on the next
// call) gives 0. A null pattern releases the cache and gives -1. The pattern
// must stay at its address while it is in use.
int zub_re_search_cached(const char* pattern, const char* text);

// The counts of a program; all 0 for a null one.
ReCounts zub_re_counts(const ReProgram* program);

// Rows a program's automaton may store (1..32764; default 32000); past that, or past 64 MiB of tables, a search
// goes on without storing new rows and gives the same answers. Returns the previous limit.
int32_t zub_re_set_row_limit(int32_t rows);
