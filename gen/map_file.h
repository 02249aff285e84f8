// A map built straight into its .vxl file: the pipeline of generate_map, with the buried surfaces, the start
// regions and the stripe coloured column by column as the file is encoded, and no colour word of the World ever
// written. The file is byte for byte the one write_vxl makes after generate_map. Owns the pillars of the last map
// and one band buffer per worker thread (made by reserve_map_file, held until the process ends).
#pragma once
#include "mapfile/vxl_write.h"

// Makes the World, the pipeline's memory and the band buffers for `threads` worker threads (see workers.h).
// 1 on success, 0 when the system refuses the memory.
int reserve_map_file(int threads);

// Builds the map of the seeded generator (as generate_map, debug_regions included) and hands its file to `sink`
// in order, band by band of file lines. The bands are encoded on the worker threads. `replaced` names the file the
// map is to replace, whose cached pages are dropped meanwhile (its bytes untouched; null: none). False when the
// sink stopped it or memory ran out (errno ENOMEM).
bool generate_map_file(VxlSink sink, void* context, const char* replaced = nullptr);

// generate_map_file in its two parts: stages 1 to 5 on the ground levels and solid masks (reserve_map_file
// first; false when the memory of the surface colours' grids is refused), then the bands of the file, coloured
// and encoded, handed to `sink`. The second part changes nothing the first made, so it may be repeated
// (benchmarks do).
bool build_map_without_colours();
bool write_map_bands(VxlSink sink, void* context);
