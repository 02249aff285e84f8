/*
 * Checks the zub numeric helpers against independent references: compiler builtins, GMP where it
 * is enabled, the C string functions, std::partition_point and values worked out by hand. The
 * tests share no state, and the random ones use fixed seeds, so a failing input comes back on the
 * next run. For the searches, zub_search_range or zub_search_open must first set up a SearchState;
 * run_search then feeds answers to it until no guess is left. Float results are compared exactly,
 * which works because the chosen inputs give exact results.
 */
#include "zub/containers/numeric.h"

#include <gtest/gtest.h>

#ifdef ZUB_TEST_WITH_GMP
#include <gmp.h>
#endif
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

TEST(Numeric, SwapBytesExchangesEverySizeAtAnyAlignment) {
  for (size_t n : {0u, 1u, 3u, 4u, 7u, 8u, 9u, 255u, 256u, 257u, 1000u}) {
    // For n = 4, a covers offsets 1 to 4 and b covers 7 to 10. Offsets 0, 5 and 11 are the guard
    // bytes checked below.
    std::vector<unsigned char> area(2 * n + 16);
    // The factor 7 is odd, so the pattern repeats only after 256 bytes. None of the sizes puts a
    // and b a multiple of 256 apart, so a byte left unswapped cannot match by chance.
    for (size_t i = 0; i < area.size(); ++i) area[i] = static_cast<unsigned char>(i * 7 + 1);
    const std::vector<unsigned char> before = area;
    unsigned char* a = area.data() + 1;  // odd addresses: word swaps must not assume alignment
    unsigned char* b = area.data() + n + 3;
    zub_swap_bytes(a, b, n);
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(a[i], before[n + 3 + i]) << n;
      ASSERT_EQ(b[i], before[1 + i]) << n;
    }
    EXPECT_EQ(area[0], before[0]);
    EXPECT_EQ(area[n + 1], before[n + 1]);
    EXPECT_EQ(area[2 * n + 3], before[2 * n + 3]) << "one byte past b is kept";
    // After the first swap, a holds b's old bytes, so the expected values are still read from
    // offset n + 3.
    zub_swap_bytes(a, a, n);  // the same area: unchanged
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(a[i], before[n + 3 + i]);
  }
}

TEST(Numeric, MemoryBlocks) {
  const char text[] = "voxel";
  // sizeof counts the terminator, 6 bytes here, so the copy can be read as a string.
  char* copy = static_cast<char*>(zub_mem_dup(text, sizeof text));
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, text);
  EXPECT_NE(copy, text);

  // Ownership of copy passes to zub_free_each, so it must not be used after that call. The null
  // entry has to be accepted between real blocks.
  void* blocks[3] = {std::malloc(10), nullptr, copy};  // freed here; ASan reports a leak or a double free
  zub_free_each(blocks, 3);

  // One block holds five row pointers followed by 5 x 12 bytes of rows, so a single free releases
  // everything. With 8-byte pointers, row 2 starts at byte 40 + 24 = 64.
  void** grid = zub_grid_alloc(5, 12);
  ASSERT_NE(grid, nullptr);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(static_cast<char*>(grid[i]), reinterpret_cast<char*>(grid + 5) + i * 12);
    std::memset(grid[i], static_cast<int>(i), 12);  // every row is writable inside the one block
  }
  std::free(grid);
  EXPECT_EQ(zub_grid_alloc(SIZE_MAX / 8, 8), nullptr) << "n x (pointer + row) overflows";
  // Here the sum pointer + row already wraps. With 8-byte pointers it becomes 3, and an unchecked
  // product would ask for only 6 bytes.
  EXPECT_EQ(zub_grid_alloc(2, SIZE_MAX - 4), nullptr);
  // n x (pointer + row) is exactly SIZE_MAX here: one byte more for the block wraps to a zero-byte request.
  EXPECT_EQ(zub_grid_alloc(1, SIZE_MAX - sizeof(void*)), nullptr);
  // SIZE_MAX is divisible by 3, so this product is again exactly SIZE_MAX, now with more than one
  // row.
  EXPECT_EQ(zub_grid_alloc(3, SIZE_MAX / 3 - sizeof(void*)), nullptr);

  char buffer[64];
  // The limit is inclusive: 64 bytes still fit the 64-byte buffer, and 65 do not.
  void* fits = zub_scratch_alloc(buffer, sizeof buffer, 64);
  void* spills = zub_scratch_alloc(buffer, sizeof buffer, 65);
  EXPECT_EQ(fits, buffer);
  ASSERT_NE(spills, nullptr);
  EXPECT_NE(spills, buffer);
  std::memset(spills, 0, 65);
  zub_scratch_free(buffer, fits);    // the caller's buffer: kept
  zub_scratch_free(buffer, spills);  // the heap block: freed
}

TEST(Numeric, BitsAgreeWithTheCompilerBuiltins) {
  std::mt19937 rng(8);
  std::vector<uint32_t> values = {0, 1, 2, 3, 5, 8, 0x80000000u, 0xffffffffu, 0x7fffffffu, 0x80000001u};
  for (int k = 0; k < 32; ++k)
    for (uint32_t v : {1u << k, (1u << k) + 1, (1u << k) - 1}) values.push_back(v);
  // The random shift spreads the values over all bit lengths. Unshifted, about half of them would
  // have the top bit set.
  for (int k = 0; k < 100000; ++k) values.push_back(rng() >> (rng() % 32));
  for (uint32_t v : values) {
    ASSERT_EQ(zub_popcount(v), __builtin_popcount(v)) << v;
    // __builtin_clz is undefined for 0, so zero gets its -1 separately. For 5, clz is 29 and the
    // floor is 2.
    int floor = v ? 31 - __builtin_clz(v) : -1;
    ASSERT_EQ(zub_log2_floor(v), floor) << v;
    ASSERT_EQ(zub_is_pow2(v), __builtin_popcount(v) <= 1) << v;
    // Values with at most one bit set have equal floor and ceiling, including 0 with -1 for both.
    // Others round up: 5 has floor 2 and ceiling 3.
    ASSERT_EQ(zub_log2_ceil(v), __builtin_popcount(v) <= 1 ? floor : floor + 1) << v;
    uint32_t reversed = 0;
    // The shift binds tighter than the mask, so this takes bit b of v and puts it at 31 - b. Value
    // 1 becomes 0x80000000.
    for (int b = 0; b < 32; ++b) reversed |= (v >> b & 1u) << (31 - b);
    ASSERT_EQ(zub_reverse_bits(v), reversed) << v;
  }
  for (int v = 0; v < 256; ++v) {
    const uint8_t byte = static_cast<uint8_t>(v);
    ASSERT_EQ(zub_low_bit(byte), v ? __builtin_ctz(static_cast<unsigned>(v)) : -1) << v;
    // Reversing a byte as a 32-bit value leaves its bits in the top eight places, hence the shift:
    // 1 gives 0x80000000, then 0x80.
    ASSERT_EQ(zub_reverse_byte(byte), zub_reverse_bits(byte) >> 24) << v;
  }
  struct Case {
    uint32_t value;
    int ceil, floor;
  };
  // Literal results that don't depend on the builtins. The ceiling of 0xffffffff is 32, which is
  // too large to use as a shift count on a uint32_t.
  for (const Case& c : {Case{0, -1, -1}, Case{1, 0, 0}, Case{5, 3, 2}, Case{8, 3, 3}, Case{0xffffffffu, 32, 31}})
    EXPECT_TRUE(zub_log2_ceil(c.value) == c.ceil && zub_log2_floor(c.value) == c.floor) << c.value;
  EXPECT_EQ(zub_is_pow2(0), 1);
}

TEST(Numeric, PrimeNearPow2Table) {
  // Entry i lies next to 2^i on either side: 7 for 8, but 17 for 16. The last entry is INT32_MAX,
  // so the table still fits the signed type.
  const int32_t table[32] = {1,        2,        3,        7,         17,        31,        61,         127,
                             257,      509,      1021,     2053,      4093,      8191,      16381,      32771,
                             65537,    131071,   262147,   524287,    1048573,   2097143,   4194301,    8388617,
                             16777213, 33554467, 67108859, 134217757, 268435459, 536870909, 1073741827, 2147483647};
  for (int i = 0; i < 32; ++i) EXPECT_EQ(zub_prime_near_pow2(i), table[i]) << i;
  // Indexes outside 0 to 31 give -5. INT_MIN is written as a difference because 2147483648 does
  // not fit an int literal.
  for (int i : {-1, 32, 33, -2147483647 - 1}) EXPECT_EQ(zub_prime_near_pow2(i), -5) << i;
  // Starts at 1 because entry 0 is 1, which is not a prime.
  for (int i = 1; i < 32; ++i) EXPECT_EQ(zub_is_prime(static_cast<uint32_t>(table[i])), 1) << table[i];
}

#ifdef ZUB_TEST_WITH_GMP
// The reference: GMP's test, certain below 2^64 for this many rounds.
int gmp_is_prime(uint32_t v) {
  mpz_t z;
  mpz_init_set_ui(z, v);
  // GMP returns 0 for composite, 1 for probably prime and 2 for certainly prime. The comparison
  // folds this to the 0 or 1 that zub_is_prime gives.
  int result = mpz_probab_prime_p(z, 25) > 0;
  mpz_clear(z);
  return result;
}
#endif

TEST(Numeric, IsPrimeAgreesWithGmp) {
  struct Case {
    uint32_t value;
    int prime;
  };
  // Squares of primes catch trial division that stops one divisor short of the root. The products
  // near 2^32 need divisors up to 65521, where the square of a slightly larger divisor no longer
  // fits 32 bits.
  const Case cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 0}, {25, 0}, {49, 0}, {8191, 1},
                        {4294967291u, 1}, {4294967295u, 0}, {65521u * 65521u, 0}, {65537u * 65521u, 0}};
  for (const Case& c : cases) EXPECT_EQ(zub_is_prime(c.value), c.prime) << c.value;
#ifdef ZUB_TEST_WITH_GMP
  std::vector<uint32_t> values;
  for (uint32_t v = 0; v < 20000; ++v) values.push_back(v);
  // Unsigned subtraction wraps, so k = 1 gives 4294967295.
  for (uint32_t k = 1; k <= 10000; ++k) values.push_back(0u - k);  // the 10,000 just below 2^32
  std::mt19937 rng(17);
  for (int k = 0; k < 20000; ++k) values.push_back(rng());
  for (uint32_t v : values) ASSERT_EQ(zub_is_prime(v), gmp_is_prime(v)) << v;
#endif
}

TEST(Numeric, Formulas) {
  EXPECT_EQ(zub_smoothstep(0.0f), 0.0f);
  EXPECT_EQ(zub_smoothstep(0.5f), 0.5f);
  // 3t² - 2t³ at 0.25 is 0.1875 - 0.03125.
  EXPECT_EQ(zub_smoothstep(0.25f), 0.15625f);
  EXPECT_EQ(zub_smoothstep(1.0f), 1.0f);
  EXPECT_EQ(zub_bezier1(0.5f, 0, 1, 2, 3), 1.5f);
  // A single control point of 1 isolates its weight: 0.75³ for the first point here, 0.25³ for the
  // last one below.
  EXPECT_EQ(zub_bezier1(0.25f, 1, 0, 0, 0), 0.421875f);
  EXPECT_EQ(zub_bezier1(0.25f, 0, 0, 0, 1), 0.015625f);
  EXPECT_EQ(zub_bezier1(1.0f, 4, 5, 6, 7), 7.0f);
  EXPECT_EQ(zub_remap(5, 0, 10, 100, 200), 150.0);
  // An input outside the source range is extrapolated, not clamped: -1/4 of the way from 0 to -8
  // is 2.
  EXPECT_EQ(zub_remap(-1, 0, 4, 0, -8), 2.0);
  EXPECT_EQ(zub_plural(0), std::string("s"));
  EXPECT_EQ(zub_plural(1), std::string(""));
  EXPECT_EQ(zub_plural(2), std::string("s"));
  EXPECT_EQ(zub_plural(-1), std::string("s"));
}

TEST(Numeric, FloatNearByToleranceOrSteps) {
  auto bits = [](uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
  };
  struct Case {
    float a, b, tolerance;
    int32_t steps;
    int near;
  };
  // Either limit is enough, and both are inclusive: 1.25 is near 1.0 at tolerance 0.25. At 0.2 it
  // fails, since the two lie 2^21 steps apart and only 1000 are allowed. Both zeros count as equal
  // although their patterns differ, while the infinities stay apart even at the largest step
  // count.
  const Case cases[] = {
      {1.0f, 1.0f, 0, 0, 1},
      {1.0f, std::nextafter(1.0f, 2.0f), 0, 1, 1},
      {1.0f, std::nextafter(1.0f, 2.0f), 0, 0, 0},
      {1.0f, 1.25f, 0.25f, 0, 1},
      {1.0f, 1.25f, 0.2f, 1000, 0},
      // The smallest subnormals either side of zero: their patterns lie 2^31 apart, which a 32-bit difference
      // would wrap to a small number.
      {bits(0x80000001u), bits(0x00000001u), 0, 2, 0},
      {bits(0x80000000u), bits(0x00000000u), 0, 0, 1},
      {-INFINITY, INFINITY, 0, 2147483647, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zub_float_near(c.a, c.b, c.tolerance, c.steps), c.near) << c.a << " " << c.b << " " << c.steps;
}

TEST(Numeric, PolygonNormal) {
  const float square[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const float* points[4] = {square[0], square[1], square[2], square[3]};
  float normal[3];
  // With a last argument of 0 the length is kept; with 1, as below, the normal is scaled to length
  // 1.
  zub_polygon_normal(normal, 4, points, 0);
  EXPECT_EQ(normal[0], 0.0f);
  EXPECT_EQ(normal[1], 0.0f);
  EXPECT_EQ(normal[2], 2.0f);  // twice the area, counter-clockwise seen from +z
  const float* reversed[4] = {square[3], square[2], square[1], square[0]};
  zub_polygon_normal(normal, 4, reversed, 1);
  EXPECT_EQ(normal[2], -1.0f);
  // The edges (0, 3, 0) and (0, 0, 4) have the cross product (12, 0, 0), so scaling must give
  // exactly 1 on x.
  const float wall[3][3] = {{0, 0, 0}, {0, 3, 0}, {0, 0, 4}};  // in the x = 0 plane
  const float* tri[3] = {wall[0], wall[1], wall[2]};
  zub_polygon_normal(normal, 3, tri, 1);
  EXPECT_EQ(normal[0], 1.0f);
  EXPECT_EQ(normal[1], 0.0f);
  EXPECT_EQ(normal[2], 0.0f);
  // Points on one line enclose no area, so there is no length to divide by.
  const float line[3][3] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
  const float* flat[3] = {line[0], line[1], line[2]};
  zub_polygon_normal(normal, 3, flat, 1);
  for (float v : normal) EXPECT_EQ(v, 0.0f) << "a zero normal stays zero, never NaN";
}

TEST(Numeric, CubeCornersAndOutOfRange) {
  // Each group is one corner, with a digit for axes 0, 1 and 2. The order matters: on every face
  // the corners run counter-clockwise seen from outside the cube, so reordering them would turn a
  // face inside out.
  const char* faces[6] = {"111 101 100 110", "000 001 011 010", "000 010 110 100",
                          "000 100 101 001", "111 011 001 101", "111 110 010 011"};
  for (int face = 0; face < 6; ++face) {
    std::string got;
    for (int corner = 0; corner < 4; ++corner) {
      if (corner) got += ' ';
      for (int axis = 0; axis < 3; ++axis) got += static_cast<char>('0' + zub_cube_corner(face, corner, axis));
    }
    EXPECT_EQ(got, faces[face]) << face;
  }
  // Face 0, corner 0, axis 0 is 1, so a bad index clamped to zero would show up here instead of
  // giving 0.
  for (int bad : {-1, 6, 1000}) EXPECT_EQ(zub_cube_corner(bad, 0, 0), 0);
  for (int bad : {-1, 4}) EXPECT_EQ(zub_cube_corner(0, bad, 0), 0);
  for (int bad : {-1, 3}) EXPECT_EQ(zub_cube_corner(0, 0, bad), 0);
}

TEST(Numeric, ApproachMovesTowardTheTargetNeverPastIt) {
  struct Case {
    float from, target, away, toward, time, expected;
  };
  // The time is shared between the two phases. In the fourth row, going from -2 to 0 at rate 4
  // takes 0.5, and the remaining 0.5 at rate 3 gives 1.5.
  const Case cases[] = {
      {0, 10, 2, 0, 3, 6},       // away from zero at rate 2
      {0, 5, 2, 0, 3, 5},        // stops at the target
      {10, -20, 0, 2, 3, 4},     // toward zero at rate 2, not reaching it
      {-2, 10, 3, 4, 1, 1.5f},   // 0.5 to reach zero at rate 4, then 0.5 at rate 3
      {-2, 10, 3, 1, 1, -1},     // zero not reached
      {-2, 10, 3, 2, 1, 0},      // reaches zero exactly at the end
      {3, 3, 5, 5, 5, 3},        // at the target: unchanged
      {-1, -9, 2, 7, 2, -5},     // mirrored: moving down, away from zero
      {2, -9, 2, 1, 1, 1},       // mirrored: moving down toward zero
  };
  for (const Case& c : cases) {
    float v = c.from;
    zub_approach(&v, c.target, c.away, c.toward, c.time);
    EXPECT_EQ(v, c.expected) << c.from << " toward " << c.target;
  }
}

struct Record {
  int32_t number;
  uint8_t byte;
  float single;
  double real;
  const char* text;
};

TEST(Numeric, ComparatorsSortLikeStdSortAndAgreeWithStrcmp) {
  std::mt19937 rng(88);
  // Holds letters in both cases, the characters just outside the letter ranges, and two bytes
  // above 127 that must compare as unsigned. The characters between Z and a, such as _, change
  // their order against letters if case is folded up instead of down.
  const char letters[] = "aAbBzZ@[`{_\xe9\xc9";
  std::vector<std::string> texts(300);
  for (std::string& t : texts) {
    // Lengths of 0 to 4 from few letters produce many equal texts and prefixes.
    t.resize(rng() % 5);
    for (char& c : t) c = letters[rng() % (sizeof letters - 1)];
  }
  std::vector<Record> records(300);
  // The records only borrow the text pointers, so texts must stay alive and unchanged while they
  // are in use. The modulo on the floating-point fields forces ties.
  for (size_t i = 0; i < records.size(); ++i)
    records[i] = {static_cast<int32_t>(rng()), static_cast<uint8_t>(rng()), static_cast<float>(rng() % 50) - 25,
                  static_cast<double>(rng() % 50) / 7 - 3, texts[i].c_str()};
  records[5].number = INT32_MIN, records[6].number = INT32_MAX;  // a subtraction would overflow here

  auto check = [&](ZubCompare compare, auto key, auto less, const char* what) {
    std::vector<Record> sorted = records;
    std::qsort(sorted.data(), sorted.size(), sizeof(Record), compare);
    // Asks only that no neighbour is out of order, since qsort may place equal records in any
    // order.
    for (size_t i = 1; i < sorted.size(); ++i) ASSERT_FALSE(less(key(sorted[i]), key(sorted[i - 1]))) << what << i;
    for (size_t i = 0; i < 2000; ++i) {
      const Record& a = records[rng() % records.size()];
      const Record& b = records[rng() % records.size()];
      int expected = less(key(a), key(b)) ? -1 : less(key(b), key(a)) ? 1 : 0;
      // The result must be exactly -1, 0 or 1, not just have the right sign.
      ASSERT_EQ(compare(&a, &b), expected) << what;
    }
  };
  check(zub_cmp_int_at(offsetof(Record, number)), [](const Record& r) { return r.number; }, std::less<>(), "int");
  check(zub_cmp_byte_at(offsetof(Record, byte)), [](const Record& r) { return r.byte; }, std::less<>(), "byte");
  check(zub_cmp_float_at(offsetof(Record, single)), [](const Record& r) { return r.single; }, std::less<>(), "float");
  check(zub_cmp_double_at(offsetof(Record, real)), [](const Record& r) { return r.real; }, std::less<>(), "double");
  // The key is a pointer, so std::less would order addresses; the lambda compares the characters.
  check(zub_cmp_text_at(offsetof(Record, text)), [](const Record& r) { return r.text; },
        [](const char* a, const char* b) { return std::strcmp(a, b) < 0; }, "text");
  check(zub_cmp_text_nocase_at(offsetof(Record, text)), [](const Record& r) { return r.text; },
        [](const char* a, const char* b) { return strcasecmp(a, b) < 0; }, "text nocase");
}

TEST(Numeric, FloatComparatorsPutNanAfterEveryNumber) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> values = {3, nan, -INFINITY, 0.5f, nan, INFINITY, -0.0f, -7, nan, 1e-30f, 2};
  for (int k = 0; k < 200; ++k) values.push_back(k % 3 ? static_cast<float>(k % 17) - 8 : nan);
  ZubCompare compare = zub_cmp_float_at(0);
  // std::sort relies on a strict weak order; with NaN equal to everything it may run off the array.
  std::sort(values.begin(), values.end(), [&](const float& a, const float& b) { return compare(&a, &b) < 0; });
  size_t numbers = 0;
  while (numbers < values.size() && !std::isnan(values[numbers])) ++numbers;
  EXPECT_TRUE(std::is_sorted(values.begin(), values.begin() + static_cast<long>(numbers)));
  for (size_t i = numbers; i < values.size(); ++i) EXPECT_TRUE(std::isnan(values[i])) << i;
  // Three NaNs come from the list and 67 from the multiples of 3 in 0 to 199, so the sort lost
  // none.
  EXPECT_EQ(values.size() - numbers, 3u + 67u);

  const double dnan = std::nan("");
  const double one = 1, inf = INFINITY;
  ZubCompare dcompare = zub_cmp_double_at(0);
  // NaN sorts even after infinity, and below it equals itself, which keeps the order consistent.
  EXPECT_EQ(dcompare(&dnan, &inf), 1);
  EXPECT_EQ(dcompare(&one, &dnan), -1);
  EXPECT_EQ(dcompare(&dnan, &dnan), 0);
}

// Runs a search to its end, answering with the sign of (answer_at(guess)); returns the result and counts answers.
template <typename Answer>
int32_t run_search(SearchState& state, Answer answer_at, int* answers) {
  int32_t guess;
  *answers = 0;
  // Both search calls return 0 when the search is over and leave the result in guess, so the last
  // guess is the answer.
  for (int more = zub_search_guess(state, &guess); more; more = zub_search_answer(state, answer_at(guess), &guess))
    if (++*answers > 200) break;
  return guess;
}

TEST(Numeric, SearchFindsThirtySevenInSevenAnswers) {
  SearchState state;
  EXPECT_EQ(zub_search_range(state, 0, 100, 1), 50);
  int answers;
  // A positive answer means the guess is too low, a negative one that it is too high.
  EXPECT_EQ(run_search(state, [](int32_t g) { return sign(37 - g); }, &answers), 37);
  // Seven halvings cover 2^7 = 128 candidates, enough for the 101 here.
  EXPECT_LE(answers, 7);
  EXPECT_EQ(zub_search_range(state, 5, 4, 1), 4) << "an empty range gives low - 1";
  int32_t guess;
  EXPECT_EQ(zub_search_guess(state, &guess), 0);
  EXPECT_EQ(guess, 4);
}

TEST(Numeric, SearchAgreesWithPartitionPoint) {
  std::mt19937 rng(37);
  for (int round = 0; round < 3000; ++round) {
    // Monotone answers over [low, low + size): positive, then zero for a stretch, then negative.
    const int32_t size = 1 + static_cast<int32_t>(rng() % 300);
    int32_t low = static_cast<int32_t>(rng() % 2000) - 1000;
    if (round % 7 == 0) low = INT32_MAX - size + 1;  // the edges of the range: no step may overflow
    if (round % 7 == 1) low = INT32_MIN;
    // 64-bit because the first zero may lie one past the range, which is INT32_MAX + 1 when the
    // range ends at the top.
    const int64_t first_zero = low + static_cast<int64_t>(rng() % (size + 1));
    const int64_t first_negative = first_zero + static_cast<int64_t>(rng() % 3);
    auto answer_at = [&](int32_t g) { return g < first_zero ? 1 : g < first_negative ? 0 : -1; };
    std::vector<int32_t> domain(static_cast<size_t>(size));
    for (int32_t i = 0; i < size; ++i) domain[static_cast<size_t>(i)] = low + i;
    const int32_t high = domain.back();
    // With answers 1, 1, 0, -1 from low = 10, lowest points at 12. The highest below points one
    // past the last qualifying value, at 13, so it is stepped back to 12.
    auto lowest = std::partition_point(domain.begin(), domain.end(), [&](int32_t g) { return answer_at(g) > 0; });
    auto highest = std::partition_point(domain.begin(), domain.end(), [&](int32_t g) { return answer_at(g) >= 0; });
    // No value qualifies: bisection ends on the range's edge.
    const int32_t want_lowest = lowest == domain.end() ? high : *lowest;
    const int32_t want_highest = highest == domain.begin() ? low : *(highest - 1);
    SearchState state;
    int answers;
    // The last argument picks the target: 1 finds the lowest value whose answer is <= 0, and 0 the
    // highest whose answer is >= 0.
    zub_search_range(state, low, high, 1);
    ASSERT_EQ(run_search(state, answer_at, &answers), want_lowest) << low << " " << size;
    ASSERT_LE(answers, 10);
    zub_search_range(state, low, high, 0);
    ASSERT_EQ(run_search(state, answer_at, &answers), want_highest) << low << " " << size;
    // An open search from low finds the same lowest value when the answers turn within reach.
    if (lowest != domain.end()) {
      // An open search has no upper bound, so it is compared only if a qualifying value lies
      // within the domain; otherwise it would run past high.
      zub_search_open(state, low, 1);
      ASSERT_EQ(run_search(state, answer_at, &answers), *lowest) << low << " " << size;
    }
  }
}

TEST(Numeric, OpenSearchAtTheTopOfTheRangeEnds) {
  SearchState state;
  EXPECT_EQ(zub_search_open(state, INT32_MAX - 2, 1), INT32_MAX);
  int answers;
  // The answer stays positive, so no value qualifies and the search must end at the top of the
  // type.
  EXPECT_EQ(run_search(state, [](int32_t) { return 1; }, &answers), INT32_MAX);
  EXPECT_LE(answers, 2);
  zub_search_open(state, 0, 1);
  EXPECT_EQ(run_search(state, [](int32_t) { return 1; }, &answers), INT32_MAX) << "doubling steps, no overflow";
  EXPECT_LE(answers, 64);
  zub_search_open(state, 0, 1);
  EXPECT_EQ(run_search(state, [](int32_t g) { return sign(1000 - g); }, &answers), 1000);
  zub_search_open(state, 0, 0);  // the highest value whose answer is >= 0
  // No guess is answered with zero here, so the search must settle on the sign change itself.
  EXPECT_EQ(run_search(state, [](int32_t g) { return g <= 700 ? 1 : -1; }, &answers), 700);
  EXPECT_LE(answers, 20);
}

}  // namespace
