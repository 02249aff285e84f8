// The column colours and the shaping of one row of the terrain, four columns at a time with 256-bit vectors.
// Internal to the terrain module; built only where the compiler can target such vectors, called only where the processor has them.
#pragma once
#include <cstdint>

// colours[y] for y = 0..511 of row x, from the relief's rows x (`row`), x - 1 (`before`) and x + 1 (`after`), the
// row shifted by one column (`row_before_y[y]` is row[y - 1], wrapping) and the row's ground levels. Every step
// rounds exactly as the terrain's scalar column colour does.
void column_colours_wide(const float* row, const float* before, const float* after, const float* row_before_y,
                         const int32_t* ground, uint32_t* colours);

// The steps of one row's shaping, as the terrain's scalar shaping takes them (see shape_row in terrain.cpp).
struct RowShaping {
  float minimum;  // subtracted first
  bool scaled;
  double scale;   // then, when scaled, the factor
  float band_lo;  // the row profile's band: values squared into band_lo .. band_lo + band_span
  double band_span;
  float level;    // the window's level, moved to 0.99
  double rise;    // the middle band's rise of this row
};

// row[c] and ground[c] for c = 0..511 from the summed relief in row[], the fine layer and the three colour layers:
// every step rounds exactly as the scalar shaping does.
void shape_row_wide(const RowShaping& s, float* row, int32_t* ground, const float* fine, const float* colour1,
                    const float* colour2, const float* colour3);
