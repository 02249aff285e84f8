// Data-file lookup. Candidates are formatted into one static buffer; a path that would not fit whole is never
// tried, since a path cut short can name another file.
#include "zub/files/data_files.h"

#include "zub/files/file_io.h"
#include "zub/memory/pages.h"

#include <cstdio>
#include <cstring>

namespace {

const char* data_dir = nullptr;  // null: no data directory
char candidate[512];

// Formats "<prefix><separator><name>" into the candidate buffer; false when it does not fit (the buffer then
// holds no usable path).
bool build(const char* prefix, const char* separator, const char* name) {
  int length = std::snprintf(candidate, sizeof candidate, "%s%s%s", prefix, separator, name);
  return length >= 0 && static_cast<size_t>(length) < sizeof candidate;
}

// Permanent storage for copies: a block of the page allocator that is never given back.
void* permanent_block(size_t size) { return zub_pages_alloc(size); }

}  // namespace

char* dup_string(const char* text) {
  size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(permanent_block(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

void set_data_dir(const char* dir) { data_dir = dir; }

const char* find_data_file(const char* name) {
  if (data_dir != nullptr && build(data_dir, "/", name) && zub_file_exists(candidate)) return candidate;
  if (zub_file_exists(name)) return name;
  if (build("..", "/", name) && zub_file_exists(candidate)) return candidate;
  return name;
}
