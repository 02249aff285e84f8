// Benchmarks of each generation stage, of the map encoding and of a whole run, on the maps of a fixed seed.
// Each stage runs on the World exactly as the stages before it left it: a snapshot is restored between runs.
#include "gen/bridges.h"
#include "gen/map_file.h"
#include "gen/height_field.h"
#include "gen/noise.h"
#include "gen/pipeline.h"
#include "gen/platforms.h"
#include "gen/rooms.h"
#include "gen/start_regions.h"
#include "gen/surface_colours.h"
#include "gen/terrain.h"
#include "gen/workers.h"
#include "mapfile/vxl_write.h"
#include "world/world.h"
#include "zub/random.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t SEED = 1;

enum Stage { TERRAIN, GRID, SCATTERED, LINKS, ROOMS, RECOLOUR, REGIONS, ENCODE };

void run_stage(Stage stage) {
  switch (stage) {
    case TERRAIN: build_terrain(); break;
    case GRID: place_grid_platforms(); break;
    case SCATTERED: place_scattered_platforms(); break;
    case LINKS: link_platforms(); break;
    case ROOMS: carve_rooms(); break;
    case RECOLOUR: recolour_surfaces(); break;
    case REGIONS: paint_start_regions(); break;
    case ENCODE: break;
  }
}

// The state in front of a stage: the World, the platforms and how far the generator has drawn.
struct Snapshot {
  std::unique_ptr<World> world{new World};
  std::vector<Platform> platforms;
  uint64_t draws = 0;

  void take() {
    *world = world_storage();
    platforms.assign(platform_list, platform_list + platform_count);
    draws = rand_draw_count();
  }
  void restore() const {
    world_storage() = *world;
    clear_platforms();
    std::memcpy(platform_list, platforms.data(), platforms.size() * sizeof(Platform));
    platform_count = static_cast<int32_t>(platforms.size());
    rand_seed(SEED);
    for (uint64_t i = 0; i < draws; ++i) rand_u32();
  }
};

// Builds the World up to (not including) `stage` once, then times that stage alone.
void BM_Stage(benchmark::State& state) {
  workers_set_count(1);
  Stage stage = static_cast<Stage>(state.range(0));
  clear_world();
  clear_platforms();
  rand_seed(SEED);
  for (int s = TERRAIN; s < stage; ++s) run_stage(static_cast<Stage>(s));
  static Snapshot snapshot;
  snapshot.take();
  std::vector<uint8_t> file;
  file.reserve(4u << 20);
  for (auto _ : state) {
    state.PauseTiming();
    snapshot.restore();
    file.clear();
    state.ResumeTiming();
    if (stage == ENCODE)
      encode_vxl(file);
    else
      run_stage(stage);
    benchmark::DoNotOptimize(world.colour[12345]);
  }
}
BENCHMARK(BM_Stage)
    ->ArgName("stage")
    ->Arg(TERRAIN)->Arg(GRID)->Arg(SCATTERED)->Arg(LINKS)->Arg(ROOMS)->Arg(RECOLOUR)->Arg(REGIONS)->Arg(ENCODE)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);  // each run restores an 85 MB snapshot first: keep the count fixed

// The map encoding alone, repeated on one finished World (encoding does not change it after the first time):
// from the solid flags (0) and with the pipeline's solid masks at hand (1), as zubmap encodes.
void BM_Encode(benchmark::State& state) {
  clear_world();
  clear_platforms();
  rand_seed(SEED);
  generate_map();
  const WorldMasks* masks = state.range(0) ? &generated_solid_masks() : nullptr;
  std::vector<uint8_t> file;
  file.reserve(4u << 20);
  for (auto _ : state) {
    file.clear();
    encode_vxl(file, masks);
    benchmark::DoNotOptimize(file.data());
  }
}
BENCHMARK(BM_Encode)->ArgName("masks")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Single noise samples, as the surface colouring takes them: 1000 points of a column wall, three wraps.
void BM_Noise3(benchmark::State& state) {
  for (auto _ : state)
    for (int i = 0; i < 1000; ++i) {
      double xd = 100 + i % 7, yd = 200 + i % 13, zd = i % 40;
      benchmark::DoNotOptimize(noise3(static_cast<float>(xd * 0.125), static_cast<float>(yd * 0.125),
                                      static_cast<float>(zd * 0.16666666666666666), 1 + i % 3, 0, 0));
    }
}
BENCHMARK(BM_Noise3);

// The same 1000 points through a noise grid of the surface colouring's kind.
void BM_NoiseGrid(benchmark::State& state) {
  const double scale[3] = {0.125, 0.125, 0.16666666666666666};
  const int wrap[3] = {2, 0, 0}, count[3] = {512, 512, 64};
  const NoiseGrid grid(scale, wrap, count);
  static int16_t ys[1000], zs[1000];
  static double out[1000];
  for (int i = 0; i < 1000; ++i) {
    ys[i] = static_cast<int16_t>(200 + i % 13);
    zs[i] = static_cast<int16_t>(i % 40);
  }
  for (auto _ : state) {
    grid.sample_row(100, ys, zs, 1000, out);
    benchmark::DoNotOptimize(out[999]);
  }
}
BENCHMARK(BM_NoiseGrid);

// One noise layer of a height field, by its cell count: the terrain's eight layers dominate its time.
void BM_NoiseLayer(benchmark::State& state) {
  static HeightField field;
  int cells = static_cast<int>(state.range(0));
  for (auto _ : state) {
    hf_fill_noise(field, cells, cells, 17.25f, 0, 12);
    benchmark::DoNotOptimize(field.v[777]);
  }
}
BENCHMARK(BM_NoiseLayer)->Arg(4)->Arg(32)->Arg(256)->Unit(benchmark::kMillisecond);

// The parallel stages by thread count (the last argument); pin the benchmark to that many cores (taskset -c).
// The terrain as zubmap builds it (ground levels, solid masks and one colour per column), surface colouring on
// the World after stage 5, one noise layer, the bands of the file (colours and encoding) as zubmap makes them
// after its stages 1 to 5, and zubmap's whole map into memory.
void BM_ParallelTerrain(benchmark::State& state) {
  workers_set_count(static_cast<int>(state.range(0)));
  reserve_map_memory();
  for (auto _ : state) {
    state.PauseTiming();
    clear_platforms();
    rand_seed(SEED);
    const TerrainDraws draws = take_terrain_draws();
    CarveMarks& marks = clear_bridge_marks();
    state.ResumeTiming();
    benchmark::DoNotOptimize(build_terrain_columns(draws, marks, pipeline_solid_masks()));
  }
}

void BM_ParallelRecolour(benchmark::State& state) {
  workers_set_count(static_cast<int>(state.range(0)));
  clear_world();
  clear_platforms();
  rand_seed(SEED);
  for (int s = TERRAIN; s < RECOLOUR; ++s) run_stage(static_cast<Stage>(s));
  static WorldMasks masks;
  world_solid_masks(masks);
  for (auto _ : state) benchmark::DoNotOptimize(recolour_surfaces(masks));  // the same colours every time
}

void BM_ParallelNoiseLayer(benchmark::State& state) {
  workers_set_count(static_cast<int>(state.range(0)));
  static HeightField field;
  for (auto _ : state) {
    hf_fill_noise(field, 32, 32, 17.25f, 0, 12);
    benchmark::DoNotOptimize(field.v[777]);
  }
}

bool append_to(void* context, const uint8_t* bytes, size_t length) {
  auto& out = *static_cast<std::vector<uint8_t>*>(context);
  out.insert(out.end(), bytes, bytes + length);
  return true;
}

void BM_ParallelFileBands(benchmark::State& state) {
  workers_set_count(static_cast<int>(state.range(0)));
  reserve_map_file(workers_count());
  clear_platforms();
  rand_seed(SEED);
  build_map_without_colours();
  std::vector<uint8_t> file;
  file.reserve(4u << 20);
  for (auto _ : state) {
    file.clear();
    write_map_bands(append_to, &file);
    benchmark::DoNotOptimize(file.data());
  }
}

void BM_ParallelMapFile(benchmark::State& state) {
  workers_set_count(static_cast<int>(state.range(0)));
  std::vector<uint8_t> file;
  file.reserve(4u << 20);
  for (auto _ : state) {
    state.PauseTiming();
    clear_platforms();
    file.clear();
    state.ResumeTiming();
    rand_seed(SEED);
    generate_map_file(append_to, &file);
    benchmark::DoNotOptimize(file.data());
  }
}

void thread_counts(benchmark::internal::Benchmark* b) {
  b->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_ParallelTerrain)->Apply(thread_counts);
BENCHMARK(BM_ParallelRecolour)->Apply(thread_counts);
BENCHMARK(BM_ParallelNoiseLayer)->Apply(thread_counts);
BENCHMARK(BM_ParallelFileBands)->Apply(thread_counts);
BENCHMARK(BM_ParallelMapFile)->Apply(thread_counts);

// A whole map in memory: every stage and the encoding (no file is written).
void BM_WholeMap(benchmark::State& state) {
  workers_set_count(1);
  std::vector<uint8_t> file;
  file.reserve(4u << 20);
  for (auto _ : state) {
    state.PauseTiming();
    clear_world();
    clear_platforms();
    file.clear();
    state.ResumeTiming();
    rand_seed(SEED);
    generate_map();
    encode_vxl(file, &generated_solid_masks());
    benchmark::DoNotOptimize(file.data());
  }
  state.counters["bytes"] = static_cast<double>(file.size());
}
BENCHMARK(BM_WholeMap)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
