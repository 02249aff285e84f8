// Path trees over path lists from outside: the input is paths, one per line; a first line beginning with ">" is
// the prefix instead. Every path under the prefix must land in exactly one node's files, directly below that
// node; no other path may appear; no two children of a node may have equal paths, and children come in
// case-insensitive order of their paths.
#include "zub/containers/grow_array.h"
#include "zub/files/dir_list.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Aborting makes libFuzzer report a crash and keep the input; the message tells which rule broke
// and on which path.
void fail(const char* what, const char* path) {
  std::fprintf(stderr, "path tree: %s: \"%s\"\n", what, path);
  std::abort();
}

bool separator(char c) { return c == '/' || c == '\\'; }

// Folds ASCII letters only, whatever the locale. The subtraction is compared as unsigned, so a
// byte below 'A' wraps to a huge value and stays as it is. Capitals become small letters, so '_'
// (95) sorts before both 'A' and 'a' (97).
int fold_compare(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x - 'A' < 26u) x += 32;
    if (y - 'A' < 26u) y += 32;
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

// The counts are keyed by pointer, not by text, so two equal input lines are counted apart, and a
// node's files must hold the caller's own pointers.
void check(const PathNode* node, std::map<const char*, int>& landed) {
  const size_t length = std::strlen(node->full_path);
  const char* after = node->full_path;
  for (const char* c = node->full_path; *c; ++c)
    if (separator(*c)) after = c + 1;
  // Compares addresses: the name must point into full_path itself, and at its terminator when the
  // path ends in a separator.
  if (node->name != after) fail("name is not the last component", node->full_path);
  if (node->child_count != zub_array_count(node->children)) fail("child_count", node->full_path);
  for (int i = 0; i < zub_array_count(node->files); ++i) {
    const char* file = node->files[i];
    if (!zub_path_under(node->full_path, length, file)) fail("a file not under its node", file);
    // Skips the node's path and the separator after it: under "a/b" (length 3), "a/b/c.txt" leaves
    // "c.txt". An empty root path has no such separator, so just one leading separator is skipped.
    const char* part = length ? file + length + 1 : file + (separator(file[0]) ? 1 : 0);
    for (; *part; ++part)
      if (separator(*part)) fail("a file below a child of its node", file);
    ++landed[file];
  }
  for (int i = 0; i < node->child_count; ++i) {
    const PathNode* child = node->children[i];
    // A child's path must be strictly longer than its parent's, which also keeps the recursion
    // finite.
    if (!zub_path_under(node->full_path, length, child->full_path) || std::strlen(child->full_path) <= length)
      fail("a child not under its node", child->full_path);
    if (i > 0) {
      const char* previous = node->children[i - 1]->full_path;
      // Equality is by exact bytes, so "Src" and "src" may be siblings, in either order, as they
      // fold alike.
      if (std::strcmp(previous, child->full_path) == 0) fail("two equal children", child->full_path);
      if (fold_compare(previous, child->full_path) > 0) fail("children out of order", child->full_path);
    }
    check(child, landed);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  // The bound includes the end, so empty input still gives one empty line, and "a\n" gives "a" and
  // "".
  for (size_t at = 0; at <= input.size();) {
    size_t end = input.find('\n', at);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(at, end - at);
    lines.push_back(line.substr(0, line.find('\0')));
    at = end + 1;
  }
  std::string prefix;
  if (!lines.empty() && !lines[0].empty() && lines[0][0] == '>') {
    prefix = lines[0].substr(1);
    lines.erase(lines.begin());
  }
  std::vector<const char*> paths;
  // These pointers borrow from the strings in lines, so the prefix line is erased first and lines
  // must not change afterwards.
  for (const std::string& line : lines) paths.push_back(line.c_str());
  const std::vector<const char*> given = paths;

  PathNode* root = zub_path_tree_under(prefix.c_str(), paths.data(), static_cast<int>(paths.size()));
  if (paths != given) fail("the caller's array was reordered", "");
  std::map<const char*, int> landed;
  bool any_under = false;
  for (const char* path : paths) any_under |= zub_path_under(prefix.c_str(), prefix.size(), path) != 0;
  if (!root) {
    if (any_under) fail("null although a path lies under the prefix", prefix.c_str());
    return 0;
  }
  if (prefix != root->full_path) fail("the root is not the prefix", root->full_path);
  check(root, landed);
  for (const char* path : paths) {
    int expected = zub_path_under(prefix.c_str(), prefix.size(), path) ? 1 : 0;
    // A path that was never counted reads as 0 here, because the lookup inserts a zero entry.
    if (landed[path] != expected) fail(expected ? "a path lost or landed twice" : "a path not under the prefix", path);
  }
  zub_path_tree_free(root);
  return 0;
}
