// libFuzzer target for the LZ77 compressor: a control byte picks the window, the table size and the piece size
// of an incremental compression; the rest is the data, compressed whole and incrementally and decoded again.
#include "zub/compress/lz77.h"
#include "zub/containers/grow_array.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Rules checked here (a broken one aborts): both streams fit the bound and decode to the data, with the data's
// length in the header; the decoder refuses each stream cut short by a byte; below a full incremental buffer
// the incremental stream is the whole-buffer stream.

namespace {

constexpr uint32_t WINDOWS[8] = {256, 256, 300, 512, 1000, 4096, 65536, 262144};
constexpr uint32_t HASH_SIZES[4] = {1024, 4096, 65536, 131072};
constexpr size_t PIECES[8] = {1, 7, 13, 255, 256, 768, 4096, 1 << 20};

void require(bool rule) {
  if (!rule) std::abort();
}

void check_stream(const uint8_t* stream, size_t size, const uint8_t* data, size_t length) {
  require(size > 0 && size <= zub_compress_bound(length));
  require(zub_decompressed_length(stream, size) == length);
  auto* out = static_cast<uint8_t*>(std::malloc(length + 1));
  size_t decoded = 0;
  require(zub_decompress(out, length, stream, size, &decoded) == 1);
  require(decoded == length && (length == 0 || std::memcmp(out, data, length) == 0));
  require(zub_decompress(out, length, stream, size - 1, nullptr) == 0);
  std::free(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t control = data[0];
  const uint8_t* input = data + 1;
  size_t length = size - 1;
  uint32_t window = zub_compress_set_window(WINDOWS[control & 7]);
  zub_compress_set_hash_size(HASH_SIZES[(control >> 3) & 3]);
  size_t piece = PIECES[control >> 5];

  size_t bound = zub_compress_bound(length);
  auto* whole = static_cast<uint8_t*>(std::malloc(bound));
  size_t whole_size = zub_compress_to_memory(whole, bound, input, length);
  check_stream(whole, whole_size, input, length);

  uint8_t* incremental = nullptr;
  ZubStream* stream = zub_stream_to_array(&incremental);
  require(zub_compress_stream_begin(stream) == 1);
  for (size_t at = 0; at < length; at += piece)
    require(zub_compress_stream_write(input + at, length - at < piece ? length - at : piece) == 1);
  require(zub_compress_stream_end(1) == 1);
  size_t incremental_size = static_cast<size_t>(zub_array_count(incremental));
  check_stream(incremental, incremental_size, input, length);
  if (length < 3 * size_t{window})
    require(incremental_size == whole_size && std::memcmp(incremental, whole, whole_size) == 0);
  zub_array_free(&incremental);
  std::free(whole);
  return 0;
}
