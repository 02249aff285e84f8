// Stage 7 of a map, with -d only: the outlines of the two start regions. No state of its own.
#pragma once
#include <cstdint>

// Outlines the start regions on every level: blue around x = 16..128, green around x = 384..495, each open
// toward the map's edge. Writes colour words only; draws nothing.
void paint_start_regions();

// The colour paint_start_regions gives every level of column (x, y), or 0 for a column it leaves alone.
uint32_t start_region_colour(int x, int y);
