// String and path routines. Copies into a caller's buffer measure first and write only once the whole result is
// known to fit, with memmove where the buffer may be the source itself.
#include "zub/text/text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool is_white(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_separator(char c) { return c == '/' || c == '\\'; }
unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

struct ByteSet {
  bool has[256] = {};
  explicit ByteSet(const char* set) {
    for (auto s = reinterpret_cast<const unsigned char*>(set); s && *s; ++s) has[*s] = true;
  }
  bool operator()(char c) const { return has[static_cast<unsigned char>(c)]; }
};

// A failure of a routine that writes into a buffer: the empty text when there is room for it, and null.
char* fail(char* buffer, size_t capacity) {
  if (buffer != nullptr && capacity >= 1) buffer[0] = 0;
  return nullptr;
}

// Puts text[0..length) and a terminator into the buffer when they fit; else the empty text, and false.
bool put(char* buffer, size_t capacity, const char* text, size_t length) {
  if (length >= capacity) {
    fail(buffer, capacity);
    return false;
  }
  std::memmove(buffer, text, length);
  buffer[length] = 0;
  return true;
}

char* heap_copy(const char* text, size_t length) {
  auto copy = static_cast<char*>(std::malloc(length + 1));  // the caller frees it with free()
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

size_t span_until(const char* text, const char* set) {
  ByteSet in(set);
  size_t n = 0;
  while (text[n] != 0 && !in(text[n])) ++n;
  return n;
}

// Where the name starts (just after the last separator; 0 when there is none) and where its extension starts
// (the name's last "."; the path's length when there is none).
struct PathSplit {
  size_t name;
  size_t extension;
  size_t length;
};

PathSplit split_path(const char* path) {
  PathSplit split{0, 0, std::strlen(path)};
  for (size_t k = 0; k < split.length; ++k)
    if (is_separator(path[k])) split.name = k + 1;
  split.extension = split.length;
  for (size_t k = split.name; k < split.length; ++k)
    if (path[k] == '.') split.extension = k;
  return split;
}

char shortened[1025];  // zub_path_shorten's result: at most 1024 bytes and the terminator

// Writes `part` fitted to `budget` bytes at `out` and returns the end: whole when it fits, else its head, "..",
// and its tail. A budget below 2 has no head or tail, only "..", of which it writes what `room` (>= budget) holds.
char* fit(char* out, const char* part, size_t length, size_t budget, size_t room) {
  if (length <= budget) {
    std::memcpy(out, part, length);
    return out + length;
  }
  if (budget < 2) {
    size_t marker = room < 2 ? room : 2;
    std::memcpy(out, "..", marker);
    return out + marker;
  }
  size_t head = budget / 2 - 1, tail = budget - budget / 2 - 1;
  std::memcpy(out, part, head);
  std::memcpy(out + head, "..", 2);
  std::memcpy(out + head + 2, part + length - tail, tail);
  return out + budget;
}

}  // namespace

int zub_str_starts(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0 ? 1 : 0;
}

size_t zub_str_common_prefix(const char* a, const char* b) {
  size_t n = 0;
  while (a[n] != 0 && a[n] == b[n]) ++n;
  return n;
}

int zub_str_ends(const char* text, const char* suffix) {
  size_t length = std::strlen(text), n = std::strlen(suffix);
  return n <= length && std::memcmp(text + length - n, suffix, n) == 0 ? 1 : 0;
}

int zub_str_ends_nocase(const char* text, const char* suffix) {
  size_t length = std::strlen(text), n = std::strlen(suffix);
  if (n > length) return 0;
  auto tail = reinterpret_cast<const unsigned char*>(text + length - n);
  auto s = reinterpret_cast<const unsigned char*>(suffix);
  for (size_t k = 0; k < n; ++k)
    if (lower(tail[k]) != lower(s[k])) return 0;
  return 1;
}

const char* zub_skip_white(const char* text) {
  while (is_white(static_cast<unsigned char>(*text))) ++text;
  return text;
}

const char* zub_skip_newline(const char* text) {
  if (*text != '\r' && *text != '\n') return text;
  char other = *text == '\r' ? '\n' : '\r';
  return text[1] == other ? text + 2 : text + 1;
}

char* zub_trim(char* text) {
  char* start = const_cast<char*>(zub_skip_white(text));
  char* end = start + std::strlen(start);
  while (end > start && is_white(static_cast<unsigned char>(end[-1]))) --end;
  *end = 0;
  return start;
}

char* zub_str_copy_n(char* buffer, size_t capacity, const char* text) {
  if (capacity < 1) return nullptr;
  size_t length = strnlen(text, capacity - 1);
  std::memmove(buffer, text, length);
  buffer[length] = 0;
  return buffer;
}

char* zub_str_dup_n(const char* text, size_t n) { return heap_copy(text, strnlen(text, n)); }

char* zub_str_lower_dup(const char* text) {
  char* copy = heap_copy(text, std::strlen(text));
  return copy ? zub_str_lower(copy) : nullptr;
}

char* zub_str_lower(char* text) {
  for (char* s = text; *s != 0; ++s) *s = static_cast<char>(lower(static_cast<unsigned char>(*s)));
  return text;
}

const char* zub_str_find2(const char* text, char c1, char c2) {
  for (; *text != 0; ++text)
    if (*text == c1 || *text == c2) return text;
  return nullptr;
}

const char* zub_str_find2_last(const char* text, char c1, char c2) {
  const char* last = nullptr;
  for (; *text != 0; ++text)
    if (*text == c1 || *text == c2) last = text;
  return last;
}

const char* zub_str_find_char_nocase(const char* text, char c) {
  auto byte = static_cast<unsigned char>(c);
  return zub_str_find2(text, static_cast<char>(lower(byte)), static_cast<char>(upper(byte)));
}

const char* zub_str_find_nocase(const char* text, const char* pattern) {
  auto p = reinterpret_cast<const unsigned char*>(pattern);
  if (*p == 0) return text;
  for (const char* at = text; (at = zub_str_find_char_nocase(at, pattern[0])) != nullptr; ++at) {
    auto s = reinterpret_cast<const unsigned char*>(at);
    size_t k = 1;
    while (p[k] != 0 && lower(s[k]) == lower(p[k])) ++k;
    if (p[k] == 0) return at;
    if (s[k] == 0) return nullptr;  // the text ran out: no later start can match either
  }
  return nullptr;
}

const char* zub_copy_until(char* buffer, size_t capacity, const char* text, const char* set) {
  size_t n = span_until(text, set);
  if (!put(buffer, capacity, text, n)) return nullptr;
  return text[n] != 0 ? text + n + 1 : text + n;
}

const char* zub_copy_until_at(char* buffer, size_t capacity, const char* text, const char* set) {
  size_t n = span_until(text, set);
  return put(buffer, capacity, text, n) ? text + n : nullptr;
}

const char* zub_copy_while(char* buffer, size_t capacity, const char* text, const char* set) {
  ByteSet in(set);
  size_t n = 0;
  while (text[n] != 0 && in(text[n])) ++n;
  return put(buffer, capacity, text, n) ? text + n : nullptr;
}

namespace {

// Writes `text` to `out` with every occurrence of the n-byte `search` (n > 0) replaced by the r bytes of
// `replacement`, scanned left to right without overlap, and terminates it. `out` may be `text` itself when r <= n:
// the write position then never passes the read position, so every byte is read before it can be overwritten.
void replace_into(char* out, const char* text, const char* search, size_t n, const char* replacement, size_t r) {
  for (const char* at = text;;) {
    const char* next = std::strstr(at, search);
    size_t keep = next ? static_cast<size_t>(next - at) : std::strlen(at);
    std::memmove(out, at, keep);
    out += keep;
    if (next == nullptr) break;
    std::memmove(out, replacement, r);
    out += r;
    at = next + n;
  }
  *out = 0;
}

}  // namespace

char* zub_str_replace_dup(const char* text, const char* search, const char* replacement) {
  size_t length = std::strlen(text), n = std::strlen(search), r = std::strlen(replacement);
  if (n == 0) return heap_copy(text, length);
  size_t found = 0;
  for (const char* at = text; (at = std::strstr(at, search)) != nullptr; at += n) ++found;
  size_t size = length - found * n;
  if (r != 0 && found > (SIZE_MAX - 1 - size) / r) return nullptr;
  size += found * r;
  auto copy = static_cast<char*>(std::malloc(size + 1));  // the caller frees it with free()
  if (copy == nullptr) return nullptr;
  replace_into(copy, text, search, n, replacement, r);
  return copy;
}

char* zub_str_replace_in_place(char* text, const char* search, const char* replacement) {
  size_t n = std::strlen(search), r = std::strlen(replacement);
  if (n == 0) return text;
  if (r > n) return nullptr;
  replace_into(text, text, search, n, replacement, r);
  return text;
}

char* zub_path_slashes(char* path) {
  for (char* s = path; *s != 0; ++s)
    if (*s == '\\') *s = '/';
  return path;
}

char* zub_path_part(char* buffer, size_t capacity, const char* path, int flags) {
  if (flags == 8) flags = 12;
  if ((flags & 7) == 0) return fail(buffer, capacity);
  PathSplit split = split_path(path);
  const char* part = path;
  size_t from, to;
  if (flags == 1 && split.name == 0) {
    part = "./";
    from = 0;
    to = 2;
  } else {
    bool dot = split.extension < split.length;
    from = flags & 1 ? 0 : flags & 2 ? split.name : split.extension + ((flags & 8) && dot ? 1 : 0);
    to = flags & 4 ? split.length : flags & 2 ? split.extension : split.name;
  }
  if (buffer == nullptr) return heap_copy(part + from, to - from);
  return put(buffer, capacity, part + from, to - from) ? buffer : nullptr;
}

char* zub_path_part_dup(const char* path, int flags) { return zub_path_part(nullptr, 0, path, flags); }

char* zub_path_move(char* buffer, size_t capacity, const char* path, const char* directory) {
  const char* name = path + split_path(path).name;
  size_t n = std::strlen(name);
  if (directory == nullptr) return put(buffer, capacity, name, n) ? buffer : nullptr;
  size_t d = std::strlen(directory);
  if (d >= capacity || n >= capacity - d - 1) return fail(buffer, capacity);
  std::memmove(buffer + d + 1, name, n + 1);  // first: the name may lie in the buffer itself
  std::memcpy(buffer, directory, d);
  buffer[d] = '/';
  return buffer;
}

char* zub_path_with_ext(char* buffer, size_t capacity, const char* path, const char* extension) {
  size_t stem = split_path(path).extension;
  if (extension == nullptr) return put(buffer, capacity, path, stem) ? buffer : nullptr;
  if (*extension == '.') ++extension;
  size_t e = std::strlen(extension);
  if (stem >= capacity || e >= capacity - stem - 1) return fail(buffer, capacity);
  std::memmove(buffer, path, stem);
  buffer[stem] = '.';
  std::memcpy(buffer + stem + 1, extension, e + 1);
  return buffer;
}

// Budgets: a short directory keeps its length and the name gets the rest; else a short name keeps its length;
// else each gets its share of the width, at least a quarter. The budgets never sum past the width, and the
// result ends where the fitted name ends.
const char* zub_path_shorten(const char* path, int width) {
  if (width < 1) return "";
  size_t length = std::strlen(path), w = static_cast<size_t>(width);
  if (length <= w || w > 1024) return path;
  size_t dir = split_path(path).name, name = length - dir;
  size_t dir_budget, name_budget;
  if (dir < w / 2) {
    dir_budget = dir;
    name_budget = w - dir;
  } else if (name < w / 2) {
    name_budget = name;
    dir_budget = w - name;
  } else {
    dir_budget = dir * w / length;
    name_budget = name * w / length;
    if (dir_budget < w / 4) {
      dir_budget = w / 4;
      name_budget = w - w / 4;
    } else if (name_budget < w / 4) {
      name_budget = w / 4;
      dir_budget = w - w / 4;
    }
  }
  // The directory's ".." may not spill into the name's budget; the name's may use what is left of the width.
  char* end = fit(shortened, path, dir, dir_budget, dir_budget);
  end = fit(end, path + dir, name, name_budget, w - static_cast<size_t>(end - shortened));
  *end = 0;
  return shortened;
}
