// libFuzzer target for word wrapping. The first byte is the width (1..64), the rest the text (cut at its first
// zero byte). Rules checked (a broken one aborts): counting and filling agree; lines come in text order, inside
// the text, within the width, and only white space lies between and after them; too little room gives -1 and
// writes nothing past it.
#include "zub/text/wrap.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int32_t width = 1 + data[0] % 64;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text.resize(std::strlen(text.c_str()));
  int32_t n = zub_text_wrap(nullptr, 0, width, text.c_str());
  if (n < 0) abort();
  std::vector<int32_t> pairs(2 * static_cast<size_t>(n) + 2, -7);
  if (zub_text_wrap(pairs.data(), n, width, text.c_str()) != n) abort();
  if (pairs[2 * n] != -7 || pairs[2 * n + 1] != -7) abort();
  int32_t end = 0;
  for (int32_t i = 0; i < n; ++i) {
    int32_t offset = pairs[2 * i], length = pairs[2 * i + 1];
    if (offset < end || length < 0 || length > width) abort();
    for (int32_t j = end; j < offset; ++j)
      if (!std::isspace(static_cast<unsigned char>(text[j]))) abort();
    end = offset + length;
  }
  if (end > static_cast<int32_t>(text.size())) abort();
  for (size_t j = static_cast<size_t>(end); j < text.size(); ++j)
    if (!std::isspace(static_cast<unsigned char>(text[j]))) abort();
  if (n > 0) {
    std::vector<int32_t> fewer(2 * static_cast<size_t>(n), -7);
    if (zub_text_wrap(fewer.data(), n - 1, width, text.c_str()) != -1) abort();
    if (fewer[2 * n - 2] != -7 || fewer[2 * n - 1] != -7) abort();
  }
  return 0;
}
