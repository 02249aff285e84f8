// libFuzzer target for the reader of a map's server metadata: any bytes are parsed as a file. Rules (a broken
// one aborts): a refused file leaves the result as it was and names its problem; a name read is printable ASCII
// without backslashes, never holds both kinds of quote, and has at most 200 characters; and what was read,
// written again as two plain lines, reads back as the same name and seed.
#include "app/vxltool/map_metadata.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void require(bool rule) {
  if (!rule) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  MapMetadata metadata;
  metadata.name = "before";
  metadata.seed = 12345;
  std::string problem;
  if (!parse_metadata(text, size, metadata, problem)) {
    require(!problem.empty());
    require(!metadata.has_name && !metadata.has_seed && metadata.name == "before" && metadata.seed == 12345);
    return 0;
  }
  require(problem.empty());
  if (!metadata.has_name) require(metadata.name.empty());  // a file read replaces the whole result
  if (!metadata.has_seed) require(metadata.seed == 0);
  require(metadata.name.size() <= METADATA_MAX_NAME);
  bool single = false, double_quote = false;
  for (char c : metadata.name) {
    require(c >= 0x20 && c < 0x7F && c != '\\');
    single = single || c == '\'';
    double_quote = double_quote || c == '"';
  }
  require(!(single && double_quote));  // one of them closed the string

  std::string again;
  const char quote = single ? '"' : '\'';
  if (metadata.has_name) again += std::string("name = ") + quote + metadata.name + quote + "\n";
  if (metadata.has_seed) again += "seed = " + std::to_string(metadata.seed) + "\n";
  MapMetadata reread;
  std::string reread_problem;
  require(parse_metadata(again.data(), again.size(), reread, reread_problem));
  require(reread.has_name == metadata.has_name && reread.has_seed == metadata.has_seed);
  require(reread.name == (metadata.has_name ? metadata.name : std::string()));
  require(!metadata.has_seed || reread.seed == metadata.seed);
  return 0;
}
