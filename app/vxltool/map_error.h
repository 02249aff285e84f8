// How vxltool words the map reader's problems: one text for every command that reads maps. No state.
#pragma once
#include "mapfile/vxl_read.h"

#include <string>

// "cannot read PATH: why" for a file that could not be read, else "PATH: not a valid map: at byte B[, column
// (x, y)]: what"; no program name and no line break.
std::string map_error_text(const char* path, const VxlError& error);
