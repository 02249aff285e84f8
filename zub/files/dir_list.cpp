// Listings and path trees. A listing turns the directory into its "form" (separators "/", one at the end), reads
// the entries through the enumeration layer and appends form + name, less a leading "./", as heap texts. A path
// tree node owns its full_path and its two arrays; `files` only borrows the caller's texts.
#include "zub/files/dir_list.h"

#include "zub/containers/grow_array.h"
#include "zub/files/dir_enum.h"
#include "zub/text/utf.h"
#include "zub/text/wildcard.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int32_t zub_find_limit = 2147483647;

namespace {

inline bool is_separator(char c) { return c == '/' || c == '\\'; }

// The directory with every "\" turned into "/" and a "/" at the end: a heap text (freed by the caller), or null.
char* directory_form(const char* dir) {
  size_t length = std::strlen(dir);
  char* form = static_cast<char*>(std::malloc(length + 2));  // freed by the caller
  if (!form) return nullptr;
  for (size_t i = 0; i < length; ++i) form[i] = dir[i] == '\\' ? '/' : dir[i];
  if (length == 0 || form[length - 1] != '/') form[length++] = '/';
  form[length] = 0;
  return form;
}

// form + name with a leading "./" dropped: a heap text (freed by zub_list_free), or null.
char* entry_path(const char* form, const char* name) {
  if (form[0] == '.' && form[1] == '/') form += 2;
  size_t form_length = std::strlen(form), name_length = std::strlen(name);
  char* path = static_cast<char*>(std::malloc(form_length + name_length + 1));  // freed by zub_list_free
  if (!path) return nullptr;
  std::memcpy(path, form, form_length);
  std::memcpy(path + form_length, name, name_length + 1);
  return path;
}

// The name on standard error with bytes outside printable ASCII as \xHH, so that the message stays readable text.
void report_bad_name(const char* name) {
  std::fputs("Unable to convert '", stderr);
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c; ++c)
    if (*c >= 0x20 && *c < 0x7f) std::fputc(*c, stderr);
    else std::fprintf(stderr, "\\x%02X", *c);
  std::fputs("' to utf8!\n", stderr);
}

// Appends a text to the list; 0 (the text freed) when memory runs out.
int push(char*** list, char* text) {
  int count = zub_array_count(*list);
  if (!zub_array_push(list, sizeof(char*))) {  // the array: freed by zub_list_free
    std::free(text);
    return 0;
  }
  (*list)[count] = text;
  return 1;
}

// Whether an entry belongs in a listing of files (want_dirs 0) or directories (1) under the pattern.
bool qualifies(const DirItem& item, int want_dirs, const char* pattern) {
  if ((item.kind == DIR_ITEM_DIR) != (want_dirs != 0)) return false;
  if (item.kind == DIR_ITEM_DIR && item.name[0] == '.') return false;
  if (!zub_utf8_valid(item.name)) {
    report_bad_name(item.name);
    return false;
  }
  return !pattern || zub_wildcard_match_nocase(pattern, item.name);
}

// Appends to *files the files of the directory in `form` that match, stopping when the list holds `limit`
// paths, and to *dirs (when not null) every subdirectory. 0 when memory ran out (what was appended stays).
int scan(const char* form, const char* pattern, char*** files, int limit, char*** dirs) {
  DirEnum dir;
  if (!zub_dir_enum_open(dir, form)) return 1;
  DirItem item;
  int ok = 1;
  while (ok && zub_array_count(*files) < limit && zub_dir_enum_next(dir, item)) {
    bool is_dir = item.kind == DIR_ITEM_DIR;
    if (!is_dir && qualifies(item, 0, pattern)) {
      char* path = entry_path(form, item.name);
      ok = path && push(files, path);
    } else if (is_dir && dirs && qualifies(item, 1, nullptr)) {
      char* path = entry_path(form, item.name);
      ok = path && push(dirs, path);
    }
  }
  zub_dir_enum_close(dir);
  return ok;
}

// The files below the directory in `form`, appended to *files in search order up to zub_find_limit. A
// subdirectory's form is its path and a "/": a "\" inside a name found on disk is part of that name.
int find_below(const char* form, const char* pattern, char*** files) {
  char** dirs = nullptr;
  int ok = scan(form, pattern, files, zub_find_limit, &dirs);
  for (int i = 0; ok && i < zub_array_count(dirs) && zub_array_count(*files) < zub_find_limit; ++i) {
    char* child = entry_path(dirs[i], "/");
    ok = child && find_below(child, pattern, files);
    std::free(child);
  }
  zub_list_free(&dirs);
  return ok;
}

}  // namespace

char** zub_list_dir(const char* dir, int want_dirs, const char* pattern) {
  char* form = directory_form(dir);
  if (!form) return nullptr;
  DirEnum enumeration;
  char** list = nullptr;
  if (zub_dir_enum_open(enumeration, form)) {
    DirItem item;
    int ok = 1;
    while (ok && zub_dir_enum_next(enumeration, item))
      if (qualifies(item, want_dirs, pattern)) {
        char* path = entry_path(form, item.name);
        ok = path && push(&list, path);
      }
    zub_dir_enum_close(enumeration);
    if (!ok) {
      zub_list_free(&list);
      errno = ENOMEM;
    }
  }
  std::free(form);
  return list;
}

char** zub_list_files(const char* dir) { return zub_list_dir(dir, 0, nullptr); }
char** zub_list_dirs(const char* dir) { return zub_list_dir(dir, 1, nullptr); }
char** zub_list_files_matching(const char* dir, const char* pattern) { return zub_list_dir(dir, 0, pattern); }
char** zub_list_dirs_matching(const char* dir, const char* pattern) { return zub_list_dir(dir, 1, pattern); }

void zub_list_free(char*** list) {
  for (int i = 0; i < zub_array_count(*list); ++i) std::free((*list)[i]);
  zub_array_free(list);
}

char** zub_find_files(const char* dir, const char* pattern) {
  char** files = nullptr;
  char* form = directory_form(dir);
  if (form && zub_find_limit > 0 && !find_below(form, pattern, &files)) {
    zub_list_free(&files);
    errno = ENOMEM;
  }
  std::free(form);
  return files;
}

// Removal. Every step is relative to an open directory and refuses links (O_NOFOLLOW, unlinkat), so a directory
// swapped for a link between the listing and the descent is never entered: the link itself is removed instead.
// Nor is a directory on another file system than the tree's own, or one mounted in from elsewhere.

namespace {

// Where an open directory lies: its device and, where the system tells it (Linux's statx), its mount, so that a
// directory bound in from elsewhere on the same device counts as another file system too. Without statx the
// device alone decides. False when the directory's status cannot be had.
struct Place {
  dev_t device;
  uint64_t mount;  // 0: not known
};

bool place_of(int fd, Place& place) {
  struct stat status;
  if (fstat(fd, &status) != 0) return false;
  place = Place{status.st_dev, 0};
#if defined(STATX_MNT_ID)
  struct statx extended;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &extended) == 0 && (extended.stx_mask & STATX_MNT_ID))
    place.mount = extended.stx_mnt_id;
#endif
  return true;
}

bool same_place(const Place& a, const Place& b) {
  return a.device == b.device && (a.mount == 0 || b.mount == 0 || a.mount == b.mount);
}

// Whether the open directory is the root directory of this process.
bool is_root(int fd) {
  struct stat here, root;
  return fstat(fd, &here) == 0 && stat("/", &root) == 0 && here.st_dev == root.st_dev && here.st_ino == root.st_ino;
}

int remove_contents(DirEnum& dir, const Place& tree);

// Empties the subdirectory `child`, open below `dir`, and removes it, unless it lies elsewhere than the tree
// (EXDEV, and it stays with what it holds). 0 when it went, else -1 with errno set.
int remove_subdirectory(DirEnum& child, int dir_fd, const char* name, const Place& tree) {
  Place here;
  if (!place_of(zub_dir_enum_fd(child), here)) return -1;
  if (!same_place(here, tree)) {
    errno = EXDEV;
    return -1;
  }
  int result = remove_contents(child, tree), error = errno;
  if (unlinkat(dir_fd, name, AT_REMOVEDIR) != 0 && result == 0) return -1;
  errno = error;
  return result;
}

// Empties the directory open as `dir`: removes its files and links, and each subdirectory not beginning with "."
// after emptying it. 0 when everything went, else -1 with errno of the first failure.
int remove_contents(DirEnum& dir, const Place& tree) {
  int result = 0, error = 0;
  DirItem item;
  auto fail = [&]() {
    if (!error) error = errno;
    result = -1;
  };
  while (zub_dir_enum_next(dir, item)) {
    int fd = zub_dir_enum_fd(dir);
    if (item.kind != DIR_ITEM_DIR) {
      if (unlinkat(fd, item.name, 0) != 0) fail();
      continue;
    }
    if (item.name[0] == '.') {  // a dot-directory stays; so will its parent
      errno = ENOTEMPTY;
      fail();
      continue;
    }
    DirEnum child;
    if (zub_dir_enum_open_at(child, fd, item.name, 1)) {
      if (remove_subdirectory(child, fd, item.name, tree) != 0) fail();
      zub_dir_enum_close(child);
    } else if (errno == ELOOP || errno == ENOTDIR) {
      if (unlinkat(fd, item.name, 0) != 0) fail();  // no longer a directory: remove what is there now
    } else {
      fail();
    }
  }
  if (errno) fail();
  errno = error;
  return result;
}

}  // namespace

int zub_remove_tree(const char* dir) {
  if (dir[0] == 0) {
    errno = EINVAL;
    return -1;
  }
  // Trailing separators would make the system resolve a final link: "link/" names its target.
  size_t length = std::strlen(dir);
  while (length > 1 && dir[length - 1] == '/') --length;
  char* path = static_cast<char*>(std::malloc(length + 1));  // freed below
  if (!path) return -1;
  std::memcpy(path, dir, length);
  path[length] = 0;
  DirEnum enumeration;
  int result = 0, error = 0;
  if (zub_dir_enum_open_at(enumeration, AT_FDCWD, path, 1)) {
    Place tree;
    int fd = zub_dir_enum_fd(enumeration);
    if (is_root(fd)) {
      result = -1, error = EINVAL;  // the whole system: refused, nothing touched
    } else if (!place_of(fd, tree)) {
      result = -1, error = errno;
    } else if (remove_contents(enumeration, tree) != 0) {
      error = errno;  // the first failure below, which the directory's own removal would hide
    }
    zub_dir_enum_close(enumeration);
  }
  if (result == 0) {
    result = rmdir(path);
    if (result != 0 && error == 0) error = errno;
  }
  std::free(path);
  errno = error;
  return result;
}

int zub_path_under(const char* dir, size_t length, const char* path) {
  if (length == 0) return 1;
  // A dir shorter than length ends inside the compared bytes, where no path can match it; otherwise a match
  // means path holds length bytes before its zero, so path[length] lies within it.
  return strnlen(dir, length) == length && std::strncmp(path, dir, length) == 0 && is_separator(path[length]);
}

// Path trees. The build works on one array of the kept paths; each node sorts its own range so that its files come
// first, in given order, then the paths of each child as one run, the children in case-insensitive order of their
// paths (paths equal but for case in byte order). A run holds exactly the paths of one child, so no child is built
// twice, even where "/" and "\" mix, and each child sorts only its own run.

namespace {

struct TreePath {
  const char* path;
  int32_t order;  // index in the caller's array: keeps the given order among equals
};

// A-Z onto a-z, as the wildcards and the nocase comparator fold.
inline unsigned char fold(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return static_cast<unsigned char>(static_cast<unsigned>(u - 'A') < 26u ? u + 32 : u);
}

// The part of a path below a node's path of `length` bytes; with the empty prefix each path's own leading
// separator is skipped.
inline const char* below(const char* path, size_t length) {
  if (length > 0) return path + length + 1;
  return path + (is_separator(path[0]) ? 1 : 0);
}

// The length of the child directory's path that a path under a node of `length` bytes lies in: the path up to the
// first separator of its part below the node. SIZE_MAX when that part has none (the path is one of the node's files).
size_t child_length(const char* path, size_t length) {
  const char* part = below(path, length);
  for (size_t i = 0; part[i]; ++i)
    if (is_separator(part[i])) return static_cast<size_t>(part - path) + i;
  return SIZE_MAX;
}

// Orders the child paths a and b (lengths la and lb): case-insensitively, then by bytes.
int compare_children(const char* a, size_t la, const char* b, size_t lb) {
  size_t common = la < lb ? la : lb;
  for (size_t i = 0; i < common; ++i)
    if (fold(a[i]) != fold(b[i])) return fold(a[i]) < fold(b[i]) ? -1 : 1;
  if (la != lb) return la < lb ? -1 : 1;
  int bytes = std::memcmp(a, b, la);
  return (bytes > 0) - (bytes < 0);
}

PathNode* new_node(const char* path, size_t length) {
  PathNode* node = static_cast<PathNode*>(std::calloc(1, sizeof(PathNode)));  // freed by zub_path_tree_free
  if (!node) return nullptr;
  node->full_path = static_cast<char*>(std::malloc(length + 1));  // freed with the node
  if (!node->full_path) {
    std::free(node);
    return nullptr;
  }
  std::memcpy(node->full_path, path, length);
  node->full_path[length] = 0;
  node->name = node->full_path;
  for (const char* c = node->full_path; *c; ++c)
    if (is_separator(*c)) node->name = c + 1;
  return node;
}

// Builds the node for the directory path[0, length) from the kept paths [first, last), all of which lie under it.
PathNode* build(const char* path, size_t length, TreePath* first, TreePath* last) {
  PathNode* node = new_node(path, length);
  if (!node) return nullptr;
  std::sort(first, last, [length](const TreePath& a, const TreePath& b) {
    size_t la = child_length(a.path, length), lb = child_length(b.path, length);
    if ((la == SIZE_MAX) != (lb == SIZE_MAX)) return la == SIZE_MAX;  // files first
    int order = la == SIZE_MAX ? 0 : compare_children(a.path, la, b.path, lb);
    return order != 0 ? order < 0 : a.order < b.order;
  });
  TreePath* at = first;
  for (; at < last && child_length(at->path, length) == SIZE_MAX; ++at) {
    int count = zub_array_count(node->files);
    // the array: freed with the node
    if (!zub_array_push(&node->files, sizeof(const char*))) return zub_path_tree_free(node), nullptr;
    node->files[count] = at->path;
  }
  while (at < last) {
    size_t child = child_length(at->path, length);
    TreePath* run_end = at + 1;
    while (run_end < last && child_length(run_end->path, length) == child &&
           std::memcmp(run_end->path, at->path, child) == 0)
      ++run_end;
    PathNode* subtree = build(at->path, child, at, run_end);
    int count = zub_array_count(node->children);
    if (!subtree || !zub_array_push(&node->children, sizeof(PathNode*))) {  // the array: freed with the node
      zub_path_tree_free(subtree);
      zub_path_tree_free(node);
      return nullptr;
    }
    node->children[count] = subtree;
    node->child_count = count + 1;
    at = run_end;
  }
  return node;
}

}  // namespace

PathNode* zub_path_tree_under(const char* prefix, const char* const* paths, int count) {
  size_t length = std::strlen(prefix);
  TreePath* kept = static_cast<TreePath*>(std::malloc(sizeof(TreePath) * (count > 0 ? count : 1)));  // freed here
  if (!kept) return nullptr;
  TreePath* end = kept;
  for (int i = 0; i < count; ++i)
    if (zub_path_under(prefix, length, paths[i])) {
      if (std::strlen(paths[i]) > PATH_TREE_MAX) {
        std::free(kept);
        return nullptr;
      }
      *end++ = TreePath{paths[i], i};
    }
  PathNode* root = end > kept ? build(prefix, length, kept, end) : nullptr;
  std::free(kept);
  return root;
}

PathNode* zub_path_tree(const char* const* paths, int count) { return zub_path_tree_under("", paths, count); }

void zub_path_tree_free(PathNode* root) {
  if (!root) return;
  for (int i = 0; i < zub_array_count(root->children); ++i) zub_path_tree_free(root->children[i]);
  zub_array_free(&root->children);
  zub_array_free(&root->files);
  std::free(root->full_path);
  std::free(root);
}
