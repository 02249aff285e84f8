// Platform placement: the grid and scattered sites with their levels and colours, drawn in a fixed order.
#include "gen/platforms.h"

#include "zub/random.h"

#include <cstring>

// Every draw below is part of the map: the x draw comes before the y draw, and a platform's level and colour
// draws follow its site's draws directly. d % n is the unsigned remainder of the full 32-bit draw.

Platform platform_list[PLATFORM_CAPACITY];
int32_t platform_count = 0;
uint8_t link_matrix[PLATFORM_CAPACITY][PLATFORM_CAPACITY];

namespace {

constexpr int GRID_START = 64;
constexpr int GRID_CELL = 64;
constexpr int GRID_END = 512;   // a cell starting at b is used while b + 64 < 512
constexpr int GRID_JITTER = 52;
constexpr int SCATTER_TRIES = 200;
constexpr int SCATTER_MARGIN = 8;
constexpr int SCATTER_RANGE = 496;
constexpr int CLEAR_X = 22;     // a site closer than this along x ...
constexpr int CLEAR_Y = 14;     // ... and closer than this along y is taken

// The two outer x bands, where platforms are raised seven times in ten.
bool in_outer_band(int x) { return x < 128 || x >= 384; }

int draw_below(uint32_t n) { return static_cast<int>(rand_u32() % n); }

}  // namespace

void clear_platforms() {
  std::memset(platform_list, 0, sizeof platform_list);
  std::memset(link_matrix, 0, sizeof link_matrix);
  platform_count = 0;
}

void add_platform(int x, int y, int kind) {
  Platform p{};
  p.x = x;
  p.y = y;
  p.z = 10 + draw_below(40);
  if (in_outer_band(x) && draw_below(10) < 7) p.z = 30 + draw_below(20);
  p.red = static_cast<uint8_t>(rand_u32() & 255u);
  p.green = static_cast<uint8_t>(rand_u32() & 255u);
  p.blue = static_cast<uint8_t>(rand_u32() & 255u);
  uint8_t* channel[3] = {&p.red, &p.green, &p.blue};
  *channel[draw_below(3)] = 255;
  p.kind = static_cast<uint8_t>(kind);
  if (platform_count >= PLATFORM_CAPACITY) return;
  platform_list[platform_count++] = p;
}

int site_is_taken(int x, int y) {
  for (int i = 0; i < platform_count; ++i) {
    int dx = platform_list[i].x - x, dy = platform_list[i].y - y;
    if (dx > -CLEAR_X && dx < CLEAR_X && dy > -CLEAR_Y && dy < CLEAR_Y) return 1;
  }
  return 0;
}

void place_grid_platforms() {
  for (int bx = GRID_START; bx + GRID_CELL < GRID_END; bx += GRID_CELL)
    for (int by = GRID_START; by + GRID_CELL < GRID_END; by += GRID_CELL) {
      int x = bx + 4 + draw_below(GRID_JITTER);
      int y = by + 6 + draw_below(GRID_JITTER);
      add_platform(x, y, 0);
    }
}

void place_scattered_platforms() {
  for (int attempt = 0; attempt < SCATTER_TRIES; ++attempt) {
    int x = SCATTER_MARGIN + draw_below(SCATTER_RANGE);
    int y = SCATTER_MARGIN + draw_below(SCATTER_RANGE);
    if (!site_is_taken(x, y)) add_platform(x, y, 1);
  }
}
