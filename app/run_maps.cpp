// A run's maps: one, or a batch that one process builds one after another with the same memory and workers. Before
// every map but the first the platform list is emptied (every other piece of a map is written whole by the next
// one), which leaves the generator as at program start, so every map is seeded, built and written alike.
#include "app/run_maps.h"

#include "app/output_target.h"
#include "app/server_metadata.h"
#include "gen/map_file.h"
#include "gen/pipeline.h"
#include "gen/platforms.h"
#include "gen/workers.h"
#include "zub/files/file_io.h"
#include "zub/files/terminal.h"
#include "zub/random.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr uint64_t MAX_COUNT = uint64_t{1} << 32;  // every seed once
constexpr const char SEED_FIELD[] = "{seed}";


int usage_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
int usage_error(const char* format, ...) {
  std::fputs("zubmap: ", stderr);
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::fputs("\n", stderr);
  print_maps_options(stderr);
  return 2;
}

// Decimal digits only (no sign, no blanks), 1..MAX_COUNT.
bool parse_count(const char* text, uint64_t& count) {
  if (*text == '\0') return false;
  count = 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
    count = count * 10 + static_cast<uint64_t>(*text - '0');
    if (count > MAX_COUNT) return false;
  }
  return count >= 1;
}

// The pattern with every "{seed}" replaced by the seed as zubmap prints it.
std::string expand_pattern(const char* pattern, int32_t seed) {
  const std::string number = std::to_string(seed);
  const size_t field = sizeof SEED_FIELD - 1;
  std::string path;
  for (const char* at = pattern; *at != '\0';) {
    if (std::strncmp(at, SEED_FIELD, field) == 0) {
      path += number;
      at += field;
    } else {
      path += *at++;
    }
  }
  return path;
}

// m:ss, or h:mm:ss from an hour on.
std::string clock_text(double seconds) {
  uint64_t whole = static_cast<uint64_t>(seconds + 0.5);
  char text[48];
  if (whole >= 3600)
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02u:%02u", whole / 3600, static_cast<unsigned>(whole / 60 % 60),
                  static_cast<unsigned>(whole % 60));
  else
    std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(whole / 60), static_cast<unsigned>(whole % 60));
  return text;
}

// The one-line display on a terminal's stderr, redrawn in place ("\r", then erased to the line's end) as each
// map begins; the time left is the mean time of the maps done so far times the maps still to do.
struct Progress {
  bool shown = false;
  uint64_t count = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

  double elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  void update(uint64_t done, int32_t seed) const {
    if (!shown) return;
    std::fprintf(stderr, "\rzubmap: %" PRIu64 " of %" PRIu64 " maps done, seed %d", done, count, seed);
    if (done > 0) std::fprintf(stderr, ", %s left", clock_text(elapsed() / done * (count - done)).c_str());
    std::fputs("\033[K", stderr);
    std::fflush(stderr);
  }
  void clear() const {
    if (shown) std::fputs("\r\033[K", stderr);
  }
  void finish() const {
    if (shown) std::fprintf(stderr, "\rzubmap: %" PRIu64 " maps written in %.1f s\033[K\n", count, elapsed());
  }
};

// The file a map's write failed at, with errno as it was then.
struct Failure {
  std::string path;
  int error = 0;
};

bool fail(Failure& failure, const std::string& path) {
  failure.path = path;
  failure.error = errno;
  return false;
}

// Writes the metadata of `seed` in place of the file at `path`; 1, or 0 with errno set and the file as it was.
int write_metadata(const std::string& path, int32_t seed) {
  const std::string text = metadata_text(seed, debug_regions != 0);
  FILE* file = zub_safe_open(path.c_str(), "wb");
  if (file == nullptr) return 0;
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  int error = errno;
  int placed = zub_safe_close(file, written ? ZUB_CLOSE_REPLACE : ZUB_CLOSE_DISCARD);
  if (!written) errno = error;
  return placed;
}

// One map, built from its seed into its output as it is encoded (a file takes the new map only once it is whole),
// then its metadata. The map is written whole and flushed
// before the metadata is put in place, and put in place itself last, so that a failure at any step leaves
// neither file new (metadata placed just before a map that then fails to land is removed again).
bool write_map(const std::string& path, int32_t seed, bool metadata, bool after_another, Failure& failure) {
  if (!output_check(path.c_str())) return fail(failure, path);
  const std::string meta_path = metadata ? metadata_path(path) : std::string();
  if (metadata && !zub_safe_check(meta_path.c_str())) return fail(failure, meta_path);
  if (after_another) clear_platforms();
  rand_seed(static_cast<uint32_t>(seed));
  FILE* map = output_open(path.c_str());
  if (map == nullptr) return fail(failure, path);
  const char* replaced = output_descriptor(path.c_str()) < 0 ? path.c_str() : nullptr;
  if (!generate_map_file(output_write, map, replaced) || std::fflush(map) != 0) {
    fail(failure, path);
    output_close(map, false);
    return false;
  }
  bool meta_existed = metadata && zub_file_exists(meta_path.c_str());
  if (metadata && !write_metadata(meta_path, seed)) {
    fail(failure, meta_path);
    output_close(map, false);
    return false;
  }
  if (!output_close(map, true)) {
    fail(failure, path);
    if (metadata && !meta_existed) std::remove(meta_path.c_str());
    return false;
  }
  return true;
}

}  // namespace

void print_maps_options(FILE* out) {
  std::fputs("   -n {count}     Builds count maps, for the seed and the seeds after it; -o then holds {seed}\n"
             "   -m             Writes the server metadata file beside each map (.txt for .vxl)\n",
             out);
}

int run_maps(const MapsRequest& request) {
  uint64_t count = 1;
  if (request.count_text != nullptr && !parse_count(request.count_text, count))
    return usage_error("-n needs a count of maps from 1 to %" PRIu64 ", not '%s'", MAX_COUNT, request.count_text);
  if (count > 1 && std::strstr(request.path, SEED_FIELD) == nullptr)
    return usage_error("-n %" PRIu64 " needs a file name pattern holding {seed} (-o), not '%s'", count, request.path);
  auto path_of = [&](int32_t seed) {
    return request.count_text != nullptr ? expand_pattern(request.path, seed) : std::string(request.path);
  };
  if (request.metadata && output_descriptor(path_of(request.first_seed).c_str()) >= 0)
    return usage_error("-m writes a metadata file beside the map: '%s' is no map file", request.path);

  Progress progress;
  progress.count = count;
  progress.shown = count > 1 && zub_terminal_is(stderr);
  FILE* status = stdout;
  for (uint64_t done = 0; done < count; ++done) {
    const int32_t seed = static_cast<int32_t>(static_cast<uint32_t>(request.first_seed) + static_cast<uint32_t>(done));
    const std::string path = path_of(seed);
    // A map going to standard output must travel alone there: the status lines then go to standard error.
    status = output_descriptor(path.c_str()) == 1 ? stderr : stdout;
    progress.update(done, seed);
    if (!progress.shown || !zub_terminal_is(status)) {
      std::fprintf(status, "Generating to '%s' using seed '%d'\n", path.c_str(), seed);
      std::fflush(status);
    }
    if (request.metadata && output_descriptor(path.c_str()) >= 0) {
      progress.clear();
      std::fprintf(stderr, "zubmap: no metadata beside '%s': it names a descriptor, no map file\n", path.c_str());
      return 1;
    }
    // The memory every map is built in is taken once, after the first target line: a run that cannot have it
    // says so before building anything. Fewer workers start when the system will not start them all: the maps
    // are the same.
    if (done == 0) {
      if (!reserve_map_file(request.threads)) {
        progress.clear();
        std::fprintf(stderr, "zubmap: out of memory\n");
        return 1;
      }
      workers_set_count(request.threads);
    }
    Failure failure;
    if (!write_map(path, seed, request.metadata, done > 0, failure)) {
      progress.clear();
      std::fprintf(stderr, "zubmap: cannot write '%s': %s\n", failure.path.c_str(), std::strerror(failure.error));
      return 1;
    }
  }
  progress.finish();
  std::fprintf(status, "Finished\n");
  return 0;
}
