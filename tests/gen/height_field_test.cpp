/*
 * Checks the 512 by 512 float fields and the operations on them: wrapped shifts, lowering to a
 * zero minimum, capping the maximum, scaled addition and noise filling. Inputs are constants or a
 * fixed pattern with known extremes, and results are compared exactly, so a change in rounding
 * fails too. The last case samples noise3 directly to show that a layer tiles.
 */
#include "gen/height_field.h"
#include "gen/noise.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Fields are 1 MiB each: keep them off the stack.
struct Fields {
  std::unique_ptr<HeightField> a{new HeightField}, b{new HeightField};
};

// 7919 shares no factor with 1000, so the values cover every step from -300.25 to 698.75, all
// exact in float. The largest product, 262143 * 7919 = 2075910417, still fits a 32-bit int.
void fill_pattern(HeightField& f) {
  for (int i = 0; i < HF_SIZE * HF_SIZE; ++i) f.v[i] = static_cast<float>((i * 7919) % 1000) - 300.25f;
}

float at(const HeightField& f, int r, int c) { return f.v[r * HF_SIZE + c]; }

TEST(HeightField, ShiftCopyWrapsBothAxesInUnsignedArithmetic) {
  Fields f;
  fill_pattern(*f.a);
  struct Case { uint32_t row_shift, col_shift; int row_offset, col_offset; };
  // Shifts count modulo 512: 0xFFFFFFFF acts as 511 and 0x80000005 as 5. A signed remainder would
  // go negative for both.
  for (Case s : {Case{0, 0, 0, 0}, Case{1, 0, 1, 0}, Case{0, 1, 0, 1}, Case{512, 512, 0, 0},
                 Case{0xFFFFFFFFu, 0xFFFFFFFFu, 511, 511}, Case{0x80000005u, 3, 5, 3}}) {
    hf_shift_copy(*f.b, *f.a, s.row_shift, s.col_shift);
    for (int r : {0, 1, 255, 510, 511})
      for (int c : {0, 7, 511})
        ASSERT_EQ(at(*f.b, r, c), at(*f.a, (r + s.row_offset) % 512, (c + s.col_offset) % 512))
            << s.row_shift << "," << s.col_shift << " at " << r << "," << c;
  }
}

TEST(HeightField, SubtractMinLeavesZeroAsTheSmallest) {
  Fields f;
  for (float& v : f.a->v) v = 3.5f;
  hf_subtract_min(*f.a);
  for (float v : f.a->v) ASSERT_EQ(v, 0.0f);

  fill_pattern(*f.a);
  // Below the pattern's own minimum of -300.25, so this element must be the one that ends at 0.
  f.a->v[777] = -1000.5f;
  hf_subtract_min(*f.a);
  EXPECT_EQ(f.a->v[777], 0.0f);
  for (float v : f.a->v) ASSERT_GE(v, 0.0f);
}

TEST(HeightField, LimitMaxOnlyScalesDown) {
  Fields f;
  fill_pattern(*f.a);  // largest value 698.75
  *f.b = *f.a;
  // A limit equal to the maximum, or above it, must leave every value untouched.
  hf_limit_max(*f.a, 698.75f);
  hf_limit_max(*f.a, 2000.0f);
  for (int i = 0; i < HF_SIZE * HF_SIZE; ++i) ASSERT_EQ(f.a->v[i], f.b->v[i]);

  hf_limit_max(*f.a, 32.0f);
  float top = f.a->v[0];
  for (float v : f.a->v) top = v > top ? v : top;
  EXPECT_EQ(top, 32.0f);
  // v[1] starts as 618.75; the factor and product stay in double and are rounded to float once.
  EXPECT_EQ(f.a->v[1], static_cast<float>(32.0 / 698.75 * f.b->v[1]));
}

TEST(HeightField, AddScaledRoundsOnceFromDouble) {
  Fields f;
  for (float& v : f.a->v) v = 1.0f + 0x1p-23f;
  for (float& v : f.b->v) v = 0x1p-24f;
  hf_add_scaled(*f.b, *f.a, 3.0f);
  // 3 * (1 + 2^-23) + 2^-24 rounded once is 3 + 2^-21; rounding the float product first gives 3 + 2^-22.
  EXPECT_EQ(f.b->v[12345], 3.0f + 0x1p-21f);
}

TEST(HeightField, NoiseFillOfAnEmptyBandIsConstant) {
  Fields f;
  hf_fill_noise(*f.a, 16, 16, 3.5f, 7.25f, 7.25f);
  for (float v : f.a->v) ASSERT_EQ(v, 7.25f);
}

TEST(HeightField, NoiseLayerContinuesAcrossTheEdges) {
  // Row 512 and column 512 would be rows and columns 0 again.
  for (int cells : {4, 32, 256}) {
    // A power of two, hence exact: 512 * s is precisely cells, one full wrap period.
    float s = static_cast<float>(cells / 512.0);
    for (int k : {0, 100, 511}) {
      float t = static_cast<float>(k * static_cast<double>(s));
      EXPECT_EQ(noise3(static_cast<float>(512 * static_cast<double>(s)), t, 9.5f, cells, cells, 0),
                noise3(0, t, 9.5f, cells, cells, 0));
      EXPECT_EQ(noise3(t, static_cast<float>(512 * static_cast<double>(s)), 9.5f, cells, cells, 0),
                noise3(t, 0, 9.5f, cells, cells, 0));
    }
  }
}

}  // namespace
