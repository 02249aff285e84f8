// Output targets: "-" is standard output; every other name, descriptor names included, is the library's safe
// write, which writes a descriptor's name through the descriptor and replaces only files named as files.
#include "app/output_target.h"

#include "zub/files/file_io.h"

#include <cstring>

namespace {

// The name the library knows "-" by.
const char* library_name(const char* path) { return std::strcmp(path, "-") == 0 ? "/dev/stdout" : path; }

}  // namespace

int output_descriptor(const char* path) { return zub_file_descriptor_of(library_name(path)); }

int output_check(const char* path) { return zub_safe_check(library_name(path)); }

FILE* output_open(const char* path) { return zub_safe_open(library_name(path), "wb"); }

bool output_write(void* stream, const uint8_t* bytes, size_t length) {
  return std::fwrite(bytes, 1, length, static_cast<FILE*>(stream)) == length;
}

int output_close(FILE* stream, bool complete) {
  return zub_safe_close(stream, complete ? ZUB_CLOSE_REPLACE : ZUB_CLOSE_DISCARD);
}
