// The .vxl map writer: turns the World into the game's map file. It changes the World as it goes (the striped
// band is painted and every column is turned upside down), so it runs once, as the last step of a run.
#pragma once
#include <cstdint>
#include <vector>

// Paints the striped band on World level 62 of rows x = 226..285, reverses every column into file level order
// and appends the encoded columns (file y outer, file x inner) to `out`.
void encode_vxl(std::vector<uint8_t>& out);

// Encodes the World and writes it as the whole file at `path` (see zub_file_replace: an existing map is never
// left half-written). Returns 1 on success, 0 on failure with errno telling why.
int write_vxl(const char* path);
