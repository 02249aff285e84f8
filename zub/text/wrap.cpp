// Word wrapping. One pass over the text keeps the start of the current line (s), the read position (p), the end
// of the last word placed on the current line (e) and whether that line holds a word; a line is emitted as soon
// as the next word cannot join it. Positions stay below 2^31, so every pair fits its 32-bit fields.
#include "zub/text/wrap.h"

#include "zub/containers/grow_array.h"

#include <cstring>

namespace {

// C-locale white space, on the byte as an unsigned value: bytes 128..255 never are.
bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_newline(unsigned char c) { return c == '\n' || c == '\r'; }

struct Lines {
  int32_t* pairs;  // null: only count
  int32_t max;     // room in `pairs`, in pairs
  int32_t count;   // lines emitted so far
};

// Stores one line; false when `pairs` has no room left for it.
bool emit(Lines& lines, int64_t offset, int64_t length) {
  if (lines.pairs != nullptr) {
    if (lines.count >= lines.max) return false;
    lines.pairs[2 * lines.count] = static_cast<int32_t>(offset);
    lines.pairs[2 * lines.count + 1] = static_cast<int32_t>(length);
  }
  ++lines.count;
  return true;
}

int32_t wrap(Lines& lines, int64_t w, const unsigned char* t) {
  int64_t s = 0, p = 0, e = 0;
  bool has = false;
  for (;;) {
    // Step 1: skip white space; every newline (a \n\r or \r\n pair once) ends the current line.
    e = p;
    while (is_space(t[p])) {
      if (is_newline(t[p])) {
        if (!emit(lines, s, e - s)) return -1;
        if (is_newline(t[p + 1]) && t[p] + t[p + 1] == '\n' + '\r') ++p;
        s = e = p + 1;
        has = false;
      }
      ++p;
    }
    // Step 2: the white space ran past the width. Trailing blanks of a line are dropped; a line of blanks alone
    // is emitted in pieces of the width.
    if (p >= s + w) {
      if (has) {
        if (!emit(lines, s, e - s)) return -1;
        s = e = p;
        has = false;
      } else {
        while (p >= s + w) {
          if (!emit(lines, s, w)) return -1;
          s += w;
        }
        e = s;
      }
    }
    if (t[p] == 0) break;
    int64_t q = p;
    while (t[p] != 0 && !is_space(t[p])) ++p;
    if (p <= s + w) {  // the word fits on the current line
      has = true;
      continue;
    }
    if (p - e <= w) {  // the word, with the blanks before it, fits on a line of its own
      if (!emit(lines, s, e - s)) return -1;
      s = q;
      has = true;
      continue;
    }
    // A word longer than a line: either it starts a line of its own, or it fills the current one up to the
    // width; then it is cut into whole lines.
    int64_t r = (p - q) % w;
    if (r + (q - s) > w && has) {
      if (e != s) {
        if (!emit(lines, s, e - s)) return -1;
        s = q;
      }
    } else {
      if (!emit(lines, s, w)) return -1;
      s += w;
    }
    while (s + w <= p) {
      if (!emit(lines, s, w)) return -1;
      s += w;
    }
    has = true;
  }
  if (s < p && !emit(lines, s, p - s)) return -1;
  return lines.count;
}

bool wrappable(int32_t width, const char* text) {
  return width >= 1 && text != nullptr && std::strlen(text) <= static_cast<size_t>(INT32_MAX);
}

}  // namespace

int32_t zub_text_wrap(int32_t* pairs, int32_t max_lines, int32_t width, const char* text) {
  if (!wrappable(width, text)) return -1;
  Lines lines{pairs, max_lines < 0 ? 0 : max_lines, 0};
  return wrap(lines, width, reinterpret_cast<const unsigned char*>(text));
}

int32_t* zub_text_wrap_alloc(int32_t width, const char* text) {
  int32_t n = zub_text_wrap(nullptr, 0, width, text);
  if (n <= 0 || n > INT32_MAX / 2) return nullptr;
  int32_t* pairs = nullptr;
  zub_array_resize(&pairs, sizeof(int32_t), 2 * n, 2 * n);
  if (zub_array_count(pairs) != 2 * n) {  // growing failed
    zub_array_free(&pairs);
    return nullptr;
  }
  zub_text_wrap(pairs, n, width, text);
  return pairs;
}
