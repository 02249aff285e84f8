// Wildcards. A pattern list is read in place: a piece runs up to the next ";" or the NUL and is never copied
// or written. A segment is a run of piece bytes between stars; it has a fixed length, since each of
// its bytes matches exactly one text byte, so taking each middle segment at its leftmost occurrence never loses a
// match: everything between segments is free.
#include "zub/text/wildcard.h"

#include <cstring>

namespace {

// A-Z onto a-z and nothing else, whatever the locale.
inline unsigned char fold(unsigned char c) {
  return static_cast<unsigned char>(static_cast<unsigned>(c - 'A') < 26u ? c + 32 : c);
}

// Whether pattern byte p matches text byte t; t is never the NUL that ends the text.
inline bool byte_matches(unsigned char p, unsigned char t, bool nocase) {
  return p == '?' || p == t || (nocase && fold(p) == fold(t));
}

// Whether the n segment bytes at p match the text at t, which holds at least n bytes.
bool segment_at(const unsigned char* p, size_t n, const unsigned char* t, bool nocase) {
  for (size_t i = 0; i < n; ++i)
    if (!byte_matches(p[i], t[i], nocase)) return false;
  return true;
}

// The leftmost offset in the text at which the n segment bytes at p match, or null when the text runs out first.
// Leading "?" bytes only shift the search; the first literal byte is hunted for before the rest is compared.
const unsigned char* leftmost(const unsigned char* p, size_t n, const unsigned char* t, bool nocase) {
  size_t skip = 0;
  while (skip < n && p[skip] == '?') ++skip;
  for (size_t i = 0; i < skip; ++i)
    if (t[i] == 0) return nullptr;
  if (skip == n) return t;
  const unsigned char first = nocase ? fold(p[skip]) : p[skip];
  for (const unsigned char* at = t + skip;; ++at) {
    unsigned char c = *at;
    if (c == 0) return nullptr;
    if ((nocase ? fold(c) : c) != first) continue;
    size_t i = skip + 1;
    while (i < n && at[i - skip] != 0 && byte_matches(p[i], at[i - skip], nocase)) ++i;
    if (i == n) return at - skip;
    if (at[i - skip] == 0) return nullptr;  // the text ends inside the segment: no later start fits either
  }
}

// A piece ends at the ";" before the next piece or at the list's NUL.
inline bool piece_end(unsigned char c) { return c == 0 || c == ';'; }

const unsigned char* star_or_end(const unsigned char* p) {
  while (!piece_end(*p) && *p != '*') ++p;
  return p;
}

const unsigned char* skip_stars(const unsigned char* p) {
  while (*p == '*') ++p;
  return p;
}

// Match mode on the piece at p: 0 when the whole text matches, else -1. p is left where the matching stopped,
// inside the piece or at its end.
template <bool nocase>
int match_piece(const unsigned char*& p, const unsigned char* t) {
  for (; !piece_end(*p) && *p != '*'; ++p, ++t)  // the prefix before the first star
    if (*t == 0 || !byte_matches(*p, *t, nocase)) return -1;
  if (piece_end(*p)) return *t == 0 ? 0 : -1;
  for (;;) {
    p = skip_stars(p);
    if (piece_end(*p)) return 0;  // a trailing star takes the rest
    const unsigned char* segment_end = star_or_end(p);
    size_t n = static_cast<size_t>(segment_end - p);
    if (piece_end(*segment_end)) {  // the last segment must match the end of the text
      size_t left = std::strlen(reinterpret_cast<const char*>(t));
      return left >= n && segment_at(p, n, t + left - n, nocase) ? 0 : -1;
    }
    const unsigned char* at = leftmost(p, n, t, nocase);
    if (!at) return -1;
    t = at + n;
    p = segment_end;
  }
}

// Find mode on the piece at p: the offset from `text` of the first segment's occurrence, or -1. p is left where
// the search stopped, inside the piece or at its end.
template <bool nocase>
int find_piece(const unsigned char*& p, const unsigned char* text) {
  p = skip_stars(p);
  if (piece_end(*p)) return 0;
  const unsigned char* t = text;
  const unsigned char* first = nullptr;
  while (!piece_end(*p)) {
    const unsigned char* segment_end = star_or_end(p);
    size_t n = static_cast<size_t>(segment_end - p);
    const unsigned char* at = leftmost(p, n, t, nocase);
    if (!at) return -1;
    if (!first) first = at;
    t = at + n;
    p = skip_stars(segment_end);
  }
  return static_cast<int>(first - text);
}

// The pieces in order; the first non-negative result is the answer. Each mode is compiled on its own, the folding
// flag as a template argument of the piece routines too, so that the common match without folding carries no tests
// of the flags and its piece routine is inlined here.
template <bool find, bool nocase>
int apply_list(const char* patterns, const char* text) {
  const unsigned char* piece = reinterpret_cast<const unsigned char*>(patterns);
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  for (;;) {
    int result = find ? find_piece<nocase>(piece, t) : match_piece<nocase>(piece, t);
    if (result >= 0) return result;
    while (!piece_end(*piece)) ++piece;
    if (*piece++ == 0) return -1;
  }
}

}  // namespace

int zub_wildcard_apply(const char* patterns, const char* text, int find, int nocase) {
  if (find) return nocase ? apply_list<true, true>(patterns, text) : apply_list<true, false>(patterns, text);
  return nocase ? apply_list<false, true>(patterns, text) : apply_list<false, false>(patterns, text);
}

int zub_wildcard_match(const char* patterns, const char* text) { return apply_list<false, false>(patterns, text) >= 0; }
int zub_wildcard_match_nocase(const char* patterns, const char* text) {
  return apply_list<false, true>(patterns, text) >= 0;
}
int zub_wildcard_find(const char* patterns, const char* text) { return apply_list<true, false>(patterns, text); }
int zub_wildcard_find_nocase(const char* patterns, const char* text) { return apply_list<true, true>(patterns, text); }
