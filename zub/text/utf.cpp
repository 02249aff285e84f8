// UTF-8 and UTF-16 conversion. Both converters keep one invariant: `used` units or bytes are written and
// `used` <= capacity - 1, so the terminator always has room; a character is written whole or not at all. The
// UTF-8 side measures the text first, so that it may read runs of ASCII eight bytes at a time without ever
// reading past the terminator.
#include "zub/text/utf.h"

#include <cstdint>
#include <cstring>

namespace {

// Decodes the sequence at `s` (s[0] >= 0x80). Returns its length, or 0 when it is not well-formed. The second
// byte's range depends on the lead: E0 needs A0.. (shorter forms are over-long), ED ..9F (above are surrogates),
// F0 90.. (over-long), F4 ..8F (above is past U+10FFFF). A byte is read only after the one before it proved to be
// a lead or continuation byte, so a sequence cut short by the terminator stops there.
int decode(const unsigned char* s, uint32_t& value) {
  unsigned lead = s[0], low = 0x80, high = 0xBF;
  int length;
  if (lead < 0xC2) return 0;  // a continuation byte, or C0/C1 (over-long two-byte forms)
  if (lead < 0xE0) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead < 0xF0) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead < 0xF5) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s[1] < low || s[1] > high) return 0;
  value = value << 6 | (s[1] & 0x3F);
  for (int k = 2; k < length; ++k) {
    if ((s[k] & 0xC0) != 0x80) return 0;
    value = value << 6 | (s[k] & 0x3F);
  }
  return length;
}

// How many of the eight bytes at `s` come before the first one at or above 0x80.
int leading_ascii(const unsigned char* s) {
  uint64_t eight;
  std::memcpy(&eight, s, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  eight = __builtin_bswap64(eight);
#endif
  uint64_t high = eight & 0x8080808080808080u;
  return high == 0 ? 8 : __builtin_ctzll(high) / 8;
}

char16_t utf16_temp[4096];
char16_t utf16_short[1024];
char utf8_temp[4096];

}  // namespace

int zub_utf8_valid(const char* text) {
  auto s = reinterpret_cast<const unsigned char*>(text);
  while (*s != 0) {
    uint32_t value;
    int length = *s < 0x80 ? 1 : decode(s, value);
    if (length == 0) return 0;
    s += length;
  }
  return 1;
}

char16_t* zub_utf8_to_utf16(char16_t* out, size_t capacity, const char* text) {
  if (capacity < 1) return nullptr;
  auto s = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = s + std::strlen(text);
  size_t used = 0, room = capacity - 1;
  for (;;) {
    unsigned c = *s;
    if (c < 0x80 && end - s >= 8 && room - used >= 8) {
      // ASCII, with eight more bytes before the terminator and room for eight more units: the bytes before the
      // first one at or above 0x80 (this one at least) are widened in one go.
      int ascii = leading_ascii(s);
      for (int k = 0; k < ascii; ++k) out[used + k] = s[k];
      s += ascii;
      used += static_cast<size_t>(ascii);
      continue;
    }
    if (c < 0x80) {
      if (c == 0) {
        out[used] = 0;
        return out;
      }
      if (used == room) break;
      out[used++] = static_cast<char16_t>(c);
      ++s;
      continue;
    }
    uint32_t value;
    int length = decode(s, value);
    if (length == 0) break;
    if (value < 0x10000) {
      if (used == room) break;
      out[used++] = static_cast<char16_t>(value);
    } else {
      if (room - used < 2) break;
      out[used++] = static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
      out[used++] = static_cast<char16_t>(0xDC00 + (value & 0x3FF));
    }
    s += length;
  }
  out[0] = 0;
  return nullptr;
}

char* zub_utf16_to_utf8(char* out, size_t capacity, const char16_t* text) {
  if (capacity < 1) return nullptr;
  size_t used = 0, room = capacity - 1;
  for (;; ++text) {
    uint32_t u = *text;
    if (u == 0) {
      out[used] = 0;
      return out;
    }
    size_t length = u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
    if (u - 0xD800 < 0x800) {
      // The next unit is read only after this one proved to be a high surrogate: at worst it is the terminator.
      if (u >= 0xDC00 || static_cast<uint32_t>(text[1]) - 0xDC00 >= 0x400) break;
      u = (u << 10) + text[1] - 0x35FDC00;
      ++text;
      length = 4;
    }
    if (room - used < length) break;
    if (length == 1) {
      out[used++] = static_cast<char>(u);
      continue;
    }
    static constexpr unsigned LEAD[5] = {0, 0, 0xC0, 0xE0, 0xF0};
    out[used++] = static_cast<char>(LEAD[length] | u >> (6 * (length - 1)));
    for (size_t k = length - 1; k-- > 0;) out[used++] = static_cast<char>(0x80 | ((u >> (6 * k)) & 0x3F));
  }
  out[0] = 0;
  return nullptr;
}

char16_t* zub_utf8_to_utf16_temp(const char* text) { return zub_utf8_to_utf16(utf16_temp, 4096, text); }
char16_t* zub_utf8_to_utf16_short(const char* text) { return zub_utf8_to_utf16(utf16_short, 1024, text); }
char* zub_utf16_to_utf8_temp(const char16_t* text) { return zub_utf16_to_utf8(utf8_temp, 4096, text); }
