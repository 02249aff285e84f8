// Height-field operations: each is one row-major pass over the 262144 values, computing in double and rounding
// to float on every store. The passes are split into bands of rows on the worker threads; a value depends only on
// values of the same place (or, for the shifted copy, of another field), so the bands never meet. The minimum and
// the maximum are found band by band and the bands' results taken in band order, which finds the first extreme in
// index order, as one scan does.
#include "gen/height_field.h"

#include "gen/noise.h"
#include "gen/workers.h"

#include <cstring>

namespace {

constexpr int HF_MASK = HF_SIZE - 1;
constexpr int BAND_ROWS = 16;
constexpr int BANDS = HF_SIZE / BAND_ROWS;
constexpr int BAND_VALUES = BAND_ROWS * HF_SIZE;

// Calls body(first, end) for the value range of each band of rows, on the workers.
template <typename Body>
void for_bands(Body body) {
  workers_for(BANDS, [&](int band, int) { body(band * BAND_VALUES, (band + 1) * BAND_VALUES); });
}

// The first extreme of the field in index order: `better(a, b)` is true when a replaces b.
template <typename Better>
float first_extreme(const HeightField& f, Better better) {
  float found[BANDS];
  workers_for(BANDS, [&](int band, int) {
    const float* v = f.v + band * BAND_VALUES;
    float m = v[0];
    for (int i = 0; i < BAND_VALUES; ++i)
      if (better(v[i], m)) m = v[i];
    found[band] = m;
  });
  float m = f.v[0];
  for (float band_extreme : found)
    if (better(band_extreme, m)) m = band_extreme;
  return m;
}

}  // namespace

void hf_noise_layer_init(HfNoiseLayer& layer, int x_cells, int y_cells, float z, float lo, float hi) {
  layer.sx = static_cast<float>(x_cells * (1.0 / HF_SIZE));
  const float sy = static_cast<float>(y_cells * (1.0 / HF_SIZE));
  layer.range = static_cast<float>(static_cast<double>(hi) - lo);
  layer.lo = lo;
  float ys[HF_SIZE];
  for (int c = 0; c < HF_SIZE; ++c) ys[c] = static_cast<float>(c * static_cast<double>(sy));
  noise_rows_init(layer.rows, ys, HF_SIZE, z, x_cells, y_cells, 0);
}

void hf_noise_layer_rows(const HfNoiseLayer& layer, NoiseRowCorners& corners, int first, int end, float* out) {
  const NoiseBand band = {static_cast<float>(5.0 / 6.0), layer.range, layer.lo};  // noise -1.2..1.2 to lo..hi
  const auto x = [&](int r) { return static_cast<float>(r * static_cast<double>(layer.sx)); };
  int r = first;
  for (; end - r >= 4; r += 4, out += 4 * HF_SIZE) {
    const float xs[4] = {x(r), x(r + 1), x(r + 2), x(r + 3)};
    float* const to[4] = {out, out + HF_SIZE, out + 2 * HF_SIZE, out + 3 * HF_SIZE};
    noise_rows_band4(layer.rows, corners, xs, band, to);
  }
  double n[HF_SIZE];
  for (; r < end; ++r, out += HF_SIZE) {
    noise_rows_sample(layer.rows, corners, x(r), n);
    for (int c = 0; c < HF_SIZE; ++c) out[c] = noise_in_band(n[c], band);
  }
}

void hf_fill_noise(HeightField& dst, int x_cells, int y_cells, float z, float lo, float hi) {
  static HfNoiseLayer layer;  // rebuilt for each layer and only read by the bands
  hf_noise_layer_init(layer, x_cells, y_cells, z, lo, hi);
  workers_for(BANDS, [&](int band, int) {
    NoiseRowCorners corners;
    corners.rows = nullptr;
    hf_noise_layer_rows(layer, corners, band * BAND_ROWS, (band + 1) * BAND_ROWS, dst.v + band * BAND_VALUES);
  });
}

// Each row is its source row turned by the column shift: two straight copies.
void hf_shift_copy(HeightField& dst, const HeightField& src, uint32_t row_shift, uint32_t col_shift) {
  const uint32_t turn = col_shift & HF_MASK, head = HF_SIZE - turn;
  workers_for(BANDS, [&](int band, int) {
    for (uint32_t r = band * BAND_ROWS; r < static_cast<uint32_t>((band + 1) * BAND_ROWS); ++r) {
      float* out = dst.v + r * HF_SIZE;
      const float* in = src.v + ((r + row_shift) & HF_MASK) * HF_SIZE;
      std::memcpy(out, in + turn, head * sizeof(float));
      std::memcpy(out + head, in, turn * sizeof(float));
    }
  });
}

void hf_add_scaled(HeightField& dst, const HeightField& src, float k) { hf_add_to(dst, src, dst, k); }

void hf_add_to(HeightField& out, const HeightField& src, const HeightField& dst, float k) {
  for_bands([&](int first, int end) {
    for (int i = first; i < end; ++i) out.v[i] = static_cast<float>(static_cast<double>(k) * src.v[i] + dst.v[i]);
  });
}

void hf_subtract_min(HeightField& f) {
  const float m = first_extreme(f, [](float a, float b) { return a < b; });
  for_bands([&](int first, int end) {
    for (int i = first; i < end; ++i) f.v[i] = static_cast<float>(static_cast<double>(f.v[i]) - m);
  });
}

void hf_limit_max(HeightField& f, float limit) {
  const float top = first_extreme(f, [](float a, float b) { return a > b; });
  if (!(top > limit)) return;
  double q = static_cast<double>(limit) / top;
  for_bands([&](int first, int end) {
    for (int i = first; i < end; ++i) f.v[i] = static_cast<float>(q * f.v[i]);
  });
}
