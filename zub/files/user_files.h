// Where this user's configuration and cache files live, and how they are written: the XDG base directories
// ($XDG_CONFIG_HOME, $XDG_CACHE_HOME; ~/.config and ~/.cache when unset), directories made 0700, files replaced
// whole. No static state; nothing is allocated. Threads: any thread may call any of it (while no thread changes
// the environment).
#pragma once
#include <cstddef>

// `leaf` under the configuration base ($XDG_CONFIG_HOME, else $HOME/.config, else the password database's home
// + "/.config"), written into `out` (capacity `capacity`). A relative $XDG_CONFIG_HOME is ignored, as the
// base-directory rules ask. Returns 1, or 0 with `out` untouched when no home is known or the path does not fit.
int zub_user_config_path(char* out, size_t capacity, const char* leaf);
// The same under the cache base ($XDG_CACHE_HOME, else ~/.cache).
int zub_user_cache_path(char* out, size_t capacity, const char* leaf);

// Creates every missing directory of `path` (all of it when it ends in "/", else up to its last "/") with mode
// 0700. Returns 1 when they all exist as directories afterwards, else 0 with errno set.
int zub_user_make_parents(const char* path);

// Writes `length` bytes as the whole new contents of `path`, making missing directories 0700 first, through a
// safe open: the old file stays whole until the new one is on the disk (a kill or a full disk leaves one or the
// other, never a mixture), and keeps its time when the contents are the same. Returns 1, or 0 with errno set
// and the old file as it was.
int zub_user_file_save(const char* path, const void* data, size_t length);
