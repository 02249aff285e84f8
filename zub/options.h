// Command-line option parser. The option list it returns is a growable array of heap strings ended by a null
// entry; the caller releases it with free_options. Names: parse_options, parse_flags, free_options. No static
// state: distinct argument lists may be parsed from distinct threads.
#pragma once

// Parses argv[1 .. *argc - 1]: each entry of the result is an option letter, followed directly by its parameter
// for the letters in `param_letters`. Positional words are compacted to argv[1 ..] and *argc becomes their number
// plus one. Null when a parameter letter has nothing after it (then *argc is 0) or memory runs out (*argc kept).
char** parse_options(int* argc, char** argv, const char* param_letters);
// parse_options with no parameter letters: every letter is a flag.
char** parse_flags(int* argc, char** argv);
// Releases every string of the list, then the list; a null list is accepted.
void free_options(char** options);
