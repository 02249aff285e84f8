#include "gen/noise.h"
double noise3(float, float, float, int, int, int) { return 0; }
