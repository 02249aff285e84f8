// Room carving: a turned ellipsoid hollowed around each platform, with a white pillar in some of them.
#include "gen/rooms.h"

#include "gen/platforms.h"
#include "world/shapes.h"
#include "world/world.h"
#include "zub/random.h"


namespace {

constexpr int PILLAR_FIRST_X = 96;
constexpr int PILLAR_LAST_X = 416;
constexpr int PILLAR_BELOW = 1, PILLAR_ABOVE = 5;  // a pillar stands on levels z - 1 .. z + 5
constexpr double PI_AS_FLOAT = 3.1415927410125732;  // the float nearest pi, widened

struct Room {
  float rc, rb, ra, angle;
};

// Each semi-axis and the angle is scaled in double and stored as a float: the room's skin depends on it. The
// horizontal semi-axes reach ROOM_REACH at most (a draw just below 1 rounds up to it).
Room draw_room() {
  Room room;
  room.rc = static_cast<float>(rand_unit() * 3 + 2);
  room.rb = static_cast<float>(rand_unit() * ROOM_AXIS_RANGE + ROOM_AXIS_MIN);
  room.ra = static_cast<float>(rand_unit() * ROOM_AXIS_RANGE + ROOM_AXIS_MIN);
  room.angle = static_cast<float>(rand_unit() * PI_AS_FLOAT);
  return room;
}

bool has_pillar(int x, int y, int z) {
  return world.ground_height[column_index(x, y)] > z + 1 && x >= PILLAR_FIRST_X && x <= PILLAR_LAST_X;
}

}  // namespace

int carve_platform(int x, int y, int z) {
  const Room room = draw_room();
  fill_ellipsoid(x, y, z + 3, room.angle, room.ra, room.rb, room.rc, 0);
  if (!has_pillar(x, y, z)) return 0;
  fill_column(x, y, z - PILLAR_BELOW, z + PILLAR_ABOVE, PILLAR_COLOUR);
  return 1;
}

int carve_rooms() {
  int pillars = 0;
  for (int i = 0; i < platform_count; ++i)
    pillars += carve_platform(platform_list[i].x, platform_list[i].y, platform_list[i].z);
  return pillars;
}

// Platforms lie inside the grid and their levels in 10..49, so a pillar's levels are never clipped.
int carve_rooms_in_masks(WorldMasks& masks, Pillars& pillars) {
  pillars.count = 0;
  for (int i = 0; i < platform_count; ++i) {
    const int x = platform_list[i].x, y = platform_list[i].y, z = platform_list[i].z;
    const Room room = draw_room();
    empty_ellipsoid_in_masks(masks, x, y, z + 3, room.angle, room.ra, room.rb, room.rc);
    if (!has_pillar(x, y, z)) continue;
    const uint64_t levels = (~uint64_t{0} >> (WORLD_HEIGHT - (PILLAR_BELOW + 1 + PILLAR_ABOVE))) << (z - PILLAR_BELOW);
    masks.solid[column_index(x, y)] |= levels;
    pillars.column[pillars.count] = column_index(x, y);
    pillars.levels[pillars.count++] = levels;
  }
  return pillars.count;
}

uint64_t pillar_levels(const Pillars& pillars, int column) {
  uint64_t levels = 0;
  for (int i = 0; i < pillars.count; ++i)
    if (pillars.column[i] == column) levels |= pillars.levels[i];
  return levels;
}
