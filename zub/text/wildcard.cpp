// Wildcards. A pattern list is read in place: a piece runs up to the next ";" or the NUL and is never copied
// or written. A segment is a run of piece bytes between stars; it has a fixed length, since each of
// its bytes matches exactly one text byte, so taking each middle segment at its leftmost occurrence never loses a
// match: everything between segments is free.
//
// A listing matches every name against the same list, and most names differ from it in their first bytes: the
// walk over a piece's prefix tests one byte pair per byte, a failed piece hands the rest of the list to strchr to
// find the next ";", and the search for a segment hunts its first literal byte with strchr too.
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

// What a piece byte is to the scanning loops: an ordinary byte ("?" included), the end of the piece (the NUL of the
// list or the ";" before the next piece), or a star.
enum : unsigned char { ORDINARY = 0, PIECE_END = 1, STAR = 2 };

struct ByteKinds {
  unsigned char of[256];
};

constexpr ByteKinds make_kinds() {
  ByteKinds kinds{};
  kinds.of[0] = PIECE_END;
  kinds.of[static_cast<unsigned char>(';')] = PIECE_END;
  kinds.of[static_cast<unsigned char>('*')] = STAR;
  return kinds;
}

constexpr ByteKinds kinds = make_kinds();

inline unsigned char kind(unsigned char c) { return kinds.of[c]; }
inline bool piece_end(unsigned char c) { return c == 0 || c == ';'; }

// Whether the n segment bytes at p match the text at t, which holds at least n bytes.
bool segment_at(const unsigned char* p, size_t n, const unsigned char* t, bool nocase) {
  for (size_t i = 0; i < n; ++i)
    if (!byte_matches(p[i], t[i], nocase)) return false;
  return true;
}

// The next text position at or after t that may start the rest of a segment whose first literal byte is `first`
// (folded in nocase), or null when the text ends first. Without folding, or for a byte without case, the C
// library's strchr hunts for it a word or a vector at a time.
const unsigned char* next_candidate(const unsigned char* t, unsigned char first, bool nocase) {
  if (!nocase || static_cast<unsigned>(first - 'a') >= 26u)
    return reinterpret_cast<const unsigned char*>(std::strchr(reinterpret_cast<const char*>(t), first));
  for (;; ++t) {
    if (*t == 0) return nullptr;
    if (fold(*t) == first) return t;
  }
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
    at = next_candidate(at, first, nocase);
    if (!at) return nullptr;
    size_t i = skip + 1;
    while (i < n && at[i - skip] != 0 && byte_matches(p[i], at[i - skip], nocase)) ++i;
    if (i == n) return at - skip;
    if (at[i - skip] == 0) return nullptr;  // the text ends inside the segment: no later start fits either
  }
}

const unsigned char* star_or_end(const unsigned char* p) {
  while (!piece_end(*p) && *p != '*') ++p;
  return p;
}

const unsigned char* skip_stars(const unsigned char* p) {
  while (*p == '*') ++p;
  return p;
}

// Match mode after the prefix, p at the first star and t at the text that the prefix left: 0 when the rest of the
// text matches the rest of the piece, else -1.
template <bool nocase>
int match_after_star(const unsigned char*& p, const unsigned char* t) {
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

// Match mode on the piece at p: 0 when the whole text matches, else -1. p is left inside the piece or at its end.
template <bool nocase>
int match_piece(const unsigned char*& p, const unsigned char* t) {
  // The prefix before the first star, one test per byte while pattern and text agree: equal bytes stop the walk
  // only when they end the piece or are a star (a text may hold ";" or "*" too). A piece that starts with a star
  // has no prefix.
  if (*p != '*') {
    for (;; ++p, ++t) {
      const unsigned char c = *p, text_byte = *t;
      if (nocase ? fold(c) == fold(text_byte) : c == text_byte) {
        if (kind(c) == ORDINARY) continue;
        break;
      }
      if (c == '?' && text_byte != 0) continue;
      break;
    }
  }
  switch (kind(*p)) {
    case PIECE_END: return *t == 0 ? 0 : -1;
    case ORDINARY: return -1;
    default: break;
  }
  // A star piece that fails leaves p at a segment: the little that is left of the piece is walked here.
  int result = match_after_star<nocase>(p, t);
  if (result < 0)
    while (!piece_end(*p)) ++p;
  return result;
}

// The piece after the one that p stands in, or null when that one is the last. A match piece that failed in its
// prefix leaves most of itself unread: strchr finds the next ";" a word or a vector at a time. The other
// failures leave p at the piece's end or near it, and find mode walks.
template <bool find>
const unsigned char* next_piece(const unsigned char* p) {
  if (find)
    while (!piece_end(*p)) ++p;
  if (*p == 0) return nullptr;
  if (*p != ';') p = reinterpret_cast<const unsigned char*>(std::strchr(reinterpret_cast<const char*>(p), ';'));
  return p ? p + 1 : nullptr;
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
// flag a template argument, so that the common match without folding carries no tests of the flags.
template <bool find, bool nocase>
int apply_list(const char* patterns, const char* text) {
  const unsigned char* piece = reinterpret_cast<const unsigned char*>(patterns);
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  for (;;) {
    int result = find ? find_piece<nocase>(piece, t) : match_piece<nocase>(piece, t);
    if (result >= 0) return result;
    piece = next_piece<find>(piece);
    if (!piece) return -1;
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
