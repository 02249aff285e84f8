// vxltool: checks a .vxl map, prints figures about it, or draws it as a PNG picture.
// Each command reads one map file whole (through the map reader, which frees the buffer) and owns nothing else.
#include "app/output_target.h"
#include "app/vxltool/gallery.h"
#include "app/vxltool/input_guard.h"
#include "app/vxltool/map_diff.h"
#include "app/vxltool/map_error.h"
#include "app/vxltool/map_picture.h"
#include "app/vxltool/map_summary.h"
#include "mapfile/vxl_read.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

// Picks a command from the first argument, checks its operand count and passes the operands on;
// the value that comes back is the exit status. The check, info and render commands read through
// scan_map_file, which prints the reader's problem itself, so they only return EXIT_FAILED.
// Findings on stdout end in finish_output, and a rendered picture ends in write_picture. The
// gallery and diff commands return the status of their own run functions.
constexpr int EXIT_FAILED = 1;  // the job failed: unreadable, invalid or unwritable file
constexpr int EXIT_USAGE = 2;

// The stream is a parameter because asked-for help goes to stdout with status 0, while usage_error
// sends the same text to stderr and keeps stdout free for data.
void print_usage(FILE* out) {
  std::fprintf(out,
               "Usage: vxltool check FILE                  exit 0 for a valid map, else name its first problem\n"
               "       vxltool info FILE                   voxels, spans, colours, ground levels, file size\n"
               "       vxltool render FILE OUT.png         top-down picture, 512 x 512, shaded by height\n"
               "       vxltool render --side FILE OUT.png  side elevation seen from the high-y edge, 512 x 256\n"
               "       vxltool gallery OUT_DIR MAP...      OUT_DIR/index.html: a card a map with pictures and figures\n"
               "       vxltool diff A B [--picture OUT.png] voxels and colours that differ; exit 0 same, 1 different\n"
               "FILE may be - for standard input, OUT.png - for standard output (diff: A or B - for standard input).\n"
               "A column's ground is the level of its topmost solid voxel, from 0 at the bottom to 63 at the top.\n");
}

int usage_error(const char* what) {
  std::fprintf(stderr, "vxltool: %s\n", what);
  print_usage(stderr);
  return EXIT_USAGE;
}

void report(const char* path, const VxlError& error) {
  std::fprintf(stderr, "vxltool: %s\n", map_error_text(path, error).c_str());
}

// Reads and scans the map at `path`, handing its columns to `sink`; reports any problem on stderr.
bool scan_map_file(const char* path, uint32_t flags, VxlColumnSink sink, void* context, size_t* length) {
  // Zeroed first, as map_error_text chooses its wording by system_error being nonzero.
  VxlError error{};
  if (scan_vxl_file(path, flags, sink, context, error, length)) return true;
  report(path, error);
  return false;
}

// The result of a command whose findings went to stdout: a failed write there fails the job.
int finish_output() {
  // stdout is buffered, so a successful printf proves little: a full disk may show only at this
  // flush. ferror also catches a write that failed earlier.
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  std::fprintf(stderr, "vxltool: cannot write the output: %s\n", std::strerror(errno));
  return EXIT_FAILED;
}

int run_check(const char* path) {
  // Null sink and context: the columns are not collected, and the scan's own verdict is the whole
  // answer.
  if (!scan_map_file(path, VXL_STRICT, nullptr, nullptr, nullptr)) return EXIT_FAILED;
  std::printf("%s: valid map\n", path);
  return finish_output();
}

int run_info(const char* path) {
  MapSummary summary;
  size_t length = 0;
  // Figures are printed only after the whole map has been scanned, so a broken map leaves no
  // partial output on stdout.
  if (!scan_map_file(path, 0, add_to_summary, &summary, &length)) return EXIT_FAILED;
  print_summary(stdout, summary, length);
  return finish_output();
}

int write_picture(const Picture& picture, const char* out_path) {
  std::vector<uint8_t> png;
  std::string why;
  // The PNG is built whole in memory before the target is opened here, so a failed encoding writes
  // no bytes to it.
  if (!encode_png(picture, png, why)) {
    std::fprintf(stderr, "vxltool: cannot encode the picture: %s\n", why.c_str());
    return EXIT_FAILED;
  }
  FILE* file = output_open(out_path);
  // output_close receives the result of output_write, so the file is closed even after a failed
  // write; the null test must come first.
  if (file == nullptr || !output_close(file, output_write(file, png.data(), png.size()))) {
    std::fprintf(stderr, "vxltool: cannot write %s: %s\n", out_path, std::strerror(errno));
    return EXIT_FAILED;
  }
  return 0;
}

int run_render(const char* path, const char* out_path, bool side) {
  // Must come before the output is checked or written. A hard link to the map is refused, while an
  // output that does not exist yet fails its stat, counts as no match and passes.
  if (is_input(path, out_path)) {
    std::fprintf(stderr, "vxltool: cannot write %s: it is the map being drawn\n", out_path);
    return EXIT_FAILED;
  }
  // An unwritable picture is reported before the map is read and drawn.
  if (!output_check(out_path)) {
    std::fprintf(stderr, "vxltool: cannot write %s: %s\n", out_path, std::strerror(errno));
    return EXIT_FAILED;
  }
  if (side) {
    auto view = std::make_unique<SideView>();
    // The sink casts the context back to SideView without a check, so sink and view type must be
    // changed together.
    if (!scan_map_file(path, 0, add_to_side_view, view.get(), nullptr)) return EXIT_FAILED;
    return write_picture(draw_side_view(*view), out_path);
  }
  auto view = std::make_unique<TopView>();
  if (!scan_map_file(path, 0, add_to_top_view, view.get(), nullptr)) return EXIT_FAILED;
  return write_picture(draw_top_view(*view), out_path);
}

// diff A B [--picture OUT.png], the option before, between or after the maps.
int dispatch_diff(int operands, char** operand) {
  const char* maps[2] = {nullptr, nullptr};
  const char* picture = nullptr;
  int found = 0;
  for (int i = 0; i < operands; ++i) {
    if (std::strcmp(operand[i], "--picture") == 0) {
      // With "A --picture out.png B", i is 1 here, ++i takes out.png as the value, and B then
      // becomes the second map. An option in last place has no value and is refused.
      if (picture != nullptr || i + 1 == operands) return usage_error("diff takes one --picture OUT.png");
      picture = operand[++i];
    } else if (found == 2) {
      return usage_error("diff takes two maps, A and B");
    } else {
      // found is 0 or 1 here, since a third map was turned away above, so the index stays inside
      // maps.
      maps[found++] = operand[i];
    }
  }
  if (found != 2) return usage_error("diff takes two maps, A and B");
  // Standard input can be read through only once, so the second map would find nothing left.
  if (std::strcmp(maps[0], "-") == 0 && std::strcmp(maps[1], "-") == 0)
    return usage_error("diff reads standard input for one map only");
  // The figures and the PNG bytes would be mixed in one stream.
  if (picture != nullptr && output_descriptor(picture) == 1)
    return usage_error("diff prints its figures on standard output: --picture needs another target");
  return run_diff(maps[0], maps[1], picture);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage_error("no command given");
  std::string command = argv[1];
  int operands = argc - 2;
  char** operand = argv + 2;
  if (command == "-h" || command == "--help") {
    print_usage(stdout);
    return 0;
  }
  if (command == "check" || command == "info") {
    if (operands != 1) return usage_error((command + " takes one FILE").c_str());
    return command == "check" ? run_check(operand[0]) : run_info(operand[0]);
  }
  if (command == "render") {
    // The option counts only as the first operand. Once it is stripped both forms have two
    // operands: "--side map.vxl out.png" goes from 3 to 2. Testing the count first keeps strcmp
    // off the null that ends argv.
    bool side = operands > 0 && std::strcmp(operand[0], "--side") == 0;
    if (side) {
      --operands;
      ++operand;
    }
    if (operands != 2) return usage_error("render takes FILE and OUT.png");
    return run_render(operand[0], operand[1], side);
  }
  if (command == "gallery") {
    if (operands < 2) return usage_error("gallery takes OUT_DIR and at least one MAP");
    // The first operand is the folder, so "out a.vxl b.vxl" has 3 operands and passes 2 maps.
    return run_gallery(operand[0], operand + 1, operands - 1);
  }
  if (command == "diff") return dispatch_diff(operands, operand);
  return usage_error(("unknown command '" + command + "'").c_str());
}
