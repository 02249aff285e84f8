// libFuzzer target for the encoding readers. The input is read as a list of encodings, each led by a byte that
// picks the reader; reading stops at the first failure.
// Rules checked (a broken one aborts): a reader consumes no more than its form's length; a value read and written
// again reads back the same, in the writer's size; a string is at most 4096 bytes and ends with its zero.
#include "zub/containers/grow_array.h"
#include "zub/files/encoding.h"
#include "zub/memory/halloc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t COUNTS[4] = {256, 65536, 1u << 24, 0xFFFFFFFF};

void check(bool rule) {
  if (!rule) std::abort();
}

// Writes with `write`, reads back with `read` over the bytes written; both must succeed and agree on the size.
template <typename Write, typename Read>
void round_trip(Write write, Read read, int size) {
  uint8_t* array = nullptr;
  ZubStream* out = zub_stream_to_array(&array);
  check(write(out) == 1);
  check(zub_stream_close(out) == 1);
  check(zub_array_count(array) == size);
  ZubStream* in = zub_stream_from_memory(array, static_cast<size_t>(zub_array_count(array)));
  check(read(in) == 1);
  check(in->tell(in) == static_cast<uint64_t>(size));
  zub_stream_close(in);
  zub_array_free(&array);
}

// One encoding picked by `pick`; false when the stream ended inside it.
bool read_one(ZubStream* s, int pick, void* pool) {
  uint64_t before = s->tell(s);
  switch (pick % 6) {
    case 0: {
      uint32_t v;
      if (!zub_read_varint(s, v)) return false;
      check(s->tell(s) - before <= 5);
      uint32_t back;
      round_trip([&](ZubStream* o) { return zub_write_varint(o, v); },
                 [&](ZubStream* i) { return zub_read_varint(i, back) && back == v; }, zub_varint_size(v));
      return true;
    }
    case 1: {
      int32_t v;
      if (!zub_read_svarint(s, v)) return false;
      check(s->tell(s) - before <= 5);
      int32_t back;
      round_trip([&](ZubStream* o) { return zub_write_svarint(o, v); },
                 [&](ZubStream* i) { return zub_read_svarint(i, back) && back == v; }, zub_svarint_size(v));
      return true;
    }
    case 2: {
      int64_t v;
      if (!zub_read_svarint64(s, v)) return false;
      check(s->tell(s) - before <= 9);
      int64_t back;
      uint64_t folded = v < 0 ? ~(static_cast<uint64_t>(v) << 1) : static_cast<uint64_t>(v) << 1;
      round_trip([&](ZubStream* o) { return zub_write_svarint64(o, v); },
                 [&](ZubStream* i) { return zub_read_svarint64(i, back) && back == v; }, zub_varint64_size(folded));
      return true;
    }
    case 3: {
      uint32_t count = COUNTS[(pick / 6) % 4], low = static_cast<uint32_t>(pick) * 0x01010101u, v;
      if (!zub_read_ranged(s, low, count, v)) return false;
      check(s->tell(s) - before == static_cast<uint64_t>(zub_ranged_size(low, count)));
      uint32_t back;
      round_trip([&](ZubStream* o) { return zub_write_ranged(o, v, low, count); },
                 [&](ZubStream* i) { return zub_read_ranged(i, low, count, back) && back == v; },
                 zub_ranged_size(low, count));
      return true;
    }
    default: {
      char* text = zub_read_string(s, pick % 6 == 5 ? pool : nullptr);
      if (text == nullptr) return false;
      uint64_t taken = s->tell(s) - before;
      check(taken <= 5 + 4096);
      size_t length = std::strlen(text);  // the text may hold zeros of its own: it can only be shorter
      check(length <= 4096);
      if (pick % 6 == 4) std::free(text);
      return true;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZubStream* s = zub_stream_from_memory(data, size);
  void* pool = zub_halloc_root(16);
  for (int pick; (pick = s->get_byte(s)) >= 0;)
    if (!read_one(s, pick, pool)) break;
  zub_hfree(pool);
  zub_stream_close(s);
  return 0;
}
