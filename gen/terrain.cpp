// Terrain shaping. The relief is built in relief_field from four shifted noise layers, normalised, bent by the
// row profile, re-based on a reference window, roughened, raised in the middle band; then the ground levels, the
// solid flags and, from the relief plus colour noise, one colour per column are written into the World.
#include "gen/terrain.h"

#include "gen/height_field.h"
#include "gen/terrain_wide.h"
#include "gen/wide_vectors.h"
#include "gen/workers.h"
#include "world/column_masks.h"
#include "world/world.h"
#include "zub/memory/page_advice.h"
#include "zub/random.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The terrain's three fields, 3 MiB of its own; nothing else reads them. Aligned to 2 MiB so that the first two
// can live in one large page; made on first use and held until the process ends.
struct TerrainFields {
  union {
    HeightField scratch;  // shifted copies, then the fine layer, then the colour noise
    uint32_t column_colours[HF_SIZE * HF_SIZE];  // for build_terrain_columns: each column's colour at the end
  };
  HeightField octave;   // the two finest colour-noise layers before they are added
  HeightField relief;   // the relief; at the end the relief plus twice the colour noise
};
TerrainFields& make_fields() {
  void* block = std::aligned_alloc(size_t{2} << 20, size_t{4} << 20);
  if (block == nullptr) std::abort();
  zub_advise_large_pages(block, sizeof(TerrainFields));
  return *static_cast<TerrainFields*>(block);
}
TerrainFields& fields = make_fields();
HeightField& relief_field = fields.relief;
HeightField& scratch_field = fields.scratch;
HeightField& octave_field = fields.octave;

// Heights of the relief band along the rows, one entry per 32 rows; entry 16 is row 512, the same as row 0.
constexpr int row_profile[17] = {4, 2, 0, 0, 0, 0, 2, 4, 7, 8, 9, 9, 9, 9, 8, 6, 4};
constexpr float base_level = 0.5f;

// The reference window of the level search: rows 384..511, columns 128..383.
constexpr int WINDOW_ROW = 384, WINDOW_COL = 128, WINDOW_COLS = 256;
constexpr int WINDOW_MORE = 2080, WINDOW_FEWER = 2016;  // aim: 2048 values (a sixteenth) at or below the level

// A noise slice in [0, 64]; 64 * rand_unit() rounded to float may be exactly 64, which is harmless.
float draw_slice() { return static_cast<float>(64 * rand_unit()); }

}  // namespace

// The 16 draws, in their fixed order; in each pair of shifts the column shift comes first.
TerrainDraws take_terrain_draws() {
  TerrainDraws d;
  rand_u32();
  rand_unit();
  for (int layer = 0; layer < 3; ++layer) {
    d.relief_z[layer] = draw_slice();
    d.col_shift[layer] = rand_u32();
    d.row_shift[layer] = rand_u32();
  }
  d.relief_z[3] = draw_slice();
  d.fine_z = draw_slice();
  for (float& z : d.colour_z) z = draw_slice();
  return d;
}

namespace {

float& at(HeightField& f, int r, int c) { return f.v[(r & (HF_SIZE - 1)) * HF_SIZE + (c & (HF_SIZE - 1))]; }

// Every pass below works row by row, and a row's results depend on nothing another row's pass writes: the rows are
// shared out in bands on the worker threads. A band of 16 rows holds one large page of the World's colours.
constexpr int BAND_ROWS = 16;

template <typename Body>
void for_row_bands(Body body) {
  workers_for(HF_SIZE / BAND_ROWS, [&](int band, int) {
    for (int r = band * BAND_ROWS; r < (band + 1) * BAND_ROWS; ++r) body(r);
  });
}

// Each shifted copy of the relief plus a new layer becomes the relief: the sum is stored straight into the
// layer's field (the same operands in the same order as adding into the copy), so no field is copied back.
void build_relief(const TerrainDraws& d) {
  HeightField& R = relief_field;
  HeightField& S = scratch_field;
  hf_fill_noise(R, 4, 4, d.relief_z[0], 0, 24);
  hf_shift_copy(S, R, d.row_shift[0], d.col_shift[0]);
  hf_fill_noise(R, 4, 4, d.relief_z[1], 0, 12);
  hf_add_to(R, R, S, 1);
  hf_shift_copy(S, R, d.row_shift[1], d.col_shift[1]);
  hf_fill_noise(R, 16, 16, d.relief_z[2], 0, 12);
  hf_add_to(R, R, S, 1);
  hf_shift_copy(S, R, d.row_shift[2], d.col_shift[2]);
  hf_fill_noise(R, 32, 32, d.relief_z[3], 0, 8);
  hf_add_to(R, R, S, 1);
  hf_subtract_min(R);
  hf_limit_max(R, 32);
}

// Squares each value into the band of its row: lowlands at both ends, the deepest ground in rows 320..416.
void apply_row_profile() {
  const double G = base_level;
  const double ninth = static_cast<float>(1.0 / 9.0);
  const double sixteenth_of_24th = static_cast<float>(1.0 / 24.0);
  for_row_bands([&](int r) {
    int k = r / 32;
    double frac = (r % 32) / 32.0;
    double p = row_profile[k] + frac * (row_profile[k + 1] - row_profile[k]);
    double t = p * ninth;
    float lo = static_cast<float>((16 * G - 8) + (-8 - (16 * G - 8)) * t);
    double hi = 16 * (G + 1) + (16 - 16 * (G + 1)) * t;
    double span = hi - lo;
    for (int c = 0; c < HF_SIZE; ++c) {
      double v = at(relief_field, r, c);
      at(relief_field, r, c) = static_cast<float>(((v * v) * 0.0625) * sixteenth_of_24th * span + lo);
    }
  });
}

int count_window_at_or_below(float level) {
  int count = 0;
  for (int r = WINDOW_ROW; r < HF_SIZE; ++r)
    for (int c = WINDOW_COL; c < WINDOW_COL + WINDOW_COLS; ++c) count += at(relief_field, r, c) <= level;
  return count;
}

// Bisects for the level at or below which a sixteenth of the window lies, then moves it to 0.99.
void rebase_relief() {
  float lo = -8, hi = 32, mid;
  for (;;) {
    mid = static_cast<float>((static_cast<double>(hi) + lo) * 0.5);
    int count = count_window_at_or_below(mid);
    if (count > WINDOW_MORE)
      hi = mid;
    else if (count < WINDOW_FEWER)
      lo = mid;
    else
      break;
    if (!(static_cast<double>(hi) - 0.03125 > lo)) break;
  }
  for_row_bands([&](int r) {
    float* row = relief_field.v + r * HF_SIZE;
    for (int c = 0; c < HF_SIZE; ++c) row[c] = static_cast<float>((static_cast<double>(row[c]) - mid) + 0.99);
  });
}

// A fine layer, full strength at height 0 and below, a quarter of it from height 4 up.
void add_fine_layer(float z) {
  hf_fill_noise(scratch_field, 64, 64, z, -1, 1);
  for_row_bands([](int r) {
    for (int i = r * HF_SIZE; i < (r + 1) * HF_SIZE; ++i) {
      double v = relief_field.v[i];
      float w = static_cast<float>(1 - v * 0.25);
      double s = smoothstep(w);
      relief_field.v[i] = static_cast<float>((s * 0.75 + 0.25) * scratch_field.v[i] + v);
    }
  });
}

// Raises rows 216..296 by 64 and their neighbours by less, capped at 63.5: the ridge across the middle.
void raise_middle_band() {
  const double step = static_cast<float>(1.0 / 68.0);
  for_row_bands([&](int r) {
    int d = std::abs(r - 256) - 40;
    float f = static_cast<float>(1 - d * step);
    double c = cube_clamped(f);
    for (int col = 0; col < HF_SIZE; ++col) {
      float& v = at(relief_field, r, col);
      double sum = c * 64 + v;
      v = sum > 63.5 ? 63.5f : static_cast<float>(sum);
    }
  });
}

// SOLID_RAMP + 63 - h is the solid flags of a column of ground level h: 1 for levels 0..h, 0 above.
constexpr struct SolidRamp {
  uint8_t flag[2 * WORLD_HEIGHT];
  constexpr SolidRamp() : flag() {
    for (int i = 0; i < WORLD_HEIGHT; ++i) flag[i] = 1;
  }
} SOLID_RAMP;

// Without `solid`, only the ground levels are written: the solid masks stand for the flags.
void write_ground(const CarveMarks* carved, bool solid_flags) {
  for_row_bands([&](int x) {
    for (int y = 0; y < WORLD_SIZE; ++y) {
      int h = static_cast<int>(at(relief_field, x, y));
      h = h < 0 ? 0 : h > 62 ? 62 : h;
      world.ground_height[column_index(x, y)] = h;
      if (!solid_flags) continue;
      uint8_t* solid = world.solid + voxel_index(x, y, 0);
      std::memcpy(solid, SOLID_RAMP.flag + (WORLD_HEIGHT - 1 - h), WORLD_HEIGHT);
      if (carved)
        for (uint64_t levels = carved->levels[column_index(x, y)]; levels != 0; levels &= levels - 1)
          solid[__builtin_ctzll(levels)] = 0;
    }
  });
}

void add_colour_noise(const float z[3]) {
  hf_fill_noise(scratch_field, 32, 32, z[0], 0, 1);
  hf_fill_noise(octave_field, 128, 128, z[1], 0, static_cast<float>(0.2));
  hf_add_scaled(scratch_field, octave_field, 1);
  hf_fill_noise(octave_field, 256, 256, z[2], 0, static_cast<float>(1.0 / 12.0));
  hf_add_scaled(scratch_field, octave_field, 1);
  hf_add_scaled(relief_field, scratch_field, 2);
}

double clamp01(double value) { return value < 0 ? 0 : value > 1 ? 1 : value; }

// Olive green to light grey with height, toward grey on steep slopes, lit from the -x side; the lowest ground
// ramps toward light blue, unshaded.
uint32_t column_colour(int x, int y) {
  double v = at(relief_field, x, y);
  float D = static_cast<float>((v - 4) * static_cast<double>(static_cast<float>(1.0 / 20.0)));
  float S1 = static_cast<float>(smoothstep(D));
  float E = static_cast<float>((static_cast<double>(at(relief_field, x + 1, y)) - at(relief_field, x - 1, y)) * 0.5);
  double dx = v - at(relief_field, x, y - 1);
  float G2 = static_cast<float>(dx * dx + static_cast<double>(E) * E);
  float S2 = static_cast<float>(smoothstep(static_cast<float>(static_cast<double>(G2) * 0.625)));
  double N = clamp01((static_cast<double>(E) * 0.6 + 0.8) / std::sqrt(static_cast<double>(G2) + 1));
  double L = clamp01(N * static_cast<double>(static_cast<float>(0.7)) + 0.3);
  int r1, g1, b1;
  if (world.ground_height[column_index(x, y)] != 0) {
    int r0 = static_cast<int>(S1 * 76.0 + 144), g0 = static_cast<int>(S1 * 60.0 + 160);
    int b0 = static_cast<int>(S1 * 116.0 + 104);
    r1 = static_cast<int>((120 - r0) * static_cast<double>(S2) + r0);
    g1 = static_cast<int>((120 - g0) * static_cast<double>(S2) + g0);
    b1 = static_cast<int>((120 - b0) * static_cast<double>(S2) + b0);
  } else {
    double J = clamp01(1 - (v + 0.5) * (1.0 / 3.0));
    r1 = static_cast<int>(144 - 14 * J);
    g1 = static_cast<int>(10 * J + 160);
    b1 = static_cast<int>(96 * J + 104);
    L = 1;
  }
  uint32_t red = static_cast<uint32_t>(r1 * L), green = static_cast<uint32_t>(g1 * L);
  uint32_t blue = static_cast<uint32_t>(b1 * L);
  return 0x80000000u | red << 16 | green << 8 | blue;
}

// The colours of the columns of row x, four at a time where the processor has wider vectors.
void row_colours(int x, uint32_t* colours) {
#if GEN_HAS_WIDE_VECTORS
  if (wide_vectors_usable()) {
    float row_before_y[HF_SIZE];
    const float* row = &at(relief_field, x, 0);
    for (int y = 0; y < HF_SIZE; ++y) row_before_y[y] = row[(y - 1) & (HF_SIZE - 1)];
    column_colours_wide(row, &at(relief_field, x - 1, 0), &at(relief_field, x + 1, 0), row_before_y,
                        world.ground_height + column_index(x, 0), colours);
    return;
  }
#endif
  for (int y = 0; y < WORLD_SIZE; ++y) colours[y] = column_colour(x, y);
}

// Also empties the marked voxels' colours and, when asked, stores each column's solid mask (its ground less its
// marks) after reading its marks.
// With `column_colours`, each column's colour goes there instead of to the World: the World's colour words are not
// touched. The colours are those of row x, which reads the relief's rows x - 1 .. x + 1 and nothing that is
// written here, so the storage may be the scratch field's (its colour noise is added to the relief by now).
void write_colours(CarveMarks* carved, WorldMasks* solid_masks, uint32_t* column_colours) {
  for_row_bands([&](int x) {
    uint32_t row[WORLD_SIZE];
    row_colours(x, row);
    if (column_colours) std::memcpy(column_colours + column_index(x, 0), row, sizeof row);
    for (int y = 0; y < WORLD_SIZE; ++y) {
      const int i = column_index(x, y);
      uint32_t* column = world.colour + voxel_index(x, y, 0);
      const uint32_t colour = row[y];
      if (!column_colours)
        for (int z = 0; z < WORLD_HEIGHT; ++z) column[z] = colour;
      uint64_t levels = 0;
      if (carved) {
        levels = carved->levels[i];
        carved->levels[i] = 0;
        if (!column_colours)
          for (uint64_t rest = levels; rest != 0; rest &= rest - 1) column[__builtin_ctzll(rest)] = 0;
      }
      if (solid_masks) solid_masks->solid[i] = (~uint64_t{0} >> (WORLD_HEIGHT - 1 - world.ground_height[i])) & ~levels;
    }
  });
}

}  // namespace

double smoothstep(float x) {
  if (x < 0) return 0;
  if (x > 1) return 1;
  double t = x;
  return 3 * (t * t) - ((t * t) * t) * 2;
}

double cube_clamped(float x) {
  if (x < 0) return 0;
  if (x > 1) return 1;
  double t = x;
  return (t * t) * t;
}

void build_terrain() { build_terrain_from(take_terrain_draws(), nullptr, nullptr); }

namespace {

void build(const TerrainDraws& draws, CarveMarks* carved, WorldMasks* solid_masks, uint32_t* column_colours) {
  build_relief(draws);
  apply_row_profile();
  rebase_relief();
  add_fine_layer(draws.fine_z);
  raise_middle_band();
  write_ground(carved, column_colours == nullptr);
  add_colour_noise(draws.colour_z);
  write_colours(carved, solid_masks, column_colours);
}

}  // namespace

void build_terrain_from(const TerrainDraws& draws, CarveMarks* carved, WorldMasks* solid_masks) {
  build(draws, carved, solid_masks, nullptr);
}

const uint32_t* build_terrain_columns(const TerrainDraws& draws, CarveMarks& carved, WorldMasks& solid_masks) {
  build(draws, &carved, &solid_masks, fields.column_colours);
  return fields.column_colours;
}
