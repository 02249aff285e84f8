// libFuzzer target for the whole .vxl reader: an input describes a few columns, which are set among small filler
// columns into a map image and read through scan_vxl, read_vxl, load_vxl or scan_vxl_file. Most inputs make a
// short image, a few fillers and the described columns, which every entry reads up to their end or their first
// fault; an input that asks for the whole map gets the described columns at their place among 262144, which
// reaches the paths of complete maps (success, the bytes after the last column, the World filled) but costs as
// much as thousands of short images. So it is granted to about one mutant in 256 of an input that asks for it
// (the byte sum below, which no mutation aims at), and the fuzzing time stays shared between the two.
#include "mapfile/vxl_read.h"
#include "world/world.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

// Input layout, little-endian:
//   byte 0     bit 0: strict; bits 1-2: the entry (0 scan_vxl, 1 read_vxl, 2 load_vxl, 3 scan_vxl_file);
//              bit 3: cut `cut` bytes off the end of the image; bit 4: append the tail after the last column
//   byte 1     bits 0-1: the filler column held by every column no record describes (FILLERS);
//              bit 2: the whole map, granted only when all bytes of the input add up to a multiple of 256;
//              else a short image of (first % 16) fillers and the records
//   bytes 2-4  the column (mod 262144) of the first record; the records take that column and the next ones
//   bytes 5-6  cut
//   then up to 16 records, each a 2-byte length and that many bytes of one column record; what follows the
//   last whole record is the tail.
// Rules checked (a broken one aborts): an entry fails exactly where scan_vxl over the same image fails, with
// the same message; a failure names a byte inside the image and the column reached, and leaves the World as it
// was; a success delivers 262144 columns in order, and the World then holds each described column upside down
// at World (x, y) = (n % 512, n / 512), colours stored only where the file lists them; strict success implies
// lenient success; scan_vxl_file reports the image's length.

namespace {

constexpr int32_t COLUMNS = 262144;
constexpr size_t MAX_RECORDS = 16;
constexpr uint32_t UNTOUCHED = 0x5A5A5A5Au;  // colour word the World holds where no file colour may land

const std::vector<uint8_t> FILLERS[4] = {
    {0, 64, 63, 0},                                                             // empty
    {0, 10, 10, 0, 1, 2, 3, 0x80},                                              // ground from level 10
    {3, 10, 10, 0, 1, 2, 3, 0x80, 4, 5, 6, 0x80, 0, 35, 35, 30, 7, 8, 9, 0x80},  // a cave with a bottom colour
    {0, 0, 0, 0, 9, 9, 9, 0x80},                                                 // solid to the top
};

struct Described {
  int32_t first = 0;                        // column of the first record
  std::vector<std::vector<uint8_t>> records;
};

struct Seen {
  int32_t columns = 0;
  bool in_order = true;
  const Described* described = nullptr;
  std::vector<VxlColumn> decoded;  // the described columns, as the scan saw them
};

void require(bool rule) {
  if (!rule) std::abort();
}

void watch(void* context, int32_t column, const VxlColumn& decoded) {
  auto& seen = *static_cast<Seen*>(context);
  seen.in_order = seen.in_order && column == seen.columns;
  ++seen.columns;
  int32_t k = column - seen.described->first;
  if (k >= 0 && k < static_cast<int32_t>(seen.described->records.size()))
    seen.decoded[static_cast<size_t>(k)] = decoded;
}

// A map of 262144 filler columns of one kind, made once and then only copied from.
const std::vector<uint8_t>& filler_map(int kind) {
  static std::vector<uint8_t> maps[4];
  std::vector<uint8_t>& map = maps[kind];
  if (map.empty()) {
    map.reserve(FILLERS[kind].size() * COLUMNS);
    for (int32_t n = 0; n < COLUMNS; ++n) map.insert(map.end(), FILLERS[kind].begin(), FILLERS[kind].end());
  }
  return map;
}

// The image of `columns` columns: fillers with the described records in place, then the tail, less the cut.
std::vector<uint8_t> expand(const Described& d, int kind, int32_t columns, const uint8_t* tail, size_t tail_length,
                            size_t cut) {
  const std::vector<uint8_t>& fillers = filler_map(kind);
  const size_t filler = FILLERS[kind].size();
  const int32_t after = d.first + static_cast<int32_t>(d.records.size());
  std::vector<uint8_t> image(fillers.begin(), fillers.begin() + static_cast<std::ptrdiff_t>(filler * d.first));
  for (const std::vector<uint8_t>& record : d.records) image.insert(image.end(), record.begin(), record.end());
  image.insert(image.end(), fillers.begin(),
               fillers.begin() + static_cast<std::ptrdiff_t>(filler * static_cast<size_t>(columns - after)));
  image.insert(image.end(), tail, tail + tail_length);
  image.resize(image.size() - (cut < image.size() ? cut : image.size()));
  return image;
}

bool same_error(const VxlError& a, const VxlError& b) {
  return a.offset == b.offset && a.column == b.column && a.system_error == b.system_error &&
         std::strcmp(a.message, b.message) == 0;
}

// The World columns of the described records, set to a pattern no file holds.
void mark_described(const Described& d) {
  for (size_t k = 0; k < d.records.size(); ++k) {
    int32_t n = d.first + static_cast<int32_t>(k);
    for (int z = 0; z < WORLD_HEIGHT; ++z) {
      set_solid(n % WORLD_SIZE, n / WORLD_SIZE, z, 0);
      set_colour(n % WORLD_SIZE, n / WORLD_SIZE, z, UNTOUCHED);
    }
  }
}

void require_described_in_world(const Described& d, const Seen& seen, bool loaded) {
  for (size_t k = 0; k < d.records.size(); ++k) {
    int32_t n = d.first + static_cast<int32_t>(k);
    int x = n % WORLD_SIZE, y = n / WORLD_SIZE;
    for (int level = 0; level < VXL_LEVELS; ++level) {
      int i = voxel_index(x, y, WORLD_HEIGHT - 1 - level);
      if (!loaded) {
        require(world.solid[i] == 0 && world.colour[i] == UNTOUCHED);
        continue;
      }
      const VxlColumn& column = seen.decoded[k];
      require(world.solid[i] == ((column.solid >> level) & 1));
      require(world.colour[i] == (((column.coloured >> level) & 1) ? column.colour[level] : UNTOUCHED));
    }
  }
}

// A memory file holding the image, opened by the file entries through /proc/self/fd.
const char* image_file(const std::vector<uint8_t>& image) {
  static int fd = ::memfd_create("vxl_columns", MFD_CLOEXEC);
  static char path[64];
  require(fd >= 0 && ::ftruncate(fd, 0) == 0);
  require(::pwrite(fd, image.data(), image.size(), 0) == static_cast<ssize_t>(image.size()));
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return path;
}

void run_entry(int entry, const std::vector<uint8_t>& image, uint32_t flags, const Described& d) {
  Seen seen;
  seen.described = &d;
  seen.decoded.resize(d.records.size());
  VxlError expected{};
  bool ok = scan_vxl(image.data(), image.size(), flags, watch, &seen, expected);
  require(seen.in_order);
  require(ok ? seen.columns == COLUMNS : seen.columns == (expected.column >= 0 ? expected.column : COLUMNS) ||
                                             (image.empty() && seen.columns == 0));
  if (!ok) {
    require(expected.offset <= image.size() && expected.system_error == 0 && expected.message[0] != '\0');
    require(expected.column >= -1 && expected.column < COLUMNS);
  }
  if (ok && (flags & VXL_STRICT) != 0) {
    VxlError lenient{};
    require(scan_vxl(image.data(), image.size(), 0, nullptr, nullptr, lenient));
  }
  VxlError error{};
  if (entry == 1 || entry == 2) {
    mark_described(d);
    bool got = entry == 1 ? read_vxl(image.data(), image.size(), flags, error)
                          : load_vxl(image_file(image), flags, error);
    require(got == ok && (ok || same_error(error, expected)));
    require_described_in_world(d, seen, ok);
  } else if (entry == 3) {
    Seen again;
    again.described = &d;
    again.decoded.resize(d.records.size());
    size_t length = 0;
    bool got = scan_vxl_file(image_file(image), flags, watch, &again, error, &length);
    require(got == ok && (ok ? length == image.size() : same_error(error, expected)));
    require(again.columns == seen.columns);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  uint8_t mode = data[0];
  uint8_t sum = 0;
  for (size_t k = 0; k < size; ++k) sum = static_cast<uint8_t>(sum + data[k]);
  bool whole_map = (data[1] & 0x04) != 0 && sum == 0;
  Described d;
  d.first = static_cast<int32_t>((data[2] | data[3] << 8 | data[4] << 16) % COLUMNS);
  if (!whole_map) d.first %= 16;
  size_t cut = data[5] | static_cast<size_t>(data[6]) << 8;
  size_t pos = 7;
  while (d.records.size() < MAX_RECORDS && d.first + static_cast<int32_t>(d.records.size()) < COLUMNS &&
         size - pos >= 2) {
    size_t length = data[pos] | static_cast<size_t>(data[pos + 1]) << 8;
    if (length > size - pos - 2) break;
    d.records.emplace_back(data + pos + 2, data + pos + 2 + length);
    pos += 2 + length;
  }
  bool with_tail = (mode & 0x10) != 0;
  int32_t columns = whole_map ? COLUMNS : d.first + static_cast<int32_t>(d.records.size());
  std::vector<uint8_t> image =
      expand(d, data[1] & 3, columns, data + pos, with_tail ? size - pos : 0, (mode & 0x08) ? cut : 0);
  run_entry((mode >> 1) & 3, image, (mode & 1) ? VXL_STRICT : 0, d);
  return 0;
}
