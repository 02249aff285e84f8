// The list of generation stages, in the order in which they draw from the random generator.
#include "gen/pipeline.h"

int32_t debug_regions = 0;

void generate_map() {}
