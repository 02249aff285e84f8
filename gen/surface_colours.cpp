// Surface colouring: every buried surface voxel gets a colour blended from three noise layers. The surface
// voxels of a row of columns are gathered first and each layer sampled for all of them at once.
#include "gen/surface_colours.h"

#include "gen/noise.h"
#include "world/column_masks.h"
#include "world/world.h"

#include <cmath>
#include <cstdlib>
#include <new>

namespace {

// The noise layers of a surface colour: each voxel coordinate is scaled in double and rounded to float where the
// noise takes it; x wraps with x_wrap, y and z are unwrapped. The scales are the doubles nearest 1/8 and 1/6,
// 1/13 and 1/12, and 1/5.
struct ColourLayer {
  double xy_scale, z_scale;
  int x_wrap;
};

constexpr ColourLayer BASE_LAYER = {0.125, 0.16666666666666666, 1};
constexpr ColourLayer TARGET_LAYER = {0.07692307692307693, 0.08333333333333333, 2};
constexpr ColourLayer WAVE_LAYER = {0.2, 0.2, 3};

float layer_coordinate(int v, double scale) { return static_cast<float>(static_cast<double>(v) * scale); }

// One layer's noise at voxel (x, y, z), each coordinate scaled in double and rounded to float.
double layer_noise(const ColourLayer& layer, int x, int y, int z) {
  return noise3(layer_coordinate(x, layer.xy_scale), layer_coordinate(y, layer.xy_scale),
                layer_coordinate(z, layer.z_scale), layer.x_wrap, 0, 0);
}

// The colour of a surface voxel at level z from its three noise samples. Rounding points: base_noise,
// target_noise, base_g and base_b are floats; wave_noise, m, base_r and the channel blends stay in double.
uint32_t blend_colour(float base_noise, float target_noise, double wave_noise, int z) {
  double zd = z;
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

// The buried surface voxels of one x row, gathered so that each noise layer is sampled for all of them at once.
// At most every level of every column of the row; only what a row holds is touched.
struct RowVoxels {
  int count;
  int16_t y[WORLD_SIZE * WORLD_HEIGHT], z[WORLD_SIZE * WORLD_HEIGHT];
  double base[WORLD_SIZE * WORLD_HEIGHT], target[WORLD_SIZE * WORLD_HEIGHT], wave[WORLD_SIZE * WORLD_HEIGHT];
};

// A layer's noise over the whole World, its lattice tables made once per process.
NoiseGrid make_grid(const ColourLayer& layer) {
  const double scale[3] = {layer.xy_scale, layer.xy_scale, layer.z_scale};
  const int wrap[3] = {layer.x_wrap, 0, 0};
  const int count[3] = {WORLD_SIZE, WORLD_SIZE, WORLD_HEIGHT};
  return NoiseGrid(scale, wrap, count);
}

// The three layers' grids and one row's gathered voxels, made by reserve_surface_colours.
const NoiseGrid* grids[3] = {nullptr, nullptr, nullptr};
RowVoxels* row_voxels = nullptr;

void colour_row(RowVoxels& row, int x) {
  const NoiseGrid &base = *grids[0], &target = *grids[1], &wave = *grids[2];
  base.sample_row(x, row.y, row.z, row.count, row.base);
  target.sample_row(x, row.y, row.z, row.count, row.target);
  wave.sample_row(x, row.y, row.z, row.count, row.wave);
  // The colours are scattered over the row's 128 KiB: each store's line is asked for a few voxels ahead.
  constexpr int AHEAD = 8;
  for (int i = 0; i < row.count && i < AHEAD; ++i) __builtin_prefetch(world.colour + voxel_index(x, row.y[i], row.z[i]), 1);
  for (int i = 0; i < row.count; ++i) {
    if (i + AHEAD < row.count) __builtin_prefetch(world.colour + voxel_index(x, row.y[i + AHEAD], row.z[i + AHEAD]), 1);
    world.colour[voxel_index(x, row.y[i], row.z[i])] =
        blend_colour(static_cast<float>(row.base[i]), static_cast<float>(row.target[i]), row.wave[i], row.z[i]);
  }
}

}  // namespace

uint32_t surface_colour(int x, int y, int z) {
  float base = static_cast<float>(layer_noise(BASE_LAYER, x, y, z));
  float target = static_cast<float>(layer_noise(TARGET_LAYER, x, y, z));
  return blend_colour(base, target, layer_noise(WAVE_LAYER, x, y, z), z);
}

// The grids' tables are standard vectors: a refusal of their memory comes as std::bad_alloc.
int reserve_surface_colours() {
  if (grids[2] != nullptr) return 1;
  try {
    if (row_voxels == nullptr) row_voxels = new RowVoxels;
    const ColourLayer* layers[3] = {&BASE_LAYER, &TARGET_LAYER, &WAVE_LAYER};
    for (int k = 0; k < 3; ++k)
      if (grids[k] == nullptr) grids[k] = new NoiseGrid(make_grid(*layers[k]));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

int recolour_surfaces() {
  static WorldMasks* masks = new WorldMasks;
  world_solid_masks(*masks);
  return recolour_surfaces(*masks);
}

// The voxel at ground_height and the three below it keep their colours, so a column whose ground is at level 3
// or below is never recoloured. The surface voxels of a column come from its solid mask and its neighbours'.
int recolour_surfaces(const WorldMasks& masks) {
  const uint64_t outside = ~uint64_t{0};  // the outside of the grid never exposes a voxel
  if (!reserve_surface_colours()) std::abort();
  RowVoxels& voxels = *row_voxels;
  int recoloured = 0;
  for (int x = 0; x < WORLD_SIZE; ++x) {
    const uint64_t* here = masks.solid + column_index(x, 0);
    const uint64_t* before = x > 0 ? here - WORLD_SIZE : nullptr;
    const uint64_t* after = x + 1 < WORLD_SIZE ? here + WORLD_SIZE : nullptr;
    voxels.count = 0;
    for (int y = 0; y < WORLD_SIZE; ++y) {
      int limit = world.ground_height[column_index(x, y)] - 3;  // levels below this one are recoloured
      if (limit <= 0) continue;
      uint64_t surface = surface_mask(here[y], before ? before[y] : outside, after ? after[y] : outside,
                                      y > 0 ? here[y - 1] : outside, y + 1 < WORLD_SIZE ? here[y + 1] : outside);
      if (limit < WORLD_HEIGHT) surface &= (uint64_t{1} << limit) - 1;
      for (; surface != 0; surface &= surface - 1) {
        voxels.y[voxels.count] = static_cast<int16_t>(y);
        voxels.z[voxels.count++] = static_cast<int16_t>(__builtin_ctzll(surface));
      }
    }
    colour_row(voxels, x);
    recoloured += voxels.count;
  }
  return recoloured;
}
