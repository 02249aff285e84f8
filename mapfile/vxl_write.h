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

// Encodes the World and writes it as the whole file at `path` through zub_safe_open: an existing map is never
// left half-written. Returns 1 on success, 0 on failure with errno telling why.
int write_vxl(const char* path, const WorldMasks* solid_masks = nullptr);
