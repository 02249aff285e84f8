// libFuzzer target for the console colour markup. An input is text (up to its first zero byte, escape bytes
// made '.') printed into a memory stream with colour sequences off and then forced on.
// Rules every print keeps, checked here (a broken one aborts): the reader stops at the terminator (the text sits
// in a block of exactly its length + 1, so ASan sees any read past it); plain output is at most twice the text
// (each owed space is paid for by a markup character); text without "{" prints unchanged; the coloured output
// is the plain output with SGR sequences added, each one a change of colour, the last one back to normal.
#include "zub/files/report.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string print(const char* text, int colour) {
  char* bytes = nullptr;
  size_t length = 0;
  FILE* stream = open_memstream(&bytes, &length);
  if (stream == nullptr) std::abort();
  zub_console_set_colour(colour);
  zub_console_markup_to(stream, text);
  std::fclose(stream);
  std::string out(bytes, length);
  std::free(bytes);
  return out;
}

// Removes the SGR sequences from `coloured`, checking each changes the colour and the last restores it.
std::string strip_sequences(const std::string& coloured) {
  std::string plain, last = "0";
  for (size_t i = 0; i < coloured.size(); ++i) {
    if (coloured[i] != '\033') {
      plain += coloured[i];
      continue;
    }
    if (i + 1 >= coloured.size() || coloured[i + 1] != '[') std::abort();
    size_t end = coloured.find('m', i + 2);
    if (end == std::string::npos) std::abort();
    std::string code = coloured.substr(i + 2, end - i - 2);
    if (code.empty() || code.size() > 2 || code == last) std::abort();
    last = code;
    i = end;
  }
  if (last != "0") std::abort();
  return plain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t length = strnlen(reinterpret_cast<const char*>(data), size);
  char* text = static_cast<char*>(std::malloc(length + 1));
  if (text == nullptr) return 0;
  for (size_t i = 0; i < length; ++i) text[i] = data[i] == 0x1b ? '.' : static_cast<char>(data[i]);
  text[length] = 0;

  std::string plain = print(text, 0);
  if (plain.size() > 2 * length) std::abort();
  if (plain.find('\033') != std::string::npos) std::abort();
  if (std::strchr(text, '{') == nullptr && plain != text) std::abort();
  if (strip_sequences(print(text, 1)) != plain) std::abort();
  std::free(text);
  return 0;
}
