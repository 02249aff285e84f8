// The registry in one text file. Every call reads the file whole and looks at it line by line; a put rebuilds it
// as the old bytes with one line replaced or inserted, so hand-made lines, comments and line ends survive. A
// key's values are the value lines under every header of that key (the first one found wins); a line with a
// bad escape is no value line and is copied unchanged.
#include "zub/files/registry.h"

#include "zub/containers/grow_array.h"
#include "zub/files/file_io.h"
#include "zub/files/stream.h"
#include "zub/files/user_files.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

struct ZubRegistryKey {
  int writable;         // 1: opened "w"
  char path[4096];      // the store file
  const char* section;  // "HKLM\..." right after the record, in the same block
};

namespace {

constexpr size_t PATH_CAPACITY = 4096;

int lower(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

bool same_nocase(const char* a, size_t a_length, const char* b, size_t b_length) {
  if (a_length != b_length) return false;
  for (size_t i = 0; i < a_length; ++i)
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// ---- the file ----

bool store_path(char (&path)[PATH_CAPACITY]) {
  const char* chosen = std::getenv("ZUB_REGISTRY");
  if (chosen != nullptr && chosen[0] != 0) {
    size_t length = std::strlen(chosen);
    if (length >= PATH_CAPACITY) return false;
    std::memcpy(path, chosen, length + 1);
    return true;
  }
  return zub_user_config_path(path, PATH_CAPACITY, "zub/registry") == 1;
}

// The whole store, or an empty one when the file does not exist yet. False when it exists but cannot be read
// (a put must not replace what it could not read).
struct Store {
  char* text;  // from malloc, or null for the empty store
  size_t length;
};

bool load(const char* path, Store& store) {
  store.text = zub_file_read_all(path, &store.length);
  if (store.text != nullptr) return true;
  store.length = 0;
  return errno == ENOENT;
}

// Every rewrite of the store holds its lock: an flock on "<store>.lock" beside it (the store itself is replaced
// by a rename, so a lock on it would be left on the old file). The descriptor that holds it, or -1 with errno
// set when the lock file cannot be made or locked.
int lock_store(const char* path) {
  char lock_path[PATH_CAPACITY + 8];
  int length = std::snprintf(lock_path, sizeof lock_path, "%s.lock", path);
  if (length < 0 || static_cast<size_t>(length) >= sizeof lock_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  if (!zub_user_make_parents(path)) return -1;
  int fd = ::open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

void unlock_store(int fd) { ::close(fd); }  // closing the only descriptor of the lock lets it go

// ---- lines ----

struct Line {
  const char* begin;  // the line's first byte
  size_t length;      // without "\n" and a "\r" before it
  size_t next;        // offset of the next line (past the "\n")
  bool has_newline;
};

bool next_line(const Store& store, size_t offset, Line& line) {
  if (offset >= store.length) return false;
  const char* begin = store.text + offset;
  const void* newline = std::memchr(begin, '\n', store.length - offset);
  size_t length = newline ? static_cast<size_t>(static_cast<const char*>(newline) - begin) : store.length - offset;
  line.begin = begin;
  line.next = offset + length + (newline ? 1 : 0);
  line.has_newline = newline != nullptr;
  if (length > 0 && begin[length - 1] == '\r') --length;
  line.length = length;
  return true;
}

// A header "[name]": 1 when it names `section`, 0 for another key, -1 when the line is no header.
int header_match(const Line& line, const char* section) {
  if (line.length < 2 || line.begin[0] != '[' || line.begin[line.length - 1] != ']') return -1;
  return same_nocase(line.begin + 1, line.length - 2, section, std::strlen(section)) ? 1 : 0;
}

// The next byte of escaped text at p (before end): 0..255, -1 at the end, -2 for a bad escape.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(lower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

int next_byte(const char*& p, const char* end) {
  if (p >= end) return -1;
  if (*p != '\\') return static_cast<unsigned char>(*p++);
  if (end - p < 2) return -2;
  char kind = p[1];
  p += 2;
  switch (kind) {
    case '\\': return '\\';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'x': {
      int high = end - p >= 2 ? hex_digit(p[0]) : -1;
      int low = end - p >= 2 ? hex_digit(p[1]) : -1;
      if (high < 0 || low < 0) return -2;
      p += 2;
      return high * 16 + low;
    }
    default: return -2;
  }
}

// A value line: "name=text" or "name:=bytes", both escaped.
struct ValueLine {
  const char* name;  // escaped, `name_length` bytes
  size_t name_length;
  const char* value;  // escaped, up to the line's end
  size_t value_length;
  bool binary;  // ":=": the bytes as they are; "=": a text, read back with a zero after it
};

bool value_line(const Line& line, ValueLine& parsed) {
  if (line.length == 0 || line.begin[0] == ';' || line.begin[0] == '#' || line.begin[0] == '[') return false;
  const char* equals = static_cast<const char*>(std::memchr(line.begin, '=', line.length));
  if (equals == nullptr) return false;
  parsed.name = line.begin;
  parsed.name_length = static_cast<size_t>(equals - line.begin);
  parsed.binary = parsed.name_length > 0 && equals[-1] == ':';
  if (parsed.binary) --parsed.name_length;
  parsed.value = equals + 1;
  parsed.value_length = line.length - parsed.name_length - (parsed.binary ? 2 : 1);
  return true;
}

// Whether the escaped name decodes to `name`, ignoring ASCII case (a bad escape matches nothing).
bool name_matches(const ValueLine& parsed, const char* name) {
  const char* p = parsed.name;
  const char* end = p + parsed.name_length;
  for (;; ++name) {
    int byte = next_byte(p, end);
    if (byte == -2) return false;
    if (byte == -1) return *name == 0;
    if (*name == 0 || lower(byte) != lower(static_cast<unsigned char>(*name))) return false;
  }
}

// Decodes the value into a new heap block (the caller frees it) of `size` bytes, a text's zero included. Null
// on a bad escape or when memory runs out.
uint8_t* decode_value(const ValueLine& parsed, size_t& size) {
  uint8_t* bytes = static_cast<uint8_t*>(std::malloc(parsed.value_length + 1));
  if (bytes == nullptr) return nullptr;
  size = 0;
  const char* p = parsed.value;
  const char* end = p + parsed.value_length;
  for (int byte; (byte = next_byte(p, end)) != -1;) {
    if (byte == -2) {
      std::free(bytes);
      return nullptr;
    }
    bytes[size++] = static_cast<uint8_t>(byte);
  }
  if (!parsed.binary) bytes[size++] = 0;
  return bytes;
}

// Where in the store the key's value `name` is, or where it would go.
struct Place {
  bool section_found;
  bool value_found;
  size_t begin, end;   // value found: the line to replace (with its "\n"); else the insertion point
  bool needs_newline;  // the insertion point follows a last line without "\n"
  ValueLine value;
};

Place find_value(const Store& store, const char* section, const char* name) {
  Place place{};
  Line line;
  bool inside = false, first_section = false;
  for (size_t offset = 0; next_line(store, offset, line); offset = line.next) {
    int header = header_match(line, section);
    if (header >= 0) {
      inside = header == 1;
      first_section = inside && !place.section_found;
      if (first_section) {
        place.section_found = true;
        place.begin = place.end = line.next;
        place.needs_newline = !line.has_newline;
      }
      continue;
    }
    if (!inside) continue;
    ValueLine parsed;
    if (value_line(line, parsed) && name_matches(parsed, name)) {
      place.value_found = true;
      place.begin = offset;
      place.end = line.next;
      place.value = parsed;
      return place;
    }
    if (first_section && line.length > 0) {  // new values go after the first header's last non-blank line
      place.begin = place.end = line.next;
      place.needs_newline = !line.has_newline;
    }
  }
  return place;
}

// ---- writing ----

// The length of the well-formed UTF-8 sequence of two to four bytes at p, or 0.
size_t utf8_sequence(const uint8_t* p, size_t left) {
  uint8_t lead = p[0];
  size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
  if (length == 0 || left < length) return 0;
  uint8_t low = 0x80, high = 0xBF;  // the second byte's range
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  if (p[1] < low || p[1] > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  return length;
}

void put_escaped(ZubStream* out, const uint8_t* bytes, size_t length, bool name) {
  static const char hex[] = "0123456789abcdef";
  for (size_t i = 0; i < length;) {
    uint8_t byte = bytes[i];
    if (byte >= 0x80) {
      size_t run = utf8_sequence(bytes + i, length - i);
      if (run > 0) {
        out->write(out, bytes + i, run);
        i += run;
        continue;
      }
    }
    ++i;
    const char* escape = byte == '\\'   ? "\\\\"
                         : byte == '\n' ? "\\n"
                         : byte == '\r' ? "\\r"
                         : byte == '\t' ? "\\t"
                                        : nullptr;
    bool plain = byte >= 0x20 && byte < 0x7F && !(name && std::strchr(":=[;#", byte) != nullptr);
    if (escape != nullptr) {
      out->write(out, escape, 2);
    } else if (plain) {
      out->put_byte(out, byte);
    } else {
      char code[4] = {'\\', 'x', hex[byte >> 4], hex[byte & 15]};
      out->write(out, code, 4);
    }
  }
}

// One line "name=text\n" (the value is a text: one zero, at its end) or "name:=bytes\n".
// A replaced value keeps its line's spelling of the name (`old`, escaped; null for a new value).
void put_value_line(ZubStream* out, const char* name, const ValueLine* old, const uint8_t* bytes, size_t size) {
  bool text = size > 0 && bytes[size - 1] == 0 && std::memchr(bytes, 0, size - 1) == nullptr;
  if (old != nullptr)
    out->write(out, old->name, old->name_length);
  else
    put_escaped(out, reinterpret_cast<const uint8_t*>(name), std::strlen(name), true);
  out->write(out, text ? "=" : ":=", text ? 1 : 2);
  put_escaped(out, bytes, text ? size - 1 : size, false);
  out->put_byte(out, '\n');
}

void put_header(ZubStream* out, const char* section) {
  out->put_byte(out, '[');
  out->write(out, section, std::strlen(section));
  out->write(out, "]\n", 2);
}

// rewrite's read, change and save, with the lock held.
int rewrite_locked(const ZubRegistryKey& key, const char* name, const uint8_t* bytes, size_t size) {
  Store store;
  if (!load(key.path, store)) return 0;
  Place place = find_value(store, key.section, name ? name : "");
  if (name == nullptr && place.section_found) {
    std::free(store.text);
    return 1;
  }
  uint8_t* image = nullptr;
  ZubStream* out = zub_stream_to_array(&image);
  if (out == nullptr) {
    std::free(store.text);
    return 0;
  }
  size_t begin = place.section_found ? place.begin : store.length;
  size_t end = place.section_found ? place.end : store.length;
  out->write(out, store.text, begin);
  bool cut = place.section_found ? place.needs_newline : store.length > 0 && store.text[store.length - 1] != '\n';
  if (cut) out->put_byte(out, '\n');
  if (!place.section_found) put_header(out, key.section);
  if (name != nullptr) put_value_line(out, name, place.value_found ? &place.value : nullptr, bytes, size);
  out->write(out, store.text + end, store.length - end);
  int built = zub_stream_close(out);
  int saved = built && zub_user_file_save(key.path, image, static_cast<size_t>(zub_array_count(image)));
  zub_array_free(&image);
  std::free(store.text);
  return saved;
}

// The store with the key's value set (or, with a null name, with the key added), saved whole, under the store's
// lock from the read to the rename. Returns 1, or 0 when the file could not be locked, read or written.
int rewrite(const ZubRegistryKey& key, const char* name, const uint8_t* bytes, size_t size) {
  int lock = lock_store(key.path);
  if (lock < 0) return 0;
  int result = rewrite_locked(key, name, bytes, size);
  int error = errno;
  unlock_store(lock);
  errno = error;
  return result;
}

// "r" or "w" (0 for neither) and the root's name, from the access text given to zub_registry_open.
int parse_access(const char* access, const char*& root) {
  int mode = lower(static_cast<unsigned char>(access[0]));
  if (mode != 'r' && mode != 'w') return 0;
  const char* rest = access + 1;
  size_t length = std::strlen(rest);
  if (same_nocase(rest, length, "cu", 2) || same_nocase(rest, length, "hkcu", 4))
    root = "HKCU";
  else if (same_nocase(rest, length, "lm", 2) || same_nocase(rest, length, "hklm", 4))
    root = "HKLM";
  else
    return 0;
  return mode;
}

}  // namespace

ZubRegistryKey* zub_registry_open(const char* access, const char* subkey) {
  const char* root = nullptr;
  int mode = access != nullptr && subkey != nullptr ? parse_access(access, root) : 0;
  if (mode == 0) return nullptr;
  for (const char* p = subkey; *p != 0; ++p)
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) return nullptr;
  size_t section_length = 4 + (subkey[0] ? 1 + std::strlen(subkey) : 0);
  ZubRegistryKey* key = static_cast<ZubRegistryKey*>(std::malloc(sizeof(ZubRegistryKey) + section_length + 1));
  if (key == nullptr) return nullptr;
  char* section = reinterpret_cast<char*>(key + 1);
  std::memcpy(section, root, 4);
  section[4] = 0;
  if (subkey[0]) {
    section[4] = '\\';
    std::memcpy(section + 5, subkey, section_length - 4);
  }
  key->section = section;
  key->writable = mode == 'w';
  bool found = false;
  Store store;
  if (store_path(key->path) && load(key->path, store)) {
    found = find_value(store, key->section, "").section_found;
    std::free(store.text);
    if (!found && key->writable) found = rewrite(*key, nullptr, nullptr, 0) == 1;
  }
  if (found) return key;
  std::free(key);
  return nullptr;
}

void zub_registry_close(ZubRegistryKey* key) { std::free(key); }

int zub_registry_get(ZubRegistryKey* key, const char* name, void* buffer, size_t capacity) {
  if (key == nullptr || name == nullptr) return 0;
  Store store;
  if (!load(key->path, store)) return 0;
  Place place = find_value(store, key->section, name);
  size_t size = 0;
  uint8_t* value = place.value_found ? decode_value(place.value, size) : nullptr;
  std::free(store.text);
  int fits = value != nullptr && size <= capacity;
  if (fits) {
    if (size > 0) std::memcpy(buffer, value, size);
    if (size < capacity) static_cast<uint8_t*>(buffer)[size] = 0;
  }
  std::free(value);
  return fits;
}

int zub_registry_get_text(ZubRegistryKey* key, const char* name, char* buffer, size_t capacity) {
  if (capacity == 0 || !zub_registry_get(key, name, buffer, capacity)) return 0;
  buffer[capacity - 1] = 0;
  return 1;
}

int zub_registry_put(ZubRegistryKey* key, const char* name, const void* bytes, size_t size) {
  if (key == nullptr || !key->writable || name == nullptr || (bytes == nullptr && size > 0)) return 0;
  return rewrite(*key, name, static_cast<const uint8_t*>(bytes), size);
}

int zub_registry_put_text(ZubRegistryKey* key, const char* name, const char* text) {
  if (text == nullptr) return 0;
  return zub_registry_put(key, name, text, std::strlen(text) + 1);
}
