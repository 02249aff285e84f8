// Span encoding of the World's columns. A column is written top-down (file level 0 is the top of the map) as
// spans: an empty run, a run of exposed voxels with colours, a hidden solid run without colours, and the
// exposed voxels just above the next span's empty run. Only surface voxels carry a colour in the file.
#include "mapfile/vxl_write.h"

#include "world/world.h"
#include "zub/files/file_io.h"

#include <algorithm>

namespace {

constexpr uint32_t STRIPE_ODD = 0x80C0C0A0u;
constexpr uint32_t STRIPE_EVEN = 0x80C8B8A0u;
constexpr int STRIPE_FIRST_X = 226;
constexpr int STRIPE_LAST_X = 285;
constexpr int STRIPE_LEVEL = 62;

void paint_stripe() {
  for (int x = STRIPE_FIRST_X; x <= STRIPE_LAST_X; ++x)
    for (int y = 0; y < WORLD_SIZE; ++y)
      world.colour[voxel_index(x, y, STRIPE_LEVEL)] = (x & 1) ? STRIPE_ODD : STRIPE_EVEN;
}

// Swaps level z with level 63 - z in every column, solid flags and colours alike.
void reverse_columns() {
  for (int c = 0; c < WORLD_COLUMNS; ++c) {
    int base = c * WORLD_HEIGHT;
    std::reverse(world.solid + base, world.solid + base + WORLD_HEIGHT);
    std::reverse(world.colour + base, world.colour + base + WORLD_HEIGHT);
  }
}

void put_colour(std::vector<uint8_t>& out, uint32_t colour) {
  out.push_back(static_cast<uint8_t>(colour));
  out.push_back(static_cast<uint8_t>(colour >> 8));
  out.push_back(static_cast<uint8_t>(colour >> 16));
  out.push_back(static_cast<uint8_t>(colour >> 24));
}

void encode_column(int x, int y, std::vector<uint8_t>& out) {
  const uint8_t* solid = world.solid + voxel_index(x, y, 0);
  const uint32_t* colour = world.colour + voxel_index(x, y, 0);
  auto surface = [x, y](int level) { return is_surface_voxel(x, y, level) != 0; };
  int b = 0;  // where this span's empty run begins
  for (;;) {
    int l = b;
    while (l < WORLD_HEIGHT && !solid[l]) ++l;
    int d = l;
    while (d < WORLD_HEIGHT && surface(d)) ++d;
    // A hidden voxel at the very top would need E = -1, which no header byte holds: store its colour instead.
    if (l == 0 && d == 0) d = 1;
    int m = d;
    while (m < WORLD_HEIGHT && solid[m] && !surface(m)) ++m;
    int e = m;
    while (e < WORLD_HEIGHT && surface(e)) ++e;
    // A surface run reaching the bottom is never bottom colours: it becomes the last span's top run.
    int f = e == WORLD_HEIGHT ? m : e;
    out.push_back(static_cast<uint8_t>(f == WORLD_HEIGHT ? 0 : (d - l) + (f - m) + 1));
    out.push_back(static_cast<uint8_t>(l));
    out.push_back(static_cast<uint8_t>(d - 1));
    out.push_back(static_cast<uint8_t>(b));
    for (int level = l; level < d; ++level) put_colour(out, colour[level]);
    for (int level = m; level < f; ++level) put_colour(out, colour[level]);
    if (f == WORLD_HEIGHT) return;
    b = f;
  }
}

}  // namespace

void encode_vxl(std::vector<uint8_t>& out) {
  paint_stripe();
  reverse_columns();
  for (int y = 0; y < WORLD_SIZE; ++y)
    for (int x = 0; x < WORLD_SIZE; ++x) encode_column(x, y, out);
}

int write_vxl(const char* path) {
  std::vector<uint8_t> image;
  image.reserve(4u << 20);
  encode_vxl(image);
  return zub_file_replace(path, image.data(), image.size());
}
