// vxltool gallery: writes a self-contained page of map cards (pictures, figures, the halves' balance) into a
// folder, for choosing seeds. Owns nothing past the call.
#pragma once

constexpr int LOWLAND_LEVEL = 4;  // a column is lowland when its ground is at this level or below, or it is empty

// Makes `out_dir` (its parent must exist) and writes there index.html and, for the n-th map, mapNNN-top.png and
// mapNNN-side.png. A map that cannot be read gets a card naming its problem (and a line on stderr) and the rest
// go on. No file of the gallery is written over one of the maps. Returns 0 when every map is shown, 1 when one
// failed or the folder or a file in it could not be written.
int run_gallery(const char* out_dir, char* const* maps, int count);
