// Directory-tree cache. A build loads the old tree from the cache, carries over every directory whose time is
// unchanged (with its files, without listing it), lists the changed ones and the root again, and saves when
// anything changed. Invariant while building: `listed` maps each path in the new tree's `dirs` to its index, so
// no directory is listed twice and no two entries share a path.
#include "zub/files/dirtree.h"

#include "zub/containers/grow_array.h"
#include "zub/containers/hash_table.h"
#include "zub/files/dir_enum.h"
#include "zub/files/encoding.h"
#include "zub/files/file_io.h"
#include "zub/files/registry.h"
#include "zub/files/stream.h"
#include "zub/files/user_files.h"
#include "zub/hashing/checksum.h"
#include "zub/memory/halloc.h"
#include "zub/text/utf.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

int32_t zub_dirtree_verbose = 0;
int32_t zub_dirtree_progress_mask = 0;

namespace {

constexpr char MAGIC[12] = {'z', 'U', 'b', 'D', 'i', 'R', 't', 'R', 'e', 'E', '0', '2'};
constexpr size_t DIR_RECORD_MIN = 5;  // write_time and an empty path's length byte
constexpr size_t PATH_LIMIT = 4095;   // longest path listed, in bytes

uint32_t progress_steps = 0;  // shared by every scan and refresh of the process

bool progress_step() {
  return zub_dirtree_progress_mask != 0 && (++progress_steps & static_cast<uint32_t>(zub_dirtree_progress_mask)) == 0;
}

// Times are kept as their low 32 bits, so they wrap in 2106 rather than stop in 2038.
int32_t low_bits(int64_t seconds) { return static_cast<int32_t>(static_cast<uint32_t>(seconds)); }

bool ensure_pool(DirTree* tree) {
  if (tree->name_pool != nullptr) return true;
  void* pool = zub_halloc_root(16);
  if (pool == nullptr) return false;
  zub_array_new_in(&tree->dirs, pool);
  zub_array_new_in(&tree->files, pool);
  if (tree->dirs == nullptr || tree->files == nullptr) {
    zub_hfree(pool);
    *tree = DirTree{};
    return false;
  }
  tree->name_pool = pool;
  return true;
}

// Appends records whose texts are already in the pool (or null).
bool push_dir(DirTree* tree, char* path, int32_t write_time) {
  int count = zub_array_count(tree->dirs);
  if (!zub_array_push(&tree->dirs, sizeof(DirEntry))) return false;
  tree->dirs[count] = DirEntry{path, write_time, 0};
  return true;
}

bool push_file(DirTree* tree, char* name, int32_t dir_index, int64_t size, int32_t write_time) {
  int count = zub_array_count(tree->files);
  if (!zub_array_push(&tree->files, sizeof(FileEntry))) return false;
  tree->files[count] = FileEntry{name, dir_index, size, write_time};
  ++tree->dirs[dir_index].file_count;
  return true;
}

// ---- the cache file ----

bool read_int32(ZubStream* in, int32_t& value) {
  uint8_t bytes[4];
  if (in->read(in, bytes, 4) != 4) return false;
  value = static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                               static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
  return true;
}

void write_int32(ZubStream* out, int32_t value) {
  uint32_t bits = static_cast<uint32_t>(value);
  uint8_t bytes[4] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits >> 16),
                      static_cast<uint8_t>(bits >> 24)};
  out->write(out, bytes, 4);
}

uint64_t bytes_left(ZubStream* in) { return in->size(in) - in->tell(in); }

// The D directory and F file records. Each count is checked against what the bytes left could hold before any
// room is taken for it.
bool read_records(DirTree* tree, ZubStream* in) {
  int32_t dir_count = 0, file_count = 0;
  if (!read_int32(in, dir_count) || dir_count < 0 || static_cast<uint64_t>(dir_count) > bytes_left(in) / DIR_RECORD_MIN)
    return false;
  if (!ensure_pool(tree)) return false;
  zub_array_reserve(&tree->dirs, sizeof(DirEntry), dir_count);
  for (int32_t i = 0; i < dir_count; ++i) {
    int32_t write_time = 0;
    char* path = read_int32(in, write_time) ? zub_read_string(in, tree->name_pool) : nullptr;
    if (path == nullptr || !push_dir(tree, path, write_time)) return false;
  }
  uint32_t index_bytes = static_cast<uint32_t>(zub_ranged_size(0, static_cast<uint32_t>(dir_count)));
  uint64_t file_record_min = index_bytes + 1 + 4 + 1;
  if (!read_int32(in, file_count) || file_count < 0 || (file_count > 0 && dir_count == 0) ||
      static_cast<uint64_t>(file_count) > bytes_left(in) / file_record_min)
    return false;
  zub_array_reserve(&tree->files, sizeof(FileEntry), file_count);
  for (int32_t i = 0; i < file_count; ++i) {
    uint32_t dir_index = 0;
    int64_t size = 0;
    int32_t write_time = 0;
    if (!zub_read_ranged(in, 0, static_cast<uint32_t>(dir_count), dir_index) ||
        dir_index >= static_cast<uint32_t>(dir_count))
      return false;
    if (!zub_read_svarint64(in, size) || size < 0 || !read_int32(in, write_time)) return false;
    char* name = zub_read_string(in, tree->name_pool);
    if (name == nullptr || !push_file(tree, name, static_cast<int32_t>(dir_index), size, write_time)) return false;
  }
  return bytes_left(in) == 0;
}

// The loader, for a root already trimmed.
int decode(DirTree* tree, const uint8_t* bytes, size_t length, const char* root) {
  zub_dirtree_clear(tree);
  size_t root_size = std::strlen(root) + 1;
  if (length < sizeof MAGIC + root_size || std::memcmp(bytes, MAGIC, sizeof MAGIC) != 0 ||
      std::memcmp(bytes + sizeof MAGIC, root, root_size) != 0)
    return 0;
  size_t start = sizeof MAGIC + root_size;
  ZubStream* in = zub_stream_from_memory(bytes + start, length - start);
  bool loaded = in != nullptr && read_records(tree, in);
  zub_stream_close(in);
  if (!loaded) zub_dirtree_clear(tree);
  return loaded ? 1 : 0;
}

int load(DirTree* tree, const char* cache_file, const char* root) {
  zub_dirtree_clear(tree);
  size_t length = 0;
  char* bytes = zub_file_read_all(cache_file, &length);  // a pipe or device is refused, never waited on
  if (bytes == nullptr) return 0;
  int loaded = decode(tree, reinterpret_cast<const uint8_t*>(bytes), length, root);
  std::free(bytes);
  return loaded;
}

int save(const DirTree* tree, const char* root, const char* cache_file) {
  uint8_t* image = nullptr;
  int saved = zub_dirtree_encode(tree, root, &image) &&
              zub_user_file_save(cache_file, image, static_cast<size_t>(zub_array_count(image)));
  int error = errno;
  zub_array_free(&image);
  errno = error;
  return saved;
}

// ---- building ----

struct Build {
  DirTree* tree;
  TextTable* listed;          // path -> index in tree->dirs
  char path[PATH_LIMIT + 1];  // the directory being scanned
  size_t length;              // bytes of path
};

bool add_dir(Build& build, const char* path, int32_t write_time) {
  int index = zub_array_count(build.tree->dirs);
  if (!zub_dirtree_append_dir(build.tree, path, write_time)) return false;
  zub_text_table_add(build.listed, build.tree->dirs[index].path, index);
  return true;
}

struct Child {
  char* name;  // from malloc
  int64_t write_time;
};

// Lists build.path into the tree, then each of its subdirectories. The listing is closed before the
// subdirectories are entered, so a deep tree holds one open directory at a time. Below the root a directory is
// opened without following a link, so one swapped for a link since its parent's listing is not entered.
void scan_dir(Build& build, int64_t write_time, bool root) {
  if (zub_text_table_get(build.listed, build.path, nullptr)) {
    if (zub_dirtree_verbose) std::fputs("D", stdout);
    return;
  }
  // A directory changed in the same second as its listing would keep that time after a later change within
  // the second: one changed less than 2 s before the listing starts is stored as 0, to be listed again.
  int64_t started = static_cast<int64_t>(std::time(nullptr));
  int32_t stored = write_time > started - 2 ? 0 : low_bits(write_time);
  int index = zub_array_count(build.tree->dirs);
  DirEnum listing;
  bool opened = zub_dir_enum_open_at(listing, AT_FDCWD, build.path, root ? 0 : 1) == 1;
  if (!add_dir(build, build.path, stored) || !opened) {
    zub_dir_enum_close(listing);
    return;
  }
  size_t length = build.length;
  bool slash = length > 0 && build.path[length - 1] == '/';
  size_t prefix = length + !slash;  // bytes of a child's path before its name
  Child* children = nullptr;
  DirItem entry;
  while (zub_dir_enum_next(listing, entry)) {
    // Names that are not UTF-8 and paths past the limit are left out, whatever their kind.
    if (prefix + std::strlen(entry.name) > PATH_LIMIT || !zub_utf8_valid(entry.name)) continue;
    if (entry.kind != DIR_ITEM_DIR) {
      zub_dirtree_append_file(build.tree, entry.name, index, entry.size, low_bits(entry.write_time));
    } else if (entry.name[0] != '.') {
      char* name = strdup(entry.name);
      int count = zub_array_count(children);
      if (name == nullptr || !zub_array_push(&children, sizeof(Child))) {
        std::free(name);
        continue;
      }
      children[count] = Child{name, entry.write_time};
    }
  }
  zub_dir_enum_close(listing);
  for (int i = 0; i < zub_array_count(children); ++i) {
    size_t name_length = std::strlen(children[i].name);
    if (!slash) build.path[length] = '/';
    std::memcpy(build.path + prefix, children[i].name, name_length + 1);
    build.length = prefix + name_length;
    if (progress_step()) std::printf("%s\r", build.path), std::fflush(stdout);
    scan_dir(build, children[i].write_time, false);
    std::free(children[i].name);
  }
  build.path[length] = 0;
  build.length = length;
  zub_array_free(&children);
}

enum DirState : int8_t { GONE, UNCHANGED, CHANGED };

// What the refresh knows of each old directory.
struct OldDirs {
  const DirTree* tree;
  const char* root;
  int count;           // directories of the old tree
  DirState* state;
  int64_t* time;       // the directory's time now
  int8_t* under_root;  // 0 not known yet, 1 yes, 2 no
  int32_t* new_index;  // its index in the new tree; -1: not carried over
  TextTable* index;    // path -> first old index
};

bool open_old(OldDirs& old, const DirTree& old_tree, const char* root) {
  size_t n = static_cast<size_t>(zub_array_count(old_tree.dirs));
  old = OldDirs{&old_tree,
                root,
                static_cast<int>(n),
                static_cast<DirState*>(std::malloc(n)),
                static_cast<int64_t*>(std::malloc(n * 8)),
                static_cast<int8_t*>(std::calloc(n, 1)),
                static_cast<int32_t*>(std::malloc(n * 4)),
                zub_text_table_new_pooled(1)};
  return old.state && old.time && old.under_root && old.new_index && old.index;
}

void close_old(OldDirs& old) {
  zub_text_table_free_pooled(old.index);
  std::free(old.new_index);
  std::free(old.under_root);
  std::free(old.time);
  std::free(old.state);
}

// Whether the old directory i hangs from the root through directories that are still real: otherwise a parent
// swapped for a link would let the status query through it, and a directory of the link's target would pass
// for the cached one.
bool under_root(OldDirs& old, int i) {
  if (old.under_root[i] != 0) return old.under_root[i] == 1;
  old.under_root[i] = 2;
  const char* path = old.tree->dirs[i].path;
  bool kept = false;
  if (old.state[i] != GONE && std::strcmp(path, old.root) == 0) {
    kept = true;
  } else if (old.state[i] != GONE) {
    const char* slash = std::strrchr(path, '/');
    char parent[PATH_LIMIT + 2];
    size_t length = slash == nullptr ? 0 : slash == path ? 1 : static_cast<size_t>(slash - path);
    if (slash != nullptr && length <= PATH_LIMIT) {
      std::memcpy(parent, path, length);
      parent[length] = 0;
      int32_t j = -1;
      // A root that keeps a trailing "/" ("t/" from "t//") is joined to its children without another one.
      size_t root_length = std::strlen(old.root);
      bool slashed_root = root_length > 1 && old.root[root_length - 1] == '/' && length + 1 == root_length &&
                          std::strncmp(path, old.root, root_length) == 0;
      kept = slashed_root || std::strcmp(parent, old.root) == 0 ||
             (zub_text_table_get(old.index, parent, &j) && j != i && under_root(old, j));
    }
  }
  old.under_root[i] = kept ? 1 : 2;
  return kept;
}

// The state of every old directory now: gone (or no longer a directory), unchanged or changed.
void check_old_dirs(OldDirs& old) {
  for (int i = 0; i < old.count; ++i) {
    if (progress_step()) std::fputs(".", stdout), std::fflush(stdout);
    const DirEntry& dir = old.tree->dirs[i];
    DirItem now;
    // A path longer than any listing makes (only a forged cache holds one) is taken as gone.
    bool real = dir.path != nullptr && std::strlen(dir.path) <= PATH_LIMIT && zub_dir_enum_stat(dir.path, now) &&
                now.kind == DIR_ITEM_DIR;
    old.state[i] = !real ? GONE : low_bits(now.write_time) == dir.write_time ? UNCHANGED : CHANGED;
    old.time[i] = real ? now.write_time : 0;
    if (real) zub_text_table_add(old.index, dir.path, i);
  }
}

// Adds the unchanged directories under the root to the new tree, numbering them in new_index, and appends the
// changed ones to *rescans. Returns whether any old directory was changed or gone.
bool carry_dirs(Build& build, OldDirs& old, int32_t** rescans) {
  bool changed = false;
  for (int i = 0; i < old.count; ++i) {
    const DirEntry& dir = old.tree->dirs[i];
    old.new_index[i] = -1;
    bool kept = under_root(old, i) && !zub_text_table_get(build.listed, dir.path, nullptr);
    if (kept && old.state[i] == UNCHANGED) {
      old.new_index[i] = zub_array_count(build.tree->dirs);
      if (!add_dir(build, dir.path, dir.write_time)) old.new_index[i] = -1;
      continue;
    }
    changed = true;
    if (kept) {
      int at = zub_array_count(*rescans);
      if (zub_array_push(rescans, sizeof(int32_t))) (*rescans)[at] = i;
    }
  }
  return changed;
}

// The cached files of the directories carried over.
void carry_files(Build& build, const OldDirs& old) {
  for (int i = 0; i < zub_array_count(old.tree->files); ++i) {
    const FileEntry& file = old.tree->files[i];
    if (file.name != nullptr && old.new_index[file.dir_index] >= 0)
      zub_dirtree_append_file(build.tree, file.name, old.new_index[file.dir_index], file.size, file.write_time);
  }
}

// Lists the changed directories again, each with the time it has now.
void list_again(Build& build, const OldDirs& old, const int32_t* rescans) {
  for (int i = 0; i < zub_array_count(rescans); ++i) {
    const char* path = old.tree->dirs[rescans[i]].path;
    build.length = std::strlen(path);
    std::memcpy(build.path, path, build.length + 1);
    scan_dir(build, old.time[rescans[i]], false);
  }
}

// Carries the old tree over into the new one: unchanged directories with their files as cached, changed ones
// listed again. Returns whether anything changed.
bool refresh(Build& build, const DirTree& old_tree, const char* root) {
  if (zub_array_count(old_tree.dirs) == 0) return false;
  OldDirs old;
  int32_t* rescans = nullptr;  // old directories to list again
  bool changed = false;
  if (open_old(old, old_tree, root)) {
    check_old_dirs(old);
    changed = carry_dirs(build, old, &rescans);
    carry_files(build, old);
    list_again(build, old, rescans);
  }
  zub_array_free(&rescans);
  close_old(old);
  return changed;
}

}  // namespace

DirTree* zub_dirtree_scan_cached(const char* root, const char* cache_file) {
  if (root == nullptr) return nullptr;
  char* trimmed = strdup(root);
  DirTree* tree = static_cast<DirTree*>(std::calloc(1, sizeof(DirTree)));
  TextTable* listed = zub_text_table_new_pooled(1);
  if (trimmed == nullptr || tree == nullptr || listed == nullptr || !ensure_pool(tree)) {
    std::free(trimmed);
    std::free(tree);
    zub_text_table_free_pooled(listed);
    return nullptr;
  }
  zub_dir_trim_slash(trimmed);
  DirTree old{};
  if (cache_file != nullptr)
    load(&old, cache_file, trimmed);
  else if (zub_dirtree_verbose)
    std::fputs("No cache file\n", stdout);
  static Build build;  // 4 KB of path: kept off the stack; a build is not reentrant anyway
  build.tree = tree;
  build.listed = listed;
  bool changed = refresh(build, old, trimmed);
  int carried = zub_array_count(tree->dirs);
  build.length = std::strlen(trimmed);
  if (build.length <= PATH_LIMIT) {
    std::memcpy(build.path, trimmed, build.length + 1);
    scan_dir(build, 0, true);
  } else if (!zub_text_table_get(listed, trimmed, nullptr)) {
    add_dir(build, trimmed, 0);  // too long to list: the root alone
  }
  if (zub_dirtree_progress_mask != 0) std::printf("%78s\r", ""), std::fflush(stdout);
  if (cache_file != nullptr && (changed || zub_array_count(tree->dirs) > carried + 1)) save(tree, trimmed, cache_file);
  zub_text_table_free_pooled(listed);
  zub_dirtree_clear(&old);
  std::free(trimmed);
  return tree;
}

DirTree* zub_dirtree_scan_in(const char* root, const char* cache_dir) {
  if (root == nullptr) return nullptr;
  if (cache_dir == nullptr || cache_dir[0] == 0) return zub_dirtree_scan_cached(root, nullptr);
  char name[32];
  zub_dirtree_cache_name(name, sizeof name, root);
  size_t length = std::strlen(cache_dir);
  bool slash = cache_dir[length - 1] == '/';
  char* path = static_cast<char*>(std::malloc(length + 1 + sizeof name));
  if (path == nullptr) return nullptr;
  std::snprintf(path, length + 1 + sizeof name, "%s%s%s", cache_dir, slash ? "" : "/", name);
  DirTree* tree = zub_dirtree_scan_cached(root, path);
  std::free(path);
  return tree;
}

DirTree* zub_dirtree_scan(const char* root) {
  char directory[PATH_LIMIT + 1];
  ZubRegistryKey* key = zub_registry_open("rHKLM", "Software\\Marrowlight\\zub");
  if (!zub_registry_get_text(key, "dirtree", directory, sizeof directory) || directory[0] == 0)
    if (!zub_user_cache_path(directory, sizeof directory, "zub")) directory[0] = 0;
  zub_registry_close(key);
  return zub_dirtree_scan_in(root, directory);
}

void zub_dirtree_clear(DirTree* tree) {
  if (tree == nullptr) return;
  zub_hfree(tree->name_pool);  // the arrays live in the pool too
  *tree = DirTree{};
}

void zub_dirtree_release(DirTree* tree) {
  zub_dirtree_clear(tree);
  std::free(tree);
}

int zub_dirtree_append_dir(DirTree* tree, const char* path, int32_t write_time) {
  if (tree == nullptr || path == nullptr || !ensure_pool(tree)) return 0;
  char* copy = zub_pool_strdup(path, tree->name_pool);
  return copy != nullptr && push_dir(tree, copy, write_time);
}

int zub_dirtree_append_file(DirTree* tree, const char* name, int32_t dir_index, int64_t size, int32_t write_time) {
  if (tree == nullptr || name == nullptr || dir_index < 0 || dir_index >= zub_array_count(tree->dirs)) return 0;
  char* copy = zub_pool_strdup(name, tree->name_pool);
  return copy != nullptr && push_file(tree, copy, dir_index, size, write_time);
}

int zub_dirtree_read_cache_file(DirTree* tree, const char* cache_file, const char* root) {
  char* trimmed = root ? strdup(root) : nullptr;
  int loaded = trimmed != nullptr && load(tree, cache_file, zub_dir_trim_slash(trimmed));
  if (trimmed == nullptr) zub_dirtree_clear(tree);
  std::free(trimmed);
  return loaded;
}

int zub_dirtree_write_cache_file(const DirTree* tree, const char* cache_file) {
  return save(tree, nullptr, cache_file);
}

int zub_dirtree_decode(DirTree* tree, const void* bytes, size_t length, const char* root) {
  char* trimmed = root ? strdup(root) : nullptr;
  int loaded =
      trimmed != nullptr && decode(tree, static_cast<const uint8_t*>(bytes), length, zub_dir_trim_slash(trimmed));
  if (trimmed == nullptr) zub_dirtree_clear(tree);
  std::free(trimmed);
  return loaded;
}

int zub_dirtree_encode(const DirTree* tree, const char* root, uint8_t** image) {
  *image = nullptr;
  int dir_count = zub_array_count(tree->dirs), file_count = zub_array_count(tree->files);
  int32_t* number = static_cast<int32_t*>(std::malloc(static_cast<size_t>(dir_count) * 4 + 4));
  ZubStream* out = number ? zub_stream_to_array(image) : nullptr;
  if (out == nullptr) {
    std::free(number);
    return 0;
  }
  out->write(out, MAGIC, sizeof MAGIC);
  out->write(out, root ? root : "", (root ? std::strlen(root) : 0) + 1);
  // The root and the directories without a path are left out; the rest are numbered densely, in order.
  int32_t kept = 0;
  for (int i = 0; i < dir_count; ++i) {
    const char* path = tree->dirs[i].path;
    number[i] = path == nullptr || (root != nullptr && std::strcmp(path, root) == 0) ? -1 : kept++;
  }
  write_int32(out, kept);
  for (int i = 0; i < dir_count; ++i) {
    if (number[i] < 0) continue;
    write_int32(out, tree->dirs[i].write_time);
    zub_write_string(out, tree->dirs[i].path);
  }
  auto saved = [&](const FileEntry& file) { return file.name != nullptr && number[file.dir_index] >= 0; };
  int32_t files_kept = 0;
  for (int i = 0; i < file_count; ++i) files_kept += saved(tree->files[i]);
  write_int32(out, files_kept);
  for (int i = 0; i < file_count; ++i) {
    const FileEntry& file = tree->files[i];
    if (!saved(file)) continue;
    zub_write_ranged(out, static_cast<uint32_t>(number[file.dir_index]), 0, static_cast<uint32_t>(kept));
    zub_write_svarint64(out, file.size);
    write_int32(out, file.write_time);
    zub_write_string(out, file.name);
  }
  std::free(number);
  if (zub_stream_close(out)) return 1;
  zub_array_free(image);
  *image = nullptr;
  return 0;
}

int zub_dirtree_cache_name(char* out, size_t capacity, const char* root) {
  static const char hex[] = "0123456789abcdef";
  if (capacity < 29) return 0;
  size_t length = std::strlen(root);
  char* lowered = static_cast<char*>(std::malloc(length + 1));
  if (lowered == nullptr) return 0;
  for (size_t i = 0; i <= length; ++i)
    lowered[i] = root[i] >= 'A' && root[i] <= 'Z' ? static_cast<char>(root[i] + 32) : root[i];
  uint8_t digest[ZUB_SHA1_SIZE];
  zub_sha1(digest, lowered, length);
  std::free(lowered);
  std::memcpy(out, "dirtree_", 8);
  for (int i = 0; i < 8; ++i) {
    out[8 + 2 * i] = hex[digest[i] >> 4];
    out[9 + 2 * i] = hex[digest[i] & 15];
  }
  std::memcpy(out + 24, ".bin", 5);
  return 1;
}

char* zub_dir_trim_slash(char* path) { return zub_path_trim_end(path, "/", 1); }
