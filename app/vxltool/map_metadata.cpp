// The metadata reader walks the bytes once, line by line, and never reads past `length`: a Cursor holds the
// position and the end, and every look at a byte checks it against the end first.
#include "app/vxltool/map_metadata.h"

#include <cstdio>

namespace {

struct Cursor {
  const char* at;
  const char* end;  // end of the current line (its '\n' or the end of the text)
  bool done() const { return at == end; }
  bool is(char c) const { return at != end && *at == c; }
};

bool is_identifier(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void skip_blanks(Cursor& cursor) {
  while (cursor.is(' ') || cursor.is('\t')) ++cursor.at;
}

// Blanks, then an optional comment, then the end of the line ("\r" before it is allowed).
bool at_line_end(Cursor& cursor) {
  skip_blanks(cursor);
  if (cursor.is('#')) return true;
  if (cursor.is('\r')) ++cursor.at;
  return cursor.done();
}

const char* read_name(Cursor& cursor, std::string& name) {
  if (!cursor.is('\'') && !cursor.is('"')) return "name is not a string in quotes";
  char quote = *cursor.at++;
  name.clear();
  for (; !cursor.is(quote); ++cursor.at) {
    if (cursor.done()) return "name has no closing quote on its line";
    char c = *cursor.at;
    if (c == '\\') return "name holds a backslash";
    if (c < 0x20 || c > 0x7E) return "name holds a byte that is no printable ASCII";
    if (name.size() == METADATA_MAX_NAME) return "name is longer than 200 characters";
    name += c;
  }
  ++cursor.at;
  return at_line_end(cursor) ? nullptr : "name is followed by more than a comment";
}

const char* read_seed(Cursor& cursor, int32_t& seed) {
  bool negative = cursor.is('-');
  if (negative) ++cursor.at;
  if (!cursor.is('0') && !(cursor.at != cursor.end && *cursor.at >= '1' && *cursor.at <= '9'))
    return "seed is not a decimal number";
  if (cursor.is('0') && cursor.at + 1 != cursor.end && cursor.at[1] >= '0' && cursor.at[1] <= '9')
    return "seed has a leading zero";  // which Python refuses
  int64_t value = 0;
  for (; cursor.at != cursor.end && *cursor.at >= '0' && *cursor.at <= '9'; ++cursor.at) {
    value = value * 10 + (*cursor.at - '0');
    if (value > int64_t{1} << 31) return "seed does not fit in 32 bits";
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return "seed does not fit in 32 bits";
  if (!at_line_end(cursor)) return "seed is followed by more than a comment";
  seed = static_cast<int32_t>(value);
  return nullptr;
}

// One line: an assignment to `name` or `seed` is read into `metadata`, any other line is skipped. The problem
// with the line, or null.
const char* read_line(Cursor cursor, MapMetadata& metadata) {
  const char* start = cursor.at;
  while (cursor.at != cursor.end && is_identifier(*cursor.at)) ++cursor.at;
  std::string identifier(start, cursor.at);
  if (identifier != "name" && identifier != "seed") return nullptr;
  skip_blanks(cursor);
  if (!cursor.is('=')) return nullptr;  // "name == x", "name.x = 1", ...: no assignment to the name
  ++cursor.at;
  if (cursor.is('=')) return nullptr;
  skip_blanks(cursor);
  if (identifier == "seed") {
    const char* problem = read_seed(cursor, metadata.seed);
    metadata.has_seed = metadata.has_seed || problem == nullptr;
    return problem;
  }
  const char* problem = read_name(cursor, metadata.name);
  metadata.has_name = metadata.has_name || problem == nullptr;
  return problem;
}

}  // namespace

bool parse_metadata(const char* text, size_t length, MapMetadata& metadata, std::string& problem) {
  if (length > METADATA_MAX_BYTES) {
    problem = "larger than 64 KiB";
    return false;
  }
  MapMetadata read;
  const char* end = text + length;
  int line = 1;
  for (const char* at = text; at != end; ++line) {
    const char* line_end = at;
    while (line_end != end && *line_end != '\n') ++line_end;
    if (const char* what = read_line(Cursor{at, line_end}, read)) {
      char where[32];
      std::snprintf(where, sizeof where, "line %d: ", line);
      problem = std::string(where) + what;
      return false;
    }
    at = line_end == end ? end : line_end + 1;
  }
  metadata = read;
  return true;
}
