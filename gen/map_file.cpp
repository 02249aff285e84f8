// The map built into its file. Stages 1 to 5 are those of generate_map, except that the terrain hands back one
// colour per column and the rooms record their pillars, leaving the World's colour words untouched; then each
// band of file lines is encoded with its columns' colours made on the spot, in the order generate_map and the
// writer would paint them: the terrain's colour (white where a pillar stands), the buried surfaces' colours over
// it, the start regions over those, and finally the stripe. Bands read the solid masks, ground levels and the
// colour tables and write only their own buffers, so they run on the worker threads and are written in order.
#include "gen/map_file.h"

#include "gen/bridges.h"
#include "gen/pipeline.h"
#include "gen/platforms.h"
#include "gen/rooms.h"
#include "gen/start_regions.h"
#include "gen/surface_colours.h"
#include "gen/terrain.h"
#include "gen/workers.h"
#include "world/world.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int BANDS = WORLD_SIZE / VXL_BAND_LINES;

VxlBandScratch* band_scratch[WORKERS_MAX] = {};  // one per worker, made by reserve_map_file
Pillars pillars;

// What a band's columns are coloured from.
struct ColourSources {
  const uint32_t* column_colours;  // the terrain's, by column index
  uint8_t pillar_column[WORLD_COLUMNS / 8];  // bit per column: some pillar stands there
};
ColourSources sources;

void row_colours(void* /*context*/, int x, int first_line, const uint64_t* surface, uint32_t* colours) {
  for (int k = 0; k < VXL_BAND_LINES; ++k) {
    const int column = column_index(x, first_line + k);
    uint32_t* out = colours + k * WORLD_HEIGHT;
    const uint32_t ground_colour = sources.column_colours[column];
    // Every surface level, and the top level (which the encoder reads when it is solid and hidden).
    for (uint64_t levels = surface[k] | uint64_t{1} << 63; levels != 0; levels &= levels - 1)
      out[__builtin_ctzll(levels)] = ground_colour;
    if (sources.pillar_column[column >> 3] & (1u << (column & 7)))
      for (uint64_t levels = pillar_levels(pillars, column); levels != 0; levels &= levels - 1)
        out[__builtin_ctzll(levels)] = PILLAR_COLOUR;
  }
  colour_buried_surfaces(x, first_line, VXL_BAND_LINES, surface, colours);
  if (!debug_regions) return;
  for (int k = 0; k < VXL_BAND_LINES; ++k) {
    const uint32_t region = start_region_colour(x, first_line + k);
    if (region != 0)
      for (int z = 0; z < WORLD_HEIGHT; ++z) colours[k * WORLD_HEIGHT + z] = region;
  }
}

// A file that a new map is to replace: its cached pages are dropped while the map is built, which the system does
// faster than when the rename removes the file. Only a regular file is opened; its bytes stay as they are.
void drop_cached_pages(const char* path) {
  struct stat status;
  if (::stat(path, &status) != 0 || !S_ISREG(status.st_mode)) return;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// Neither a solid flag nor a colour word of the World is written. While the platforms are placed, the other
// threads do what needs nothing of the map: the first touch of the terrain's memory (the system clears its pages
// on several cores at once), the surface colours' noise grids and the pages of the file to be replaced, if any.
bool build_map(const char* replaced) {
  bool grids_made = true;
  auto prepare = [&](int part, int) {
    if (part < TERRAIN_MEMORY_PARTS)
      touch_terrain_memory(part);
    else if (part == TERRAIN_MEMORY_PARTS)
      grids_made = reserve_surface_colours() != 0;
    else
      drop_cached_pages(replaced);
  };
  workers_start_for(TERRAIN_MEMORY_PARTS + (replaced ? 2 : 1), prepare);
  const TerrainDraws terrain = take_terrain_draws();  // 1. the terrain's 16 draws; its ground is built below
  place_grid_platforms();                              // 2. one platform in each cell of the 6 x 6 grid
  place_scattered_platforms();                         // 3. 200 tries at scattered sites
  workers_finish();
  if (!grids_made) return false;
  CarveMarks& marks = clear_bridge_marks();           // 4. the bridges, marked while the first noise is made,
  sources.column_colours = build_terrain_columns(     //    then cut as the ground is laid
      terrain, marks, pipeline_solid_masks(), [](void* m) { mark_platform_links(*static_cast<CarveMarks*>(m)); },
      &marks);
  carve_rooms_in_masks(pipeline_solid_masks(), pillars);  // 5. the rooms, their pillars recorded
  std::memset(sources.pillar_column, 0, sizeof sources.pillar_column);
  for (int i = 0; i < pillars.count; ++i)
    sources.pillar_column[pillars.column[i] >> 3] |= static_cast<uint8_t>(1u << (pillars.column[i] & 7));
  return true;
}

}  // namespace

bool build_map_without_colours() { return build_map(nullptr); }

int reserve_map_file(int threads) {
  if (!reserve_pipeline_memory()) return 0;
  for (int worker = 0; worker < threads && worker < WORKERS_MAX; ++worker)
    if (band_scratch[worker] == nullptr && (band_scratch[worker] = vxl_band_scratch_new()) == nullptr) return 0;
  return 1;
}

bool generate_map_file(VxlSink sink, void* context, const char* replaced) {
  if (!reserve_map_file(workers_count())) {
    errno = ENOMEM;
    return false;
  }
  if (!build_map(replaced)) {
    errno = ENOMEM;
    return false;
  }
  return write_map_bands(sink, context);
}

namespace {

// The bands' bytes on their way to the sink: each is kept from its encoding until it is written. Only the calling
// thread (worker 0) writes, in band order, whatever is ready whenever it has finished a band of its own.
struct BandWriter {
  enum : int { PENDING, ENCODED, NO_MEMORY };
  std::vector<uint8_t> bytes[BANDS];
  std::atomic<int> state[BANDS];
  int next = 0;            // the next band for the sink
  bool failed = false;     // a band could not be kept, or the sink stopped: nothing more is written
  bool out_of_memory = false;

  void write_ready(VxlSink sink, void* context) {
    for (; !failed && next < BANDS; ++next) {
      const int ready = state[next].load(std::memory_order_acquire);
      if (ready == PENDING) return;
      if (ready == NO_MEMORY || !sink(context, bytes[next].data(), bytes[next].size())) {
        failed = true;
        out_of_memory = ready == NO_MEMORY;
        return;
      }
      std::vector<uint8_t>().swap(bytes[next]);
    }
  }
};

}  // namespace

// Stages 6 and 7 and the writer's work happen band by band.
bool write_map_bands(VxlSink sink, void* context) {
  if (!reserve_map_file(workers_count()) || !reserve_surface_colours()) {
    errno = ENOMEM;
    return false;
  }
  static BandWriter writer;
  writer.next = 0;
  writer.failed = writer.out_of_memory = false;
  for (std::atomic<int>& state : writer.state) state.store(BandWriter::PENDING, std::memory_order_relaxed);
  const WorldMasks& masks = generated_solid_masks();
  workers_for(BANDS, [&](int band, int worker) {
    const bool encoded =
        encode_vxl_band(band * VXL_BAND_LINES, masks, row_colours, nullptr, *band_scratch[worker], writer.bytes[band]);
    writer.state[band].store(encoded ? BandWriter::ENCODED : BandWriter::NO_MEMORY, std::memory_order_release);
    if (worker == 0) writer.write_ready(sink, context);
  });
  writer.write_ready(sink, context);
  for (std::vector<uint8_t>& band : writer.bytes) std::vector<uint8_t>().swap(band);  // after a failure
  if (writer.out_of_memory) errno = ENOMEM;
  return !writer.failed;
}
