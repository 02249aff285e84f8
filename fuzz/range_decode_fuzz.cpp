// libFuzzer target for the range decoder over bytes no encoder wrote. The first bytes choose a model and the
// intervals the caller passes; the rest is the coded stream, decoded for a fixed number of symbols.
// Rules checked (a broken one aborts): every target lies below its total; after each valid symbol the range is
// at least 2^24 again; invalid intervals are refused and change nothing. A hang is libFuzzer's timeout.
#include "zub/files/range_coder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool rule) {
  if (!rule) std::abort();
}

uint32_t take16(const uint8_t*& data, size_t& size) {
  uint32_t v = 0;
  for (int i = 0; i < 2 && size > 0; ++i, ++data, --size) v = v << 8 | *data;
  return v;
}

// The symbol of a FreqModel whose interval holds the target.
int32_t symbol_at(const FreqModel* model, uint32_t target) {
  int32_t lo = 0, hi = model->symbols - 1;
  const FreqEntry* entry = zub_freq_entries(model);
  while (lo < hi) {
    int32_t mid = lo + (hi - lo + 1) / 2;
    if (entry[mid].cum <= target)
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t symbols = 1 + take16(data, size) % 40000;
  uint32_t total = 1 + take16(data, size);  // the raw calls: 1..65536, any interval
  uint32_t shape = take16(data, size);
  FreqModel* model = zub_freq_model_new(static_cast<int32_t>(symbols));
  if (model == nullptr) return 0;
  ZubStream* stream = zub_stream_from_memory(data, size);
  RangeCoder coder;
  zub_range_decode_init(coder, stream);
  for (int i = 0; i < 2000; ++i) {
    if ((shape >> (i % 16)) & 1) {
      uint32_t target = zub_range_decode_target_pow2(coder, static_cast<uint32_t>(model->shift));
      check(target < (1u << model->shift));
      int32_t symbol = symbol_at(model, target);
      uint32_t width = zub_freq_width(model, symbol);
      check(width > 0);  // symbols without room (past 32768) start above every target
      uint32_t cum = zub_freq_entries(model)[symbol].cum;
      check(zub_range_decode_pow2(coder, static_cast<uint32_t>(model->shift), width, cum));
    } else {
      uint32_t target = zub_range_decode_target(coder, total);
      check(target < total);
      // The caller's interval comes from the stream's own bytes, valid or not.
      uint32_t freq = static_cast<uint32_t>(stream->get_byte(stream) + 1), cum = target;
      RangeCoder before = coder;
      int valid = freq >= 1 && freq <= total - cum;
      check(zub_range_decode(coder, total, freq, cum) == valid);
      if (!valid) check(std::memcmp(&before, &coder, sizeof coder) == 0);
    }
    check(coder.range >= (1u << 24));
  }
  zub_stream_close(stream);
  std::free(model);
  return 0;
}
