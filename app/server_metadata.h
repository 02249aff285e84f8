// The metadata file a game server reads beside each map: a short Python 3 source whose module-level names
// (name, version, author, description, seed, extensions) describe the map. No state; texts are the caller's.
#pragma once
#include <cstdint>
#include <string>

// The metadata file of the map at `map_path`: the same path with ".txt" for a final ".vxl" (in any letter
// case), else with ".txt" appended.
std::string metadata_path(const std::string& map_path);

// The metadata of the map of `seed`, as zubmap writes it: ASCII only, valid Python 3 for every seed;
// `regions_outlined` (-d) is named in the description.
std::string metadata_text(int32_t seed, bool regions_outlined);
