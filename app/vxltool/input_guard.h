// Keeps vxltool from writing over a map it reads. No state.
#pragma once

// True when `out_path` names the map at `path` ("-": standard input; as the output, standard output): the same
// regular file by device and inode, whatever links or descriptors lead to it. Writing there would lose the map.
bool is_input(const char* path, const char* out_path);
