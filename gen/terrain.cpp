#include "gen/terrain.h"

void build_terrain() {}
