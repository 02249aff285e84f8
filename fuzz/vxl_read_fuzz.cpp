// libFuzzer target for the .vxl reader. An input is a mode byte and image bytes, read as a whole image and,
// when the mode asks, as the last columns of a map of empty columns; in lenient and in strict mode each time.
#include "mapfile/vxl_read.h"

#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Mode byte: bit 7 clear, the bytes are only read alone; set, they are also read as the last K columns (bits
// 0..6) of a whole map when they begin with K whole columns, which reaches the paths of complete maps but costs
// a scan of 262144 columns.
// Rules every read keeps, checked here (a broken one aborts): a failure names a byte inside the image and the
// column the sink had reached, with a message; a success delivers all 262144 columns in order; strict mode
// fails no later than lenient mode, and both decode the columns that strict mode accepted to the same values;
// a strictly valid column colours no empty level.

namespace {

constexpr int32_t COLUMNS = 262144;
constexpr uint8_t EMPTY_COLUMN[4] = {0, 64, 63, 0};
constexpr size_t MAX_TAIL_BYTES = 1 << 16;  // longer inputs are only read alone

struct Seen {
  int32_t columns = 0;
  int32_t compare_at = -1;  // take `digest_at_compare` once this many columns are in
  bool in_order = true;
  bool coloured_only_solid = true;
  bool spans_in_range = true;
  uint64_t digest = 0xcbf29ce484222325ull;  // FNV-1a style, a word at a time, over the decoded columns
  uint64_t digest_at_compare = 0;
};

void mix(Seen& seen, uint64_t word) { seen.digest = (seen.digest ^ word) * 0x100000001b3ull; }

void watch(void* context, int32_t column, const VxlColumn& decoded) {
  auto& seen = *static_cast<Seen*>(context);
  seen.in_order = seen.in_order && column == seen.columns;
  ++seen.columns;
  seen.coloured_only_solid = seen.coloured_only_solid && (decoded.coloured & ~decoded.solid) == 0;
  seen.spans_in_range = seen.spans_in_range && decoded.spans >= 1;
  mix(seen, decoded.solid);
  mix(seen, decoded.coloured);
  for (uint64_t left = decoded.coloured; left != 0; left &= left - 1) mix(seen, decoded.colour[__builtin_ctzll(left)]);
  if (seen.columns == seen.compare_at) seen.digest_at_compare = seen.digest;
}

void require(bool rule) {
  if (!rule) std::abort();
}

bool scan_checked(const uint8_t* image, size_t length, uint32_t flags, Seen& seen, VxlError& error) {
  std::memset(&error, 0xA5, sizeof error);
  bool ok = scan_vxl(image, length, flags, watch, &seen, error);
  require(seen.in_order);
  if (ok) {
    require(seen.columns == COLUMNS);
    return true;
  }
  require(error.offset <= length);
  require(error.system_error == 0);
  require(std::memchr(error.message, '\0', sizeof error.message) != nullptr && error.message[0] != '\0');
  require(error.column >= -1 && error.column < COLUMNS);
  require(seen.columns == (error.column >= 0 ? error.column : (length == 0 ? 0 : COLUMNS)));
  return false;
}

// Reads the image in both modes; returns how many whole columns the lenient read got. Placed as the last K
// columns of a map, bytes with fewer than K whole columns fail there at the same byte for the same reason.
int32_t read_both_ways(const uint8_t* image, size_t length) {
  Seen strict;
  VxlError error;
  bool strict_ok = scan_checked(image, length, VXL_STRICT, strict, error);
  Seen lenient;
  lenient.compare_at = strict.columns;
  bool lenient_ok = scan_checked(image, length, 0, lenient, error);
  require(lenient.columns >= strict.columns);
  if (strict.columns > 0) require(lenient.digest_at_compare == strict.digest);
  if (strict_ok) {
    require(lenient_ok);
    require(strict.coloured_only_solid && strict.spans_in_range);
  }
  return lenient.columns;
}

// A map of empty columns with room behind it; the bytes after an image placed in it are poisoned, so that
// AddressSanitizer catches a read past the image as it would at the end of an allocation.
uint8_t* empty_map() {
  static uint8_t* map = [] {
    auto* bytes = static_cast<uint8_t*>(std::malloc(4u * COLUMNS + MAX_TAIL_BYTES));
    for (size_t i = 0; i < 4u * COLUMNS + MAX_TAIL_BYTES; ++i) bytes[i] = EMPTY_COLUMN[i % 4];
    return bytes;
  }();
  return map;
}

void read_as_map_tail(const uint8_t* bytes, size_t length, int tail_columns) {
  uint8_t* map = empty_map();
  size_t start = 4u * static_cast<size_t>(COLUMNS - tail_columns), end = start + length;
  std::memcpy(map + start, bytes, length);
  ASAN_POISON_MEMORY_REGION(map + end, 4u * COLUMNS + MAX_TAIL_BYTES - end);
  read_both_ways(map, end);
  ASAN_UNPOISON_MEMORY_REGION(map + end, 4u * COLUMNS + MAX_TAIL_BYTES - end);
  for (size_t i = start; i < end; ++i) map[i] = EMPTY_COLUMN[i % 4];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t mode = data[0];
  size_t length = size - 1;

  // The bytes alone, in a buffer of their exact size; and loaded into the World, which only an image of at
  // least a megabyte can reach.
  auto* image = static_cast<uint8_t*>(std::malloc(length + 1));
  std::memcpy(image, data + 1, length);
  int32_t whole_columns = read_both_ways(image, length);
  VxlError error;
  read_vxl(image, length, 0, error);
  std::free(image);

  int tail_columns = mode & 0x7F;
  if ((mode & 0x80) != 0 && whole_columns >= tail_columns && length <= MAX_TAIL_BYTES)
    read_as_map_tail(data + 1, length, tail_columns);
  return 0;
}
