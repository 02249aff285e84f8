// Reads the name and the seed from a map's server metadata file (a short Python source written by zubmap -m or
// by hand). No state; the result is the caller's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t METADATA_MAX_BYTES = 65536;  // a larger file is refused unread
constexpr size_t METADATA_MAX_NAME = 200;     // characters in a name

struct MapMetadata {
  bool has_name = false;
  bool has_seed = false;
  std::string name;  // printable ASCII only, at most METADATA_MAX_NAME characters
  int32_t seed = 0;
};

// Parses `length` bytes of a metadata file. Only lines that assign `name` or `seed` at the start of the line
// are read, the last one of each counting, as in Python; every other line is skipped. `name` must be one string
// in single or double quotes of printable ASCII without backslashes, `seed` an optional '-' and decimal digits
// within 32 bits; either may be followed by blanks and a '#' comment. False with `problem` set (the line and
// what is wrong) for a longer file or a line that breaks these rules; `metadata` is then as it was.
bool parse_metadata(const char* text, size_t length, MapMetadata& metadata, std::string& problem);
