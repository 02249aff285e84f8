// 512 x 512 fields of 32-bit floats, one per map column, treated as a torus, and the whole-field operations that
// build the terrain from noise layers. Nothing here allocates. State: the lattice data of the last noise layer
// (65 KiB, static), rebuilt by every hf_fill_noise. Each operation runs in bands of rows on the worker threads
// (gen/workers.h) and gives the same field for every thread count; call them from one thread at a time.
#pragma once
#include "gen/noise.h"

#include <cstdint>

constexpr int HF_SIZE = 512;

// Row r, column c (each 0..511) is element r * 512 + c; the row is the World's x, the column its y.
struct HeightField {
  float v[HF_SIZE * HF_SIZE];
};

// Overwrites dst with one noise layer of x_cells x y_cells cells (powers of two up to 256 wrap seamlessly),
// noise -1.2..1.2 mapped to lo..hi; slice z in [0, 64). Nothing clamps: values may leave the band.
void hf_fill_noise(HeightField& dst, int x_cells, int y_cells, float z, float lo, float hi);
// dst[r][c] = src[(r + row_shift) & 511][(c + col_shift) & 511]; any 32-bit shift works. dst is not src.
void hf_shift_copy(HeightField& dst, const HeightField& src, uint32_t row_shift, uint32_t col_shift);
// dst[i] = k * src[i] + dst[i].
void hf_add_scaled(HeightField& dst, const HeightField& src, float k);
// out[i] = k * src[i] + dst[i]: hf_add_scaled with the sum stored in `out`, which may be src or dst.
void hf_add_to(HeightField& out, const HeightField& src, const HeightField& dst, float k);
// Moves f down so that its smallest value becomes 0.
void hf_subtract_min(HeightField& f);
// Scales f down so that its largest value becomes limit, if it was above; never scales up.
void hf_limit_max(HeightField& f, float limit);

// One noise layer of hf_fill_noise, to be made a few rows at a time: its lattice data, made once by
// hf_noise_layer_init, is only read by hf_noise_layer_rows, which several threads may call at once for different
// rows, each with its own NoiseRowCorners.
struct HfNoiseLayer {
  NoiseRows rows;
  float sx;     // row to noise x: x_cells / 512
  float range;  // hi - lo
  float lo;
};
void hf_noise_layer_init(HfNoiseLayer& layer, int x_cells, int y_cells, float z, float lo, float hi);
// Rows first .. end - 1 of the layer into out (512 values a row, from out[0]), each value the float hf_fill_noise
// stores there.
void hf_noise_layer_rows(const HfNoiseLayer& layer, NoiseRowCorners& corners, int first, int end, float* out);
