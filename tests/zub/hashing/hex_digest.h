// Test helper: a digest as the lower-case hex text that published check values are written in.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

inline std::string hex_digest(const uint8_t* digest, size_t size) {
  std::string text;
  char two[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    text += two;
  }
  return text;
}
