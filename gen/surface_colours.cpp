// Surface colouring: every buried surface voxel gets a colour blended from three noise layers. The surface
// voxels of a row of columns are gathered first and each layer sampled for all of them at once.
#include "gen/surface_colours.h"

#include "gen/noise.h"
#include "gen/workers.h"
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

// The buried surface voxels of up to BATCH_COLUMNS columns of one x row, gathered so that each noise layer is
// sampled for all of them at once.
constexpr int BATCH_COLUMNS = 32;
constexpr int BATCH_VOXELS = BATCH_COLUMNS * WORLD_HEIGHT;
struct BatchVoxels {
  int count;
  int16_t y[BATCH_VOXELS], z[BATCH_VOXELS];
  double base[BATCH_VOXELS], target[BATCH_VOXELS], wave[BATCH_VOXELS];
};

// A layer's noise over the whole World, its lattice tables made once per process.
NoiseGrid make_grid(const ColourLayer& layer) {
  const double scale[3] = {layer.xy_scale, layer.xy_scale, layer.z_scale};
  const int wrap[3] = {layer.x_wrap, 0, 0};
  const int count[3] = {WORLD_SIZE, WORLD_SIZE, WORLD_HEIGHT};
  return NoiseGrid(scale, wrap, count);
}

// The three layers' grids, made by reserve_surface_colours and only read afterwards.
const NoiseGrid* grids[3] = {nullptr, nullptr, nullptr};

// The levels of a column that are recoloured among its surface levels: those more than three below its ground.
uint64_t buried(uint64_t surface, int ground) {
  const int limit = ground - 3;  // levels below this one are recoloured
  if (limit <= 0) return 0;
  return limit < WORLD_HEIGHT ? surface & ((uint64_t{1} << limit) - 1) : surface;
}

}  // namespace

int colour_buried_surfaces(int x, int first_y, int count, const uint64_t* surface, uint32_t* colours) {
  const NoiseGrid &base = *grids[0], &target = *grids[1], &wave = *grids[2];
  BatchVoxels voxels;
  int recoloured = 0;
  for (int first = 0; first < count; first += BATCH_COLUMNS) {
    const int end = count - first < BATCH_COLUMNS ? count : first + BATCH_COLUMNS;
    voxels.count = 0;
    for (int k = first; k < end; ++k)
      for (uint64_t levels = buried(surface[k], world.ground_height[column_index(x, first_y + k)]); levels != 0;
           levels &= levels - 1) {
        voxels.y[voxels.count] = static_cast<int16_t>(first_y + k);
        voxels.z[voxels.count++] = static_cast<int16_t>(__builtin_ctzll(levels));
      }
    base.sample_row(x, voxels.y, voxels.z, voxels.count, voxels.base);
    target.sample_row(x, voxels.y, voxels.z, voxels.count, voxels.target);
    wave.sample_row(x, voxels.y, voxels.z, voxels.count, voxels.wave);
    for (int i = 0; i < voxels.count; ++i)
      colours[(voxels.y[i] - first_y) * WORLD_HEIGHT + voxels.z[i]] = blend_colour(
          static_cast<float>(voxels.base[i]), static_cast<float>(voxels.target[i]), voxels.wave[i], voxels.z[i]);
    recoloured += voxels.count;
  }
  return recoloured;
}

uint32_t surface_colour(int x, int y, int z) {
  float base = static_cast<float>(layer_noise(BASE_LAYER, x, y, z));
  float target = static_cast<float>(layer_noise(TARGET_LAYER, x, y, z));
  return blend_colour(base, target, layer_noise(WAVE_LAYER, x, y, z), z);
}

// The grids' tables are standard vectors: a refusal of their memory comes as std::bad_alloc.
int reserve_surface_colours() {
  if (grids[2] != nullptr) return 1;
  try {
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

// The surface voxels of a column come from its solid mask and its neighbours'. Rows are recoloured in bands on
// the workers: a row writes only its own columns' colours and reads only solid masks and ground levels.
int recolour_surfaces(const WorldMasks& masks) {
  const uint64_t outside = ~uint64_t{0};  // the outside of the grid never exposes a voxel
  if (!reserve_surface_colours()) std::abort();
  constexpr int BAND_ROWS = 16;
  int recoloured[WORLD_SIZE / BAND_ROWS];
  workers_for(WORLD_SIZE / BAND_ROWS, [&](int band, int) {
    recoloured[band] = 0;
    for (int x = band * BAND_ROWS; x < (band + 1) * BAND_ROWS; ++x) {
      const uint64_t* here = masks.solid + column_index(x, 0);
      const uint64_t* before = x > 0 ? here - WORLD_SIZE : nullptr;
      const uint64_t* after = x + 1 < WORLD_SIZE ? here + WORLD_SIZE : nullptr;
      uint64_t surface[WORLD_SIZE];
      for (int y = 0; y < WORLD_SIZE; ++y)
        surface[y] = surface_mask(here[y], before ? before[y] : outside, after ? after[y] : outside,
                                  y > 0 ? here[y - 1] : outside, y + 1 < WORLD_SIZE ? here[y + 1] : outside);
      recoloured[band] += colour_buried_surfaces(x, 0, WORLD_SIZE, surface, world.colour + voxel_index(x, 0, 0));
    }
  });
  int total = 0;
  for (int count : recoloured) total += count;
  return total;
}
