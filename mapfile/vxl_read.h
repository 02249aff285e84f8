// The .vxl map reader: checks a map image span by span, decodes its columns, and loads a map into the World.
// It owns no state; an image is the caller's, and load_vxl and scan_vxl_file free the file buffers they read.
#pragma once
#include <cstddef>
#include <cstdint>

// Flag of scan_vxl, read_vxl and load_vxl: also reject what decodes but no well-formed map holds (overlapping
// runs, a first span not starting at level 0, a span that covers no level, bytes left over after the last column).
constexpr uint32_t VXL_STRICT = 1;

constexpr int VXL_LEVELS = 64;  // levels per column; file level 0 is the top of the map, 63 the bottom

// No valid map is larger. Every span of a valid column but the last covers at least one level, its empty run
// starting below the previous span's, so a column has at most 65 span headers; every colour word it stores lies
// in its own span's levels, so at most 64 colours: 129 four-byte words, 516 bytes a column, 135266304 in all.
// The file functions refuse longer files unread and stop reading a stream past this many bytes.
constexpr size_t VXL_MAX_BYTES = size_t{512} * 512 * (65 + 64) * 4;

// The first problem found in an image.
struct VxlError {
  size_t offset;         // byte offset of the span header (or leftover byte) at fault; 0 for an unreadable file,
                         // VXL_MAX_BYTES for one that is too large
  int32_t column;        // file column n = y * 512 + x being read; -1 when the problem lies outside every column
  int32_t system_error;  // errno when load_vxl could not read the file, else 0
  char message[160];     // what is wrong, in words, with the values read
};

// One decoded column, in file levels (bit L stands for file level L, 0 = top).
struct VxlColumn {
  uint64_t solid;                  // bit set: the level is solid
  uint64_t coloured;               // bit set: the file stores a colour word for the level
  uint32_t colour[VXL_LEVELS];     // the stored colour words at the coloured levels; meaningless elsewhere
  int32_t spans;                   // spans in the column's record, its last span (N = 0) included
};

// Receives each column of a checked image in file order (column n = y * 512 + x).
using VxlColumnSink = void (*)(void* context, int32_t column, const VxlColumn& decoded);

// Checks the whole image of `length` bytes, never reading past it. With a sink, each column is handed to it
// as soon as it has been read, so a sink sees the columns before a later fault; a sink that must see only valid
// maps scans twice. True for a valid map; false with `error` filled at the first problem.
bool scan_vxl(const uint8_t* image, size_t length, uint32_t flags, VxlColumnSink sink, void* context,
              VxlError& error);

// Checks the image and decodes it into the World: file column y * 512 + x becomes World column (x, y) and file
// level L World level 63 - L, the orientation the writer started from. Every solid flag of the World is set;
// colour words are stored where the file lists them and left as they were elsewhere; ground levels are not
// touched. On failure the World is unchanged and `error` tells why.
bool read_vxl(const uint8_t* image, size_t length, uint32_t flags, VxlError& error);

// Reads the whole file at `path` and passes it to read_vxl, then frees the buffer. `path` "-" reads standard
// input; pipes, FIFOs and devices are read to their end as streams. False when the file cannot be read
// (error.system_error holds errno), is larger than VXL_MAX_BYTES or is not a valid map; the World is then
// unchanged.
bool load_vxl(const char* path, uint32_t flags, VxlError& error);

// Reads the whole file at `path` and passes it to scan_vxl, then frees the buffer; stores the file's size in
// *length when length is not null. Fails as load_vxl does.
bool scan_vxl_file(const char* path, uint32_t flags, VxlColumnSink sink, void* context, VxlError& error,
                   size_t* length);
