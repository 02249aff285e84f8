// The reader's problems in vxltool's words.
#include "app/vxltool/map_error.h"

#include "app/vxltool/map_picture.h"

#include <cstdio>
#include <cstring>

// A nonzero system_error decides the wording first; otherwise the text gives the byte offset, and
// the column too unless it is negative. Column 1030 of a 512-wide map reads (6, 2).
std::string map_error_text(const char* path, const VxlError& error) {
  if (error.system_error != 0) return std::string("cannot read ") + path + ": " + std::strerror(error.system_error);
  char where[96];
  if (error.column < 0)
    std::snprintf(where, sizeof where, "at byte %zu", error.offset);
  else
    std::snprintf(where, sizeof where, "at byte %zu, column (%d, %d)", error.offset, error.column % MAP_SIZE,
                  error.column / MAP_SIZE);
  return std::string(path) + ": not a valid map: " + where + ": " + error.message;
}
