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

// Rows of grids like the surface colours' layers, and a few that are not (a negative scale, wrapped y and z, an
// unwrapped x): every point of every row against noise3 itself, zeros aside, with and without the wide paths.
TEST(NoiseGrid, RowsMatchNoise3WithWideAndBaselineVectors) {
  struct Case { double scale[3]; int wrap[3]; };
  const Case cases[] = {{{0.125, 0.125, 0.16666666666666666}, {1, 0, 0}},
                        {{0.07692307692307693, 0.07692307692307693, 0.08333333333333333}, {2, 0, 0}},
                        {{0.2, 0.2, 0.2}, {3, 0, 0}},
                        {{0.37, -0.3, 1.5}, {0, 4, 16}},
                        {{1.0, 0.5, 0.25}, {256, 256, 256}}};
  const int count[3] = {40, 300, 64};
  std::vector<int16_t> ys, zs;
  for (int y = 0; y < count[1]; y += 7)
    for (int z = 0; z < count[2]; z += 1 + y % 3) {
      ys.push_back(static_cast<int16_t>(y));
      zs.push_back(static_cast<int16_t>(z));
    }
  std::vector<double> out(ys.size());
  for (const Case& c : cases) {
    const NoiseGrid grid(c.scale, c.wrap, count);
    for (int wide : {1, 0}) {
      int previous = wide_vectors_allow(wide);
      for (int x = 0; x < count[0]; ++x) {
        grid.sample_row(x, ys.data(), zs.data(), static_cast<int>(ys.size()), out.data());
        for (size_t i = 0; i < ys.size(); ++i) {
          double expected = noise3(static_cast<float>(x * c.scale[0]), static_cast<float>(ys[i] * c.scale[1]),
                                   static_cast<float>(zs[i] * c.scale[2]), c.wrap[0], c.wrap[1], c.wrap[2]);
          if (expected == 0)
            ASSERT_EQ(out[i], 0.0) << i;
          else
            ASSERT_EQ(bits(out[i]), bits(expected))
                << "x " << x << " y " << ys[i] << " z " << zs[i] << " scale " << c.scale[0] << " wide " << wide;
        }
      }
      wide_vectors_allow(previous);
    }
  }
}

// Every sample of a few layer-like rows, checked against noise3 itself.
void expect_rows_match_noise3() {
  struct Case { int x_wrap, y_wrap, count; float y_step, z; };
  const Case cases[] = {{4, 4, 512, 4.0f / 512, 3.25f}, {256, 256, 512, 0.5f, 63.9f}, {64, 64, 511, 0.125f, 0},
                        {0, 0, 37, 0.37f, 11.5f}, {16, 16, 3, 0.031f, 64}, {256, 256, 6, 0.5f, 1.5f}};
  static NoiseRows rows;
  static NoiseRowCorners corners;
  for (const Case& k : cases) {
    float ys[NOISE_ROW_MAX];
    for (int c = 0; c < k.count; ++c) ys[c] = static_cast<float>(c * static_cast<double>(k.y_step));
    noise_rows_init(rows, ys, k.count, k.z, k.x_wrap, k.y_wrap, 0);
    corners.rows = nullptr;
    double out[NOISE_ROW_MAX];
    const auto expect_row = [&](float x, const double* row) {
      for (int c = 0; c < k.count; ++c) {
        double expected = noise3(x, ys[c], k.z, k.x_wrap, k.y_wrap, 0);
        if (expected == 0)
          ASSERT_EQ(row[c], 0.0) << "x " << x << " column " << c;
        else
          ASSERT_EQ(bits(row[c]), bits(expected)) << "x " << x << " column " << c << " wrap " << k.x_wrap;
      }
    };
    for (float x : {0.0f, 0.5f, 1.75f, 3.99f, 100.125f, 255.5f}) {
      noise_rows_sample(rows, corners, x, out);
      expect_row(x, out);
    }
    // Four rows at once: in one x cell, in two (as the finest layers' rows are), in four, and repeated.
    const float groups[][4] = {{0.25f, 0.5f, 0.75f, 0.875f}, {3.5f, 3.75f, 4.0f, 4.25f},
                               {0.5f, 100.125f, 255.5f, 17.0f}, {3.99f, 3.99f, 1.75f, 1.75f}};
    static double four[4][NOISE_ROW_MAX];
    double* const to[4] = {four[0], four[1], four[2], four[3]};
    static float banded[4][NOISE_ROW_MAX];
    float* const band_to[4] = {banded[0], banded[1], banded[2], banded[3]};
    const NoiseBand band = {static_cast<float>(5.0 / 6.0), 12, -1};
    for (const auto& xs : groups) {
      noise_rows_sample4(rows, corners, xs, to);
      for (int lane = 0; lane < 4; ++lane) expect_row(xs[lane], four[lane]);
      noise_rows_band4(rows, corners, xs, band, band_to);
      for (int lane = 0; lane < 4; ++lane)
        for (int c = 0; c < k.count; ++c) {
          const float expected = noise_in_band(noise3(xs[lane], ys[c], k.z, k.x_wrap, k.y_wrap, 0), band);
          ASSERT_EQ(bits(banded[lane][c]), bits(expected)) << "banded, x " << xs[lane] << " column " << c;
        }
    }
  }
}

// Layer sampling hashes each lattice line once per row and takes several samples, or four rows, at a time, with
// the widest vectors the processor has or with the baseline ones; either way it must give noise3's values, zeros
// aside (their sign may differ, which no use of a layer can tell).
TEST(NoiseRows, SamplesMatchNoise3WithWideAndBaselineVectors) {
  int previous = wide_vectors_allow(1);
  expect_rows_match_noise3();
  wide_vectors_allow(0);
  expect_rows_match_noise3();
  wide_vectors_allow(previous);
}

}  // namespace
