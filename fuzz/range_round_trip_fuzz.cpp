// libFuzzer target for the range coder as a whole: the input is a message of intervals, encoded into a byte
// array and decoded back. Rules checked (a broken one aborts): every valid interval is coded; the bytes decode
// every symbol back; the coded length stays within the message's information plus the four final bytes.
#include "zub/containers/grow_array.h"
#include "zub/files/range_coder.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void check(bool rule) {
  if (!rule) std::abort();
}

struct Symbol {
  bool pow2;
  uint32_t total;  // the shift when pow2
  uint32_t freq, cum;
};

// Seven bytes a symbol: kind and shift, a 16-bit total, a 16-bit start and a 16-bit width, folded into range.
std::vector<Symbol> parse(const uint8_t* data, size_t size) {
  std::vector<Symbol> message;
  for (; size >= 7; data += 7, size -= 7) {
    bool pow2 = data[0] & 1;
    uint32_t total = pow2 ? (data[0] >> 1) % 17 : 1 + (data[1] | data[2] << 8);
    uint32_t whole = pow2 ? 1u << total : total;
    uint32_t cum = (data[3] | data[4] << 8) % whole;
    uint32_t freq = 1 + (data[5] | data[6] << 8) % (whole - cum);
    message.push_back(Symbol{pow2, total, freq, cum});
  }
  return message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<Symbol> message = parse(data, size);
  uint8_t* array = nullptr;
  RangeCoder coder;
  zub_range_init(coder, zub_stream_to_array(&array));
  double bits = 0;
  for (const Symbol& s : message) {
    uint32_t whole = s.pow2 ? 1u << s.total : s.total;
    bits += std::log2(static_cast<double>(whole) / s.freq);
    check((s.pow2 ? zub_range_encode_pow2(coder, s.total, s.freq, s.cum)
                  : zub_range_encode(coder, s.total, s.freq, s.cum)) == 1);
  }
  check(zub_stream_close(zub_range_finish(coder)) == 1);
  int length = zub_array_count(array);
  // Each symbol costs at most its information and the rounding of r (under 2^-8 of the width, 0.006 bits).
  check(length >= 4 && length <= 4 + static_cast<int>(std::ceil((bits + 0.01 * message.size()) / 8)) + 1);

  ZubStream* in = zub_stream_from_memory(array, static_cast<size_t>(length));
  zub_range_decode_init(coder, in);
  for (const Symbol& s : message) {
    uint32_t target = s.pow2 ? zub_range_decode_target_pow2(coder, s.total) : zub_range_decode_target(coder, s.total);
    check(s.cum <= target && target - s.cum < s.freq);
    check((s.pow2 ? zub_range_decode_pow2(coder, s.total, s.freq, s.cum)
                  : zub_range_decode(coder, s.total, s.freq, s.cum)) == 1);
  }
  zub_stream_close(in);
  zub_array_free(&array);
  return 0;
}
