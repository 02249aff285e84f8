// Column masks. Eight solid bytes are packed into eight bits with one multiplication: each byte's flag, moved
// to bit 0 of the byte, lands in its own bit of the top byte, and no two partial products overlap.
#include "world/column_masks.h"

#include "world/world.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

[[maybe_unused]] constexpr uint64_t LOW_7_BITS = 0x7f7f7f7f7f7f7f7full;
[[maybe_unused]] constexpr uint64_t BYTE_LOW_BITS = 0x0101010101010101ull;
[[maybe_unused]] constexpr uint64_t GATHER_BYTE_BITS = 0x0102040810204080ull;

// Bit i set when byte i of the word is non-zero.
[[maybe_unused]] uint64_t pack_nonzero_bytes(uint64_t bytes) {
  uint64_t high = ((bytes & LOW_7_BITS) + LOW_7_BITS) | bytes;  // bit 7 of each byte: the byte is non-zero
  return (((high >> 7) & BYTE_LOW_BITS) * GATHER_BYTE_BITS) >> 56;
}

}  // namespace

uint64_t column_solid_mask(int x, int y) {
  const uint8_t* solid = world.solid + voxel_index(x, y, 0);
#if defined(__SSE2__)
  // Sixteen levels at a time: compare each byte with zero and gather the comparison's top bits.
  const __m128i zero = _mm_setzero_si128();
  uint64_t mask = 0;
  for (int part = 0; part < WORLD_HEIGHT / 16; ++part) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(solid + part * 16));
    uint64_t empty = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)));
    mask |= (~empty & 0xFFFF) << (part * 16);
  }
  return mask;
#else
  uint64_t mask = 0;
  for (int part = 0; part < WORLD_HEIGHT / 8; ++part) {
    uint64_t bytes;
    std::memcpy(&bytes, solid + part * 8, sizeof bytes);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    bytes = __builtin_bswap64(bytes);  // byte i of the word is level part * 8 + i
#endif
    if (bytes != 0) mask |= pack_nonzero_bytes(bytes) << (part * 8);
  }
  return mask;
#endif
}

void world_solid_masks(WorldMasks& masks) {
  for (int x = 0; x < WORLD_SIZE; ++x)
    for (int y = 0; y < WORLD_SIZE; ++y) masks.solid[column_index(x, y)] = column_solid_mask(x, y);
}

uint64_t column_surface_mask(int x, int y) {
  const uint64_t outside = ~uint64_t{0};
  return surface_mask(column_solid_mask(x, y), x > 0 ? column_solid_mask(x - 1, y) : outside,
                      x + 1 < WORLD_SIZE ? column_solid_mask(x + 1, y) : outside,
                      y > 0 ? column_solid_mask(x, y - 1) : outside,
                      y + 1 < WORLD_SIZE ? column_solid_mask(x, y + 1) : outside);
}
