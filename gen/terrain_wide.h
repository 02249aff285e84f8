// The column colours of one row of the terrain, four columns at a time with 256-bit vectors. Internal to the
// terrain module; built only where the compiler can target such vectors, called only where the processor has them.
#pragma once
#include <cstdint>

// colours[y] for y = 0..511 of row x, from the relief's rows x (`row`), x - 1 (`before`) and x + 1 (`after`), the
// row shifted by one column (`row_before_y[y]` is row[y - 1], wrapping) and the row's ground levels. Every step
// rounds exactly as the terrain's scalar column colour does.
void column_colours_wide(const float* row, const float* before, const float* after, const float* row_before_y,
                         const int32_t* ground, uint32_t* colours);
