// Terrain shaping: builds the ground relief, ground levels, solid flags and column colours of the whole World
// from the seeded generator. Owns three static height fields that nothing else reads; their memory is handed
// back to the system when the terrain is done.
#pragma once

// Overwrites every solid flag, colour word and ground level of the World; draws exactly 16 values.
void build_terrain();

// 0 below 0, 1 above 1, else 3x^2 - 2x^3 evaluated as 3 * (x * x) - ((x * x) * x) * 2; unrounded.
double smoothstep(float x);
// 0 below 0, 1 above 1, else (x * x) * x; unrounded.
double cube_clamped(float x);
