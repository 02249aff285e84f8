// vxltool's pictures of a map, built from the reader's decoded columns, and their PNG encoding through libpng.
#include "app/vxltool/map_picture.h"

#include <png.h>

#include <algorithm>
#include <cstring>

// Shading is integer arithmetic on a factor in 1/256 steps (256 keeps a colour as stored), so the same map
// always gives the same pixels.

namespace {

constexpr int FLAT_BASE = 96;     // factor of the lowest ground or the farthest voxel
constexpr int FLAT_RANGE = 160;   // added for the highest ground or the nearest voxel
constexpr int SLOPE_STEP = 16;    // added per level that a column stands above its top-left neighbour,
constexpr int SLOPE_LIMIT = 4;    // counting at most 4 levels up or down, so cliffs do not turn black
constexpr int FACTOR_MIN = 32, FACTOR_MAX = 320;

void put_pixel(Picture& picture, int x, int y, uint32_t colour, int factor) {
  uint8_t* pixel = &picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3];
  for (int channel = 0; channel < 3; ++channel) {
    int value = static_cast<int>((colour >> (16 - 8 * channel)) & 0xFF) * factor / 256;
    pixel[channel] = static_cast<uint8_t>(std::min(value, 255));
  }
}

Picture blank_picture(int width, int height) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.rgb.assign(static_cast<size_t>(width) * height * 3, 0);
  return picture;
}

uint32_t stored_colour(const VxlColumn& decoded, int level) {
  return (decoded.coloured >> level) & 1 ? decoded.colour[level] : UNCOLOURED;
}

// The colour to draw at each level of a column: its stored colour, else that of the nearest coloured level
// above it, else of the first one below (a hidden voxel at the top); UNCOLOURED in a column without colours.
void carried_colours(const VxlColumn& decoded, uint32_t (&colour)[VXL_LEVELS]) {
  uint32_t carry = decoded.coloured == 0 ? UNCOLOURED : decoded.colour[__builtin_ctzll(decoded.coloured)];
  for (int level = 0; level < VXL_LEVELS; ++level) {
    if ((decoded.coloured >> level) & 1) carry = decoded.colour[level];
    colour[level] = carry;
  }
}

}  // namespace

void add_to_top_view(void* context, int32_t column, const VxlColumn& decoded) {
  auto& view = *static_cast<TopView*>(context);
  if (decoded.solid == 0) return;
  int level = __builtin_ctzll(decoded.solid);  // the topmost solid voxel's file level
  view.ground[column] = static_cast<int8_t>(VXL_LEVELS - 1 - level);
  view.colour[column] = stored_colour(decoded, level);
}

void add_to_side_view(void* context, int32_t column, const VxlColumn& decoded) {
  auto& view = *static_cast<SideView*>(context);
  int x = column % MAP_SIZE, y = column / MAP_SIZE;
  // The edge columns show their hidden inside, which the file stores no colour for: draw it in the colours of
  // the column's exposed voxels.
  uint32_t colour[VXL_LEVELS];
  carried_colours(decoded, colour);
  // Columns arrive with y increasing, so the last solid voxel seen on a line of sight is the nearest one.
  for (int level = 0; level < VXL_LEVELS; ++level) {
    if (((decoded.solid >> level) & 1) == 0) continue;
    view.nearest[level * MAP_SIZE + x] = static_cast<int16_t>(y);
    view.colour[level * MAP_SIZE + x] = colour[level];
  }
}

Picture draw_top_view(const TopView& view) {
  Picture picture = blank_picture(MAP_SIZE, MAP_SIZE);
  for (int y = 0; y < MAP_SIZE; ++y)
    for (int x = 0; x < MAP_SIZE; ++x) {
      int ground = view.ground[y * MAP_SIZE + x];
      if (ground < 0) continue;
      int neighbour = x > 0 && y > 0 ? view.ground[(y - 1) * MAP_SIZE + x - 1] : -1;
      int rise = neighbour < 0 ? 0 : std::clamp(ground - neighbour, -SLOPE_LIMIT, SLOPE_LIMIT);
      int factor = FLAT_BASE + FLAT_RANGE * ground / (VXL_LEVELS - 1) + SLOPE_STEP * rise;
      put_pixel(picture, x, y, view.colour[y * MAP_SIZE + x], std::clamp(factor, FACTOR_MIN, FACTOR_MAX));
    }
  return picture;
}

Picture draw_side_view(const SideView& view) {
  Picture picture = blank_picture(MAP_SIZE, VXL_LEVELS * SIDE_LEVEL_PIXELS);
  for (int level = 0; level < VXL_LEVELS; ++level)
    for (int x = 0; x < MAP_SIZE; ++x) {
      int nearest = view.nearest[level * MAP_SIZE + x];
      if (nearest < 0) continue;
      int factor = FLAT_BASE + FLAT_RANGE * nearest / (MAP_SIZE - 1);
      for (int row = 0; row < SIDE_LEVEL_PIXELS; ++row)
        put_pixel(picture, x, level * SIDE_LEVEL_PIXELS + row, view.colour[level * MAP_SIZE + x], factor);
    }
  return picture;
}

bool encode_png(const Picture& picture, std::vector<uint8_t>& png, std::string& why) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  bool ok = png_image_write_get_memory_size(image, size, 0, picture.rgb.data(), 0, nullptr) != 0;
  if (ok) {
    png.resize(size);
    ok = png_image_write_to_memory(&image, png.data(), &size, 0, picture.rgb.data(), 0, nullptr) != 0;
    png.resize(ok ? size : 0);
  }
  if (!ok) why = image.message[0] != '\0' ? image.message : "libpng failed";
  png_image_free(&image);
  return ok;
}
