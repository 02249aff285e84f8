// libFuzzer target for the LZ77 decoder: arbitrary bytes as a compressed stream, decoded into a heap buffer of
// exactly the stated length, so that AddressSanitizer sees any write or read past it.
#include "zub/hashing/checksum.h"
#include "zub/compress/lz77.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Rules every call keeps, checked here (a broken one aborts): a success gives exactly the stated length, whose
// Adler-32 is the one in the stream; a buffer one byte short of the stated length always fails; a stated length
// above the buffer fails without a byte written.

namespace {

constexpr uint32_t MAX_OUTPUT = 1 << 22;  // larger stated lengths are decoded only against a small buffer

void require(bool rule) {
  if (!rule) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t stated = zub_decompressed_length(data, size);
  if (stated > MAX_OUTPUT) {
    uint8_t small[64];
    std::memset(small, 0xA5, sizeof small);
    require(zub_decompress(small, sizeof small, data, size, nullptr) == 0);
    for (uint8_t b : small) require(b == 0xA5);
    return 0;
  }
  auto* out = static_cast<uint8_t*>(std::malloc(stated > 0 ? stated : 1));
  size_t length = 0xDEAD;
  if (zub_decompress(out, stated, data, size, &length)) {
    require(length == stated);
    require(size >= ZUB_COMPRESS_MIN_SIZE);
    // The checksum sits right after the end code, which the decoder found; it must match the output.
    uint32_t adler = zub_adler32(1, out, length);
    bool found = false;
    for (size_t at = ZUB_COMPRESS_HEADER_SIZE; at + 6 <= size && !found; ++at)
      found = data[at] == 0x05 && data[at + 1] == 0xFA &&
              (uint32_t{data[at + 2]} << 24 | uint32_t{data[at + 3]} << 16 | uint32_t{data[at + 4]} << 8 |
               data[at + 5]) == adler;
    require(found);
    if (stated > 0) require(zub_decompress(out, stated - 1, data, size, nullptr) == 0);
  } else {
    require(length == 0xDEAD);
  }
  std::free(out);
  return 0;
}
