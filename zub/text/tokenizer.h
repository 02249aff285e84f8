// Tokenizer: splits a text into tokens held in one heap block, which the caller frees with free(). Rules for
// empty tokens, white space, quotes and brackets are chosen per call. No static state: the character marks of a
// call live on its stack. Names: zub_tokenize, zub_split_*. Any thread may call it.
#pragma once

// The block: count + 1 pointers, the last one null, then the tokens' texts, each zero-terminated.
//
// `mode` 0: a token runs to the next delimiter outside brackets. 1: the same, with white space around each token
// trimmed. 2: double quotes group (a quoted part keeps its delimiters; "" gives one "), white space around each
// token trimmed except what a quoted part holds. `keep_empty` 0 drops empty tokens; 1 keeps them, and a delimiter
// at the very end of the text starts no further token. Brackets (modes 0 and 1, `open` not null): with `close`
// given, a closing character lowers the depth and an opening one raises it; with `close` null, each opening
// character toggles the depth between 0 and 1 (a quote). Only a delimiter at depth 0 ends a token; a closing
// character at depth 0 takes the depth below 0, where delimiters no longer end the token. White space is the C
// locale's (blank, \t \n \v \f \r); a null delimiter set is an empty one.
//
// Returns the block and stores the number of tokens in *count (when count is not null); null when `text` is
// null, `mode` is not 0, 1 or 2 or the block cannot be allocated, with *count untouched.
char** zub_tokenize(const char* text, const char* delimiters, int* count, int mode, int keep_empty, const char* open,
                    const char* close);

char** zub_split_words(const char* text, const char* delimiters, int* count);  // mode 0, empty tokens dropped
char** zub_split_all(const char* text, const char* delimiters, int* count);    // mode 0, empty tokens kept
char** zub_split_nested(const char* text, const char* delimiters, int* count, const char* open, const char* close);
char** zub_split_nested_all(const char* text, const char* delimiters, int* count, const char* open,
                            const char* close);                                 // the same, empty tokens kept
char** zub_split_trimmed(const char* text, const char* delimiters, int* count);  // mode 1, empty tokens kept
char** zub_split_quoted(const char* text, const char* delimiters, int* count);   // mode 2, empty tokens kept
