// The list of generation stages, in the order in which they draw from the random generator.
#include "gen/pipeline.h"

#include "gen/bridges.h"
#include "gen/platforms.h"
#include "gen/rooms.h"
#include "gen/terrain.h"
#include "world/column_masks.h"
#include "zub/memory/pages.h"

int32_t debug_regions = 0;

namespace {

// Aligned to 2 MiB so that each can live in one large page.
alignas(2 << 20) WorldMasks solid_masks;
alignas(2 << 20) CarveMarks bridge_marks;  // all zero outside generate_map

}  // namespace

const WorldMasks& generated_solid_masks() { return solid_masks; }

// The platforms and bridges read nothing of the World, so the bridges are marked before the terrain is written
// and cut as it is written, with the draws in the stages' order: the World of the stages run one after the other.
void generate_map() {
  const TerrainDraws terrain = take_terrain_draws();  // 1. the terrain's 16 draws
  place_grid_platforms();        // 2. one platform in each cell of the 6 x 6 grid
  place_scattered_platforms();   // 3. 200 tries at scattered sites clear of earlier platforms
  zub_pages_prefer_large(&bridge_marks, sizeof bridge_marks);
  mark_platform_links(bridge_marks);  // 4. bridges from each platform to its nearest neighbours
  build_terrain_from(terrain, &bridge_marks);  // 1. ground relief, levels and colours, with 4. cut into them
  zub_pages_discard(&bridge_marks, sizeof bridge_marks);  // all zero again
  carve_rooms();                 // 5. a room around each platform, some with a pillar
  zub_pages_prefer_large(&solid_masks, sizeof solid_masks);
  world_solid_masks(solid_masks);  // the solid flags are final from here on
  recolour_surfaces(solid_masks);  // 6. buried surfaces coloured from noise; no draws
  if (debug_regions) paint_start_regions();  // 7. start-region outlines (-d); no draws
}
