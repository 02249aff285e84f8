// Terrain shaping. The relief is the sum of four shifted noise layers, normalised, bent by the row profile,
// re-based on a reference window, roughened, raised in the middle band; then the ground levels, the solid flags
// and, from the relief plus colour noise, one colour per column are written into the World. It is made in four
// passes over bands of rows: the four relief layers, each in its own field; their sum through the composed shifts
// into the last of them (the relief field); the shaping of every row, the fine and colour layers made for it on
// the spot; and the colours, which read each row's neighbours. Between the second and the third, the window alone
// is normalised and searched for its level.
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

// The terrain's fields, 4 MiB of its own; nothing else reads them. Aligned to 2 MiB so that they can live in two
// large pages; made on first use and held until the process ends.
struct TerrainFields {
  union {
    HeightField layer1;  // relief layer 1
    uint32_t column_colours[HF_SIZE * HF_SIZE];  // for build_terrain_columns: each column's colour at the end
  };
  HeightField layer2, layer3;  // relief layers 2 and 3
  HeightField relief;  // relief layer 4, then the relief; at the end the relief plus twice the colour noise
};
static_assert(sizeof(TerrainFields) == size_t{4} << 20, "two large pages, the first two parts of touch_terrain_memory");
TerrainFields& make_fields() {
  void* block = std::aligned_alloc(size_t{2} << 20, sizeof(TerrainFields));
  if (block == nullptr) std::abort();
  zub_advise_large_pages(block, sizeof(TerrainFields));
  return *static_cast<TerrainFields*>(block);
}
TerrainFields& fields = make_fields();

// Heights of the relief band along the rows, one entry per 32 rows; entry 16 is row 512, the same as row 0.
constexpr int row_profile[17] = {4, 2, 0, 0, 0, 0, 2, 4, 7, 8, 9, 9, 9, 9, 8, 6, 4};
constexpr float base_level = 0.5f;

// The reference window of the level search: rows 384..511, columns 128..383.
constexpr int WINDOW_ROW = 384, WINDOW_COL = 128, WINDOW_ROWS = HF_SIZE - WINDOW_ROW, WINDOW_COLS = 256;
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

// Every pass below works on bands of rows, and a row's results depend on nothing another band of the same pass
// writes: the bands are shared out on the worker threads. Each value goes through exactly the operations, in the
// order, of the whole-field steps (noise layers, shifted copies, sums, minimum, maximum, profile, ...): the passes
// only do several steps per visit of a value.
constexpr int BAND_ROWS = 16;
constexpr int BANDS = HF_SIZE / BAND_ROWS;
constexpr int BAND_VALUES = BAND_ROWS * HF_SIZE;

// The noise layers of the terrain, made once per map before any band reads them.
struct Layers {
  HfNoiseLayer relief[4];  // 4 x 4 cells 0..24, 4 x 4 0..12, 16 x 16 0..12, 32 x 32 0..8
  HfNoiseLayer fine;       // 64 x 64, -1..1
  HfNoiseLayer colour[3];  // 32 x 32 0..1, 128 x 128 0..F(0.2), 256 x 256 0..F(1/12)
};
Layers layers;

void make_layers(const TerrainDraws& d) {
  hf_noise_layer_init(layers.relief[0], 4, 4, d.relief_z[0], 0, 24);
  hf_noise_layer_init(layers.relief[1], 4, 4, d.relief_z[1], 0, 12);
  hf_noise_layer_init(layers.relief[2], 16, 16, d.relief_z[2], 0, 12);
  hf_noise_layer_init(layers.relief[3], 32, 32, d.relief_z[3], 0, 8);
  hf_noise_layer_init(layers.fine, 64, 64, d.fine_z, -1, 1);
  hf_noise_layer_init(layers.colour[0], 32, 32, d.colour_z[0], 0, 1);
  hf_noise_layer_init(layers.colour[1], 128, 128, d.colour_z[1], 0, static_cast<float>(0.2));
  hf_noise_layer_init(layers.colour[2], 256, 256, d.colour_z[2], 0, static_cast<float>(1.0 / 12.0));
}

HeightField* const relief_layer_field[4] = {&fields.layer1, &fields.layer2, &fields.layer3, &fields.relief};

// The four relief layers, each into its own field: 4 x BANDS bands that read nothing but the layers' lattice data.
void fill_relief_layers(int task) {
  const int layer = task / BANDS, band = task % BANDS;
  NoiseRowCorners corners;
  corners.rows = nullptr;
  hf_noise_layer_rows(layers.relief[layer], corners, band * BAND_ROWS, (band + 1) * BAND_ROWS,
                      relief_layer_field[layer]->v + band * BAND_VALUES);
}

// Row `r` of `f` turned left by `turn` columns: out[c] = f[r][(c + turn) & 511].
void turned_row(const HeightField& f, uint32_t r, uint32_t turn, float* out) {
  const float* in = f.v + (r & (HF_SIZE - 1)) * HF_SIZE;
  turn &= HF_SIZE - 1;
  std::memcpy(out, in + turn, (HF_SIZE - turn) * sizeof(float));
  std::memcpy(out + (HF_SIZE - turn), in, turn * sizeof(float));
}

// The first smallest and first largest value of a band in index order.
struct BandExtremes {
  float low, high;
};
BandExtremes band_extremes[BANDS];

// Layer 1 shifted plus layer 2, that shifted plus layer 3, that shifted plus layer 4: each shifted copy of the
// partial sum is read where it lies in the earlier layers, through the shifts composed, so no copy is made. The
// sum of layer k is k * layer + shifted sum with k = 1, rounded to float, as adding the layer to the shifted copy.
// Writes row r of the relief, which only row r reads.
void sum_relief_band(const TerrainDraws& d, int band) {
  float sum1[HF_SIZE], sum2[HF_SIZE], sum3[HF_SIZE];
  float low = 0, high = 0;
  for (int r = band * BAND_ROWS; r < (band + 1) * BAND_ROWS; ++r) {
    // The partial sum after layer 3 at row r + row_shift 3 (column c + col_shift 3), after layer 2 at that place
    // shifted again, and layer 1 at that place shifted once more.
    const uint32_t r3 = static_cast<uint32_t>(r) + d.row_shift[2], c3 = d.col_shift[2];
    const uint32_t r2 = r3 + d.row_shift[1], c2 = c3 + d.col_shift[1];
    const uint32_t r1 = r2 + d.row_shift[0], c1 = c2 + d.col_shift[0];
    turned_row(fields.layer1, r1, c1, sum1);
    turned_row(fields.layer2, r2, c2, sum2);
    turned_row(fields.layer3, r3, c3, sum3);
    float* row = fields.relief.v + r * HF_SIZE;
    for (int c = 0; c < HF_SIZE; ++c) {
      const float after2 = static_cast<float>(1.0 * sum2[c] + sum1[c]);
      const float after3 = static_cast<float>(1.0 * sum3[c] + after2);
      row[c] = static_cast<float>(1.0 * row[c] + after3);
    }
    if (r == band * BAND_ROWS) low = high = row[0];
    for (int c = 0; c < HF_SIZE; ++c) {
      if (row[c] < low) low = row[c];
      if (row[c] > high) high = row[c];
    }
  }
  band_extremes[band] = {low, high};
}

// The steps from the summed relief to the relief that is searched for its level: the minimum subtracted, the
// maximum limited to 32, and the row profile.
struct Normalising {
  float minimum;
  bool scaled;
  double scale;  // 32 / the maximum after subtracting, when scaled
};

Normalising normalising() {
  float low = band_extremes[0].low, high = band_extremes[0].high;
  for (const BandExtremes& band : band_extremes) {
    if (band.low < low) low = band.low;
    if (band.high > high) high = band.high;
  }
  // Rounding is monotonic: the largest value after subtracting is the largest value before, minus the minimum.
  const float top = static_cast<float>(static_cast<double>(high) - low);
  const float limit = 32;
  return {low, top > limit, static_cast<double>(limit) / top};
}

// The row profile's band for row r: values squared into lo .. lo + span.
struct RowBand {
  float lo;
  double span;
};

RowBand row_band(int r) {
  const double G = base_level;
  const double ninth = static_cast<float>(1.0 / 9.0);
  int k = r / 32;
  double frac = (r % 32) / 32.0;
  double p = row_profile[k] + frac * (row_profile[k + 1] - row_profile[k]);
  double t = p * ninth;
  float lo = static_cast<float>((16 * G - 8) + (-8 - (16 * G - 8)) * t);
  double hi = 16 * (G + 1) + (16 - 16 * (G + 1)) * t;
  return {lo, hi - lo};
}

// One value of the summed relief normalised and bent by its row's profile.
inline float profiled(float v, const Normalising& n, const RowBand& band) {
  const double sixteenth_of_24th = static_cast<float>(1.0 / 24.0);
  float moved = static_cast<float>(static_cast<double>(v) - n.minimum);
  if (n.scaled) moved = static_cast<float>(n.scale * moved);
  const double m = moved;
  return static_cast<float>(((m * m) * 0.0625) * sixteenth_of_24th * band.span + band.lo);
}

// Bisects for the level at or below which a sixteenth of the window lies.
float window_level(const Normalising& n) {
  static float window[WINDOW_ROWS * WINDOW_COLS];
  for (int r = WINDOW_ROW; r < HF_SIZE; ++r) {
    const RowBand band = row_band(r);
    for (int c = 0; c < WINDOW_COLS; ++c)
      window[(r - WINDOW_ROW) * WINDOW_COLS + c] = profiled(at(fields.relief, r, WINDOW_COL + c), n, band);
  }
  float lo = -8, hi = 32, mid;
  for (;;) {
    mid = static_cast<float>((static_cast<double>(hi) + lo) * 0.5);
    int count = 0;
    for (float v : window) count += v <= mid;
    if (count > WINDOW_MORE)
      hi = mid;
    else if (count < WINDOW_FEWER)
      lo = mid;
    else
      break;
    if (!(static_cast<double>(hi) - 0.03125 > lo)) break;
  }
  return mid;
}

// SOLID_RAMP + 63 - h is the solid flags of a column of ground level h: 1 for levels 0..h, 0 above.
constexpr struct SolidRamp {
  uint8_t flag[2 * WORLD_HEIGHT];
  constexpr SolidRamp() : flag() {
    for (int i = 0; i < WORLD_HEIGHT; ++i) flag[i] = 1;
  }
} SOLID_RAMP;

// What the shaping of a band needs beyond the fields.
struct Shaping {
  Normalising normal;
  float level;                // the window's level, moved to 0.99
  const CarveMarks* carved;   // marks to empty in the solid flags, or null
  bool solid_flags;           // write the World's solid flags (else only its ground levels)
};

// Row r of the relief from the summed relief to the relief plus twice the colour noise, and the row's ground
// levels: normalised and profiled, re-based on the window's level, roughened by the fine layer (full strength at
// height 0 and below, a quarter from height 4 up), raised in the middle band (rows 216..296 by 64 and their
// neighbours by less, capped at 63.5); the ground level taken; then the colour noise (three layers summed in
// order) added twice.
void shape_row(const Shaping& s, int r, const float* fine, const float* colour1, const float* colour2,
               const float* colour3) {
  const RowBand band = row_band(r);
  const double band_step = static_cast<float>(1.0 / 68.0);
  const float f = static_cast<float>(1 - (std::abs(r - 256) - 40) * band_step);
  const double rise = cube_clamped(f) * 64;
  float* row = fields.relief.v + r * HF_SIZE;
  int32_t* ground = world.ground_height + column_index(r, 0);
#if GEN_HAS_WIDE_VECTORS
  if (wide_vectors_usable()) {
    const RowShaping shaping = {s.normal.minimum, s.normal.scaled, s.normal.scale, band.lo, band.span, s.level, rise};
    shape_row_wide(shaping, row, ground, fine, colour1, colour2, colour3);
  } else
#endif
  for (int c = 0; c < HF_SIZE; ++c) {
    double v = static_cast<float>((static_cast<double>(profiled(row[c], s.normal, band)) - s.level) + 0.99);
    const float w = static_cast<float>(1 - v * 0.25);
    v = static_cast<float>((smoothstep(w) * 0.75 + 0.25) * fine[c] + v);
    const double sum = rise + v;
    const float raised = sum > 63.5 ? 63.5f : static_cast<float>(sum);
    int h = static_cast<int>(raised);
    ground[c] = h < 0 ? 0 : h > 62 ? 62 : h;
    const float noise = static_cast<float>(1.0 * colour3[c] + static_cast<float>(1.0 * colour2[c] + colour1[c]));
    row[c] = static_cast<float>(2.0 * noise + raised);
  }
  if (!s.solid_flags) return;
  for (int y = 0; y < WORLD_SIZE; ++y) {
    uint8_t* solid = world.solid + voxel_index(r, y, 0);
    std::memcpy(solid, SOLID_RAMP.flag + (WORLD_HEIGHT - 1 - ground[y]), WORLD_HEIGHT);
    if (s.carved)
      for (uint64_t levels = s.carved->levels[column_index(r, y)]; levels != 0; levels &= levels - 1)
        solid[__builtin_ctzll(levels)] = 0;
  }
}

// The band's rows of each of the four layers first, a layer at a time so that its rows share their hashing.
void shape_band(const Shaping& s, int band) {
  NoiseRowCorners corners;
  corners.rows = nullptr;
  float noise[4][BAND_ROWS][HF_SIZE];
  const HfNoiseLayer* const sources[4] = {&layers.fine, &layers.colour[0], &layers.colour[1], &layers.colour[2]};
  const int first = band * BAND_ROWS;
  for (int k = 0; k < 4; ++k) hf_noise_layer_rows(*sources[k], corners, first, first + BAND_ROWS, noise[k][0]);
  for (int i = 0; i < BAND_ROWS; ++i) shape_row(s, first + i, noise[0][i], noise[1][i], noise[2][i], noise[3][i]);
}

double clamp01(double value) { return value < 0 ? 0 : value > 1 ? 1 : value; }

// Olive green to light grey with height, toward grey on steep slopes, lit from the -x side; the lowest ground
// ramps toward light blue, unshaded.
uint32_t column_colour(int x, int y) {
  HeightField& relief = fields.relief;
  double v = at(relief, x, y);
  float D = static_cast<float>((v - 4) * static_cast<double>(static_cast<float>(1.0 / 20.0)));
  float S1 = static_cast<float>(smoothstep(D));
  float E = static_cast<float>((static_cast<double>(at(relief, x + 1, y)) - at(relief, x - 1, y)) * 0.5);
  double dx = v - at(relief, x, y - 1);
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
    HeightField& relief = fields.relief;
    float row_before_y[HF_SIZE];
    const float* row = &at(relief, x, 0);
    for (int y = 0; y < HF_SIZE; ++y) row_before_y[y] = row[(y - 1) & (HF_SIZE - 1)];
    column_colours_wide(row, &at(relief, x - 1, 0), &at(relief, x + 1, 0), row_before_y,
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
// written here, so the storage may be relief layer 1's (the summed relief holds all it gave).
void colour_row(int x, CarveMarks* carved, WorldMasks* solid_masks, uint32_t* column_colours) {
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

// A zero byte in every 4 KiB page; the terrain overwrites all of it.
void touch_terrain_memory(int part) {
  constexpr size_t PAGE = 4096, PART = size_t{2} << 20;
  volatile unsigned char* start = part < 2 ? reinterpret_cast<unsigned char*>(&fields) + part * PART
                                           : reinterpret_cast<unsigned char*>(world.ground_height);
  const size_t length = part < 2 ? PART : WORLD_COLUMNS * sizeof(int32_t);
  for (size_t offset = 0; offset < length; offset += PAGE) start[offset] = 0;
}

namespace {

// The relief layers are made first, while the caller runs `beside`; then the passes over the bands of rows.
void build(const TerrainDraws& draws, CarveMarks* carved, WorldMasks* solid_masks, uint32_t* column_colours,
           void (*beside)(void*), void* beside_context) {
  make_layers(draws);
  auto fill = [](int task, int) { fill_relief_layers(task); };
  workers_start_for(4 * BANDS, fill);
  if (beside) beside(beside_context);
  workers_finish();
  workers_for(BANDS, [&](int band, int) { sum_relief_band(draws, band); });
  Shaping shaping;
  shaping.normal = normalising();
  shaping.level = window_level(shaping.normal);
  shaping.carved = carved;
  shaping.solid_flags = column_colours == nullptr;
  workers_for(BANDS, [&](int band, int) { shape_band(shaping, band); });
  workers_for(BANDS, [&](int band, int) {
    for (int x = band * BAND_ROWS; x < (band + 1) * BAND_ROWS; ++x) colour_row(x, carved, solid_masks, column_colours);
  });
}

}  // namespace

void build_terrain_from(const TerrainDraws& draws, CarveMarks* carved, WorldMasks* solid_masks, void (*beside)(void*),
                        void* beside_context) {
  build(draws, carved, solid_masks, nullptr, beside, beside_context);
}

const uint32_t* build_terrain_columns(const TerrainDraws& draws, CarveMarks& carved, WorldMasks& solid_masks,
                                      void (*beside)(void*), void* beside_context) {
  build(draws, &carved, &solid_masks, fields.column_colours, beside, beside_context);
  return fields.column_colours;
}
