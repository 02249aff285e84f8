// Room carving: a turned ellipsoid hollowed around each platform, with a white pillar in some of them.
#include "gen/rooms.h"

#include "gen/platforms.h"
#include "world/shapes.h"
#include "world/world.h"
#include "zub/random.h"

namespace {

constexpr uint32_t PILLAR_COLOUR = 0x80ffffffu;
constexpr int PILLAR_FIRST_X = 96;
constexpr int PILLAR_LAST_X = 416;
constexpr double PI_AS_FLOAT = 3.1415927410125732;  // the float nearest pi, widened

}  // namespace

// Each semi-axis and the angle is scaled in double and stored as a float: the room's skin depends on it. The
// horizontal semi-axes reach ROOM_REACH at most (a draw just below 1 rounds up to it).
int carve_platform(int x, int y, int z) {
  float rc = static_cast<float>(rand_unit() * 3 + 2);
  float rb = static_cast<float>(rand_unit() * ROOM_AXIS_RANGE + ROOM_AXIS_MIN);
  float ra = static_cast<float>(rand_unit() * ROOM_AXIS_RANGE + ROOM_AXIS_MIN);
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
