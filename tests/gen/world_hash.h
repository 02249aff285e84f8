// 64-bit FNV-1a digests of the World's three arrays in memory order: the form in which the project's reference
// maps give a World.
#pragma once
#include "world/world.h"

#include <cstdint>
#include <cstdio>
#include <string>

inline uint64_t fnv1a(const void* data, size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  uint64_t hash = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < length; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
  return hash;
}

struct WorldHashes {
  uint64_t solid, colour, ground_height;
  bool operator==(const WorldHashes& o) const {
    return solid == o.solid && colour == o.colour && ground_height == o.ground_height;
  }
};

// The arrays are hashed byte by byte; on a little-endian machine that is the little-endian form of each word.
inline WorldHashes hash_world() {
  static_assert(sizeof(uint32_t) == 4, "colour words are 4 bytes");
  return {fnv1a(world.solid, WORLD_VOXELS), fnv1a(world.colour, WORLD_VOXELS * sizeof(uint32_t)),
          fnv1a(world.ground_height, WORLD_COLUMNS * sizeof(int32_t))};
}

inline std::string to_string(const WorldHashes& h) {
  char text[64];
  std::snprintf(text, sizeof text, "%016llx %016llx %016llx", static_cast<unsigned long long>(h.solid),
                static_cast<unsigned long long>(h.colour), static_cast<unsigned long long>(h.ground_height));
  return text;
}
