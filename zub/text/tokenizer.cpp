// Tokenizer. Two passes run the same scanner over the text: the first only measures (the number of tokens and
// their bytes, terminators included, before any trimming), the second writes into the block sized from them.
// Trimming only shortens a token, so the second pass never needs more than the first measured.
#include "zub/text/tokenizer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

struct Marks {
  bool delimiter[256] = {};
  bool open[256] = {};
  bool close[256] = {};
  bool brackets = false;  // opening brackets given
  bool closing = false;   // closing brackets given too; else opening ones toggle
  int mode = 0;
  bool keep_empty = false;
};

bool is_white(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

void mark(bool* table, const char* set) {
  for (auto s = reinterpret_cast<const unsigned char*>(set); s && *s; ++s) table[*s] = true;
}

// The token being copied. While measuring, `text` is null and only `length` moves.
struct Token {
  char* text;
  size_t length = 0;
  size_t kept = 0;  // trimming stops here: the end of the last quoted part

  void put(unsigned char c) {
    if (text) text[length] = static_cast<char>(c);
    ++length;
  }
  void trim() {
    if (text)
      while (length > kept && is_white(static_cast<unsigned char>(text[length - 1]))) --length;
  }
};

const unsigned char* copy_plain(const unsigned char* s, const Marks& marks, Token& token) {
  ptrdiff_t depth = 0;
  for (; *s != 0; ++s) {
    unsigned char c = *s;
    if (depth == 0 && marks.delimiter[c]) break;
    if (marks.brackets) {
      if (marks.closing) {
        if (marks.close[c]) --depth;
        else if (marks.open[c]) ++depth;
      } else if (marks.open[c]) {
        depth = depth > 0 ? depth - 1 : depth + 1;
      }
    }
    token.put(c);
  }
  if (marks.mode == 1) token.trim();
  return s;
}

// Reading s[1] after a quote is safe: at worst it is the terminator.
const unsigned char* copy_quoted(const unsigned char* s, const Marks& marks, Token& token) {
  while (*s != 0 && !marks.delimiter[*s]) {
    if (*s != '"') {
      token.put(*s++);
    } else if (s[1] == '"') {
      token.put('"');
      s += 2;
    } else {
      for (++s; *s != 0; ++s) {
        if (*s == '"' && s[1] != '"') {
          ++s;
          break;
        }
        if (*s == '"') ++s;
        token.put(*s);
      }
      token.kept = token.length;
    }
  }
  token.trim();
  return s;
}

// One pass over the text. With `block` null it only measures: the count is returned and the bytes the texts need
// are added to `bytes`. Otherwise the pointers go to block[0..count-1] and the texts to `texts`.
size_t scan(const unsigned char* s, const Marks& marks, char** block, char* texts, size_t& bytes) {
  size_t count = 0;
  for (;;) {
    bool white_too = marks.mode != 0;
    if (!marks.keep_empty)
      while (*s != 0 && (marks.delimiter[*s] || (white_too && is_white(*s)))) ++s;
    else if (white_too)
      while (is_white(*s)) ++s;
    if (*s == 0) break;
    Token token{block ? texts + bytes : nullptr};
    s = marks.mode == 2 ? copy_quoted(s, marks, token) : copy_plain(s, marks, token);
    if (block) {
      token.text[token.length] = 0;
      block[count] = token.text;
    }
    bytes += token.length + 1;
    ++count;
    if (*s == 0) break;
    ++s;  // the delimiter that ended the token
  }
  return count;
}

}  // namespace

char** zub_tokenize(const char* text, const char* delimiters, int* count, int mode, int keep_empty, const char* open,
                    const char* close) {
  if (text == nullptr || mode < 0 || mode > 2) return nullptr;
  Marks marks;
  mark(marks.delimiter, delimiters);
  mark(marks.open, open);
  mark(marks.close, close);
  marks.brackets = open != nullptr;
  marks.closing = close != nullptr;
  marks.mode = mode;
  marks.keep_empty = keep_empty != 0;

  auto s = reinterpret_cast<const unsigned char*>(text);
  size_t bytes = 0;
  size_t tokens = scan(s, marks, nullptr, nullptr, bytes);
  if (tokens >= INT32_MAX || tokens + 1 > (SIZE_MAX - bytes) / sizeof(char*)) return nullptr;
  // One block for pointers and texts; the caller frees it with free().
  auto block = static_cast<char**>(std::malloc((tokens + 1) * sizeof(char*) + bytes));
  if (block == nullptr) return nullptr;
  size_t written = 0;
  scan(s, marks, block, reinterpret_cast<char*>(block + tokens + 1), written);
  block[tokens] = nullptr;
  if (count) *count = static_cast<int>(tokens);
  return block;
}

char** zub_split_words(const char* text, const char* delimiters, int* count) {
  return zub_tokenize(text, delimiters, count, 0, 0, nullptr, nullptr);
}
char** zub_split_all(const char* text, const char* delimiters, int* count) {
  return zub_tokenize(text, delimiters, count, 0, 1, nullptr, nullptr);
}
char** zub_split_nested(const char* text, const char* delimiters, int* count, const char* open, const char* close) {
  return zub_tokenize(text, delimiters, count, 0, 0, open, close);
}
char** zub_split_nested_all(const char* text, const char* delimiters, int* count, const char* open,
                            const char* close) {
  return zub_tokenize(text, delimiters, count, 0, 1, open, close);
}
char** zub_split_trimmed(const char* text, const char* delimiters, int* count) {
  return zub_tokenize(text, delimiters, count, 1, 1, nullptr, nullptr);
}
char** zub_split_quoted(const char* text, const char* delimiters, int* count) {
  return zub_tokenize(text, delimiters, count, 2, 1, nullptr, nullptr);
}
