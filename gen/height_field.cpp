// Height-field operations: each is one row-major pass over the 262144 values, computing in double and rounding
// to float on every store.
#include "gen/height_field.h"

#include "gen/noise.h"

#include <cstring>

namespace {

constexpr int HF_VALUES = HF_SIZE * HF_SIZE;
constexpr int HF_MASK = HF_SIZE - 1;

}  // namespace

void hf_fill_noise(HeightField& dst, int x_cells, int y_cells, float z, float lo, float hi) {
  const double noise_scale = static_cast<float>(5.0 / 6.0);  // maps noise -1.2..1.2 to -1..1
  float sx = static_cast<float>(x_cells * (1.0 / HF_SIZE));
  float sy = static_cast<float>(y_cells * (1.0 / HF_SIZE));
  float range = static_cast<float>(static_cast<double>(hi) - lo);
  float ys[HF_SIZE];
  for (int c = 0; c < HF_SIZE; ++c) ys[c] = static_cast<float>(c * static_cast<double>(sy));
  static NoiseRows rows;  // 65 KiB of lattice data, rebuilt for each layer
  noise_rows_init(rows, ys, HF_SIZE, z, x_cells, y_cells, 0);
  double n[HF_SIZE];
  for (int r = 0; r < HF_SIZE; ++r) {
    noise_rows_sample(rows, static_cast<float>(r * static_cast<double>(sx)), n);
    float* row = dst.v + r * HF_SIZE;
    for (int c = 0; c < HF_SIZE; ++c) row[c] = static_cast<float>(((n[c] * noise_scale + 1) * 0.5) * range + lo);
  }
}

// Each row is its source row turned by the column shift: two straight copies.
void hf_shift_copy(HeightField& dst, const HeightField& src, uint32_t row_shift, uint32_t col_shift) {
  const uint32_t turn = col_shift & HF_MASK, head = HF_SIZE - turn;
  for (uint32_t r = 0; r < HF_SIZE; ++r) {
    float* out = dst.v + r * HF_SIZE;
    const float* in = src.v + ((r + row_shift) & HF_MASK) * HF_SIZE;
    std::memcpy(out, in + turn, head * sizeof(float));
    std::memcpy(out + head, in, turn * sizeof(float));
  }
}

void hf_add_scaled(HeightField& dst, const HeightField& src, float k) { hf_add_to(dst, src, dst, k); }

void hf_add_to(HeightField& out, const HeightField& src, const HeightField& dst, float k) {
  for (int i = 0; i < HF_VALUES; ++i) out.v[i] = static_cast<float>(static_cast<double>(k) * src.v[i] + dst.v[i]);
}

void hf_subtract_min(HeightField& f) {
  float m = f.v[0];
  for (int i = 0; i < HF_VALUES; ++i)
    if (f.v[i] < m) m = f.v[i];
  for (int i = 0; i < HF_VALUES; ++i) f.v[i] = static_cast<float>(static_cast<double>(f.v[i]) - m);
}

void hf_limit_max(HeightField& f, float limit) {
  float top = f.v[0];
  for (int i = 0; i < HF_VALUES; ++i)
    if (f.v[i] > top) top = f.v[i];
  if (!(top > limit)) return;
  double q = static_cast<double>(limit) / top;
  for (int i = 0; i < HF_VALUES; ++i) f.v[i] = static_cast<float>(q * f.v[i]);
}
