// The generation pipeline: the seven stages in the order in which they draw from the random generator.
#include "gen/pipeline.h"

#include "gen/bridges.h"
#include "gen/platforms.h"
#include "gen/rooms.h"
#include "gen/start_regions.h"
#include "gen/surface_colours.h"
#include "gen/terrain.h"
#include "gen/workers.h"
#include "mapfile/vxl_write.h"
#include "world/column_masks.h"
#include "world/world.h"
#include "zub/memory/page_advice.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int32_t debug_regions = 0;

namespace {

// The bridges' marks, and then the solid masks: one word per column each, so they share one large page
// (aligned to 2 MiB for it). The terrain reads each column's marks before it writes the column's mask over them.
// Reserved with the World, held until the process ends (with the 2 MiB of its block before the boundary).
union ColumnWords {
  CarveMarks bridge_marks;
  WorldMasks solid_masks;
};
constexpr size_t LARGE_PAGE = size_t{2} << 20;
ColumnWords* column_words = nullptr;
bool column_words_written = false;  // by a map since they were reserved (all zero then)

// What generate_map needs beyond the World, for callers that did not reserve it: a failure here ends the program.
void reserve_or_end() {
  if (reserve_map_memory()) return;
  std::fputs("out of memory: cannot reserve the map's memory\n", stderr);
  std::exit(1);
}

// Stages 1 and 4 together. The platforms and bridges read nothing of the World, so the bridges are marked
// while the terrain's first noise is made (before any ground is written) and cut as it is written, with the draws
// in the stages' order: the World is the one of building the terrain and then cutting the bridges. The marks must
// start all zero, and an earlier map has left its solid masks in their words.
void build_terrain_with_bridges(const TerrainDraws& terrain) {
  CarveMarks& marks = clear_bridge_marks();
  build_terrain_from(
      terrain, &marks, &column_words->solid_masks,
      [](void* m) { mark_platform_links(*static_cast<CarveMarks*>(m)); }, &marks);
}

// Stage 5, and the solid masks made final.
void carve_rooms_keeping_masks() {
  carve_rooms();
  refresh_masks_around_platforms();
}

}  // namespace

// In bands on the workers, and only after a map has written them: the words of the first map are the system's
// fresh zero pages, left for the bridges to touch first.
CarveMarks& clear_bridge_marks() {
  constexpr int BANDS = 32;
  constexpr size_t BAND_BYTES = sizeof(ColumnWords) / BANDS;
  if (column_words_written)
    workers_for(BANDS, [](int band, int) {
      std::memset(reinterpret_cast<unsigned char*>(column_words) + band * BAND_BYTES, 0, BAND_BYTES);
    });
  column_words_written = true;
  return column_words->bridge_marks;
}

WorldMasks& pipeline_solid_masks() { return column_words->solid_masks; }

// The rooms change solid flags only within ROOM_REACH of their platforms, so only those columns are read again.
void refresh_masks_around_platforms() {
  for (int i = 0; i < platform_count; ++i)
    for (int dx = -ROOM_REACH; dx <= ROOM_REACH; ++dx)
      for (int dy = -ROOM_REACH; dy <= ROOM_REACH; ++dy) {
        const int x = (platform_list[i].x + dx) & (WORLD_SIZE - 1), y = (platform_list[i].y + dy) & (WORLD_SIZE - 1);
        column_words->solid_masks.solid[column_index(x, y)] = column_solid_mask(x, y);
      }
}

// calloc's block is all zero (a block this large comes straight from the system, untouched); the words start at
// the first 2 MiB boundary inside it.
int reserve_pipeline_memory() {
  if (!world_reserve()) return 0;
  if (column_words == nullptr) {
    void* block = std::calloc(1, sizeof(ColumnWords) + LARGE_PAGE);
    if (block == nullptr) return 0;
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    column_words = reinterpret_cast<ColumnWords*>((start + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1));
    zub_advise_large_pages(column_words, sizeof(ColumnWords));
  }
  return 1;
}

int reserve_map_memory() { return reserve_pipeline_memory() && reserve_surface_colours() && reserve_vxl_writer(); }

const WorldMasks& generated_solid_masks() { return column_words->solid_masks; }

void generate_map() {
  reserve_or_end();
  const TerrainDraws terrain = take_terrain_draws();  // 1. the terrain's 16 draws; its ground is built at 4
  place_grid_platforms();                   // 2. one platform in each cell of the 6 x 6 grid
  place_scattered_platforms();              // 3. 200 tries at scattered sites clear of earlier platforms
  build_terrain_with_bridges(terrain);      // 1 and 4. the ground, with bridges to each platform's nearest cut in
  carve_rooms_keeping_masks();              // 5. a room around each platform, some with a pillar
  recolour_surfaces(column_words->solid_masks);           // 6. buried surfaces coloured from noise; no draws
  if (debug_regions) paint_start_regions(); // 7. start-region outlines (-d); no draws
}
