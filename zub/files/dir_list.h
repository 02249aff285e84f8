// Directory listings as growable arrays of heap paths, a recursive file search, tree removal, and path trees built
// from flat path lists. Static state: the setting zub_find_limit. Lists are freed with zub_list_free, trees with
// zub_path_tree_free; a tree's `files` point at the caller's texts, which stay the caller's. Names: zub_list_*,
// zub_find_files, zub_remove_tree, zub_path_tree*, zub_path_under. Distinct lists and trees may be used from
// distinct threads; zub_find_limit is unguarded: set it while one thread runs.
#pragma once
#include <cstddef>
#include <cstdint>

// The most paths zub_find_files collects; default 2147483647.
extern int32_t zub_find_limit;

// A list is a growable array (zub/containers/grow_array.h) of heap texts: each the directory, with "\" turned into
// "/" and a "/" added when missing, followed by the entry's name, a leading "./" dropped. Entries come in the
// system's order (sort them with zub_cmp_text_at(0) or zub_cmp_text_nocase_at(0)). A symbolic link counts as a file.
// Directories whose names begin with "." are never listed; names that are not valid UTF-8 are reported on standard
// error ("Unable to convert '%s' to utf8!") and skipped.

// The files (want_dirs 0) or subdirectories (1) of `dir` whose names match `pattern` (";"-separated wildcards,
// case folded; null: every name). Null when the directory cannot be enumerated (errno says why), memory runs out,
// or nothing qualifies.
char** zub_list_dir(const char* dir, int want_dirs, const char* pattern);
char** zub_list_files(const char* dir);
char** zub_list_dirs(const char* dir);
char** zub_list_files_matching(const char* dir, const char* pattern);
char** zub_list_dirs_matching(const char* dir, const char* pattern);
// Frees every text, then the array; *list becomes null. A null list is left alone.
void zub_list_free(char*** list);

// Every file below `dir` whose name matches `pattern` (as zub_list_dir; null: all), at most zub_find_limit paths:
// the directory's own files first, then each subdirectory's search in listing order. Links and directories whose
// names begin with "." are never descended. Null when nothing is found.
char** zub_find_files(const char* dir, const char* pattern);

// Removes `dir` and everything below it, never through a symbolic link: a link is removed, its target untouched;
// `dir` itself being a link is refused. Nor does it enter another file system, or a directory mounted into the
// tree from elsewhere (EXDEV): such a directory stays with all it holds. Directories whose names begin with "."
// are left in place, so the removal of `dir` then fails. The empty path and the root directory are refused
// (EINVAL) before anything is touched. Returns 0 when `dir` is gone, else -1 with errno of the first failure
// (what could go is gone).
int zub_remove_tree(const char* dir);

// 1 when `length` is 0, or when `path` begins with the first `length` bytes of `dir` (exactly: paths here are
// case-sensitive) followed by "/" or "\"; else 0, as when `dir` is shorter than `length`.
int zub_path_under(const char* dir, size_t length, const char* path);

// One directory of a path tree.
struct PathNode {
  PathNode** children;  // growable array of the subdirectories, in case-insensitive order of their paths
  int32_t child_count;
  char* full_path;      // heap copy of the directory's path
  const char* name;     // inside full_path, just after its last "/" or "\" (its start when there is none)
  const char** files;   // growable array of the given paths that lie directly in this directory, in given order
};

// The tree of the `count` paths that lie under `prefix` (zub_path_under); with the empty prefix, of all of them,
// each path's own leading separator skipped. Every path lands in the `files` of exactly one node; no two children
// of a node have equal paths. The caller's array is never reordered, and its texts must outlive the tree. Null when
// no path lies under the prefix, a path under it is longer than PATH_TREE_MAX bytes (every node holds a copy of its
// own path, and the build recurses once per level), or memory runs out. Free with zub_path_tree_free.
constexpr size_t PATH_TREE_MAX = 4095;
PathNode* zub_path_tree_under(const char* prefix, const char* const* paths, int count);
PathNode* zub_path_tree(const char* const* paths, int count);
// Frees the node, its subtree and their arrays; the paths in `files` stay the caller's. Null is ignored.
void zub_path_tree_free(PathNode* root);
