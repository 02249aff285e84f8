// libFuzzer target for the tokenizer and the string and path routines. An input is four header bytes (mode and
// rule, capacity, width, path-part flags) and then, separated by zero bytes: the delimiter set, the opening and
// closing brackets, the text, a search text and its replacement.
#include "zub/text/text.h"
#include "zub/text/tokenizer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Rules checked here (a broken one aborts): the token block holds count + 1 pointers ending in null and the
// tokens' bytes fit in the text's; without brackets mode 0 splits exactly at the delimiters and mode 1 trims;
// every routine writing into a buffer succeeds exactly when its result fits the capacity, writes the same result
// as into a large buffer, and leaves the empty text when it fails; the path parts add up to the path; a shortened
// path never passes the width. Every buffer is a heap block of exactly its capacity, so AddressSanitizer sees a
// byte written past it.

namespace {

void require(bool rule) {
  if (!rule) std::abort();
}

bool is_white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

struct Input {
  int mode, keep_empty;
  bool with_open, with_close;
  size_t capacity;
  int width, flags;
  std::string field[6];  // delimiters, open, close, text, search, replacement
};

Input parse(const uint8_t* data, size_t size) {
  Input in{};
  in.mode = data[0] % 3;
  in.keep_empty = data[0] >> 2 & 1;
  in.with_open = (data[0] & 8) != 0;
  in.with_close = (data[0] & 16) != 0;
  in.capacity = data[1];
  in.width = static_cast<int>(data[2] | (data[3] & 0x0F) << 8) - 16;  // -16..4079: past 1024 too
  in.flags = data[3] >> 4;
  size_t at = 4;
  for (std::string& f : in.field) {
    while (at < size && data[at] != 0) f += static_cast<char>(data[at++]);
    ++at;
  }
  return in;
}

void check_tokens(const Input& in) {
  const std::string& delimiters = in.field[0];
  const std::string& text = in.field[3];
  const char* open = in.with_open ? in.field[1].c_str() : nullptr;
  const char* close = in.with_close ? in.field[2].c_str() : nullptr;
  int count = -1;
  char** block = zub_tokenize(text.c_str(), delimiters.c_str(), &count, in.mode, in.keep_empty, open, close);
  require(block != nullptr && count >= 0);
  require(block[count] == nullptr);
  size_t bytes = 0;
  std::string joined;
  for (int k = 0; k < count; ++k) {
    std::string token = block[k];
    bytes += token.size() + 1;
    bool plain = in.mode != 2 && open == nullptr;
    if (plain) require(token.find_first_of(delimiters) == std::string::npos);
    if (in.mode != 2 && !in.keep_empty) require(!token.empty());
    if (in.mode == 1 && !token.empty()) require(!is_white(token.front()) && !is_white(token.back()));
    joined += (k ? std::string(1, delimiters.empty() ? '?' : delimiters[0]) : "") + token;
  }
  require(bytes <= text.size() + 1);
  // Mode 0 keeping every token and without brackets: the tokens, joined by a delimiter, are the text with each of
  // its delimiters written as that one, less one at the very end.
  if (in.mode == 0 && in.keep_empty && open == nullptr && !delimiters.empty()) {
    std::string uniform = text;
    for (char& c : uniform)
      if (delimiters.find(c) != std::string::npos) c = delimiters[0];
    if (!uniform.empty() && uniform.back() == delimiters[0]) uniform.pop_back();
    require(joined == uniform);
  }
  std::free(block);
}

// Runs a routine that writes into a buffer with the input's capacity and with a large one.
template <typename Routine>
void check_bounded(size_t capacity, Routine routine) {
  std::vector<char> large(1 << 14);
  const char* wide_result = routine(large.data(), large.size());
  char* out = static_cast<char*>(std::malloc(capacity ? capacity : 1));
  out[0] = '#';
  const char* result = routine(out, capacity);
  bool fits = wide_result != nullptr && std::strlen(large.data()) < capacity;
  require((result != nullptr) == fits);
  if (result) require(std::strcmp(out, large.data()) == 0);
  if (!result) require(out[0] == (capacity ? '\0' : '#'));
  std::free(out);
}

std::string part(const std::string& path, int flags) {
  char* heap = zub_path_part_dup(path.c_str(), flags);
  std::string text = heap ? heap : "<null>";
  std::free(heap);
  return text;
}

void check_strings(const Input& in) {
  const std::string &set = in.field[0], &text = in.field[3], &search = in.field[4], &replacement = in.field[5];
  require(zub_str_find_nocase(text.c_str(), search.c_str()) == strcasestr(text.c_str(), search.c_str()));
  const char* t = text.c_str();
  check_bounded(in.capacity, [&](char* b, size_t c) { return zub_copy_until(b, c, t, set.c_str()); });
  check_bounded(in.capacity, [&](char* b, size_t c) { return zub_copy_until_at(b, c, t, set.c_str()); });
  check_bounded(in.capacity, [&](char* b, size_t c) { return zub_copy_while(b, c, t, set.c_str()); });

  char* copied = zub_str_replace_dup(t, search.c_str(), replacement.c_str());
  require(copied != nullptr);
  if (search.empty()) require(text == copied);
  std::string in_place = text;
  char* result = zub_str_replace_in_place(&in_place[0], search.c_str(), replacement.c_str());
  if (replacement.size() <= search.size() || search.empty())
    require(result != nullptr && std::strcmp(in_place.c_str(), copied) == 0);
  if (result == nullptr) require(in_place == text);
  std::free(copied);

  std::string trimmed = text;
  const char* kept = zub_trim(&trimmed[0]);
  size_t n = std::strlen(kept);
  require(n == 0 || (!is_white(kept[0]) && !is_white(kept[n - 1])));
}

void check_paths(const Input& in) {
  const std::string& path = in.field[3];
  const char* p = path.c_str();
  int flags = in.flags;
  check_bounded(in.capacity, [&](char* b, size_t c) { return zub_path_part(b, c, p, flags); });
  check_bounded(in.capacity, [&](char* b, size_t c) { return zub_path_move(b, c, p, in.field[0].c_str()); });
  check_bounded(in.capacity, [&](char* b, size_t c) { return zub_path_move(b, c, p, nullptr); });
  check_bounded(in.capacity, [&](char* b, size_t c) { return zub_path_with_ext(b, c, p, in.field[4].c_str()); });
  check_bounded(in.capacity, [&](char* b, size_t c) { return zub_path_with_ext(b, c, p, nullptr); });

  // The parts add up: directory + base + extension is the path; without a separator the directory alone is "./".
  std::string dir = part(path, 1), base = part(path, 2), ext = part(path, 4);
  bool separated = path.find_first_of("/\\") != std::string::npos;
  require(part(path, 6) == base + ext && part(path, 7) == path);
  require(separated ? part(path, 3) == dir + base : dir == "./" && part(path, 3) == base);
  require(ext.empty() || (ext[0] == '.' && part(path, 8) == ext.substr(1)));

  const char* shown = zub_path_shorten(p, in.width);
  if (in.width < 1) require(*shown == 0);
  else if (path.size() <= static_cast<size_t>(in.width) || in.width > 1024) require(shown == p);
  else require(std::strlen(shown) <= static_cast<size_t>(in.width));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  Input in = parse(data, size);
  check_tokens(in);
  check_strings(in);
  check_paths(in);
  return 0;
}
