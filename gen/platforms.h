// Platform sites: the 36 grid platforms and the scattered ones, and the matrix of bridges between them.
// Owns the static platform list (1024 records), its count and the 1024 x 1024 link matrix.
#pragma once
#include <cstdint>

constexpr int PLATFORM_CAPACITY = 1024;

struct Platform {
  int32_t x;      // column along x, 0..511
  int32_t y;      // column along y, 0..511
  int32_t z;      // the platform's level, 10..49
  uint8_t red;    // colour channels: drawn for every platform, read by no later stage
  uint8_t green;
  uint8_t blue;
  uint8_t kind;   // 0 placed by the grid, 1 placed by a scattered try
};

// Records are appended and never removed or reordered: a platform's index is its identity in link_matrix.
extern Platform platform_list[PLATFORM_CAPACITY];
extern int32_t platform_count;
// link_matrix[i][j] is 1 once a bridge joins platforms i and j; [i][j] and [j][i] are always set together.
extern uint8_t link_matrix[PLATFORM_CAPACITY][PLATFORM_CAPACITY];

// Empties the platform list and the link matrix, for tools and tests that build several maps in one process.
void clear_platforms();

// Draws the level (raised to 30..49 seven times in ten when x < 128 or x >= 384) and the colour of a new
// platform at (x, y) and appends it: 5, 6 or 7 draws. A full list keeps its records; the draws are still made.
void add_platform(int x, int y, int kind);

// 1 when some platform already in the list lies within 21 columns along x and 13 along y of (x, y), else 0.
int site_is_taken(int x, int y);

// One platform in each 64 x 64 cell of the 6 x 6 grid whose cells start at 64..384 on both axes.
void place_grid_platforms();
// 200 tries at random sites in 8..503 on both axes; a try clear of every earlier platform adds one.
void place_scattered_platforms();
