// Directory-tree cache: every file below a root, listed recursively into a DirTree and kept in a per-root cache
// file, so that the next listing lists again only the directories whose time changed. Static state: the two
// settings below and one progress counter shared by every build. A tree's strings live in its name_pool.
// Names: zub_dirtree_*, and zub_dir_trim_slash. One thread: the settings and the counter are unguarded.
//
// Beware: a file rewritten in place changes no directory's time, so its size and time stay those of its
// directory's last listing until something in that directory is added, removed or renamed.
//
// Cache file ("dirtree_" + 16 hex digits of the SHA-1 of the lower-cased root as passed + ".bin"): the magic
// "zUbDiRtReE02", the root and a zero, D (32-bit little-endian) and D records (write_time, 32-bit; path as a
// length-prefixed string), F and F records (dir_index ranged over D, size as a signed 64-bit varint, write_time,
// name). The root directory itself is never stored, so every build lists the root's own entries again.
#pragma once
#include <cstddef>
#include <cstdint>

struct DirEntry {
  char* path;          // the root as trimmed, then each name joined by "/"; null: left out when saved
  int32_t write_time;  // last-write time, low 32 bits of the seconds since 1970; 0: list again next time (the
                       // root, and a directory changed less than 2 s before its listing began)
  int32_t file_count;  // FileEntry records naming this directory
};

struct FileEntry {
  char* name;          // the file's own name; null: left out when saved
  int32_t dir_index;   // index of its directory in `dirs`
  int64_t size;        // bytes (a symbolic link: the link's own length)
  int32_t write_time;  // low 32 bits of the seconds since 1970
};

struct DirTree {
  DirEntry* dirs;      // growable array, in name_pool: every directory listed, the root among them
  FileEntry* files;    // growable array, in name_pool: every file, in discovery order
  void* name_pool;     // hierarchical-allocator node owning the arrays and every path and name
};

// Settings, default 0. verbose: print "No cache file\n" for a build without a cache file, and "D" for each
// directory met again. progress_mask: count a step per directory scanned or checked; print its path + "\r" (a
// scan) or "." (a check) when the count ANDed with the mask is 0 (63: every 64th).
extern int32_t zub_dirtree_verbose;
extern int32_t zub_dirtree_progress_mask;

// Lists every file below `root`, entries of real directories only: a symbolic link is a file, never followed;
// directories whose names begin with "." are not entered; names that are not UTF-8 and paths over 4095 bytes
// are skipped. _scan keeps the cache in the registry's "dirtree" directory (HKLM\Software\Marrowlight\zub) when
// set, else in $XDG_CACHE_HOME/zub (~/.cache/zub); _scan_in in `cache_dir` (null or "": none); _scan_cached in
// `cache_file` (null: none). The cache is rewritten (through a temporary file, its directory made 0700) when
// something changed. Returns a new tree that the caller frees with zub_dirtree_release; null only when memory
// runs out. A root that cannot be listed gives a tree holding just the root.
DirTree* zub_dirtree_scan(const char* root);
DirTree* zub_dirtree_scan_in(const char* root, const char* cache_dir);
DirTree* zub_dirtree_scan_cached(const char* root, const char* cache_file);

// _clear releases the pool with every string and both arrays (the three members become null); _release also
// frees the record. Both accept null.
void zub_dirtree_clear(DirTree* tree);
void zub_dirtree_release(DirTree* tree);

// Append a directory (file_count 0) or a file (adding 1 to its directory's file_count), copying the text into
// the pool, which an empty tree gets here. Return 1, or 0 with nothing changed (no memory; a dir_index that
// names no directory).
int zub_dirtree_append_dir(DirTree* tree, const char* path, int32_t write_time);
int zub_dirtree_append_file(DirTree* tree, const char* name, int32_t dir_index, int64_t size, int32_t write_time);

// Clears the tree, then loads the cache file made for `root` (trimmed here). Returns 1, or 0 with the tree empty
// when the file is missing, not a cache, made for another root (compared exactly) or malformed in any way. A
// cache path that is no regular file (a FIFO, a device, a directory) is refused unopened, errno EINVAL.
int zub_dirtree_read_cache_file(DirTree* tree, const char* cache_file, const char* root);
// Saves the tree with an empty root (it loads back only for the root ""); only directories with a null path
// are left out. Returns 1, or 0 with errno set and any old file whole.
int zub_dirtree_write_cache_file(const DirTree* tree, const char* cache_file);

// The same on bytes: _decode is the loader of _read_cache_file (the tree is cleared first; 1 or 0 as there),
// _encode the bytes _write_cache_file writes, with `root` as the root name (null: ""), into a new byte growable
// array *image (the caller frees it with zub_array_free); 0 when memory runs out.
int zub_dirtree_decode(DirTree* tree, const void* bytes, size_t length, const char* root);
int zub_dirtree_encode(const DirTree* tree, const char* root, uint8_t** image);

// The cache file's name for `root` as passed: "dirtree_" + 16 hex digits + ".bin" into `out` (capacity
// `capacity`, at least 29). Returns 1, or 0 with `out` untouched when it does not fit.
int zub_dirtree_cache_name(char* out, size_t capacity, const char* root);

// Removes one trailing "/" in place unless the path is "/" itself; returns the path. Cannot fail.
char* zub_dir_trim_slash(char* path);
