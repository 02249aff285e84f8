// Finding data files by name: in the data directory, then as given, then in the parent directory. Owns one
// static 512-byte candidate buffer, which a lookup's result may point into until the next lookup, and the
// data-directory pointer (the caller's text, not copied). Copies made by dup_string live until the process ends.
// Names: dup_string, set_data_dir, find_data_file. One thread: the buffer and the directory are unguarded.
#pragma once

// A copy of the text in permanent storage, never released; null when no memory can be had.
char* dup_string(const char* text);
// Makes `dir` the data directory (null clears it). The text is not copied: it must stay alive while set.
void set_data_dir(const char* dir);
// The path under which to open `name`: "<data dir>/name" if that exists, else `name` itself if it exists, else
// "../name" if that exists, else `name` (the same pointer). A candidate longer than the buffer (511 bytes) is
// skipped, never cut short. A result in the candidate buffer lasts until the next lookup.
const char* find_data_file(const char* name);
