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

// The walk's state: the text, the width and the positions of the module's opening note.
struct Walk {
  Lines lines;
  const unsigned char* t;
  int64_t w;
  int64_t s = 0, p = 0, e = 0;  // start of the current line, read position, end of its last word
  bool has = false;             // the current line holds a word
};

// Skips white space; every newline (a \n\r or \r\n pair once) ends the current line. False when the pairs are full.
bool skip_white(Walk& k) {
  k.e = k.p;
  for (; is_space(k.t[k.p]); ++k.p) {
    if (!is_newline(k.t[k.p])) continue;
    if (!emit(k.lines, k.s, k.e - k.s)) return false;
    if (is_newline(k.t[k.p + 1]) && k.t[k.p] + k.t[k.p + 1] == '\n' + '\r') ++k.p;
    k.s = k.e = k.p + 1;
    k.has = false;
  }
  return true;
}

// The white space ran past the width: trailing blanks of a line are dropped, and a line of blanks alone is
// emitted in pieces of the width. False when the pairs are full.
bool end_blank_run(Walk& k) {
  if (k.p < k.s + k.w) return true;
  if (k.has) {
    if (!emit(k.lines, k.s, k.e - k.s)) return false;
    k.s = k.e = k.p;
    k.has = false;
    return true;
  }
  for (; k.p >= k.s + k.w; k.s += k.w)
    if (!emit(k.lines, k.s, k.w)) return false;
  k.e = k.s;
  return true;
}

// A word longer than a line, from q to p: either it starts a line of its own, or it fills the current one up to
// the width; then it is cut into whole lines. False when the pairs are full.
bool cut_long_word(Walk& k, int64_t q) {
  int64_t r = (k.p - q) % k.w;
  if (r + (q - k.s) > k.w && k.has) {
    if (k.e != k.s) {
      if (!emit(k.lines, k.s, k.e - k.s)) return false;
      k.s = q;
    }
  } else {
    if (!emit(k.lines, k.s, k.w)) return false;
    k.s += k.w;
  }
  for (; k.s + k.w <= k.p; k.s += k.w)
    if (!emit(k.lines, k.s, k.w)) return false;
  k.has = true;
  return true;
}

// The word at p: it joins the current line when it fits there, else starts a line of its own when it fits one
// with the blanks before it, else is cut. False when the pairs are full.
bool place_word(Walk& k) {
  int64_t q = k.p;
  while (k.t[k.p] != 0 && !is_space(k.t[k.p])) ++k.p;
  if (k.p <= k.s + k.w) {
    k.has = true;
    return true;
  }
  if (k.p - k.e > k.w) return cut_long_word(k, q);
  if (!emit(k.lines, k.s, k.e - k.s)) return false;
  k.s = q;
  k.has = true;
  return true;
}

int32_t wrap(Walk& k) {
  for (;;) {
    if (!skip_white(k) || !end_blank_run(k)) return -1;
    if (k.t[k.p] == 0) break;
    if (!place_word(k)) return -1;
  }
  if (k.s < k.p && !emit(k.lines, k.s, k.p - k.s)) return -1;
  return k.lines.count;
}

bool wrappable(int32_t width, const char* text) {
  return width >= 1 && text != nullptr && std::strlen(text) <= static_cast<size_t>(INT32_MAX);
}

}  // namespace

int32_t zub_text_wrap(int32_t* pairs, int32_t max_lines, int32_t width, const char* text) {
  if (!wrappable(width, text)) return -1;
  Walk walk{Lines{pairs, max_lines < 0 ? 0 : max_lines, 0}, reinterpret_cast<const unsigned char*>(text), width};
  return wrap(walk);
}

int32_t* zub_text_wrap_alloc(int32_t width, const char* text) {
  int32_t n = zub_text_wrap(nullptr, 0, width, text);
  if (n <= 0 || n > INT32_MAX / 2) return nullptr;
  int32_t* pairs = nullptr;
  if (!zub_array_resize(&pairs, sizeof(int32_t), 2 * n, 2 * n)) {
    zub_array_free(&pairs);
    return nullptr;
  }
  zub_text_wrap(pairs, n, width, text);
  return pairs;
}
