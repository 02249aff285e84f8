// Hash functions. Every step is on uint32_t so that wrap-around is defined; text bytes go in as int8_t, so a
// byte above 127 subtracts, the same on every platform whatever the signedness of plain char.
#include "zub/hashing/hash.h"

#include <cstring>

namespace {

uint32_t rotate_left(uint32_t h, int bits) { return (h << bits) | (h >> (32 - bits)); }

uint32_t signed_byte(char c) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c))); }

uint32_t half_at(const unsigned char* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }

}  // namespace

void zub_hash_ints(const uint32_t* values, uint32_t* hashes, size_t n) {
  size_t i = 0;
#if defined(__GNUC__)
  // Two vectors of four lanes a round: two chains of dependent steps at once.
  typedef uint32_t Lanes __attribute__((vector_size(16)));
  for (; i + 8 <= n; i += 8) {
    Lanes a, b;
    std::memcpy(&a, values + i, sizeof a);
    std::memcpy(&b, values + i + 4, sizeof b);
    a = zub_hash_mix_folded(a);
    b = zub_hash_mix_folded(b);
    std::memcpy(hashes + i, &a, sizeof a);
    std::memcpy(hashes + i + 4, &b, sizeof b);
  }
#endif
  for (; i < n; ++i) hashes[i] = zub_hash_mix_folded(values[i]);
}

uint32_t zub_hash_text_n(const char* text, size_t limit) {
  uint32_t h = 0;
  for (size_t i = 0; i < limit && text[i] != 0; ++i) h = rotate_left(h, 7) + signed_byte(text[i]);
  return h + (h >> 16);
}

uint32_t zub_hash_text(const char* text) { return zub_hash_text_n(text, SIZE_MAX); }

uint32_t zub_hash_text_pair(const char* text, uint32_t& second) {
  uint32_t a = 0x77f044ed, b = 0x3141592c;
  for (; *text != 0; ++text) {
    uint32_t c = signed_byte(*text);
    a = c + a * 2048 + (a >> 21);
    b = c + b * 128 + (b >> 25);
  }
  second = a + (b >> 16);
  return b + (a >> 16);
}

uint32_t zub_hash_mix(uint32_t h) {
  h ^= h << 3;
  h += h >> 5;
  h ^= h << 4;
  h += h >> 17;
  h ^= h << 25;
  h += h >> 6;
  return h;
}

uint32_t zub_hash_bytes(const void* bytes, ptrdiff_t length) {
  if (bytes == nullptr || length <= 0) return 0;
  const auto* p = static_cast<const unsigned char*>(bytes);
  uint32_t h = static_cast<uint32_t>(length);
  for (ptrdiff_t groups = length / 4; groups > 0; --groups, p += 4) {
    h += half_at(p);
    h ^= (half_at(p + 2) << 11) ^ (h << 16);
    h += h >> 11;
  }
  switch (length % 4) {
    case 3:
      h += half_at(p);
      h ^= (h << 16) ^ (static_cast<uint32_t>(p[2]) << 18);
      h += h >> 11;
      break;
    case 2:
      h += half_at(p);
      h ^= h << 11;
      h += h >> 17;
      break;
    case 1:
      h += p[0];
      h ^= h << 10;
      h += h >> 1;
      break;
  }
  return zub_hash_mix(h);
}
