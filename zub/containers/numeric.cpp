// Small routines. The prime table is a constant built at compile time from its offsets; the comparators read
// their field offsets from one static per factory.
#include "zub/containers/numeric.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Memory.

void zub_swap_bytes(void* a, void* b, size_t n) {
  // The copies below go through memcpy, which must not be given overlapping areas, so one area
  // passed twice leaves before any of them.
  if (a == b) return;
  unsigned char* x = static_cast<unsigned char*>(a);
  unsigned char* y = static_cast<unsigned char*>(b);
  // For n = 4 just the first four bytes of each word are filled and the same four are written
  // back, so byte order plays no part.
  if (n == 4 || n == 8) {  // one word each way
    uint64_t wa = 0, wb = 0;
    std::memcpy(&wa, x, n);
    std::memcpy(&wb, y, n);
    std::memcpy(x, &wb, n);
    std::memcpy(y, &wa, n);
    return;
  }
  unsigned char buffer[256];
  for (size_t done = 0; done < n; done += sizeof buffer) {
    // The last chunk may be short: n = 600 goes as 256, 256 and 88 bytes.
    size_t chunk = n - done < sizeof buffer ? n - done : sizeof buffer;
    std::memcpy(buffer, x + done, chunk);
    std::memcpy(x + done, y + done, chunk);
    std::memcpy(y + done, buffer, chunk);
  }
}

void* zub_mem_dup(const void* bytes, size_t n) {
  // A size of 0 still asks for one byte, so that null can only mean that memory ran out.
  void* copy = std::malloc(n ? n : 1);  // freed by the caller with free()
  if (copy && n) std::memcpy(copy, bytes, n);
  return copy;
}

void zub_free_each(void** pointers, size_t n) {
  for (size_t i = 0; i < n; ++i) std::free(pointers[i]);
}

void** zub_grid_alloc(size_t n, size_t row_size) {
  // The first test keeps the sum in the second from wrapping, so their order matters; n is tested
  // before it divides.
  if (row_size > SIZE_MAX - sizeof(void*) || (n && sizeof(void*) + row_size > SIZE_MAX / n)) return nullptr;
  size_t total = n * (sizeof(void*) + row_size);
  if (total > PTRDIFF_MAX) return nullptr;  // larger than any object: malloc refuses it too
  void** rows = static_cast<void**>(std::malloc(total ? total : 1));  // freed with free()
  if (!rows) return nullptr;
  // With 8-byte pointers, n = 3 and row_size = 10, the rows start at bytes 24, 34 and 44 of a
  // 54-byte block. Rows after the first are only as aligned as row_size makes them.
  unsigned char* row = reinterpret_cast<unsigned char*>(rows + n);
  for (size_t i = 0; i < n; ++i) rows[i] = row + i * row_size;
  return rows;
}

void* zub_scratch_alloc(void* buffer, size_t capacity, size_t needed) {
  if (buffer && needed <= capacity) return buffer;
  return std::malloc(needed ? needed : 1);  // freed by zub_scratch_free
}

void zub_scratch_free(void* buffer, void* block) {
  // The address alone tells the two cases apart, so the buffer given here must be the one
  // zub_scratch_alloc was given.
  if (block != buffer) std::free(block);
}

// Bits and integers.

int zub_popcount(uint32_t value) {
  // Each pair of bits becomes its own count: 3 - 1 = 2, 2 - 1 = 1, 1 - 0 = 1.
  value = value - ((value >> 1) & 0x55555555u);
  value = (value & 0x33333333u) + ((value >> 2) & 0x33333333u);
  // Two 4-bit counts add up to at most 8, which still fits 4 bits, so masking can wait until after
  // the sum. The multiplication gathers the four byte counts in the top byte: 0x0000ffff has
  // counts 0, 0, 8, 8 and gives 16.
  return static_cast<int>((((value + (value >> 4)) & 0x0f0f0f0fu) * 0x01010101u) >> 24);
}

uint8_t zub_reverse_byte(uint8_t value) {
  uint32_t v = value;
  // Halves, then pairs, then single bits change places: 0x01 becomes 0x10, 0x40 and at last 0x80.
  v = ((v & 0xf0u) >> 4) | ((v & 0x0fu) << 4);
  v = ((v & 0xccu) >> 2) | ((v & 0x33u) << 2);
  v = ((v & 0xaau) >> 1) | ((v & 0x55u) << 1);
  return static_cast<uint8_t>(v);
}

uint32_t zub_reverse_bits(uint32_t value) {
  return static_cast<uint32_t>(zub_reverse_byte(static_cast<uint8_t>(value))) << 24 |
         static_cast<uint32_t>(zub_reverse_byte(static_cast<uint8_t>(value >> 8))) << 16 |
         static_cast<uint32_t>(zub_reverse_byte(static_cast<uint8_t>(value >> 16))) << 8 |
         zub_reverse_byte(static_cast<uint8_t>(value >> 24));
}

// Subtracting 1 clears the lowest set bit and sets those below it, so the AND keeps just the
// higher bits: 12 & 11 is 8, 8 & 7 is 0.
int zub_is_pow2(uint32_t value) { return (value & (value - 1)) == 0; }

int zub_log2_floor(uint32_t value) {
  int index = -1;
  for (; value; value >>= 1) ++index;
  return index;
}

int zub_log2_ceil(uint32_t value) {
  int floor = zub_log2_floor(value);
  // 8 gives 3 and 9 gives 4; 0 passes the power-of-two test and so keeps the -1.
  return zub_is_pow2(value) ? floor : floor + 1;
}

int zub_low_bit(uint8_t value) {
  // The loop ends only at a set bit, so 0 has to leave first.
  if (value == 0) return -1;
  int index = 0;
  while (!(value & 1u << index)) ++index;
  return index;
}

namespace {

// Entry i (2 <= i <= 31) is 2^i + 2 o_i - 1 for these signed offsets o_i; entries 0 and 1 are 1 and 2.
constexpr int PRIME_OFFSETS[32] = {0, 0, 0,  0, 1, 0,  -1, 0,  1, -1, -1, 3,  -1, 0, -1, 2,
                                   1, 0, 2,  0, -1, -4, -1, 5, -1, 18, -2, 15, 2,  -1, 2, 0};

constexpr std::array<uint32_t, 32> prime_table() {
  std::array<uint32_t, 32> table{};
  table[0] = 1;
  table[1] = 2;
  // A negative offset wraps in unsigned arithmetic and the sum wraps back: entry 10 has offset -1
  // and gives 1024 - 2 - 1 = 1021.
  for (int i = 2; i < 32; ++i) table[i] = (1u << i) + 2u * static_cast<uint32_t>(PRIME_OFFSETS[i]) - 1u;
  return table;
}
constexpr std::array<uint32_t, 32> PRIMES_NEAR_POW2 = prime_table();
static_assert(PRIMES_NEAR_POW2[10] == 1021 && PRIMES_NEAR_POW2[16] == 65537 && PRIMES_NEAR_POW2[31] == 2147483647u,
              "the table as the library has always had it");

}  // namespace

int32_t zub_prime_near_pow2(int i) {
  if (i < 0 || i >= 32) return -5;
  return static_cast<int32_t>(PRIMES_NEAR_POW2[static_cast<size_t>(i)]);
}

int zub_is_prime(uint32_t value) {
  if (value < 2) return 0;
  // 2 and 3 must be accepted before the next test, which would reject them as multiples of
  // themselves.
  if (value < 4) return 1;
  if (value % 2 == 0 || value % 3 == 0) return 0;
  // The square in 64 bits: a 32-bit square wraps past 65535^2 and the loop would never end for large primes.
  for (uint64_t k = 5; k * k <= value; k += 6)
    if (value % k == 0 || value % (k + 2) == 0) return 0;
  return 1;
}

// Numbers.

float zub_smoothstep(float t) {
  // t is not clamped: 0.5 gives 0.5, but 2 gives (3 - 4) x 4 = -4.
  double x = t;
  double square = x * x;
  return static_cast<float>((3.0 - 2.0 * x) * square);
}

float zub_bezier1(float t, float p0, float p1, float p2, float p3) {
  double u = t, s = 1.0 - u;
  return static_cast<float>(s * s * s * p0 + 3.0 * s * s * u * p1 + 3.0 * s * u * u * p2 + u * u * u * p3);
}

double zub_remap(double x, double x0, double x1, double y0, double y1) {
  // x0 and x1 must differ, as their difference divides. An x outside the range is extrapolated,
  // and y0 may lie above y1.
  return (x - x0) / (x1 - x0) * (y1 - y0) + y0;
}

int zub_float_near(float a, float b, float tolerance, int32_t steps) {
  // Equal infinities subtract to NaN and fail this test, but their identical bits then give a
  // distance of 0. Conversely 0.0 and -0.0 have bit patterns far apart and are caught here when
  // tolerance is not negative.
  if (std::fabs(static_cast<double>(a) - b) <= tolerance) return 1;
  int32_t ia, ib;
  std::memcpy(&ia, &a, sizeof ia);
  std::memcpy(&ib, &b, sizeof ib);
  int64_t apart = static_cast<int64_t>(ia) - ib;
  return (apart < 0 ? -apart : apart) <= steps;
}

namespace {

// v rounded to float through a store the compiler must make: GCC's vectoriser otherwise carries the unrounded
// double sums of zub_polygon_normal into its length and divisions, one step off in the last bit.
float stored_float(double v) {
  volatile float stored = static_cast<float>(v);
  return stored;
}

}  // namespace

void zub_polygon_normal(float normal[3], int n, const float* const* points, int normalise) {
  float x = 0, y = 0, z = 0;  // each sum is rounded to float at every step
  for (int i = 0; i < n; ++i) {
    const float* p = points[i];
    const float* q = points[i == 0 ? n - 1 : i - 1];
    x = stored_float(x + (static_cast<double>(q[1]) - p[1]) * (static_cast<double>(p[2]) + q[2]));
    y = stored_float(y + (static_cast<double>(q[0]) + p[0]) * (static_cast<double>(q[2]) - p[2]));
    z = stored_float(z + (static_cast<double>(q[0]) - p[0]) * (static_cast<double>(q[1]) + p[1]));
  }
  if (normalise) {
    double length = std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y + static_cast<double>(z) * z);
    if (length > 0) {
      x = stored_float(x / length);
      y = stored_float(y / length);
      z = stored_float(z / length);
    }
  }
  normal[0] = x;
  normal[1] = y;
  normal[2] = z;
}

namespace {

// Unit-cube face corners, four per face, each corner's x, y, z as bits 2, 1, 0 of its entry.
constexpr unsigned char CUBE_CORNERS[6][4] = {
    {7, 5, 4, 6}, {0, 1, 3, 2}, {0, 2, 6, 4}, {0, 4, 5, 1}, {7, 3, 1, 5}, {7, 6, 2, 3},
};

}  // namespace

int zub_cube_corner(int face, int corner, int axis) {
  if (face < 0 || face > 5 || corner < 0 || corner > 3 || axis < 0 || axis > 2) return 0;
  // Entry 5 is binary 101, so corner 1 of face 0 has x = 1, y = 0, z = 1.
  return CUBE_CORNERS[face][corner] >> (2 - axis) & 1;
}

void zub_approach(float* value, float target, float away, float toward, float time) {
  if (*value == target) return;
  // Mirrored so that the motion is upward.
  double sign = target < *value ? -1.0 : 1.0;
  // After mirroring, a negative u means motion toward zero first. From 5 to 2, u = -5 and goal =
  // -2; with toward = 2 and time = 1, moved is -3 and the result 3.
  double u = sign * *value, goal = sign * target;
  double moved;
  if (u >= 0) {
    moved = u + static_cast<double>(time) * away;
  } else if (u + static_cast<double>(toward) * time <= 0) {
    moved = u + static_cast<double>(toward) * time;  // the whole time is spent reaching toward zero
  } else {
    // From -1 to 3 with toward = 2, away = 4 and time = 1, reaching zero takes 0.5 and the other
    // 0.5 moves the value to 2.
    double left = time + u / toward;  // the time that remains after reaching zero
    moved = (left < 0 ? 0.0 : left) * away;
  }
  *value = static_cast<float>(sign * (moved < goal ? moved : goal));
}

const char* zub_plural(int n) { return n == 1 ? "" : "s"; }

// Comparators.

namespace {

// A sort reads its offset from here at each comparison, so it must finish before the same factory
// is called with another offset, on whichever thread.
size_t int_offset, byte_offset, float_offset, double_offset, text_offset, text_nocase_offset;

template <typename T>
T field(const void* record, size_t offset) {
  T value;
  // Copying the bytes lets a field lie at any alignment within the record.
  std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof value);
  return value;
}

template <typename T>
int order(T a, T b) {
  // Comparing instead of subtracting avoids overflow, as with INT32_MIN and 1.
  return a < b ? -1 : b < a ? 1 : 0;
}

// NaN after every number and equal to itself, so that a sort sees a total order.
template <typename T>
int order_with_nan(T a, T b) {
  bool a_nan = a != a, b_nan = b != b;
  // Without this, order would call NaN equal to every number, and equality would no longer carry
  // over from one pair to the next.
  if (a_nan || b_nan) return a_nan - b_nan;
  return order(a, b);
}

// A-Z onto a-z, as the wildcards fold; no locale.
inline unsigned char fold(unsigned char c) {
  // A byte below 'A' wraps to a huge unsigned value, so one comparison checks both ends of the
  // range.
  return static_cast<unsigned char>(static_cast<unsigned>(c - 'A') < 26u ? c + 32 : c);
}

int compare_text(const char* a, const char* b, bool nocase) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  for (;; ++x, ++y) {
    unsigned char c = nocase ? fold(*x) : *x, d = nocase ? fold(*y) : *y;
    // The terminating 0 is below every other byte, so "ab" comes before "abc" without a length
    // check.
    if (c != d) return c < d ? -1 : 1;
    if (c == 0) return 0;
  }
}

int cmp_int(const void* a, const void* b) {
  return order(field<int32_t>(a, int_offset), field<int32_t>(b, int_offset));
}
int cmp_byte(const void* a, const void* b) {
  return order(field<uint8_t>(a, byte_offset), field<uint8_t>(b, byte_offset));
}
int cmp_float(const void* a, const void* b) {
  return order_with_nan(field<float>(a, float_offset), field<float>(b, float_offset));
}
int cmp_double(const void* a, const void* b) {
  return order_with_nan(field<double>(a, double_offset), field<double>(b, double_offset));
}
int cmp_text(const void* a, const void* b) {
  // The record holds a pointer to the text, not the text itself, and the pointer must not be null.
  return compare_text(field<const char*>(a, text_offset), field<const char*>(b, text_offset), false);
}
int cmp_text_nocase(const void* a, const void* b) {
  return compare_text(field<const char*>(a, text_nocase_offset), field<const char*>(b, text_nocase_offset), true);
}

}  // namespace

ZubCompare zub_cmp_int_at(size_t offset) { return int_offset = offset, cmp_int; }
ZubCompare zub_cmp_byte_at(size_t offset) { return byte_offset = offset, cmp_byte; }
ZubCompare zub_cmp_float_at(size_t offset) { return float_offset = offset, cmp_float; }
ZubCompare zub_cmp_double_at(size_t offset) { return double_offset = offset, cmp_double; }
ZubCompare zub_cmp_text_at(size_t offset) { return text_offset = offset, cmp_text; }
ZubCompare zub_cmp_text_nocase_at(size_t offset) { return text_nocase_offset = offset, cmp_text_nocase; }

// Search. Bounds and guesses are int32_t; every step is computed in 64 bits, so no step overflows.

int32_t zub_search_range(SearchState& state, int32_t low, int32_t high, int lowest) {
  state.step = 0;
  if (high < low) {  // nothing to search: done at once, with low - 1 (which fits, since low > INT32_MIN)
    // Equal bounds with kind 0 are what zub_search_guess reports as done, so the usual loop ends
    // at once.
    state.low = state.high = state.guess = low - 1;
    state.kind = 0;
    return low - 1;
  }
  state.low = low;
  state.high = high;
  state.kind = lowest ? 0 : 1;
  int32_t guess;
  zub_search_guess(state, &guess);
  return guess;
}

int32_t zub_search_open(SearchState& state, int32_t low, int lowest) {
  state.low = low;
  state.high = static_cast<int32_t>(low > INT32_MAX - 4 ? INT32_MAX : low + 4);
  // From low = 0 the ranges tried are [0, 4], [5, 9], [10, 18], as the step doubles after each
  // growth.
  state.step = 4;
  state.kind = lowest ? 2 : 3;
  int32_t guess;
  zub_search_guess(state, &guess);
  return guess;
}

int zub_search_guess(SearchState& state, int32_t* guess) {
  int64_t low = state.low, high = state.high;
  int searching = 1;
  if (state.kind >= 2) {
    // An open search asks about the top of its range: an answer above 0 rules out the whole range,
    // any other starts the bisection.
    state.guess = state.high;
  } else if (low == high) {
    state.guess = state.low;
    searching = 0;
  } else {
    // Kind 1 rounds up because it keeps the guess as its new low. On [3, 4] a guess of 3 could
    // leave the range unchanged forever; 4 settles it either way. Kind 0 keeps the guess as high
    // and so rounds down.
    state.guess = static_cast<int32_t>(low + (high - low + (state.kind == 1 ? 1 : 0)) / 2);
  }
  *guess = state.guess;
  return searching;
}

int zub_search_answer(SearchState& state, int answer, int32_t* guess) {
  // A finished search repeats its result whatever the answer, since moving a bound now would make
  // the range cross.
  if (state.kind < 2 && state.low == state.high) return zub_search_guess(state, guess);  // already done
  switch (state.kind) {
    case 0:
      if (answer > 0) state.low = state.guess + 1;  // guess < high here
      else state.high = state.guess;
      break;
    case 1:
      if (answer < 0) state.high = state.guess - 1;  // guess > low here
      else state.low = state.guess;
      break;
    default:
      if (answer > 0 && state.high < INT32_MAX) {
        int64_t high = state.high;
        state.low = static_cast<int32_t>(high + 1);
        state.high = static_cast<int32_t>(high + state.step + 1 > INT32_MAX ? INT32_MAX : high + state.step + 1);
        state.step = state.step > INT32_MAX / 2 ? INT32_MAX : state.step * 2;
      } else if (answer > 0) {
        state.low = INT32_MAX;  // nothing lies higher: the search ends at the top
        state.kind -= 2;
      } else {
        // Kind 2 becomes 0 and 3 becomes 1, and the bisection starts on the current range. Seeking
        // 7 from 0 with lowest set, the guesses are 4, 9, 7, 6, and then 7 is the result.
        state.kind -= 2;
      }
  }
  return zub_search_guess(state, guess);
}
