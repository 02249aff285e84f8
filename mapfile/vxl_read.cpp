// Parsing of .vxl map images into decoded columns and into the World, and loading a map file from disk.
// No state of its own: an image stays the caller's; load_vxl and scan_vxl_file free the file buffers they read.
#include "mapfile/vxl_read.h"

#include "world/world.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A column record is a chain of spans, each a 4-byte header (N, S, E, A) and then colour words. Levels A..S-1
// are empty, S..E solid with stored colours, then solid without colours down to the span's bottom colours,
// which end just above the next span's A; the last span (N = 0) is solid from E down to level 63. Every byte
// offset is checked against what is left of the image before it is read, and every level against 0..64 before
// it is used, so no image, however damaged, makes the reader step outside the image or the column.

static_assert(VXL_LEVELS == WORLD_HEIGHT, "a file column holds one World column");

namespace {

constexpr size_t SPAN_BYTES = 4;  // one header, and one colour word

struct Image {
  const uint8_t* bytes;
  size_t length;
  bool strict;
};

__attribute__((format(printf, 4, 5))) bool fail(VxlError& error, size_t offset, int32_t column, const char* format,
                                                 ...) {
  error.offset = offset;
  error.column = column;
  error.system_error = 0;
  va_list args;
  va_start(args, format);
  std::vsnprintf(error.message, sizeof error.message, format, args);
  va_end(args);
  return false;
}

uint32_t colour_word(const uint8_t* p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The bits of levels from..to-1; none when from >= to. The caller keeps from >= 0 and to <= 64.
uint64_t level_bits(int from, int to) {
  if (from >= to) return 0;
  uint64_t below_to = to == VXL_LEVELS ? ~0ull : (1ull << to) - 1;
  return below_to & ~((1ull << from) - 1);
}

void store_colours(VxlColumn& column, int first, const uint8_t* words, int count) {
  for (int i = 0; i < count; ++i) {
    column.colour[first + i] = colour_word(words + SPAN_BYTES * static_cast<size_t>(i));
    column.coloured |= 1ull << (first + i);
  }
}

// The header's own levels: S..E must be a run inside the column. In strict mode the first span starts at level 0
// and no span's solid voxels start above where its empty run begins (`cursor`, the span's A).
bool check_header(const Image& in, int32_t n, size_t span, bool first, int cursor, VxlError& error) {
  const uint8_t* h = in.bytes + span;
  int s = h[1], e = h[2];
  if (s > VXL_LEVELS) return fail(error, span, n, "span starts below the bottom of the column (S = %d, at most 64)", s);
  if (e >= VXL_LEVELS)
    return fail(error, span, n, "top colour run ends below the bottom of the column (E = %d, at most 63)", e);
  if (s > e + 1) return fail(error, span, n, "top colour run ends before it starts (S = %d, E = %d)", s, e);
  if (!in.strict) return true;
  if (first && h[3] != 0) return fail(error, span, n, "first span of the column does not start at level 0 (A = %d)", h[3]);
  if (s < cursor)
    return fail(error, span, n, "span's first solid level lies above its empty run (S = %d, A = %d)", s, cursor);
  return true;
}

// Strict mode keeps everything a span lists below its top run: the bottom colours, or the next span when there
// are none, must begin below level E. Names what lies where it should not.
bool fail_not_below_top(const Image& in, int32_t n, size_t span, int next_a, int count, VxlError& error) {
  const uint8_t* h = in.bytes + span;
  int s = h[1], e = h[2], first = next_a - count;
  char what[64];
  if (count > 0)
    std::snprintf(what, sizeof what, "bottom colours at levels %d..%d", first, next_a - 1);
  else
    std::snprintf(what, sizeof what, "next span begins at level %d,", next_a);
  if (e < s)
    return fail(error, span, n, "%s%s above the span's first solid level %d", what, count > 0 ? " begin" : "", s);
  // The last level the bottom colours (or the next span's empty run) reach, against the top run S..E.
  bool overlap = (count > 0 ? next_a - 1 : next_a) >= s;
  const char* where = count > 0 ? (overlap ? "overlap" : "lie above") : (overlap ? "inside" : "above");
  return fail(error, span, n, "%s %s the top colours at levels %d..%d", what, where, s, e);
}

// The link to the next span, whose header starts 4 * N bytes into this one: its A must leave room for this
// span's `count` bottom colours inside the column. Strict mode also keeps them below the top run and makes
// every span cover at least one level, so a column has at most 65 spans.
bool check_link(const Image& in, int32_t n, size_t span, int cursor, int count, VxlError& error) {
  const uint8_t* h = in.bytes + span;
  int e = h[2], next_a = h[SPAN_BYTES * h[0] + 3];
  if (next_a > VXL_LEVELS)
    return fail(error, span, n, "next span's empty run starts below the bottom of the column (A = %d, at most 64)",
                next_a);
  if (next_a < count)
    return fail(error, span, n, "bottom colours (%d) do not fit above the next span's level %d", count, next_a);
  if (!in.strict) return true;
  if (next_a - count <= e) return fail_not_below_top(in, n, span, next_a, count, error);
  if (next_a == cursor) return fail(error, span, n, "span covers no level (the next span starts at level %d too)", next_a);
  return true;
}

// Reads the column record starting at `pos` into `column`; on success `pos` is just behind the record.
bool read_column(const Image& in, int32_t n, size_t& pos, VxlColumn& column, VxlError& error) {
  column.solid = ~0ull;
  column.coloured = 0;  // the colour words of uncoloured levels are left as they are
  column.spans = 0;
  size_t left = in.length - pos;
  if (left == 0) return fail(error, pos, n, "file ends after %d of %d columns", n, WORLD_COLUMNS);
  if (left < SPAN_BYTES) return fail(error, pos, n, "file ends inside a span header");

  size_t span = pos;
  int cursor = 0;  // the level at which this span's empty run begins
  for (;;) {
    const uint8_t* h = in.bytes + span;
    if (!check_header(in, n, span, column.spans == 0, cursor, error)) return false;
    ++column.spans;
    int size = h[0], s = h[1], e = h[2], top = e - s + 1;
    left = in.length - span;
    size_t top_end = SPAN_BYTES * (1 + static_cast<size_t>(top));  // header and top colours
    if (size == 0) {
      if (left < top_end) return fail(error, span, n, "file ends inside the last span's %d top colours", top);
      column.solid &= ~level_bits(cursor, s);
      store_colours(column, s, h + SPAN_BYTES, top);
      pos = span + top_end;
      return true;
    }
    if (size - 1 < top)
      return fail(error, span, n, "span length N = %d is too short for its %d top colours", size, top);
    size_t span_bytes = SPAN_BYTES * static_cast<size_t>(size);
    if (left == span_bytes) return fail(error, span, n, "column does not end: no span follows the span with N = %d", size);
    if (left < span_bytes + SPAN_BYTES)
      return fail(error, span, n, "span length N = %d points past the end of the file (%zu bytes left)", size, left);
    int count = size - 1 - top;
    if (!check_link(in, n, span, cursor, count, error)) return false;
    int next_a = h[span_bytes + 3];
    column.solid &= ~level_bits(cursor, s);
    store_colours(column, s, h + SPAN_BYTES, top);
    store_colours(column, next_a - count, h + top_end, count);
    cursor = next_a;
    span += span_bytes;
  }
}

// Writes one decoded file column into the World, turned back the right way up: file level L is World level
// 63 - L. Only the listed colours are stored, one set bit of `coloured` at a time.
void store_column(void*, int32_t n, const VxlColumn& column) {
  const int x = n % WORLD_SIZE, y = n / WORLD_SIZE;
  uint8_t* solid = world.solid + voxel_index(x, y, 0);
  for (int z = 0; z < WORLD_HEIGHT; ++z) solid[z] = static_cast<uint8_t>((column.solid >> (VXL_LEVELS - 1 - z)) & 1);
  uint32_t* colour = world.colour + voxel_index(x, y, 0);
  for (uint64_t left = column.coloured; left != 0; left &= left - 1) {
    int level = __builtin_ctzll(left);
    colour[VXL_LEVELS - 1 - level] = column.colour[level];
  }
}

}  // namespace

bool scan_vxl(const uint8_t* image, size_t length, uint32_t flags, VxlColumnSink sink, void* context,
              VxlError& error) {
  if (length == 0) return fail(error, 0, -1, "empty file");
  Image in{image, length, (flags & VXL_STRICT) != 0};
  size_t pos = 0;
  VxlColumn column;
  for (int32_t n = 0; n < WORLD_COLUMNS; ++n) {
    if (!read_column(in, n, pos, column, error)) return false;
    if (sink != nullptr) sink(context, n, column);
  }
  if (in.strict && pos != length)
    return fail(error, pos, -1, "%zu bytes left over after the last column", length - pos);
  return true;
}

bool read_vxl(const uint8_t* image, size_t length, uint32_t flags, VxlError& error) {
  // The first pass only checks, so a damaged image leaves the World as it was.
  return scan_vxl(image, length, flags, nullptr, nullptr, error) &&
         scan_vxl(image, length, flags, store_column, nullptr, error);
}

namespace {

constexpr size_t STREAM_FIRST_READ = 1u << 20;  // a stream's buffer starts at 1 MiB and doubles as it fills

bool fail_system(VxlError& error, int reason) {
  fail(error, 0, -1, "cannot read the file: %s", std::strerror(reason));
  error.system_error = reason;
  return false;
}

bool fail_too_large(VxlError& error) {
  return fail(error, VXL_MAX_BYTES, -1, "file is larger than any valid map (at most %zu bytes)", VXL_MAX_BYTES);
}

// Reads fd to its end into `buffer` (capacity `capacity`, grown by doubling), stopping as soon as it holds more
// than VXL_MAX_BYTES. The buffer stays the caller's to free, whatever the outcome.
bool read_to_end(int fd, char*& buffer, size_t capacity, size_t& length, VxlError& error) {
  length = 0;
  for (;;) {
    if (length == capacity) {
      size_t grown = capacity * 2 > VXL_MAX_BYTES + 1 ? VXL_MAX_BYTES + 1 : capacity * 2;
      char* bigger = static_cast<char*>(std::realloc(buffer, grown));
      if (bigger == nullptr) return fail_system(error, ENOMEM);
      buffer = bigger;
      capacity = grown;
    }
    ssize_t n = ::read(fd, buffer + length, capacity - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_system(error, errno);
    if (n == 0) return true;
    length += static_cast<size_t>(n);
    if (length > VXL_MAX_BYTES) return fail_too_large(error);
  }
}

// The whole file at `path` ("-": standard input) in a heap buffer that the caller frees with free(), or null
// with `error` telling why. Regular files are sized first, so one larger than any map is refused unread; pipes,
// FIFOs and devices are read as streams up to that bound.
char* read_file(const char* path, size_t& length, VxlError& error) {
  bool standard_input = std::strcmp(path, "-") == 0;
  int fd = standard_input ? 0 : ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fail_system(error, errno);
    return nullptr;
  }
  struct stat status;
  char* image = nullptr;
  size_t capacity = STREAM_FIRST_READ;
  bool ok = false;
  if (::fstat(fd, &status) != 0)
    fail_system(error, errno);
  else if (S_ISDIR(status.st_mode))
    fail_system(error, EISDIR);
  else if (S_ISREG(status.st_mode) && static_cast<uintmax_t>(status.st_size) > VXL_MAX_BYTES)
    fail_too_large(error);
  else {
    // One byte more than a regular file's size, so its end is seen without growing the buffer.
    if (S_ISREG(status.st_mode)) capacity = static_cast<size_t>(status.st_size) + 1;
    image = static_cast<char*>(std::malloc(capacity));
    ok = image != nullptr ? read_to_end(fd, image, capacity, length, error) : fail_system(error, ENOMEM);
  }
  if (!standard_input) ::close(fd);
  if (ok) return image;
  std::free(image);
  return nullptr;
}

}  // namespace

bool load_vxl(const char* path, uint32_t flags, VxlError& error) {
  size_t length = 0;
  char* image = read_file(path, length, error);
  if (image == nullptr) return false;
  bool ok = read_vxl(reinterpret_cast<const uint8_t*>(image), length, flags, error);
  std::free(image);
  return ok;
}

bool scan_vxl_file(const char* path, uint32_t flags, VxlColumnSink sink, void* context, VxlError& error,
                   size_t* length) {
  size_t size = 0;
  char* image = read_file(path, size, error);
  if (image == nullptr) return false;
  bool ok = scan_vxl(reinterpret_cast<const uint8_t*>(image), size, flags, sink, context, error);
  std::free(image);
  if (ok && length != nullptr) *length = size;
  return ok;
}
