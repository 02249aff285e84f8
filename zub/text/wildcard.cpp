// Wildcards. A pattern list is read in place: a piece runs up to the next ";" or the NUL and is never copied
// or written. A segment is a run of piece bytes between stars; it has a fixed length, since each of
// its bytes matches exactly one text byte, so taking each middle segment at its leftmost occurrence never loses a
// match: everything between segments is free.
//
// A listing matches every name against the same list, and most names differ from it in their first bytes: a piece
// that fails at its first byte is decided in line, and the next ";" is found sixteen bytes at a time. A piece that
// gets further walks its prefix sixteen byte pairs at a time; the search for a middle segment hunts its first
// literal byte with strchr.
#include "zub/text/wildcard.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && defined(__GNUC__)
#include <emmintrin.h>  // part of every x86-64 processor
#define WILDCARD_SSE2 1
#endif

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

#if defined(WILDCARD_SSE2)
// Sixteen bytes at a time. A block is read only at a multiple of 16 and only while the string has not ended before
// it, so no read leaves the aligned block that holds the string's NUL: none can fault, wherever the string lies.
// The bytes after the NUL in that block are read but never decide anything; address checking is off in the
// readers, which read them on purpose.
typedef __m128i Block;

inline unsigned mask_of(Block bytes) { return static_cast<unsigned>(_mm_movemask_epi8(bytes)); }
inline Block bytes_equal(Block v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
inline Block piece_ends(Block v) { return _mm_or_si128(bytes_equal(v, 0), bytes_equal(v, ';')); }

// v moved down by `bytes` (0-15) bytes, zeros shifted in. A lane shift gives 0 for a count past 63, and a negative
// count reads as a huge one, so of the three shifts only those that apply to this count leave anything.
inline Block shifted_down(Block v, unsigned bytes) {
  const Block upper = _mm_srli_si128(v, 8);
  const int bits = static_cast<int>(bytes * 8);
  return _mm_or_si128(_mm_or_si128(_mm_srl_epi64(v, _mm_cvtsi32_si128(bits)),
                                   _mm_sll_epi64(upper, _mm_cvtsi32_si128(64 - bits))),
                      _mm_srl_epi64(upper, _mm_cvtsi32_si128(bits - 64)));
}

// The 16 bytes from s; when the string ends sooner, its bytes up to the NUL, then anything (zeros at the top).
__attribute__((no_sanitize("address", "thread"))) inline Block block_from(const unsigned char* s) {
  const unsigned offset = static_cast<unsigned>(reinterpret_cast<uintptr_t>(s) & 15);
  const Block first = _mm_load_si128(reinterpret_cast<const Block*>(s - offset));
  if (offset == 0) return first;
  if (mask_of(bytes_equal(first, 0)) >> offset) return shifted_down(first, offset);
  return _mm_loadu_si128(reinterpret_cast<const Block*>(s));  // the string goes on into the next block
}

// The first ";" or NUL at or after p.
__attribute__((no_sanitize("address", "thread"))) inline const unsigned char* end_of_piece(const unsigned char* p) {
  const unsigned offset = static_cast<unsigned>(reinterpret_cast<uintptr_t>(p) & 15);
  const Block* at = reinterpret_cast<const Block*>(p - offset);
  unsigned ends = mask_of(piece_ends(_mm_load_si128(at))) >> offset << offset;
  while (!ends) ends = mask_of(piece_ends(_mm_load_si128(++at)));
  return reinterpret_cast<const unsigned char*>(at) + __builtin_ctz(ends);
}

// v with its A-Z bytes made a-z (bytes above 0x7f are negative here, so never in range).
inline Block folded(Block v) {
  const Block upper =
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('Z' + 1)));
  return _mm_or_si128(v, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
}

// How many of the 16 piece bytes pass against the 16 text bytes before the first that stops the prefix walk, 16
// when none does; `ends` gets the mask of the piece's ";" and NUL bytes. A byte passes when it equals the text byte
// and neither ends the piece nor is a star, or when it is "?" over a text byte that is not the NUL.
template <bool nocase>
unsigned passing(Block piece, Block text, unsigned& ends) {
  const Block same = nocase ? _mm_cmpeq_epi8(folded(piece), folded(text)) : _mm_cmpeq_epi8(piece, text);
  const Block end_bytes = piece_ends(piece);
  const Block marks = _mm_or_si128(end_bytes, bytes_equal(piece, '*'));
  const Block any = _mm_andnot_si128(bytes_equal(text, 0), bytes_equal(piece, '?'));
  ends = mask_of(end_bytes);
  return static_cast<unsigned>(__builtin_ctz(~mask_of(_mm_andnot_si128(marks, _mm_or_si128(same, any)))));
}
#else
// Elsewhere the walks go byte by byte.
inline const unsigned char* end_of_piece(const unsigned char* p) {
  while (!piece_end(*p)) ++p;
  return p;
}
#endif

// Whether the n segment bytes at p match the text at t, which holds at least n bytes.
template <bool nocase>
bool segment_at(const unsigned char* p, size_t n, const unsigned char* t) {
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
      return left >= n && segment_at<nocase>(p, n, t + left - n) ? 0 : -1;
    }
    const unsigned char* at = leftmost(p, n, t, nocase);
    if (!at) return -1;
    t = at + n;
    p = segment_end;
  }
}

// What a piece routine answers: its result, and where it stopped reading the piece (inside it or at its end). Two
// words, handed back in registers: the match routine stays out of line, so that the miss at a first byte, decided
// before it is called, stays short.
struct Outcome {
  const unsigned char* stop;
  int result;
};

// Match mode on the piece at p: 0 when the whole text matches, else -1.
template <bool nocase>
[[gnu::noinline]] Outcome match_piece(const unsigned char* p, const unsigned char* t) {
  // The prefix before the first star, while pattern and text agree: equal bytes stop the walk only when they end
  // the piece or are a star (a text may hold ";" or "*" too). A piece that starts with a star has no prefix.
#if defined(WILDCARD_SSE2)
  if (*p != '*') {
    for (;;) {
      unsigned ends;
      const unsigned n = passing<nocase>(block_from(p), block_from(t), ends);
      if (n < 16) {
        if (kind(p[n]) == ORDINARY) {  // failed: on to the piece's end, often in the block read already
          ends >>= n;
          return {ends ? p + n + __builtin_ctz(ends) : end_of_piece(p + 16), -1};
        }
        p += n, t += n;
        break;
      }
      p += 16, t += 16;
    }
  }
#else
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
#endif
  switch (kind(*p)) {
    case PIECE_END: return {p, *t == 0 ? 0 : -1};
    case ORDINARY: return {p, -1};
    default: break;
  }
  const int result = match_after_star<nocase>(p, t);
  return {p, result};
}

// The piece after the one that p stands in, or null when that one is the last.
const unsigned char* next_piece(const unsigned char* p) {
  if (!piece_end(*p)) p = end_of_piece(p);
  return *p ? p + 1 : nullptr;
}

// Find mode on the piece at p: the offset from `text` of the first segment's occurrence, or -1.
template <bool nocase>
Outcome find_piece(const unsigned char* p, const unsigned char* text) {
  p = skip_stars(p);
  if (piece_end(*p)) return {p, 0};
  const unsigned char* t = text;
  const unsigned char* first = nullptr;
  while (!piece_end(*p)) {
    const unsigned char* segment_end = star_or_end(p);
    size_t n = static_cast<size_t>(segment_end - p);
    const unsigned char* at = leftmost(p, n, t, nocase);
    if (!at) return {p, -1};
    if (!first) first = at;
    t = at + n;
    p = skip_stars(segment_end);
  }
  return {p, static_cast<int>(first - text)};
}

// The pieces in order; the first non-negative result is the answer. Each mode is compiled on its own, the folding
// flag a template argument, so that the common match without folding carries no tests of the flags.
template <bool find, bool nocase>
int apply_list(const char* patterns, const char* text) {
  const unsigned char* piece = reinterpret_cast<const unsigned char*>(patterns);
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  for (;;) {
    const unsigned char c = *piece;
    // Most names of a listing fail a match piece at its first byte: that much is decided here, in line.
    if (find || kind(c) != ORDINARY || c == '?' || (nocase ? fold(c) == fold(*t) : c == *t)) {
      const Outcome outcome = find ? find_piece<nocase>(piece, t) : match_piece<nocase>(piece, t);
      if (outcome.result >= 0) return outcome.result;
      piece = outcome.stop;
    }
    piece = next_piece(piece);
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
