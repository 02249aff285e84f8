// Span encoding of the World's columns. A column is written top-down (file level 0 is World level 63) as spans:
// an empty run, a run of exposed voxels with colours, a hidden solid run without colours, and the exposed
// voxels just above the next span's empty run. Only surface voxels carry a colour in the file. The spans are
// found with bit operations on 64-bit column masks. File lines run across the World's x-major layout, so a block
// of lines is encoded in World order, reading the World front to back, and then handed out line by line.
#include "mapfile/vxl_write.h"

#include "world/column_masks.h"
#include "world/world.h"
#include "zub/files/file_io.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t STRIPE_ODD = 0x80C0C0A0u;
constexpr uint32_t STRIPE_EVEN = 0x80C8B8A0u;
constexpr int STRIPE_FIRST_X = 226;
constexpr int STRIPE_LAST_X = 285;
constexpr int STRIPE_LEVEL = 62;

constexpr size_t CHUNK = 256u << 10;     // bytes handed to the sink at a time
constexpr int BLOCK_LINES = 64;    // file lines encoded together, the World read front to back
constexpr size_t COLUMN_MAX = 64 * 4 + 33 * 4;  // 64 colours and at most 33 span headers

void paint_stripe() {
  for (int x = STRIPE_FIRST_X; x <= STRIPE_LAST_X; ++x)
    for (int y = 0; y < WORLD_SIZE; ++y)
      world.colour[voxel_index(x, y, STRIPE_LEVEL)] = (x & 1) ? STRIPE_ODD : STRIPE_EVEN;
}

// Masks keep World levels (bit z is World level z), and file level k is World level 63 - k: the first file
// level at or after `from` whose bit is set is the count of leading zeros of the bits from World level 63 - from
// down. 64 when there is none.
int first_set(uint64_t world_bits, int from) {
  if (from >= WORLD_HEIGHT) return WORLD_HEIGHT;
  uint64_t rest = world_bits & (~uint64_t{0} >> from);
  return rest ? __builtin_clzll(rest) : WORLD_HEIGHT;
}

// Colour words go to the file least significant byte first.
uint8_t* put_colour(uint8_t* out, uint32_t colour) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  colour = __builtin_bswap32(colour);
#endif
  std::memcpy(out, &colour, 4);
  return out + 4;
}

// Writes file levels first..end - 1 of a column whose World colours are `colour` (level 0 at the bottom).
uint8_t* put_colours(uint8_t* out, const uint32_t* colour, int first, int end) {
  for (int level = first; level < end; ++level) out = put_colour(out, colour[WORLD_HEIGHT - 1 - level]);
  return out;
}

// Encodes one column from its solid and surface masks; returns the end of its bytes.
uint8_t* encode_column(uint8_t* out, uint64_t solid, uint64_t surface, const uint32_t* colour) {
  int b = 0;  // where this span's empty run begins
  for (;;) {
    int l = first_set(solid, b);
    int d = first_set(~surface, l);
    // A hidden voxel at the very top would need E = -1, which no header byte holds: store its colour instead.
    if (l == 0 && d == 0) d = 1;
    int m = first_set(~solid | surface, d);
    int e = first_set(~surface, m);
    // A surface run reaching the bottom is never bottom colours: it becomes the last span's top run.
    int f = e == WORLD_HEIGHT ? m : e;
    out[0] = static_cast<uint8_t>(f == WORLD_HEIGHT ? 0 : (d - l) + (f - m) + 1);
    out[1] = static_cast<uint8_t>(l);
    out[2] = static_cast<uint8_t>(d - 1);
    out[3] = static_cast<uint8_t>(b);
    out = put_colours(out + 4, colour, l, d);
    out = put_colours(out, colour, m, f);
    if (f == WORLD_HEIGHT) return out;
    b = f;
  }
}

// Solid masks of file lines first - 1 .. first + BLOCK_LINES (World y), for x = 0..511, from `known` or else
// from the solid flags: for each x the columns of those lines lie next to each other in the World, so they are
// read in one sweep. All solid outside the grid.
void block_masks(int first, const WorldMasks* known, uint64_t (*masks)[BLOCK_LINES + 2]) {
  const int y_first = first - 1, y_lo = first > 0 ? first - 1 : 0;
  const int y_end = first + BLOCK_LINES + 1 < WORLD_SIZE ? first + BLOCK_LINES + 1 : WORLD_SIZE;
  for (int x = 0; x < WORLD_SIZE; ++x) {
    uint64_t* row = masks[x];
    for (int k = 0; k < y_lo - y_first; ++k) row[k] = ~uint64_t{0};
    for (int k = y_end - y_first; k < BLOCK_LINES + 2; ++k) row[k] = ~uint64_t{0};
    if (known) {
      std::memcpy(row + (y_lo - y_first), known->solid + column_index(x, y_lo), (y_end - y_lo) * sizeof *row);
      continue;
    }
    for (int y = y_lo; y < y_end; ++y) {
      // Each column's 64 flags are one cache line; the lines of the next x lie 32 KiB further on.
      if (x + 1 < WORLD_SIZE) __builtin_prefetch(world.solid + voxel_index(x + 1, y, 0));
      row[y - y_first] = column_solid_mask(x, y);
    }
  }
}

// A block of file lines, encoded in World order (x outer, so the World is read front to back) and then handed
// out in file order (line by line).
struct EncodedBlock {
  uint64_t masks[WORLD_SIZE][BLOCK_LINES + 2];         // solid masks of the block's lines and its two borders
  uint64_t surface[WORLD_SIZE][BLOCK_LINES];           // surface masks of the block's columns
  uint32_t start[WORLD_SIZE * BLOCK_LINES + 1];        // column (x, line k) begins at start[x * BLOCK_LINES + k]
  uint8_t bytes[WORLD_SIZE * BLOCK_LINES * COLUMN_MAX + 16];  // only the bytes used are ever touched
};

void encode_block(EncodedBlock& block, int first, const WorldMasks* solid_masks) {
  block_masks(first, solid_masks, block.masks);
  const uint64_t outside = ~uint64_t{0};
  // The surface voxels of every column of the block first, then its spans.
  for (int x = 0; x < WORLD_SIZE; ++x)
    for (int k = 1; k <= BLOCK_LINES; ++k) {
      const uint64_t* m = block.masks[x];
      uint64_t surface = surface_mask(m[k], x > 0 ? block.masks[x - 1][k] : outside,
                                      x + 1 < WORLD_SIZE ? block.masks[x + 1][k] : outside, m[k - 1], m[k + 1]);
      block.surface[x][k - 1] = surface;
    }
  uint8_t* out = block.bytes;
  uint32_t* start = block.start;
  for (int x = 0; x < WORLD_SIZE; ++x)
    for (int k = 1; k <= BLOCK_LINES; ++k) {
      // The colours of the next x's column are 128 KiB away: ask now for the cache lines (16 levels each) of
      // its highest and its lowest surface voxel, between which lie nearly all the colours it stores.
      if (x + 1 < WORLD_SIZE && block.surface[x + 1][k - 1] != 0) {
        const uint64_t next = block.surface[x + 1][k - 1];
        const uint32_t* column = world.colour + voxel_index(x + 1, first + k - 1, 0);
        __builtin_prefetch(column + (63 - __builtin_clzll(next)));
        __builtin_prefetch(column + __builtin_ctzll(next));
      }
      *start++ = static_cast<uint32_t>(out - block.bytes);
      out = encode_column(out, block.masks[x][k], block.surface[x][k - 1],
                          world.colour + voxel_index(x, first + k - 1, 0));
    }
  *start = static_cast<uint32_t>(out - block.bytes);
}

// Masks handed in must be the World's current ones: a stale mask gives a wrong map and no other sign, so debug
// builds compare every column with its solid flags.
[[maybe_unused]] bool masks_are_current(const WorldMasks& masks) {
  for (int x = 0; x < WORLD_SIZE; ++x)
    for (int y = 0; y < WORLD_SIZE; ++y)
      if (masks.solid[column_index(x, y)] != column_solid_mask(x, y)) return false;
  return true;
}

EncodedBlock* encoded_block = nullptr;  // made by reserve_vxl_writer, held until the process ends

uint32_t stripe_colour(int x) { return (x & 1) ? STRIPE_ODD : STRIPE_EVEN; }

}  // namespace

// A band's columns in World order (x outer), as encode_block keeps them, before they are put in file order.
struct VxlBandScratch {
  uint32_t start[WORLD_SIZE * VXL_BAND_LINES + 1];  // column (x, line k) begins at start[x * VXL_BAND_LINES + k]
  uint8_t bytes[WORLD_SIZE * VXL_BAND_LINES * COLUMN_MAX + 16];
  uint32_t colours[VXL_BAND_LINES * WORLD_HEIGHT];
};

VxlBandScratch* vxl_band_scratch_new() { return new (std::nothrow) VxlBandScratch; }

void vxl_band_scratch_free(VxlBandScratch* scratch) { delete scratch; }

bool encode_vxl_band(int first_line, const WorldMasks& solid_masks, VxlRowColours row_colours, void* context,
                     VxlBandScratch& scratch, std::vector<uint8_t>& out) {
  const uint64_t outside = ~uint64_t{0};
  const int end_line = first_line + VXL_BAND_LINES;
  uint8_t* bytes = scratch.bytes;
  uint32_t* start = scratch.start;
  for (int x = 0; x < WORLD_SIZE; ++x) {
    const uint64_t* here = solid_masks.solid + column_index(x, 0);
    const uint64_t* before = x > 0 ? here - WORLD_SIZE : nullptr;
    const uint64_t* after = x + 1 < WORLD_SIZE ? here + WORLD_SIZE : nullptr;
    uint64_t surface[VXL_BAND_LINES];
    for (int y = first_line; y < end_line; ++y)
      surface[y - first_line] = surface_mask(here[y], before ? before[y] : outside, after ? after[y] : outside,
                                             y > 0 ? here[y - 1] : outside, y + 1 < WORLD_SIZE ? here[y + 1] : outside);
    row_colours(context, x, first_line, surface, scratch.colours);
    const bool striped = x >= STRIPE_FIRST_X && x <= STRIPE_LAST_X;
    for (int k = 0; k < VXL_BAND_LINES; ++k) {
      uint32_t* colours = scratch.colours + k * WORLD_HEIGHT;
      if (striped) colours[STRIPE_LEVEL] = stripe_colour(x);
      *start++ = static_cast<uint32_t>(bytes - scratch.bytes);
      bytes = encode_column(bytes, here[first_line + k], surface[k], colours);
    }
  }
  *start = static_cast<uint32_t>(bytes - scratch.bytes);
  const size_t old_size = out.size();
  const size_t length = static_cast<size_t>(bytes - scratch.bytes);
  try {
    out.resize(old_size + length + 16);  // room for the last column's fixed-size move, given back below
  } catch (const std::bad_alloc&) {
    out.resize(old_size);
    return false;
  }
  uint8_t* to = out.data() + old_size;
  for (int k = 0; k < VXL_BAND_LINES; ++k)
    for (int x = 0; x < WORLD_SIZE; ++x) {
      const uint32_t* column = scratch.start + x * VXL_BAND_LINES + k;
      const size_t column_length = column[1] - column[0];
      // Most columns are a single span of a few colours: one fixed-size move (both buffers have room behind).
      if (column_length <= 16)
        std::memcpy(to, scratch.bytes + column[0], 16);
      else
        std::memcpy(to, scratch.bytes + column[0], column_length);
      to += column_length;
    }
  out.resize(old_size + length);
  return true;
}

int reserve_vxl_writer() {
  if (encoded_block == nullptr) encoded_block = new (std::nothrow) EncodedBlock;
  return encoded_block != nullptr;
}

bool encode_vxl_to(VxlSink sink, void* context, const WorldMasks* solid_masks) {
  assert(solid_masks == nullptr || masks_are_current(*solid_masks));
  paint_stripe();
  if (!reserve_vxl_writer()) return false;
  EncodedBlock& block = *encoded_block;
  static uint8_t chunk[CHUNK];
  uint8_t* out = chunk;
  for (int first = 0; first < WORLD_SIZE; first += BLOCK_LINES) {
    encode_block(block, first, solid_masks);
    for (int k = 0; k < BLOCK_LINES; ++k)
      for (int x = 0; x < WORLD_SIZE; ++x) {
        const uint32_t* column = block.start + x * BLOCK_LINES + k;
        size_t length = column[1] - column[0];
        // Most columns are a single span of a few colours: copy them in one fixed-size move (both buffers
        // have room to spare behind every column).
        if (length <= 16)
          std::memcpy(out, block.bytes + column[0], 16);
        else
          std::memcpy(out, block.bytes + column[0], length);
        out += length;
        if (static_cast<size_t>(chunk + CHUNK - out) < COLUMN_MAX) {
          if (!sink(context, chunk, static_cast<size_t>(out - chunk))) return false;
          out = chunk;
        }
      }
  }
  return out == chunk || sink(context, chunk, static_cast<size_t>(out - chunk));
}

void encode_vxl(std::vector<uint8_t>& out, const WorldMasks* solid_masks) {
  encode_vxl_to(
      [](void* context, const uint8_t* bytes, size_t length) {
        static_cast<std::vector<uint8_t>*>(context)->insert(static_cast<std::vector<uint8_t>*>(context)->end(), bytes,
                                                             bytes + length);
        return true;
      },
      &out, solid_masks);
}

int write_vxl(const char* path, const WorldMasks* solid_masks) {
  FILE* file = zub_safe_open(path, "wb");
  if (file == nullptr) return 0;
  bool written = encode_vxl_to(
      [](void* context, const uint8_t* bytes, size_t length) {
        return std::fwrite(bytes, 1, length, static_cast<FILE*>(context)) == length;
      },
      file, solid_masks);
  return zub_safe_close(file, written ? ZUB_CLOSE_REPLACE : ZUB_CLOSE_DISCARD);
}
