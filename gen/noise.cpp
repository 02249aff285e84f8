// Gradient noise. Every fraction, fade weight, corner value and partial interpolation is rounded to float at
// fixed points, and all arithmetic between them is done in double: each map depends on those rounding points.
#include "gen/noise.h"

#include <cmath>

// A permutation of 0..255, repeated once so that a lookup at an index up to 511 needs no masking.
const int noise_perm[512] = {
#define NOISE_PERM_256                                                                                         \
  23, 125, 161, 52, 103, 117, 70, 37, 247, 101, 203, 169, 124, 126, 44, 123, 152, 238, 145, 45, 171, 114, 253,   \
      10, 192, 136, 4, 157, 249, 30, 35, 72, 175, 63, 77, 90, 181, 16, 96, 111, 133, 104, 75, 162, 93, 56, 66,    \
      240, 8, 50, 84, 229, 49, 210, 173, 239, 141, 1, 87, 18, 2, 198, 143, 57, 225, 160, 58, 217, 168, 206, 245,  \
      204, 199, 6, 73, 60, 20, 230, 211, 233, 94, 200, 88, 9, 74, 155, 33, 15, 219, 130, 226, 202, 83, 236, 42,   \
      172, 165, 218, 55, 222, 46, 107, 98, 154, 109, 67, 196, 178, 127, 158, 13, 243, 65, 79, 166, 248, 25, 224,  \
      115, 80, 68, 51, 184, 128, 232, 208, 151, 122, 26, 212, 105, 43, 179, 213, 235, 148, 146, 89, 14, 195, 28,  \
      78, 112, 76, 250, 47, 24, 251, 140, 108, 186, 190, 228, 170, 183, 139, 39, 188, 244, 246, 132, 48, 119, 144, \
      180, 138, 134, 193, 82, 182, 120, 121, 86, 220, 209, 3, 91, 241, 149, 85, 205, 150, 113, 216, 31, 100, 41,  \
      164, 177, 214, 153, 231, 38, 71, 185, 174, 97, 201, 29, 95, 7, 92, 54, 254, 191, 118, 34, 221, 131, 11, 163, \
      99, 234, 81, 227, 147, 156, 176, 17, 142, 69, 12, 110, 62, 27, 255, 0, 194, 59, 116, 242, 252, 19, 21, 187, \
      53, 207, 129, 64, 135, 61, 40, 167, 237, 102, 223, 106, 159, 197, 189, 215, 137, 36, 32, 22, 5
    NOISE_PERM_256, NOISE_PERM_256
#undef NOISE_PERM_256
};

namespace {

// wrap - 1, capped at 255; an unwrapped axis (wrap 0) gets -1, all bits set, and is not masked.
int wrap_mask(int wrap) {
  int mask = wrap - 1;
  return mask >= 255 ? 255 : mask;
}

// The table index of a lattice coordinate. An unmasked coordinate outside 0..256 is reduced to 0..255 so that no
// lookup leaves the table; inside that range the repeated upper half gives exactly the values of a 255 mask.
int lattice(int cell, int mask) {
  int index = cell & mask;
  return static_cast<unsigned>(index) > 256u ? index & 255 : index;
}

// 6f^5 - 15f^4 + 10f^3, in this order of operations.
double fade(float f) {
  double t = f;
  return ((t * 6 - 15) * t + 10) * t * t * t;
}

int corner_hash(int xi, int yi, int zi) { return noise_perm[noise_perm[noise_perm[xi] + yi] + zi]; }

}  // namespace

double noise_grad(int hash, float dx, float dy, float dz) {
  double x = dx, y = dy, z = dz;
  switch (hash & 15) {
    case 0: return x + y;
    case 1: return y - x;
    case 2: return x - y;
    case 3: return -(x + y);
    case 4: return x + z;
    case 5: return z - x;
    case 6: return x - z;
    case 7: return -(x + z);
    case 8: return y + z;
    case 9: return z - y;
    case 10: return y - z;
    case 11: return -(y + z);
    case 12: return x + y;
    case 13: return y - x;
    case 14: return y + z;
    default: return y - z;
  }
}

double noise_lerp(float a, float b, float t) { return (static_cast<double>(b) - a) * t + a; }

double noise3(float x, float y, float z, int x_wrap, int y_wrap, int z_wrap) {
  int x_mask = wrap_mask(x_wrap), y_mask = wrap_mask(y_wrap), z_mask = wrap_mask(z_wrap);
  int x0 = static_cast<int>(std::floor(static_cast<double>(x)));
  int y0 = static_cast<int>(std::floor(static_cast<double>(y)));
  int z0 = static_cast<int>(std::floor(static_cast<double>(z)));

  float fx = static_cast<float>(static_cast<double>(x) - x0);
  float fy = static_cast<float>(static_cast<double>(y) - y0);
  float fz = static_cast<float>(static_cast<double>(z) - z0);
  float fx1 = static_cast<float>(static_cast<double>(fx) - 1);
  float fy1 = static_cast<float>(static_cast<double>(fy) - 1);
  float fz1 = static_cast<float>(static_cast<double>(fz) - 1);
  float u = static_cast<float>(fade(fx));
  float v = static_cast<float>(fade(fy));
  float w = static_cast<float>(fade(fz));

  int xa = lattice(x0, x_mask), xb = lattice(x0 + 1, x_mask);
  int ya = lattice(y0, y_mask), yb = lattice(y0 + 1, y_mask);
  int za = lattice(z0, z_mask), zb = lattice(z0 + 1, z_mask);
  float g000 = static_cast<float>(noise_grad(corner_hash(xa, ya, za), fx, fy, fz));
  float g100 = static_cast<float>(noise_grad(corner_hash(xb, ya, za), fx1, fy, fz));
  float g010 = static_cast<float>(noise_grad(corner_hash(xa, yb, za), fx, fy1, fz));
  float g110 = static_cast<float>(noise_grad(corner_hash(xb, yb, za), fx1, fy1, fz));
  float g001 = static_cast<float>(noise_grad(corner_hash(xa, ya, zb), fx, fy, fz1));
  float g101 = static_cast<float>(noise_grad(corner_hash(xb, ya, zb), fx1, fy, fz1));
  float g011 = static_cast<float>(noise_grad(corner_hash(xa, yb, zb), fx, fy1, fz1));
  float g111 = static_cast<float>(noise_grad(corner_hash(xb, yb, zb), fx1, fy1, fz1));

  float x00 = static_cast<float>(noise_lerp(g000, g100, u));
  float x10 = static_cast<float>(noise_lerp(g010, g110, u));
  float x01 = static_cast<float>(noise_lerp(g001, g101, u));
  float x11 = static_cast<float>(noise_lerp(g011, g111, u));
  float y0v = static_cast<float>(noise_lerp(x00, x10, v));
  float y1v = static_cast<float>(noise_lerp(x01, x11, v));
  return noise_lerp(y0v, y1v, w);
}
