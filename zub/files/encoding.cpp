// Compact encodings. Every variable-length form is a first byte, whose leading one bits count the bytes that
// follow and whose remaining bits are the value's top, then those bytes, most significant first. The 32-bit
// forms are the first five of the nine 64-bit ones, so one writer serves both.
#include "zub/files/encoding.h"

#include "zub/memory/halloc.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t STRING_LIMIT = 4096;  // longest text a reader accepts

struct Form {
  int value_bits;  // values below 2^value_bits fit
  uint8_t lead;    // first byte, before the value's top bits are added
};
// Forms by length: form i is 1 + i bytes.
constexpr Form FORMS[9] = {{7, 0x00},  {14, 0x80}, {21, 0xC0}, {28, 0xE0}, {35, 0xF0},
                           {42, 0xF8}, {49, 0xFC}, {56, 0xFE}, {64, 0xFF}};

int folded_size(uint64_t u) {
  int form = 0;
  while (form < 8 && u >> FORMS[form].value_bits != 0) ++form;
  return form + 1;
}

uint32_t fold(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v) << 1;
  return v < 0 ? ~u : u;
}
uint64_t fold64(int64_t v) {
  uint64_t u = static_cast<uint64_t>(v) << 1;
  return v < 0 ? ~u : u;
}
int32_t unfold(uint32_t u) { return static_cast<int32_t>(u & 1 ? ~(u >> 1) : u >> 1); }
int64_t unfold64(uint64_t u) { return static_cast<int64_t>(u & 1 ? ~(u >> 1) : u >> 1); }

int put_all(ZubStream* stream, const uint8_t* bytes, size_t n) { return stream->write(stream, bytes, n) == n; }

// Writes `n` bytes of `value`, most significant first.
int put_big_endian(ZubStream* stream, uint64_t value, int n) {
  uint8_t bytes[8];
  for (int i = n - 1; i >= 0; --i, value >>= 8) bytes[i] = static_cast<uint8_t>(value);
  return put_all(stream, bytes, static_cast<size_t>(n));
}

int put_folded(ZubStream* stream, uint64_t u) {
  int following = folded_size(u) - 1;
  uint8_t bytes[9];
  uint64_t rest = u;
  for (int i = following; i >= 1; --i, rest >>= 8) bytes[i] = static_cast<uint8_t>(rest);
  bytes[0] = static_cast<uint8_t>(FORMS[following].lead + rest);  // rest: the top bits, 0 after eight bytes
  return put_all(stream, bytes, static_cast<size_t>(following) + 1);
}

// Reads `n` more bytes into the low end of `value`; false when the stream ends first.
bool get_big_endian(ZubStream* stream, int n, uint64_t& value) {
  for (int i = 0; i < n; ++i) {
    int byte = stream->get_byte(stream);
    if (byte < 0) return false;
    value = value << 8 | static_cast<uint64_t>(byte);
  }
  return true;
}

// The 64-bit forms by their first byte: how many bytes follow, and the value bits the first byte keeps.
void lead_of(int first, int& following, uint64_t& top) {
  static constexpr uint8_t MASKS[9] = {0x7F, 0x3F, 0x1F, 0x0F, 0x07, 0x03, 0x01, 0x00, 0x00};
  following = 0;
  while (following < 8 && first >= FORMS[following + 1].lead) ++following;
  top = static_cast<uint64_t>(first & MASKS[following]);
}

bool get_varint(ZubStream* stream, uint32_t& value) {
  int first = stream->get_byte(stream);
  if (first < 0) return false;
  // 0xE0-0xEF and the unused 0xF1-0xFF take three more bytes, the first byte less 0xE0 on top.
  int following = first < 0x80 ? 0 : first < 0xC0 ? 1 : first < 0xE0 ? 2 : first == 0xF0 ? 4 : 3;
  static constexpr uint8_t LEADS[5] = {0x00, 0x80, 0xC0, 0xE0, 0xF0};
  uint64_t u = static_cast<uint64_t>(first - LEADS[following]);
  if (!get_big_endian(stream, following, u)) return false;
  value = static_cast<uint32_t>(u);
  return true;
}

bool get_varint64(ZubStream* stream, uint64_t& value) {
  int first = stream->get_byte(stream);
  if (first < 0) return false;
  int following;
  uint64_t u;
  lead_of(first, following, u);
  if (!get_big_endian(stream, following, u)) return false;
  value = u;
  return true;
}

char* copy_to(void* pool, const void* bytes, size_t length) {
  char* text = static_cast<char*>(pool ? zub_halloc_bytes(pool, length + 1) : std::malloc(length + 1));
  if (text == nullptr) return nullptr;
  std::memcpy(text, bytes, length);
  text[length] = 0;
  return text;
}

}  // namespace

int zub_varint_size(uint32_t value) { return folded_size(value); }
int zub_svarint_size(int32_t value) { return folded_size(fold(value)); }
int zub_varint64_size(uint64_t folded) { return folded_size(folded); }
int zub_ranged_size(uint32_t, uint32_t count) {
  return count <= 0x100 ? 1 : count <= 0x10000 ? 2 : count <= 0x1000000 ? 3 : 4;
}

int zub_write_varint(ZubStream* stream, uint32_t value) { return put_folded(stream, value); }
int zub_write_svarint(ZubStream* stream, int32_t value) { return put_folded(stream, fold(value)); }
int zub_write_svarint64(ZubStream* stream, int64_t value) { return put_folded(stream, fold64(value)); }

int zub_write_ranged(ZubStream* stream, uint32_t value, uint32_t low, uint32_t count) {
  return put_big_endian(stream, value - low, zub_ranged_size(low, count));
}

int zub_write_string(ZubStream* stream, const char* text) {
  size_t length = std::strlen(text);
  if (length > UINT32_MAX) return 0;  // the length prefix holds 32 bits
  return zub_write_varint(stream, static_cast<uint32_t>(length)) &&
         put_all(stream, reinterpret_cast<const uint8_t*>(text), length);
}

int zub_read_varint(ZubStream* stream, uint32_t& value) { return get_varint(stream, value); }

int zub_read_svarint(ZubStream* stream, int32_t& value) {
  uint32_t u;
  if (!get_varint(stream, u)) return 0;
  value = unfold(u);
  return 1;
}

int zub_read_svarint64(ZubStream* stream, int64_t& value) {
  uint64_t u;
  if (!get_varint64(stream, u)) return 0;
  value = unfold64(u);
  return 1;
}

int zub_read_ranged(ZubStream* stream, uint32_t low, uint32_t count, uint32_t& value) {
  uint64_t stored = 0;
  if (!get_big_endian(stream, zub_ranged_size(low, count), stored)) return 0;
  value = static_cast<uint32_t>(stored) + low;
  return 1;
}

char* zub_read_string(ZubStream* stream, void* pool) {
  uint32_t length;
  if (!get_varint(stream, length) || length > STRING_LIMIT) return nullptr;
  char bytes[STRING_LIMIT];
  if (stream->read(stream, bytes, length) != length) return nullptr;
  return copy_to(pool, bytes, length);
}

char* zub_pool_strdup(const char* text, void* pool) { return copy_to(pool, text, std::strlen(text)); }

char* zub_path_trim_slash(char* path) { return zub_path_trim_end(path, "/\\", 0); }

char* zub_path_trim_end(char* path, const char* separators, size_t keep) {
  size_t length = std::strlen(path);
  if (length > keep && std::strchr(separators, path[length - 1]) != nullptr) path[length - 1] = 0;
  return path;
}
