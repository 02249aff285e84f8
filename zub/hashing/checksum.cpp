// CRC-32 by carry-less multiplication or sixteen tables, Adler-32 in vector blocks, SHA-1 of buffers and files,
// and the digest text. Each checksum takes the processor's faster instructions where it has them and the
// settings allow, and the portable code otherwise; both give the same results.
//
// CRC tables: row 0 is the CRC of each byte value; row k is that byte followed by k zero bytes, so sixteen input
// bytes fold into the register with sixteen independent lookups. Every row comes from the one polynomial, so the
// result is bit for bit the byte-at-a-time CRC.
#include "zub/hashing/checksum.h"

#include "zub/hashing/adler32_simd.h"
#include "zub/hashing/crc32_clmul.h"
#include "zub/hashing/sha1_hardware.h"

#include <array>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t CRC_POLYNOMIAL = 0xEDB88320u;
constexpr int CRC_ROWS = 16;

using CrcTables = std::array<std::array<uint32_t, 256>, CRC_ROWS>;

constexpr CrcTables make_crc_tables() {
  CrcTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ CRC_POLYNOMIAL : c >> 1;
    t[0][i] = c;
  }
  for (int k = 1; k < CRC_ROWS; ++k)
    for (int i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr CrcTables CRC_TABLES = make_crc_tables();
static_assert(CRC_TABLES[0][1] == 0x77073096u, "row 0 is the standard table");

inline uint32_t load_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Four bytes of a word (least significant first) through rows k+3, k+2, k+1, k.
inline uint32_t crc_word(uint32_t w, int k) {
  const auto& t = CRC_TABLES;
  return t[k + 3][w & 0xFF] ^ t[k + 2][(w >> 8) & 0xFF] ^ t[k + 1][(w >> 16) & 0xFF] ^ t[k][w >> 24];
}

int sha1_hardware_allowed = 1, crc32_hardware_allowed = 1, adler32_hardware_allowed = 1;

constexpr uint32_t ADLER_BASE = 65521;
constexpr size_t ADLER_BLOCK = 5552;  // the most bytes whose sums cannot overflow 32 bits before a reduction

// Adds the whole 16-byte chunks of n bytes at p to the sums, without reducing them, and copies them to `to` when
// COPY; returns the bytes taken. Over k chunks of sums S_j, b grows by 16k · a, by 16 · S_j for each later chunk,
// and by 16 - i times every byte at place i of a chunk; a by every S_j. The bytes at each place are added up in
// 16-bit lanes, 128 chunks at most (128 · 255 fits a signed lane, as the multiply-add reads it), and weighted
// once, so the loop itself multiplies nothing. The totals are the byte-by-byte sums, so they fit 32 bits
// wherever those do.
#if defined(__SSE2__)
template <bool COPY>
size_t adler_chunks(uint32_t& a, uint32_t& b, uint8_t* to, const uint8_t* p, size_t n) {
  size_t k = n / 16;
  if (k == 0) return 0;
  const __m128i zero = _mm_setzero_si128();
  const __m128i weights_low = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
  const __m128i weights_high = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
  __m128i sums = zero, earlier = zero, weighted = zero;
  for (size_t done = 0; done < k;) {
    size_t stretch = k - done < 128 ? k - done : 128;
    __m128i low = zero, high = zero;  // bytes 0-7 and 8-15 of the chunks of this stretch
    for (size_t j = 0; j < stretch; ++j, p += 16) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      if (COPY) _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * (done + j)), bytes);
      earlier = _mm_add_epi32(earlier, sums);
      sums = _mm_add_epi32(sums, _mm_sad_epu8(bytes, zero));
      low = _mm_add_epi16(low, _mm_unpacklo_epi8(bytes, zero));
      high = _mm_add_epi16(high, _mm_unpackhi_epi8(bytes, zero));
    }
    weighted = _mm_add_epi32(weighted, _mm_madd_epi16(low, weights_low));
    weighted = _mm_add_epi32(weighted, _mm_madd_epi16(high, weights_high));
    done += stretch;
  }
  uint32_t lanes[3][4];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes[0]), sums);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes[1]), earlier);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes[2]), weighted);
  uint32_t s = lanes[0][0] + lanes[0][2], e = lanes[1][0] + lanes[1][2];
  uint32_t w = lanes[2][0] + lanes[2][1] + lanes[2][2] + lanes[2][3];
  b += static_cast<uint32_t>(16 * k) * a + 16 * e + w;
  a += s;
  return 16 * k;
}
#else
template <bool COPY>
size_t adler_chunks(uint32_t&, uint32_t&, uint8_t*, const uint8_t*, size_t) { return 0; }  // bytes one by one
#endif

// Adler-32 of `length` bytes from `adler` on, copying them to `to` when COPY. The first block holds length mod
// 5552 bytes, every later one 5552; both sums are reduced after each.
template <bool COPY>
uint32_t adler_blocks(uint32_t adler, uint8_t* to, const uint8_t* p, size_t length) {
  uint32_t a = adler & 0xFFFF, b = adler >> 16;
  size_t block = length % ADLER_BLOCK;
  const bool wide = adler32_hardware_allowed && zub_adler32_avx2_present();
  do {
    length -= block;
    size_t chunks = !wide ? 0 : COPY ? zub_adler32_avx2_copy_chunks(a, b, to, p, block)
                                     : zub_adler32_avx2_chunks(a, b, p, block);
    chunks += adler_chunks<COPY>(a, b, to + (COPY ? chunks : 0), p + chunks, block - chunks);
    p += chunks;
    if (COPY) to += chunks;
    for (block -= chunks; block > 0; --block, ++p) {
      if (COPY) *to++ = *p;
      a += *p;
      b += a;
    }
    a %= ADLER_BASE;
    b %= ADLER_BASE;
    block = ADLER_BLOCK;
  } while (length > 0);
  return b << 16 | a;
}

// SHA-1's running state: the five words, and the 64-byte block being filled.
struct Sha1 {
  uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  uint8_t block[64];
  size_t filled = 0;  // bytes waiting in block
  uint64_t bytes = 0;  // message length so far
};

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void sha1_compress(uint32_t (&h)[5], const uint8_t* block) {
  uint32_t w[16];
  for (int i = 0; i < 16; ++i)
    w[i] = static_cast<uint32_t>(block[4 * i]) << 24 | static_cast<uint32_t>(block[4 * i + 1]) << 16 |
           static_cast<uint32_t>(block[4 * i + 2]) << 8 | block[4 * i + 3];
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    if (i >= 16) {
      uint32_t x = w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15];
      w[i & 15] = rotl(x, 1);
    }
    uint32_t f, k;
    if (i < 20) {
      f = d ^ (b & (c ^ d));
      k = 0x5A827999u;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (i < 60) {
      f = (b & c) | (d & (b | c));
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    uint32_t t = rotl(a, 5) + f + e + k + w[i & 15];
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = t;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}


void sha1_blocks(uint32_t (&h)[5], const uint8_t* blocks, size_t count) {
  if (sha1_hardware_allowed && zub_sha1_hardware_present()) {
    zub_sha1_hardware_blocks(h, blocks, count);
    return;
  }
  for (; count > 0; --count, blocks += 64) sha1_compress(h, blocks);
}

void sha1_add(Sha1& s, const uint8_t* p, size_t n) {
  if (n == 0) return;  // p may then be null, which memcpy must never be given
  s.bytes += n;
  if (s.filled > 0) {
    size_t take = 64 - s.filled < n ? 64 - s.filled : n;
    std::memcpy(s.block + s.filled, p, take);
    s.filled += take;
    p += take;
    n -= take;
    if (s.filled < 64) return;
    sha1_blocks(s.h, s.block, 1);
    s.filled = 0;
  }
  sha1_blocks(s.h, p, n / 64);
  p += n / 64 * 64;
  n %= 64;
  std::memcpy(s.block, p, n);
  s.filled = n;
}

// Pads with 0x80, zeros and the message length in bits (64 bits, most significant byte first).
void sha1_finish(Sha1& s, uint8_t (&digest)[ZUB_SHA1_SIZE]) {
  uint64_t bits = s.bytes * 8;
  s.block[s.filled++] = 0x80;
  if (s.filled > 56) {
    std::memset(s.block + s.filled, 0, 64 - s.filled);
    sha1_blocks(s.h, s.block, 1);
    s.filled = 0;
  }
  std::memset(s.block + s.filled, 0, 56 - s.filled);
  for (int i = 0; i < 8; ++i) s.block[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  sha1_blocks(s.h, s.block, 1);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(s.h[i] >> (24 - 8 * j));
}

// The file's bytes, a chunk at a time, into the digest; false when it cannot be opened or a read fails.
bool sha1_of_file(Sha1& s, const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  uint8_t chunk[16384];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) sha1_add(s, chunk, n);
  bool ok = !std::ferror(file);
  return std::fclose(file) == 0 && ok;
}

}  // namespace

uint32_t zub_crc32_update(uint32_t crc, const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  crc = ~crc;
  if (length >= 64 && crc32_hardware_allowed && zub_crc32_clmul_present()) {
    size_t blocks = length & ~size_t{15};
    crc = zub_crc32_clmul_blocks(crc, p, blocks);
    p += blocks;
    length -= blocks;
  }
  for (; length >= 16; p += 16, length -= 16)
    crc = crc_word(load_le32(p) ^ crc, 12) ^ crc_word(load_le32(p + 4), 8) ^ crc_word(load_le32(p + 8), 4) ^
          crc_word(load_le32(p + 12), 0);
  for (; length > 0; ++p, --length) crc = (crc >> 8) ^ CRC_TABLES[0][(crc ^ *p) & 0xFF];
  return ~crc;
}

uint32_t zub_crc32(const void* data, size_t length) { return zub_crc32_update(0, data, length); }

uint32_t zub_adler32(uint32_t adler, const void* data, size_t length) {
  return adler_blocks<false>(adler, nullptr, static_cast<const uint8_t*>(data), length);
}

int zub_adler32_copy(uint32_t& adler, void* out, size_t capacity, const void* data, size_t length) {
  if (length > capacity) return 0;
  adler = adler_blocks<true>(adler, static_cast<uint8_t*>(out), static_cast<const uint8_t*>(data), length);
  return 1;
}

void zub_sha1(uint8_t (&digest)[ZUB_SHA1_SIZE], const void* data, size_t length) {
  Sha1 s;
  sha1_add(s, static_cast<const uint8_t*>(data), length);
  sha1_finish(s, digest);
}

int zub_sha1_file(uint8_t (&digest)[ZUB_SHA1_SIZE], const char* path) {
  Sha1 s;
  if (!sha1_of_file(s, path)) return 0;
  sha1_finish(s, digest);
  return 1;
}

int zub_crc32_set_hardware(int allow) {
  int previous = crc32_hardware_allowed;
  crc32_hardware_allowed = allow != 0;
  return previous;
}

int zub_adler32_set_hardware(int allow) {
  int previous = adler32_hardware_allowed;
  adler32_hardware_allowed = allow != 0;
  return previous;
}

int zub_sha1_set_hardware(int allow) {
  int previous = sha1_hardware_allowed;
  sha1_hardware_allowed = allow != 0;
  return previous;
}

void zub_digest_text(char (&text)[ZUB_DIGEST_TEXT_SIZE], const uint8_t (&digest)[ZUB_SHA1_SIZE]) {
  static const char ALPHABET[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ%$";
  uint32_t bits = 0;  // the next `held` bits of the string, the earliest in bit 0
  int held = 0;
  size_t next = 0;
  for (size_t i = 0; i < ZUB_DIGEST_TEXT_SIZE; ++i) {
    if (held < 6 && next < ZUB_SHA1_SIZE) {
      bits |= static_cast<uint32_t>(digest[next++]) << held;
      held += 8;
    }
    text[i] = ALPHABET[bits & 63];  // the last group has only 4 bits left: the ones above are zero
    bits >>= 6;
    held -= 6;
  }
}
