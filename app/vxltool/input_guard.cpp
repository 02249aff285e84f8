// The map and the output are told apart by device and inode, as names and links can hide that they are one.
#include "app/vxltool/input_guard.h"

#include "app/output_target.h"

#include <cstring>

#include <sys/stat.h>

bool is_input(const char* path, const char* out_path) {
  struct stat in, out;
  int found = std::strcmp(path, "-") == 0 ? ::fstat(0, &in) : ::stat(path, &in);
  int out_fd = output_descriptor(out_path);
  int out_found = out_fd >= 0 ? ::fstat(out_fd, &out) : ::stat(out_path, &out);
  return found == 0 && out_found == 0 && S_ISREG(out.st_mode) && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}
