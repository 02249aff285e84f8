// zubmap: generates one voxel map from a 32-bit seed and writes it as a .vxl file.
#include "app/run_maps.h"
#include "gen/pipeline.h"
#include "gen/workers.h"
#include "zub/options.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr const char* DEFAULT_PATH = "/program files/iron quarry/vxl/zubmap.vxl";
constexpr int DEFAULT_THREADS_MAX = 8;  // more rarely pays: the rest of a run is one thread's work and the disk's

// The usage text is fixed wording, kept as users know it: its last line names another file than DEFAULT_PATH,
// which is the path a run really takes (and prints).
void print_usage(FILE* out, const char* program) {
  std::fprintf(out,
               "Usage: %s {options}\n"
               "Options:\n"
               "   -s {seed}      Random seed; always generates the same map for a seed\n"
               "   -o {filename}  Filename to write to\n"
               "   -d             Debug; draws green & blue start regions\n"
               "\n"
               "If no seed is specified, a random one is generated.\n"
               "If no filename is written, writes to 'c:/program files/iron quarry/vxl/cloudspan.vxl\n",
               program);
  // Options beyond the fixed lines above.
  std::fprintf(out,
               "\n"
               "   -j {threads}   Threads to build with, 1 or more (at most %d); default: the processors\n"
               "                  this run may use, at most %d. The map is the same for every count.\n",
               WORKERS_MAX, DEFAULT_THREADS_MAX);
  print_maps_options(out);
}

// A thread count: decimal digits only, 1 or more; counts above WORKERS_MAX are taken as WORKERS_MAX.
bool parse_threads(const char* text, int& threads) {
  if (*text == '\0') return false;
  long value = 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
    value = value * 10 + (*text - '0');
    if (value > WORKERS_MAX) value = WORKERS_MAX + 1;  // no overflow, and still above the limit
  }
  if (value < 1) return false;
  threads = value > WORKERS_MAX ? WORKERS_MAX : static_cast<int>(value);
  return true;
}

int report_bad_threads(const char* program, const char* text) {
  std::fprintf(stderr, "zubmap: option -j needs a number of threads, 1 or more, not '%s'\n", text);
  print_usage(stderr, program);
  return 2;
}

// Decimal text to a seed: leading blanks, one optional sign, digits accumulated with 32-bit wrap-around (the
// digits of 2^32 + 1 give seed 1), stopping at the first non-digit. Text without digits gives 0.
int32_t parse_seed(const char* text) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + static_cast<uint32_t>(*text - '0');
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

// Names what a failed parse was missing: only a parameter letter ending the last word makes it fail.
void report_bad_options(const char* program, const char* last_word, int count_after) {
  if (count_after != 0) {
    std::fprintf(stderr, "zubmap: cannot read the options: out of memory\n");
  } else {
    char letter = last_word[std::strlen(last_word) - 1];
    const char* what = letter == 's'   ? "a seed"
                       : letter == 'n' ? "a count"
                       : letter == 'j' ? "a number of threads"
                                       : "a file name";
    std::fprintf(stderr, "zubmap: option -%c needs %s\n", letter, what);
  }
  print_usage(stderr, program);
}

}  // namespace

int main(int argc, char** argv) {
  int32_t seed = static_cast<int32_t>(static_cast<uint32_t>(std::time(nullptr)));
  const char* path = DEFAULT_PATH;
  const char* count_text = nullptr;  // -n: a batch of maps
  bool metadata = false;             // -m: server metadata beside each map
  const char* program = argc > 0 ? argv[0] : "zubmap";
  const char* last_word = argc > 1 ? argv[argc - 1] : "";

  int threads = workers_available() < DEFAULT_THREADS_MAX ? workers_available() : DEFAULT_THREADS_MAX;
  // The output path points into the parsed options: they are released as main returns, on every return.
  char** options = parse_options(&argc, argv, "sonj");
  struct Release {
    char** list;
    ~Release() { free_options(list); }
  } release{options};
  if (options == nullptr) {
    report_bad_options(program, last_word, argc);
    return 2;
  }
  for (char** entry = options; *entry != nullptr; ++entry) {
    const char* text = *entry;
    switch (text[0]) {
      case 's': seed = parse_seed(text + 1); break;
      case 'o': path = text + 1; break;
      case 'd': debug_regions = 1; break;
      case 'j':
        if (!parse_threads(text + 1, threads)) return report_bad_threads(program, text + 1);
        break;
      case 'n': count_text = text + 1; break;
      case 'm': metadata = true; break;
      case 'h':
      case '?': print_usage(stdout, program); return 0;
      default: break;  // unknown letters are accepted and ignored
    }
  }
  return run_maps({seed, count_text, path, metadata, threads});
}
