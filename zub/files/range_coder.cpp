// Range coder. The encoder's interval is [L, L + W) of an exact number L whose leading bytes are already out;
// `low` holds L's last 32 bits and high - low is W. A byte leaves `low` only when W < 2^24, and then W and the
// decoder's range both grow by exactly 256 times: both sides keep the same W, and every later interval lies
// inside the earlier ones, so the bytes of the final L decode every symbol back. (Filling the new low byte of
// `high` with 0xFF would claim a sliver of the next symbol's interval and let a message decode wrongly.)
// Bytes that a carry can still change wait as `pending` followed by `run` 0xFF bytes; a carry ends them.
#include "zub/files/range_coder.h"

#include <cstdlib>

namespace {

constexpr uint32_t MAX_TOTAL = 65536;
constexpr uint32_t NORMAL_WIDTH = 1u << 24;

bool valid(uint32_t total, uint32_t freq, uint32_t cum) {
  return total >= 1 && total <= MAX_TOTAL && freq >= 1 && cum <= total && freq <= total - cum;
}

void put(RangeCoder& coder, uint32_t byte) { coder.stream->put_byte(coder.stream, static_cast<int>(byte & 0xFF)); }

void put_run(RangeCoder& coder, uint32_t byte) {
  for (int32_t i = 0; i < coder.run; ++i) put(coder, byte);
}

// A byte leaves `low`: an 0xFF extends the held-back run, anything else releases it.
void shift_out(RangeCoder& coder, uint32_t byte) {
  if (coder.run == -1) {
    // Nothing is held back, so no carry can reach this byte when it is 0xFF (see carry).
    if (byte == 0xFF) {
      put(coder, byte);
    } else {
      coder.pending = byte;
      coder.run = 0;
    }
  } else if (byte == 0xFF) {
    ++coder.run;
  } else {
    put(coder, coder.pending);
    put_run(coder, 0xFF);
    coder.pending = byte;
    coder.run = 0;
  }
}

// L grew past the bytes held back: pending + 1 and a zero for each 0xFF go out. The interval now lies below the
// next multiple of 2^32 of the bytes out, so no second carry can reach them and nothing stays pending.
void carry(RangeCoder& coder) {
  if (coder.run == -1) return;  // impossible: without a pending byte L + W is below the next carry
  put(coder, coder.pending + 1);
  put_run(coder, 0x00);
  coder.run = -1;
}

void encode(RangeCoder& coder, uint32_t r, uint32_t freq, uint32_t cum) {
  uint32_t start = coder.low + cum * r;
  if (start < coder.low) carry(coder);
  coder.high = start + freq * r;
  coder.low = start;
  while (coder.high - coder.low < NORMAL_WIDTH) {
    shift_out(coder, coder.low >> 24);
    coder.low <<= 8;
    coder.high <<= 8;
  }
}

int next_byte(RangeCoder& coder) {
  int byte = coder.stream->get_byte(coder.stream);
  return byte < 0 ? 0 : byte;
}

void decode(RangeCoder& coder, uint32_t r, uint32_t freq, uint32_t cum) {
  coder.code -= cum * r;
  coder.range = freq * r;  // at least 256: r >= 2^24 / 65536
  while (coder.range < NORMAL_WIDTH) {
    coder.code = (coder.code << 8) + static_cast<uint32_t>(next_byte(coder));
    coder.range <<= 8;
  }
}

uint32_t target(const RangeCoder& coder, uint32_t r, uint32_t total) {
  uint32_t t = coder.code / r;
  return t < total ? t : total - 1;
}

}  // namespace

void zub_range_init(RangeCoder& coder, ZubStream* stream) {
  coder = RangeCoder{0, 0xFFFFFFFF, 0, 0, 0, -1, stream};
}

int zub_range_encode(RangeCoder& coder, uint32_t total, uint32_t freq, uint32_t cum) {
  if (!valid(total, freq, cum)) return 0;
  encode(coder, (coder.high - coder.low) / total, freq, cum);
  return 1;
}

int zub_range_encode_pow2(RangeCoder& coder, uint32_t shift, uint32_t freq, uint32_t cum) {
  if (shift > 16 || !valid(1u << shift, freq, cum)) return 0;
  encode(coder, (coder.high - coder.low) >> shift, freq, cum);
  return 1;
}

ZubStream* zub_range_finish(RangeCoder& coder) {
  for (int shift = 24; shift >= 0; shift -= 8) shift_out(coder, (coder.low >> shift) & 0xFF);
  if (coder.run != -1) {
    put(coder, coder.pending);
    put_run(coder, 0xFF);
    coder.run = -1;
  }
  return coder.stream;
}

void zub_range_decode_init(RangeCoder& coder, ZubStream* stream) {
  coder = RangeCoder{0, 0, 0, 0xFFFFFFFF, 0, -1, stream};
  for (int i = 0; i < 4; ++i) coder.code = (coder.code << 8) | static_cast<uint32_t>(next_byte(coder));
}

uint32_t zub_range_decode_target(const RangeCoder& coder, uint32_t total) {
  if (total < 1 || total > MAX_TOTAL) return 0;
  return target(coder, coder.range / total, total);
}

uint32_t zub_range_decode_target_pow2(const RangeCoder& coder, uint32_t shift) {
  if (shift > 16) return 0;
  return target(coder, coder.range >> shift, 1u << shift);
}

int zub_range_decode(RangeCoder& coder, uint32_t total, uint32_t freq, uint32_t cum) {
  if (!valid(total, freq, cum)) return 0;
  decode(coder, coder.range / total, freq, cum);
  return 1;
}

int zub_range_decode_pow2(RangeCoder& coder, uint32_t shift, uint32_t freq, uint32_t cum) {
  if (shift > 16 || !valid(1u << shift, freq, cum)) return 0;
  decode(coder, coder.range >> shift, freq, cum);
  return 1;
}

uint32_t zub_freq_width(const FreqModel* model, int32_t symbol) {
  const FreqEntry* entry = zub_freq_entries(model);
  uint32_t next = symbol + 1 < model->symbols ? entry[symbol + 1].cum : 1u << model->shift;
  return next > entry[symbol].cum ? next - entry[symbol].cum : 0;
}

FreqModel* zub_freq_model_new(int32_t symbols) {
  if (symbols < 1 || symbols > FREQ_MODEL_MAX) return nullptr;
  auto* model = static_cast<FreqModel*>(std::malloc(sizeof(FreqModel) + sizeof(FreqEntry) * size_t(symbols)));
  if (model == nullptr) return nullptr;
  int32_t k = 4;
  while ((int64_t{1} << k) < int64_t{3} * symbols && k < 15) ++k;
  uint32_t span = 1u << k, width = span / uint32_t(symbols), extra = span % uint32_t(symbols);
  uint16_t step = k >= 12 ? 1 : 0;
  FreqEntry* entry = zub_freq_entries(model);
  uint32_t cum = 0;
  for (int32_t i = 0; i < symbols; ++i) {
    entry[i] = FreqEntry{static_cast<uint16_t>(cum), step};
    cum += width + (uint32_t(i) < extra ? 1 : 0);
  }
  *model = FreqModel{symbols, k, int32_t(span) - symbols * step};
  return model;
}
