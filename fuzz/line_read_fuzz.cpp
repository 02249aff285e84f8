// libFuzzer target for the line readers: the input is a file's bytes, read as lines whole (plain and trimmed),
// line by line of any length, and in pieces of a size the first byte picks.
// Rules checked (a broken one aborts): the whole-file lines are those of a plain split at "\r\n", "\n\r", "\n"
// and "\r", their count matching the null-ended list; trimmed lines are the kept ones, without leading blanks;
// the lines of any length are the "\n"-separated pieces, and the pieces of zub_stream_gets never exceed size - 1.
#include "zub/files/file_io.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

void check(bool rule) {
  if (!rule) std::abort();
}

// The lines as C strings show them: each stops at its first zero byte.
std::string as_text(const std::string& line) { return line.substr(0, line.find('\0')); }

std::vector<std::string> reference_lines(const std::string& text) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\n' && c != '\r') {
      lines.back() += c;
      continue;
    }
    if (i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == '\r') && text[i + 1] != c) ++i;
    if (i + 1 < text.size()) lines.emplace_back();
  }
  return lines;
}

// The input as a file that the path-taking readers can open: a memory file, named through /proc.
const std::string& input_path(const uint8_t* data, size_t size) {
  static int fd = ::memfd_create("line_read", 0);
  static std::string path = "/proc/self/fd/" + std::to_string(fd);
  check(fd >= 0 && ::ftruncate(fd, 0) == 0);
  check(size == 0 || ::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
  return path;
}

void check_whole_lines(const std::string& path, const std::string& text) {
  std::vector<std::string> expected = reference_lines(text);
  int32_t count = -1;
  char** lines = zub_file_read_lines(path.c_str(), &count);
  check(lines != nullptr && count == static_cast<int32_t>(expected.size()));
  for (int32_t i = 0; i < count; ++i) check(lines[i] != nullptr && lines[i] == as_text(expected[i]));
  check(lines[count] == nullptr);
  std::free(lines);

  std::vector<std::string> kept;
  for (const std::string& line : expected) {
    std::string shown = as_text(line);
    size_t start = 0;
    while (start < shown.size() && std::isspace(static_cast<unsigned char>(shown[start]))) ++start;
    if (start < shown.size() && shown[start] != '#') kept.push_back(shown.substr(start));
  }
  lines = zub_file_read_lines_trimmed(path.c_str(), &count, '#');
  check(lines != nullptr && count == static_cast<int32_t>(kept.size()));
  for (int32_t i = 0; i < count; ++i) check(lines[i] == kept[i]);
  check(lines[count] == nullptr);
  std::free(lines);
}

void check_stream_lines(const uint8_t* data, size_t size, const std::string& text) {
  if (size == 0) return;  // fmemopen refuses an empty buffer
  FILE* f = ::fmemopen(const_cast<uint8_t*>(data), size, "rb");
  check(f != nullptr);
  size_t start = 0;
  while (char* line = zub_stream_read_line(f)) {
    check(start < text.size());
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    check(line == as_text(text.substr(start, end - start)));
    start = end + 1;
    std::free(line);
  }
  check(start >= text.size());
  std::fclose(f);

  int piece = 2 + data[0] % 100;
  f = ::fmemopen(const_cast<uint8_t*>(data), size, "rb");
  std::vector<char> buffer(static_cast<size_t>(piece) + 1, '\x55');
  for (size_t calls = 0; zub_stream_gets(buffer.data(), piece, f) != nullptr; ++calls) {
    check(std::strlen(buffer.data()) <= static_cast<size_t>(piece - 1) && buffer[static_cast<size_t>(piece)] == '\x55');
    check(calls <= size);
  }
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  check_whole_lines(input_path(data, size), text);
  check_stream_lines(data, size, text);
  return 0;
}
