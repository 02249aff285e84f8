// The .vxl map writer: turns the World into the game's map file. It paints the striped band into the World
// first, so it runs once, as the last step of a run. Keeps its 13 MiB of block buffers on the heap from the first
// encoding until the process ends (only the parts a map uses are ever touched).
#pragma once
#include "world/column_masks.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Makes the writer's buffers now rather than at the first encoding; 1 on success, 0 when memory is refused (an
// encoding then fails as a write would).
int reserve_vxl_writer();

// Receives the encoded file piece by piece, in order; returns false to stop the encoding (a write failed).
using VxlSink = bool (*)(void* context, const uint8_t* bytes, size_t length);

// Paints the striped band on World level 62 of rows x = 226..285, then encodes every column (file y outer,
// file x inner; file level 0 is World level 63) and hands the bytes to `sink` in pieces of up to 256 KiB.
// Returns false when the sink stopped it. `solid_masks`, when given, must be the World's current solid masks:
// the writer then takes them instead of reading the solid flags.
bool encode_vxl_to(VxlSink sink, void* context, const WorldMasks* solid_masks = nullptr);

// encode_vxl_to, appending the whole file to `out`.
void encode_vxl(std::vector<uint8_t>& out, const WorldMasks* solid_masks = nullptr);

// Bands of file lines, encoded on their own, for a writer that makes each column's colours as it encodes it (and
// may encode bands on several threads, one VxlBandScratch each). A band's bytes are exactly its lines' part of
// the file, so the bands written in order give the whole file.
constexpr int VXL_BAND_LINES = 16;

// Fills colours[k * 64 + z] for every level z set in surface[k], for the columns (x, first_line + k) with
// k < VXL_BAND_LINES: the colour words the World would hold there before the stripe is painted. Called once for
// each x, in order, per band; the stripe is painted over what it gives.
using VxlRowColours = void (*)(void* context, int x, int first_line, const uint64_t* surface, uint32_t* colours);

// One thread's buffers for encode_vxl_band: 3.2 MiB of room, of which a band touches only what it uses.
struct VxlBandScratch;
VxlBandScratch* vxl_band_scratch_new();  // null when memory is refused; free with vxl_band_scratch_free
void vxl_band_scratch_free(VxlBandScratch* scratch);

// Encodes the file lines first_line .. first_line + VXL_BAND_LINES - 1 (first_line a multiple of
// VXL_BAND_LINES) from the World's solid masks and the colours `row_colours` gives, and appends them to `out` in
// file order. Reads nothing of the World but `solid_masks`; writes only `scratch` and `out`. False when `out` could
// not grow (it is then left as it was).
bool encode_vxl_band(int first_line, const WorldMasks& solid_masks, VxlRowColours row_colours, void* context,
                     VxlBandScratch& scratch, std::vector<uint8_t>& out);

// Encodes the World and writes it as the whole file at `path` through zub_safe_open: an existing map is never
// left half-written. Returns 1 on success, 0 on failure with errno telling why.
int write_vxl(const char* path, const WorldMasks* solid_masks = nullptr);
