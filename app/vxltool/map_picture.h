// vxltool's pictures of a map: a shaded top-down view and a side elevation, and their PNG encoding in memory.
// Each view owns its buffers; encode_png fills a byte vector of the caller's.
#pragma once
#include "mapfile/vxl_read.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr int MAP_SIZE = 512;          // file columns along x and along y
constexpr int SIDE_LEVEL_PIXELS = 4;   // the side view draws each level 4 pixels tall
constexpr uint32_t UNCOLOURED = 0x808080u;  // drawn for a visible voxel whose colour the file does not store

// 8-bit RGB pixels, rows from the top of the picture down, 3 bytes a pixel.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

// Per file column y * 512 + x: the World level of its topmost solid voxel (-1: the column is empty) and the
// colour of that voxel.
struct TopView {
  std::vector<int8_t> ground = std::vector<int8_t>(MAP_SIZE * MAP_SIZE, -1);
  std::vector<uint32_t> colour = std::vector<uint32_t>(MAP_SIZE * MAP_SIZE, 0);
};

// Per file level L and file x (index L * 512 + x): the largest file y whose voxel there is solid (-1: none),
// which is the voxel seen by a viewer beyond the high-y edge of the map, and its colour (for a voxel without a
// stored colour, that of the nearest coloured voxel above it in its column, else below it).
struct SideView {
  std::vector<int16_t> nearest = std::vector<int16_t>(VXL_LEVELS * MAP_SIZE, -1);
  std::vector<uint32_t> colour = std::vector<uint32_t>(VXL_LEVELS * MAP_SIZE, 0);
};

// Column sinks for scan_vxl; `context` is the TopView or SideView.
void add_to_top_view(void* context, int32_t column, const VxlColumn& decoded);
void add_to_side_view(void* context, int32_t column, const VxlColumn& decoded);

// 512 x 512, file x to the right and file y downward: each column's top colour (UNCOLOURED if not stored),
// brighter the higher its ground and lit from the top left; black where a column is empty.
Picture draw_top_view(const TopView& view);

// 512 x 256, file x to the right and the top of the map at the top: the nearest voxel seen from the high-y
// edge, brighter the nearer it is; black where a line of sight meets no voxel.
Picture draw_side_view(const SideView& view);

// Encodes the picture as an 8-bit RGB PNG into `png`. False with libpng's reason in `why` on failure.
bool encode_png(const Picture& picture, std::vector<uint8_t>& png, std::string& why);
