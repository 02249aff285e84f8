// Room carving, surface recolouring and start-region outlines over the World.
#include "gen/rooms.h"

#include "gen/noise.h"
#include "gen/platforms.h"
#include "world/shapes.h"
#include "world/world.h"
#include "zub/random.h"

#include <cmath>

namespace {

constexpr uint32_t PILLAR_COLOUR = 0x80ffffffu;
constexpr int PILLAR_FIRST_X = 96;
constexpr int PILLAR_LAST_X = 416;
constexpr double PI_AS_FLOAT = 3.1415927410125732;  // the float nearest pi, widened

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

}  // namespace

// Each semi-axis and the angle is scaled in double and stored as a float: the room's skin depends on it.
int carve_platform(int x, int y, int z) {
  float rc = static_cast<float>(rand_unit() * 3 + 2);
  float rb = static_cast<float>(rand_unit() * 4 + 3);
  float ra = static_cast<float>(rand_unit() * 4 + 3);
  float angle = static_cast<float>(rand_unit() * PI_AS_FLOAT);
  fill_ellipsoid(x, y, z + 3, angle, ra, rb, rc, 0);
  if (world.ground_height[column_index(x, y)] > z + 1 && x >= PILLAR_FIRST_X && x <= PILLAR_LAST_X) {
    fill_column(x, y, z - 1, z + 5, PILLAR_COLOUR);
    return 1;
  }
  return 0;
}

int carve_rooms() {
  int pillars = 0;
  for (int i = 0; i < platform_count; ++i)
    pillars += carve_platform(platform_list[i].x, platform_list[i].y, platform_list[i].z);
  return pillars;
}

// Rounding points: each noise coordinate is a float; base_noise, target_noise, base_g and base_b are floats;
// wave_noise, m, base_r and the channel blends stay in double.
uint32_t surface_colour(int x, int y, int z) {
  double xd = x, yd = y, zd = z;
  float base_noise = static_cast<float>(noise3(static_cast<float>(xd * 0.125), static_cast<float>(yd * 0.125),
                                               static_cast<float>(zd * 0.16666666666666666), 1, 0, 0));
  float target_noise = static_cast<float>(noise3(static_cast<float>(xd * 0.07692307692307693),
                                                 static_cast<float>(yd * 0.07692307692307693),
                                                 static_cast<float>(zd * 0.08333333333333333), 2, 0, 0));
  double wave_noise =
      noise3(static_cast<float>(xd * 0.2), static_cast<float>(yd * 0.2), static_cast<float>(zd * 0.2), 3, 0, 0);
  double m = std::sin(wave_noise * 3 + zd * 0.25) * 0.5 + 1;
  double base = base_noise;
  double target = target_noise;
  double base_r = base * 40 + 60;
  double base_g = static_cast<float>(60 + base * 10);
  double base_b = static_cast<float>(60 - base * 10);
  int red = static_cast<int>(((target * 20 + 80) - base_r) * m + base_r);
  int green = static_cast<int>(((target * 40 + 80) - base_g) * m + base_g);
  int blue = static_cast<int>(((target * 50 + 80) - base_b) * m + base_b);
  // Summed as written, in wrapping 32-bit arithmetic: a channel outside 0..255 spills into its neighbour.
  return 0x80000000u + static_cast<uint32_t>(red) * 65536u + static_cast<uint32_t>(green) * 256u +
         static_cast<uint32_t>(blue);
}

// The voxel at ground_height and the three below it keep their colours, so a column whose ground is at
// level 3 or below is never recoloured.
int recolour_surfaces() {
  int recoloured = 0;
  for (int x = 0; x < WORLD_SIZE; ++x)
    for (int y = 0; y < WORLD_SIZE; ++y) {
      int top = world.ground_height[column_index(x, y)];
      for (int z = 0; z < top - 3; ++z)
        if (is_surface_voxel(x, y, z)) {
          world.colour[voxel_index(x, y, z)] = surface_colour(x, y, z);
          ++recoloured;
        }
    }
  return recoloured;
}

// The blue outline leaves its corner (128, 384) unpainted; the green one paints both of its corners.
void paint_start_regions() {
  outline_region(128, 16, 127, BLUE_REGION);
  outline_region(384, 384, 495, GREEN_REGION);
}
