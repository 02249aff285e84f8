// libFuzzer target for the UTF-8 and UTF-16 converters. An input is two capacity bytes and text bytes, taken both
// as UTF-8 (up to the first zero byte) and as little-endian UTF-16 units (up to the first zero unit).
#include "zub/text/utf.h"

#include <iconv.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

// Rules every conversion keeps, checked here (a broken one aborts): it succeeds exactly when glibc's iconv
// converts the whole text, with the same units or bytes; with a capacity of its own it succeeds exactly when the
// result and its terminator fit, and leaves the empty text when it fails; a success converts back to the input.
// Every buffer is a heap block of exactly its capacity, so AddressSanitizer sees a byte written past it.

namespace {

void require(bool rule) {
  if (!rule) std::abort();
}

// iconv over the whole text; the empty string when it refuses any of it.
bool reference(iconv_t cd, const void* in, size_t in_bytes, std::string& out) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  out.assign(in_bytes * 2 + 8, '\0');
  char* in_at = const_cast<char*>(static_cast<const char*>(in));
  char* out_at = &out[0];
  size_t in_left = in_bytes, out_left = out.size();
  bool ok = iconv(cd, &in_at, &in_left, &out_at, &out_left) != static_cast<size_t>(-1) && in_left == 0;
  out.resize(ok ? out.size() - out_left : 0);
  return ok;
}

void check_utf8(const char* text, size_t length, size_t capacity) {
  static iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  std::string expected;
  bool ok = reference(cd, text, length, expected);
  size_t units = expected.size() / 2;

  auto* wide = static_cast<char16_t*>(std::malloc((length + 1) * sizeof(char16_t)));
  require((zub_utf8_to_utf16(wide, length + 1, text) != nullptr) == ok);
  require(zub_utf8_valid(text) == (ok ? 1 : 0));
  if (ok) {
    for (size_t k = 0; k < units; ++k)
      require(wide[k] == static_cast<char16_t>(static_cast<uint8_t>(expected[2 * k]) |
                                               static_cast<uint8_t>(expected[2 * k + 1]) << 8));
    require(wide[units] == 0);
    auto* back = static_cast<char*>(std::malloc(length + 1));
    require(zub_utf16_to_utf8(back, length + 1, wide) == back && std::memcmp(back, text, length + 1) == 0);
    std::free(back);
  }

  auto* out = static_cast<char16_t*>(std::malloc((capacity ? capacity : 1) * sizeof(char16_t)));
  out[0] = u'#';
  char16_t* result = zub_utf8_to_utf16(out, capacity, text);
  require((result != nullptr) == (ok && capacity > units));
  if (result) require(std::memcmp(out, wide, (units + 1) * sizeof(char16_t)) == 0);
  if (!result) require(out[0] == (capacity ? 0 : u'#'));
  std::free(out);
  std::free(wide);
}

void check_utf16(const char16_t* text, size_t units, size_t capacity) {
  static iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
  std::string little_endian;
  for (size_t k = 0; k < units; ++k)
    little_endian += {static_cast<char>(text[k] & 0xFF), static_cast<char>(text[k] >> 8)};
  std::string expected;
  bool ok = reference(cd, little_endian.data(), little_endian.size(), expected);

  size_t room = 3 * units + 1;
  auto* narrow = static_cast<char*>(std::malloc(room));
  require((zub_utf16_to_utf8(narrow, room, text) != nullptr) == ok);
  if (ok) {
    require(expected == narrow);
    auto* back = static_cast<char16_t*>(std::malloc((units + 1) * sizeof(char16_t)));
    require(zub_utf8_to_utf16(back, units + 1, narrow) == back);
    require(std::memcmp(back, text, (units + 1) * sizeof(char16_t)) == 0);
    std::free(back);
  }

  auto* out = static_cast<char*>(std::malloc(capacity ? capacity : 1));
  out[0] = '#';
  char* result = zub_utf16_to_utf8(out, capacity, text);
  require((result != nullptr) == (ok && capacity > expected.size()));
  if (result) require(expected == out);
  if (!result) require(out[0] == (capacity ? 0 : '#'));
  std::free(out);
  std::free(narrow);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t capacity = data[0] | (data[1] & 0x0F) << 8;  // 0..4095, in units or bytes
  data += 2;
  size -= 2;

  // The UTF-8 text in a block of exactly its bytes and the terminator.
  size_t length = strnlen(reinterpret_cast<const char*>(data), size);
  auto* text = static_cast<char*>(std::malloc(length + 1));
  std::memcpy(text, data, length);
  text[length] = 0;
  check_utf8(text, length, capacity);
  std::free(text);

  size_t units = 0;
  while (units < size / 2 && (data[2 * units] | data[2 * units + 1]) != 0) ++units;
  auto* wide = static_cast<char16_t*>(std::malloc((units + 1) * sizeof(char16_t)));
  for (size_t k = 0; k < units; ++k) wide[k] = static_cast<char16_t>(data[2 * k] | data[2 * k + 1] << 8);
  wide[units] = 0;
  check_utf16(wide, units, capacity);
  std::free(wide);
  return 0;
}
