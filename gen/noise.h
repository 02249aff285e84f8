// Three-dimensional lattice gradient noise with a quintic fade and a per-axis wrap. No state beyond a constant
// permutation table: the same arguments always give the same value, bit for bit.
#pragma once

// The noise at (x, y, z), in -2..2; a wrap n (a power of two up to 256) repeats the noise every n units along
// its axis, 0 leaves the axis unwrapped. Unrounded: callers round to float where they store it.
double noise3(float x, float y, float z, int x_wrap, int y_wrap, int z_wrap);

// The dot product of the gradient picked by the low 4 bits of hash with the offset (dx, dy, dz).
double noise_grad(int hash, float dx, float dy, float dz);
// a + (b - a) * t: b - a first, times t, plus a, in double.
double noise_lerp(float a, float b, float t);

extern const int noise_perm[512];
