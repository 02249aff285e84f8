// make_vxl_corpus: writes the seed corpus of the .vxl reader's fuzz target into a directory: pieces of a map
// that the real writer makes from a hand-built World with terrain, and single hand-made columns.
#include "mapfile/vxl_write.h"
#include "world/world.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Every corpus file is a mode byte and then image bytes: 0 has the fuzz target read the bytes alone, 0x80 + K
// also as the last K columns (K < 128) of a map (see vxl_read_fuzz.cpp).

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t voxel_colour(int x, int y, int z) {
  uint32_t h = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u ^ static_cast<uint32_t>(z);
  return 0x80000000u | ((h ^ (h >> 15)) & 0xFFFFFFu);
}

// Rolling ground with caves under it, floating blocks, a block solid up to the top of the map and an empty
// trench, so that the map holds every kind of span.
void build_terrain_world() {
  clear_world();
  for (int x = 0; x < WORLD_SIZE; ++x)
    for (int y = 0; y < WORLD_SIZE; ++y) {
      int top = 12 + (x * x / 37 + y * 7) % 29 + ((x ^ y) & 7);
      if (y >= 200 && y < 203) top = -1;
      if (x >= 300 && x < 306 && y >= 300 && y < 306) top = 63;
      for (int z = 0; z <= top; ++z) set_solid(x, y, z, 1);
      if ((x / 16 + y / 16) % 3 == 0)
        for (int z = 5; z < 10 && z < top; ++z) set_solid(x, y, z, 0);
      if (x % 24 == 5 && y % 24 == 5)
        for (int z = 54; z < 58; ++z) set_solid(x, y, z, 1);
      for (int z = 0; z < WORLD_HEIGHT; ++z) set_colour(x, y, z, voxel_colour(x, y, z));
    }
}

// Byte offsets of every column record of a well-formed image, and its end.
std::vector<size_t> column_offsets(const Bytes& image) {
  std::vector<size_t> offsets;
  size_t pos = 0;
  for (int n = 0; n < WORLD_COLUMNS; ++n) {
    offsets.push_back(pos);
    while (image[pos] != 0) pos += 4u * image[pos];
    pos += 4u * static_cast<size_t>(image[pos + 2] - image[pos + 1] + 2);
  }
  offsets.push_back(pos);
  return offsets;
}

Bytes columns(const Bytes& image, const std::vector<size_t>& offsets, int first, int count) {
  return Bytes(image.begin() + static_cast<long>(offsets[first]),
               image.begin() + static_cast<long>(offsets[first + count]));
}

constexpr uint8_t ALONE = 0;
uint8_t as_tail(int columns) { return static_cast<uint8_t>(0x80 | columns); }

bool write_entry(const std::string& dir, const char* name, uint8_t mode, const Bytes& bytes) {
  std::string path = dir + "/" + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  bool ok = file != nullptr && std::fputc(mode, file) != EOF &&
            std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (file != nullptr && std::fclose(file) != 0) ok = false;
  if (!ok) std::fprintf(stderr, "make_vxl_corpus: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
  return ok;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Bytes COLOUR = {0xA0, 0xC0, 0xC0, 0x80};

Bytes colours(int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) out = out + COLOUR;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: make_vxl_corpus DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  build_terrain_world();
  Bytes map;
  encode_vxl(map);
  std::vector<size_t> at = column_offsets(map);
  int last = WORLD_COLUMNS;
  struct Entry {
    const char* name;
    uint8_t mode;
    Bytes bytes;
  } entries[] = {
      {"terrain_first_200_columns", ALONE, columns(map, at, 0, 200)},
      {"terrain_first_600_columns", as_tail(127), columns(map, at, 0, 600)},
      {"terrain_last_64_columns", as_tail(64), columns(map, at, last - 64, 64)},
      {"terrain_caves_and_top_block", as_tail(64), columns(map, at, 301 * WORLD_SIZE + 290, 64)},
      {"terrain_cut_inside_a_span", as_tail(20), Bytes(map.begin() + static_cast<long>(at[30000]),
                                              map.begin() + static_cast<long>((at[30020] + at[30021]) / 2))},
      {"column_empty", as_tail(1), Bytes{0, 64, 63, 0}},
      {"column_gap_with_bottom_colours", as_tail(1), Bytes{3, 10, 10, 0} + colours(2) + Bytes{0, 35, 35, 30} + colours(1)},
      {"column_exposed_to_the_bottom", ALONE, Bytes{2, 10, 10, 0} + colours(1) + Bytes{0, 60, 63, 60} + colours(4)},
      {"column_hidden_voxels", as_tail(1),
       Bytes{3, 0, 0, 0} + colours(2) + Bytes{3, 6, 6, 5} + colours(2) + Bytes{0, 41, 40, 41}},
      {"column_all_coloured", ALONE, Bytes{0, 0, 63, 0} + colours(64)},
      {"column_overlapping_runs", as_tail(1), Bytes{5, 10, 12, 0} + colours(4) + Bytes{0, 20, 19, 12}},
      {"column_without_end", ALONE, Bytes{2, 10, 10, 0} + colours(1)},
      {"bytes_after_the_last_column", as_tail(0), Bytes{1, 2, 3}},
  };
  for (const Entry& entry : entries)
    if (!write_entry(dir, entry.name, entry.mode, entry.bytes)) return 1;
  return 0;
}
