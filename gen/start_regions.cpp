// Start-region outlines, painted on every level of their columns; colours only.
#include "gen/start_regions.h"

#include "world/world.h"

#include <cstdint>

namespace {

constexpr uint32_t BLUE_REGION = 0x806060ffu;
constexpr uint32_t GREEN_REGION = 0x8030d030u;

void colour_column(int x, int y, uint32_t colour) {
  for (int z = 0; z < WORLD_HEIGHT; ++z) world.colour[voxel_index(x, y, z)] = colour;
}

// One region: the side x = side_x for y = 128..383, and the rows y = 128 and y = 384 for x = x_lo..x_hi.
void outline_region(int side_x, int x_lo, int x_hi, uint32_t colour) {
  for (int y = 128; y <= 383; ++y) colour_column(side_x, y, colour);
  for (int x = x_lo; x <= x_hi; ++x) {
    colour_column(x, 128, colour);
    colour_column(x, 384, colour);
  }
}

bool on_outline(int x, int y, int side_x, int x_lo, int x_hi) {
  return (x == side_x && y >= 128 && y <= 383) || (x >= x_lo && x <= x_hi && (y == 128 || y == 384));
}

}  // namespace

// The blue outline leaves its corner (128, 384) unpainted; the green one paints both of its corners.
void paint_start_regions() {
  outline_region(128, 16, 127, BLUE_REGION);
  outline_region(384, 384, 495, GREEN_REGION);
}

// The green outline is painted after the blue one; the two never share a column.
uint32_t start_region_colour(int x, int y) {
  if (on_outline(x, y, 384, 384, 495)) return GREEN_REGION;
  if (on_outline(x, y, 128, 16, 127)) return BLUE_REGION;
  return 0;
}
