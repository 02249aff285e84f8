// Range coder: an arithmetic coder with 32-bit integer state that codes each symbol from its interval (cum, freq)
// out of a total, writing and reading bytes through a ZubStream. No static state; the coder record is the
// caller's, the stream stays the caller's to close. FreqModel: a starting table of intervals, freed with free().
// Names: zub_range_*, zub_freq_*. Distinct coders may be used from distinct threads, each by one at a time.
#pragma once
#include "zub/files/stream.h"

#include <cstdint>

struct RangeCoder {
  uint32_t low;      // bottom of the interval, the 32 bits still held back from the stream
  uint32_t high;     // low + the interval's width, modulo 2^32
  uint32_t code;     // decoder: the stream's bits minus the interval's bottom
  uint32_t range;    // decoder: the interval's width
  uint32_t pending;  // encoder: a byte held back because a carry may still reach it
  int32_t run;       // encoder: 0xFF bytes held back after `pending`; -1: no pending byte
  ZubStream* stream;
};

// Totals run from 1 to 65536 (shifts from 0 to 16); a symbol's interval is [cum, cum + freq) with freq >= 1 and
// cum + freq <= total. Coding calls with anything else return 0 and change nothing; valid ones return 1.

// Starts encoding into `stream`.
void zub_range_init(RangeCoder& coder, ZubStream* stream);
int zub_range_encode(RangeCoder& coder, uint32_t total, uint32_t freq, uint32_t cum);
// As zub_range_encode with a total of 2^shift.
int zub_range_encode_pow2(RangeCoder& coder, uint32_t shift, uint32_t freq, uint32_t cum);
// Writes the last bytes; the coder is spent afterwards. Returns the stream (for the caller to close).
ZubStream* zub_range_finish(RangeCoder& coder);

// Starts decoding from `stream`: reads its first four bytes, most significant first (missing ones count as 0).
void zub_range_decode_init(RangeCoder& coder, ZubStream* stream);
// The target in 0..total - 1 whose symbol comes next: the caller finds the symbol with cum <= target < cum + freq
// and passes its interval to zub_range_decode. 0 for a total outside 1..65536.
uint32_t zub_range_decode_target(const RangeCoder& coder, uint32_t total);
uint32_t zub_range_decode_target_pow2(const RangeCoder& coder, uint32_t shift);
// Consumes the symbol [cum, cum + freq); bytes past the stream's end count as 0.
int zub_range_decode(RangeCoder& coder, uint32_t total, uint32_t freq, uint32_t cum);
int zub_range_decode_pow2(RangeCoder& coder, uint32_t shift, uint32_t freq, uint32_t cum);

// Entries of a FreqModel: the start of the symbol's interval and its step.
struct FreqEntry {
  uint16_t cum;
  uint16_t step;  // 1 when shift >= 12, else 0
};

// One heap block of 12 + 4 * symbols bytes: this record, then `symbols` FreqEntry.
struct FreqModel {
  int32_t symbols;  // n
  int32_t shift;    // k: the intervals tile 0..2^k - 1
  int32_t slack;    // 2^k - n * step
};
static_assert(sizeof(FreqModel) == 12 && sizeof(FreqEntry) == 4, "the model is one block of 12 + 4n bytes");

inline FreqEntry* zub_freq_entries(FreqModel* model) { return reinterpret_cast<FreqEntry*>(model + 1); }
inline const FreqEntry* zub_freq_entries(const FreqModel* model) {
  return reinterpret_cast<const FreqEntry*>(model + 1);
}
// The width of a symbol's interval (0 for symbols past 2^k when there are more than 32768).
uint32_t zub_freq_width(const FreqModel* model, int32_t symbol);

// Even intervals for `symbols` symbols over 2^k, k the smallest from 4 with 2^k >= 3 * symbols, at most 15; the
// first 2^k mod n symbols get one more. Null when symbols is outside 1..FREQ_MODEL_MAX or memory runs out; the
// caller frees the model.
constexpr int32_t FREQ_MODEL_MAX = 65536;  // symbols: as many as the largest total tells apart
FreqModel* zub_freq_model_new(int32_t symbols);
