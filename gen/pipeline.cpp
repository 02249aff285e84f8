// The list of generation stages, in the order in which they draw from the random generator.
#include "gen/pipeline.h"

#include "gen/bridges.h"
#include "gen/platforms.h"
#include "gen/rooms.h"
#include "gen/terrain.h"
#include "world/column_masks.h"
#include "zub/memory/page_advice.h"

int32_t debug_regions = 0;

namespace {

// The bridges' marks, all zero once the terrain has cut them, and then the solid masks: one word per column
// each, so they share one large page (aligned to 2 MiB for it).
union ColumnWords {
  CarveMarks bridge_marks;
  WorldMasks solid_masks;
};
alignas(2 << 20) ColumnWords column_words;
CarveMarks& bridge_marks = column_words.bridge_marks;
WorldMasks& solid_masks = column_words.solid_masks;

// The rooms change solid flags only near their platforms: the masks of those columns are read again.
void refresh_room_masks() {
  for (int i = 0; i < platform_count; ++i)
    for (int dx = -ROOM_REACH; dx <= ROOM_REACH; ++dx)
      for (int dy = -ROOM_REACH; dy <= ROOM_REACH; ++dy) {
        const int x = (platform_list[i].x + dx) & (WORLD_SIZE - 1), y = (platform_list[i].y + dy) & (WORLD_SIZE - 1);
        solid_masks.solid[column_index(x, y)] = column_solid_mask(x, y);
      }
}

}  // namespace

const WorldMasks& generated_solid_masks() { return solid_masks; }

// The platforms and bridges read nothing of the World, so the bridges are marked before the terrain is written
// and cut as it is written, with the draws in the stages' order: the World of the stages run one after the other.
void generate_map() {
  const TerrainDraws terrain = take_terrain_draws();  // 1. the terrain's 16 draws
  place_grid_platforms();        // 2. one platform in each cell of the 6 x 6 grid
  place_scattered_platforms();   // 3. 200 tries at scattered sites clear of earlier platforms
  zub_advise_discard(&column_words, sizeof column_words);  // an earlier map's masks: the marks start all zero
  zub_advise_large_pages(&column_words, sizeof column_words);
  mark_platform_links(bridge_marks);  // 4. bridges from each platform to its nearest neighbours
  // 1. ground relief, levels and colours, with 4. cut into them; the marks' words become the solid masks.
  build_terrain_from(terrain, &bridge_marks, &solid_masks);
  carve_rooms();                 // 5. a room around each platform, some with a pillar
  refresh_room_masks();          // the solid flags are final from here on
  recolour_surfaces(solid_masks);  // 6. buried surfaces coloured from noise; no draws
  if (debug_regions) paint_start_regions();  // 7. start-region outlines (-d); no draws
}
