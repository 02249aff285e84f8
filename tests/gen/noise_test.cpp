#include "gen/noise.h"
#include "gen/wide_vectors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

uint64_t bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

TEST(Noise, PermutationTableRepeatsItsLowerHalf) {
  bool seen[256] = {};
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(noise_perm[i + 256], noise_perm[i]);
    seen[noise_perm[i]] = true;
  }
  for (bool s : seen) EXPECT_TRUE(s);
  EXPECT_EQ(noise_perm[0], 23);
  EXPECT_EQ(noise_perm[255], 5);
}

TEST(Noise, GradientRowsIncludingTheRepeatedFour) {
  // dx = 1, dy = 2, dz = 4 make every row's value distinct.
  const double expected[16] = {3, 1, -1, -3, 5, 3, -3, -5, 6, 2, -2, -6, 3, 1, 6, -2};
  for (int hash = 0; hash < 16; ++hash) {
    EXPECT_EQ(noise_grad(hash, 1, 2, 4), expected[hash]) << "row " << hash;
    EXPECT_EQ(noise_grad(hash + 16 * 7, 1, 2, 4), expected[hash]) << "only the low 4 bits count";
  }
}

TEST(Noise, LerpSubtractsMultipliesThenAdds) {
  EXPECT_EQ(noise_lerp(1, 3, 0.25f), 1.5);
  // In double, (b - a) * t + a of these floats is not the float result.
  float a = 16777216.0f, b = 16777218.0f;
  EXPECT_EQ(noise_lerp(a, b, 0.25f), 16777216.5);
}

TEST(Noise, ZeroAtLatticePoints) {
  const float points[][3] = {{0, 0, 0}, {3, 7, 11}, {255, 255, 63}, {-1, -4, 2}, {17, 0, 40}};
  for (const auto& p : points)
    for (int wrap : {0, 1, 4, 256}) EXPECT_EQ(bits(noise3(p[0], p[1], p[2], wrap, wrap, 0)), bits(0.0));
}

TEST(Noise, WrappedAxesRepeatWithTheirPeriod) {
  for (int wrap : {1, 2, 4, 16, 256}) {
    for (int i = 0; i < 64; ++i) {
      float x = i * (37.0f / 512), y = i * (11.0f / 512) + 77.0f / 512, z = 5.25f;
      double here = noise3(x, y, z, wrap, wrap, 0);
      ASSERT_EQ(bits(here), bits(noise3(x + wrap, y, z, wrap, wrap, 0))) << "x, wrap " << wrap;
      ASSERT_EQ(bits(here), bits(noise3(x, y + wrap, z, wrap, wrap, 0))) << "y, wrap " << wrap;
    }
  }
  // A wrap above 256 behaves as 256; wrap 0 inside [0, 256) gives the values of wrap 256.
  EXPECT_EQ(bits(noise3(3.3f, 200.7f, 9.1f, 1024, 0, 0)), bits(noise3(3.3f, 200.7f, 9.1f, 256, 256, 256)));
  EXPECT_EQ(bits(noise3(255.5f, 255.25f, 63.75f, 0, 0, 0)), bits(noise3(255.5f, 255.25f, 63.75f, 256, 256, 256)));
}

TEST(Noise, NegativeCoordinatesOnAWrappedAxisUseWrappedCells) {
  // x = -0.5 with wrap 4: cell -1, fraction 0.5, lattice indices 3 and 0, as for x = 3.5.
  EXPECT_EQ(bits(noise3(-0.5f, 1.25f, 2.75f, 4, 0, 0)), bits(noise3(3.5f, 1.25f, 2.75f, 4, 0, 0)));
  EXPECT_NE(bits(noise3(3.5f, 1.25f, 2.75f, 4, 0, 0)), bits(0.0));
}

TEST(Noise, UnwrappedCellsOutsideTheTableStayInsideIt) {
  // No caller produces these; the lookups must stay in the table (the sanitizers watch) and match cell & 255.
  EXPECT_EQ(bits(noise3(300.5f, -200.25f, 1000.75f, 0, 0, 0)), bits(noise3(44.5f, 55.75f, 232.75f, 0, 0, 0)));
}

TEST(Noise, ValuesStayWithinTwo) {
  for (int i = 0; i < 20000; ++i) {
    double n = noise3(i * 0.0137f, i * 0.0291f, i * 0.0073f, 0, 0, 0);
    ASSERT_LE(n, 2.0);
    ASSERT_GE(n, -2.0);
  }
}

}  // namespace

namespace {

// Lists of unrelated points, sampled four at a time where the processor allows: noise3's values, zeros aside.
TEST(NoisePoints, MatchNoise3WithWideAndBaselineVectors) {
  std::vector<float> xs, ys, zs;
  for (int i = 0; i < 1003; ++i) {  // not a multiple of four: the last points go one by one
    xs.push_back(static_cast<float>((i * 37 % 512) * 0.125));
    ys.push_back(static_cast<float>((i * 91 % 512) * 0.07692307692307693));
    zs.push_back(static_cast<float>((i % 61) * 0.2));
  }
  xs[5] = -3.75f;  // negative and integral coordinates
  ys[6] = 0;
  zs[7] = 12;
  for (int wide : {1, 0}) {
    int previous = wide_vectors_allow(wide);
    for (int x_wrap : {1, 2, 3, 0, 256}) {
      std::vector<double> out(xs.size());
      noise3_points(xs.data(), ys.data(), zs.data(), static_cast<int>(xs.size()), x_wrap, 0, 0, out.data());
      for (size_t i = 0; i < xs.size(); ++i) {
        double expected = noise3(xs[i], ys[i], zs[i], x_wrap, 0, 0);
        if (expected == 0)
          ASSERT_EQ(out[i], 0.0) << i;
        else
          ASSERT_EQ(bits(out[i]), bits(expected)) << "point " << i << " wrap " << x_wrap << " wide " << wide;
      }
    }
    wide_vectors_allow(previous);
  }
}

// Every sample of a few layer-like rows, checked against noise3 itself.
void expect_rows_match_noise3() {
  struct Case { int x_wrap, y_wrap, count; float y_step, z; };
  const Case cases[] = {{4, 4, 512, 4.0f / 512, 3.25f}, {256, 256, 512, 0.5f, 63.9f}, {64, 64, 511, 0.125f, 0},
                        {0, 0, 37, 0.37f, 11.5f}, {16, 16, 3, 0.031f, 64}, {256, 256, 6, 0.5f, 1.5f}};
  static NoiseRows rows;
  for (const Case& k : cases) {
    float ys[NOISE_ROW_MAX];
    for (int c = 0; c < k.count; ++c) ys[c] = static_cast<float>(c * static_cast<double>(k.y_step));
    noise_rows_init(rows, ys, k.count, k.z, k.x_wrap, k.y_wrap, 0);
    double out[NOISE_ROW_MAX];
    for (float x : {0.0f, 0.5f, 1.75f, 3.99f, 100.125f, 255.5f}) {
      noise_rows_sample(rows, x, out);
      for (int c = 0; c < k.count; ++c) {
        double expected = noise3(x, ys[c], k.z, k.x_wrap, k.y_wrap, 0);
        if (expected == 0)
          ASSERT_EQ(out[c], 0.0) << "x " << x << " column " << c;
        else
          ASSERT_EQ(bits(out[c]), bits(expected)) << "x " << x << " column " << c << " wrap " << k.x_wrap;
      }
    }
  }
}

// Layer sampling hashes each lattice line once per row and takes several samples at a time, with the widest
// vectors the processor has or with the baseline ones; either way it must give noise3's values, zeros aside
// (their sign may differ, which no use of a layer can tell).
TEST(NoiseRows, SamplesMatchNoise3WithWideAndBaselineVectors) {
  int previous = wide_vectors_allow(1);
  expect_rows_match_noise3();
  wide_vectors_allow(0);
  expect_rows_match_noise3();
  wide_vectors_allow(previous);
}

}  // namespace
