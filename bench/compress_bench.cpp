// Benchmarks of the checksums against zlib and libcrypto, and of the LZ77 compressor against zlib (levels 1 and 6)
// and LZ4, all on the same inputs: seed 1's map, three kinds of generated text, random bytes and runs; and the
// floor that its match search's fixed work sets on each.
#include "gen/pipeline.h"
#include "mapfile/vxl_write.h"
#include "zub/hashing/checksum.h"
#include "zub/compress/lz77.h"
#include "zub/random.h"

#include <benchmark/benchmark.h>
#include <lz4.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// 4,194,304 bytes. Each generated input is cut to exactly this length; only the map keeps its own
// size.
constexpr size_t TEXT_SIZE = 4 << 20;

// Words drawn with Zipf-like frequencies (the word of rank k about 1/k as often as the first) from a made-up
// vocabulary, in sentences and paragraphs.
Bytes zipf_text(std::mt19937& g) {
  std::vector<std::string> words;
  std::vector<double> cumulative;
  double sum = 0;
  // `cumulative` holds the running sum of 1/rank: 1, 1.5, 1.833 and so on, so the gap before each
  // entry is that word's share of the draws. Words have 2 to 10 letters.
  for (int rank = 1; rank <= 8000; ++rank) {
    std::string word;
    for (int n = 2 + static_cast<int>(g() % 9); n > 0; --n) word += static_cast<char>('a' + g() % 26);
    words.push_back(word);
    sum += 1.0 / rank;
    cumulative.push_back(sum);
  }
  std::string text;
  std::uniform_real_distribution<double> unit(0, sum);
  while (text.size() < TEXT_SIZE) {
    // Finds the first running sum not below the draw: 1.2 lies between 1 and 1.5 and picks the
    // second word. The draw never exceeds `sum`, the last entry, so the index stays inside
    // `words`.
    size_t k = std::lower_bound(cumulative.begin(), cumulative.end(), unit(g)) - cumulative.begin();
    text += words[k];
    uint32_t r = g() % 100;
    // Out of 100 draws, 6 end a sentence, 2 give a comma, 1 ends a paragraph and 91 give a plain
    // space.
    text += r < 6 ? ". " : r < 8 ? ", " : r < 9 ? ".\n\n" : " ";
  }
  return Bytes(text.begin(), text.begin() + TEXT_SIZE);
}

// Server log lines: a clock that moves on, a few levels and threads, paths, ids and timings.
Bytes log_lines(std::mt19937& g) {
  // INFO stands here three times so that about half the lines carry it; the names are padded to
  // five characters to keep the columns aligned.
  static const char* const LEVELS[] = {"INFO ", "INFO ", "INFO ", "DEBUG", "WARN ", "ERROR"};
  static const char* const PATHS[] = {"/api/v1/maps", "/api/v1/maps/seed", "/static/app.js", "/login", "/api/v1/user"};
  std::string text;
  char line[256];
  double clock = 23000;
  while (text.size() < TEXT_SIZE) {
    // Moves on by 0 to 0.999 seconds a line, starting from 23000 seconds, which prints as
    // 06:23:20. The hour is taken modulo 24, so a long log wraps past midnight.
    clock += (g() % 1000) / 1000.0;
    int seconds = static_cast<int>(clock);
    std::snprintf(line, sizeof line, "2026-12-22 %02d:%02d:%02d.%03d %s [worker-%u] request id=%u path=%s/%u status=%u time=%ums\n",
                  seconds / 3600 % 24, seconds / 60 % 60, seconds % 60, static_cast<int>((clock - seconds) * 1000),
                  LEVELS[g() % 6], unsigned(g() % 8), unsigned(100000 + g() % 900000), PATHS[g() % 5],
                  unsigned(g() % 5000), g() % 10 ? 200u : 404u, unsigned(g() % 250));
    text += line;
  }
  return Bytes(text.begin(), text.begin() + TEXT_SIZE);
}

// C-like source: nested blocks of declarations, calls, conditions and comments over a set of identifiers.
Bytes source_text(std::mt19937& g) {
  static const char* const NAMES[] = {"count", "index", "buffer", "length", "table", "column", "height", "result",
                                      "offset", "window", "entry", "value", "map", "seed", "width", "next"};
  static const char* const TYPES[] = {"int32_t", "uint32_t", "size_t", "const uint8_t*", "bool", "double"};
  std::string text;
  int depth = 0;
  // One identifier in two cases out of three, otherwise two joined by an underscore, such as
  // "map_seed".
  auto name = [&] { return std::string(NAMES[g() % 16]) + (g() % 3 ? "" : "_" + std::string(NAMES[g() % 16])); };
  while (text.size() < TEXT_SIZE) {
    std::string indent(2 * depth, ' ');
    switch (g() % 8) {
      case 0: text += indent + TYPES[g() % 6] + " " + name() + " = " + std::to_string(g() % 4096) + ";\n"; break;
      case 1: text += indent + name() + " += " + name() + " * " + std::to_string(g() % 64) + ";\n"; break;
      // The comma operator keeps the depth change in the same statement; the lines that follow are
      // indented two more spaces.
      case 2: text += indent + "if (" + name() + " < " + name() + ") {\n", ++depth; break;
      case 3: text += indent + "for (size_t i = 0; i < " + name() + "; ++i) {\n", ++depth; break;
      case 4: text += indent + "// " + name() + " holds the " + name() + " of each " + name() + "\n"; break;
      case 5: text += indent + name() + "(" + name() + ", " + name() + ");\n"; break;
      // Draws 6 and 7 both land here, so closing a block is as likely as opening one and the
      // nesting does not grow steadily. At depth 0 there is nothing to close, and a new function
      // is opened instead.
      default:
        // `depth` drops before the indent is built, so a brace closing depth 3 gets 4 spaces, in
        // line with the statement that opened the block.
        if (depth > 0) text += std::string(2 * --depth, ' ') + "}\n";
        else text += "\nstatic void " + name() + "(" + TYPES[g() % 6] + " " + name() + ") {\n", depth = 1;
    }
  }
  return Bytes(text.begin(), text.begin() + TEXT_SIZE);
}

// Bytes without a pattern, the case where a codec's output can be longer than its input.
Bytes random_bytes(std::mt19937& g) {
  Bytes bytes(TEXT_SIZE);
  for (auto& b : bytes) b = static_cast<uint8_t>(g());
  return bytes;
}

// Runs of one byte, 1 to 400 long, of a handful of values.
Bytes runs(std::mt19937& g) {
  // The values are 0, 40, 80, 120, 160 and 200. Neighbouring runs draw the same value about one
  // time in six and then merge, so a stretch of equal bytes can exceed 400.
  Bytes bytes;
  while (bytes.size() < TEXT_SIZE) bytes.insert(bytes.end(), 1 + g() % 400, static_cast<uint8_t>(g() % 6 * 40));
  bytes.resize(TEXT_SIZE);
  return bytes;
}

// Builds the map in memory with the calls the generator program makes. Seeding must come before
// generate_map, and the encoding after it, since the solid masks are those of the map just
// generated.
Bytes seed1_map() {
  rand_seed(1);
  generate_map();
  Bytes image;
  encode_vxl(image, &generated_solid_masks());
  return image;
}

struct Input {
  const char* name;
  Bytes bytes;
};

// Built on the first call and kept for the whole process; the benchmarks call it before their
// timed loops. The position in the list is the "input" argument, so the order here fixes which
// number means which input.
const std::vector<Input>& inputs() {
  static const std::vector<Input> all = [] {
    // The five generators share this engine and draw in turn: changing how much one of them draws,
    // or their order, changes the bytes of those after it.
    std::mt19937 g(2026);
    std::vector<Input> v;
    v.push_back({"map", seed1_map()});
    v.push_back({"zipf", zipf_text(g)});
    v.push_back({"log", log_lines(g)});
    v.push_back({"source", source_text(g)});
    v.push_back({"random", random_bytes(g)});
    v.push_back({"runs", runs(g)});
    return v;
  }();
  return all;
}

// The values appear as the "codec" argument: codec:2 with input:0 is zlib level 6 on the map.
enum Codec { ZUB, ZLIB_1, ZLIB_6, LZ4 };

// Compresses into `out`, which has room for the codec's bound; returns the compressed size.
size_t compress_into(Codec codec, const Bytes& in, Bytes& out) {
  switch (codec) {
    case ZUB:
      return zub_compress_to_memory(out.data(), out.size(), in.data(), in.size());
    case ZLIB_1:
    case ZLIB_6: {
      // In and out: compress2 takes the room available and replaces it with the bytes written.
      uLongf size = out.size();
      compress2(out.data(), &size, in.data(), in.size(), codec == ZLIB_1 ? 1 : 6);
      return size;
    }
    case LZ4:
      return static_cast<size_t>(LZ4_compress_default(reinterpret_cast<const char*>(in.data()),
                                                      reinterpret_cast<char*>(out.data()),
                                                      static_cast<int>(in.size()), static_cast<int>(out.size())));
  }
  return 0;
}

// The worst-case compressed size for `n` input bytes, by each library's own rule; buffers of this
// size hold even the random input.
size_t bound(Codec codec, size_t n) {
  switch (codec) {
    case ZUB: return zub_compress_bound(n);
    case ZLIB_1:
    case ZLIB_6: return compressBound(n);
    case LZ4: return static_cast<size_t>(LZ4_compressBound(static_cast<int>(n)));
  }
  return 0;
}

Bytes compress_with(Codec codec, const Bytes& in) {
  Bytes out(bound(codec, in.size()));
  // The compression runs before the resize, while `out` still has its full room. The shrunk size
  // then tells the decompressor where the stream ends.
  out.resize(compress_into(codec, in, out));
  return out;
}

// `out` must already have the original length. The zlib and LZ4 branches also compare the decoded
// byte count with it, so a shorter result counts as a failure.
bool decompress_with(Codec codec, const Bytes& stream, Bytes& out) {
  switch (codec) {
    case ZUB:
      return zub_decompress(out.data(), out.size(), stream.data(), stream.size(), nullptr) == 1;
    case ZLIB_1:
    case ZLIB_6: {
      uLongf size = out.size();
      return uncompress(out.data(), &size, stream.data(), stream.size()) == Z_OK && size == out.size();
    }
    case LZ4:
      return LZ4_decompress_safe(reinterpret_cast<const char*>(stream.data()), reinterpret_cast<char*>(out.data()),
                                 static_cast<int>(stream.size()), static_cast<int>(out.size())) ==
             static_cast<int>(out.size());
  }
  return false;
}

void label(benchmark::State& state, const Input& input, size_t compressed) {
  state.SetLabel(input.name);
  // Throughput counts uncompressed bytes in both directions, so compression and decompression
  // speeds compare directly. A ratio of 0.25 means the stream is a quarter of the input.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.bytes.size()));
  state.counters["size"] = static_cast<double>(compressed);
  state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(input.bytes.size());
}

void BM_Compress(benchmark::State& state) {
  const Input& input = inputs()[static_cast<size_t>(state.range(1))];
  auto codec = static_cast<Codec>(state.range(0));
  size_t size = 0;
  // Allocated once, outside the loop, so the timing covers the codec and not the vector.
  Bytes out(bound(codec, input.bytes.size()));
  for (auto _ : state) {
    size = compress_into(codec, input.bytes, out);
    benchmark::DoNotOptimize(out.data());
  }
  label(state, input, size);
}

void BM_Decompress(benchmark::State& state) {
  const Input& input = inputs()[static_cast<size_t>(state.range(1))];
  auto codec = static_cast<Codec>(state.range(0));
  // The stream is prepared before timing starts.
  Bytes stream = compress_with(codec, input.bytes), out(input.bytes.size());
  for (auto _ : state) {
    if (!decompress_with(codec, stream, out)) state.SkipWithError("decompression failed");
    benchmark::DoNotOptimize(out.data());
  }
  // Compared once, after the loop, to keep the check out of the timing; it sees the output of the
  // last iteration.
  if (out != input.bytes) state.SkipWithError("decompressed data differ");
  label(state, input, stream.size());
}

// The positions the match search visits in zub's stream of `input`: each literal before the last 12 bytes and
// the first byte of each match, read off the stream's codes.
std::vector<uint32_t> visited_positions(const Bytes& input) {
  Bytes s = compress_with(ZUB, input);
  auto be = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int k = 0; k < n; ++k) v = v << 8 | s[at + k];
    return v;
  };
  std::vector<uint32_t> visited;
  const size_t last = input.size() > 12 ? input.size() - 12 : 0;
  size_t o = 0;
  for (size_t i = 16; s[i] != 0x05;) {
    uint32_t b0 = s[i], run = 0, copy = 0, size = 0;
    if (b0 >= 0x80) copy = b0 - 127, size = 2;
    else if (b0 >= 0x40) copy = s[i + 2] + 1u, size = 3;
    else if (b0 >= 0x20) run = b0 - 31, size = 1;
    else if (b0 >= 0x18) copy = s[i + 3] + 1u, size = 4;
    else if (b0 >= 0x10) copy = be(i + 3, 2) + 1, size = 5;
    else if (b0 >= 0x08) run = be(i, 2) - 2047, size = 2;
    else if (b0 == 0x07) run = be(i + 1, 2) + 1, size = 3;
    else if (b0 == 0x06) copy = s[i + 4] + 1u, size = 5;
    else copy = be(i + 4, 2) + 1, size = 6;  // 0x04
    for (uint32_t k = 0; k < run && o + k < last; ++k) visited.push_back(static_cast<uint32_t>(o + k));
    if (copy > 0) visited.push_back(static_cast<uint32_t>(o));
    o += run + copy;
    i += size + run;
  }
  return visited;
}

inline uint64_t load64(const uint8_t* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}

constexpr uint32_t FLOOR_WINDOW = 262144;  // the default window of the compressor

// The match search's fixed work replayed at the positions it visits in zub's stream of the input: the four table
// slots from the position's 13 bytes (the compressor's own hash, default table of 32768 entries) and the four
// reads and writes; `visit` then does what a row adds at the position with its four candidates (an empty slot's
// distance wraps beyond the window), adding what it finds to a sum that is kept, so that none of it is left out.
template <typename Visit>
void replay_search(benchmark::State& state, Visit visit) {
  const Input& input = inputs()[static_cast<size_t>(state.range(0))];
  const std::vector<uint32_t> visited = visited_positions(input.bytes);
  const uint8_t* base = input.bytes.data();
  constexpr uint32_t MASK = 32767;
  std::vector<uint32_t> table(MASK + 1);
  auto slot = [](uint32_t h) { return (h + (h >> 16)) & MASK; };
  auto roll = [](uint32_t h, const uint8_t* p) { return (h << 14) + (h >> 18) + (uint32_t{p[0]} << 7) + p[1]; };
  uint64_t sum = 0;
  for (auto _ : state) {
    std::fill(table.begin(), table.end(), 0xFFFFFFFFu);
    for (uint32_t r : visited) {
      const uint8_t* p = base + r;
      uint32_t h = (uint32_t{p[0]} << 14) + (uint32_t{p[1]} << 7) + p[2];
      const uint32_t s0 = slot(h);
      h = roll(h, p + 3);
      const uint32_t s1 = slot(h);
      h = roll(roll(h, p + 5), p + 7);
      const uint32_t s2 = slot(h);
      h = roll(roll(h, p + 9), p + 11);
      const uint32_t s3 = slot(h);
      const uint32_t c0 = table[s0], c1 = table[s1], c2 = table[s2], c3 = table[s3];
      table[s0] = r;
      table[s1] = r;
      table[s2] = r;
      table[s3] = r;
      visit(base, r, c0, c1, c2, c3, sum);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetLabel(input.name);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.bytes.size()));
  state.counters["visited"] = static_cast<double>(visited.size());
}

// The floor that the match search's fixed work sets: the replay, and each candidate within the window read and
// its first three bytes compared with the position's: no measuring, no choice, no codes; the tests are counted,
// not branched on. The compressor's time beyond this goes to branching on the tests, choosing and putting out the
// codes. Where no test ever passes (random bytes) branches that never miss cost less than the count, and the
// compressor runs below this row.
void BM_CompressFloor(benchmark::State& state) {
  replay_search(state, [](const uint8_t* base, uint32_t r, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3,
                          uint64_t& near) {
    const uint64_t here = load64(base + r);
    // Named values, not arrays, kept in registers as in the compressor.
    auto look = [&](uint32_t c) {
      if (size_t{r} - c <= FLOOR_WINDOW) near += ((load64(base + c) ^ here) & 0xFFFFFF) == 0;
    };
    look(c0);
    look(c1);
    look(c2);
    look(c3);
  });
}

// The same tests, each a branch as in the compressor (the empty asm keeps the compiler from turning it into
// arithmetic): what the data's unpredictable outcomes cost the search, at positions it does not have to wait for.
void BM_CompressFloorBranches(benchmark::State& state) {
  replay_search(state, [](const uint8_t* base, uint32_t r, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3,
                          uint64_t& passed) {
    const uint64_t here = load64(base + r);
    auto look = [&](uint32_t c) {
      if (size_t{r} - c <= FLOOR_WINDOW && ((load64(base + c) ^ here) & 0xFFFFFF) == 0) {
        asm volatile("");
        ++passed;
      }
    };
    look(c0);
    look(c1);
    look(c2);
    look(c3);
  });
}

// The other way round: the tests and the choice among the four candidates made without a branch. Each one read
// (an empty slot or one beyond the window from the position itself, then discarded), its equal leading bytes
// counted up to 8, kept when that many bytes may be coded from its distance, and the longest kept one taken, the
// first of equals. Still without measuring past 8 bytes, without codes and without waiting for a match's length:
// a branch-free search does all of this and more.
void BM_CompressFloorChoice(benchmark::State& state) {
  replay_search(state, [](const uint8_t* base, uint32_t r, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3,
                          uint64_t& chosen) {
    // reach[L]: the farthest a copy of L bytes may come from (L < 3 is never coded); 8 bytes may go on.
    static constexpr uint32_t REACH[9] = {0, 0, 0, 256, 256, 256, 16384, 16384, FLOOR_WINDOW};
    const uint64_t here = load64(base + r);
    auto key = [&](uint32_t c, uint64_t rank) -> uint64_t {
      const size_t d = size_t{r} - c;
      const bool near_enough = d <= FLOOR_WINDOW;
      const uint64_t x = load64(base + (near_enough ? c : r)) ^ here;
      const uint64_t length = x == 0 ? 8 : static_cast<uint64_t>(__builtin_ctzll(x) >> 3);
      const bool kept = near_enough && d <= REACH[length];
      return kept ? length << 34 | rank << 32 | d : 0;
    };
    const uint64_t k0 = key(c0, 3), k1 = key(c1, 2), k2 = key(c2, 1), k3 = key(c3, 0);
    const uint64_t k01 = k0 > k1 ? k0 : k1, k23 = k2 > k3 ? k2 : k3;
    chosen += k01 > k23 ? k01 : k23;
  });
}

// The least any decoder of these streams does: put the output in place and check its Adler-32. The whole output
// is copied from a separate buffer of the same bytes and then summed (piece 0), or copied and summed a piece of
// state.range(1) bytes at a time, so that the sum reads what the copy just left in the cache.
void BM_DecompressFloor(benchmark::State& state) {
  const Input& input = inputs()[static_cast<size_t>(state.range(0))];
  const size_t n = input.bytes.size(), piece = state.range(1) > 0 ? static_cast<size_t>(state.range(1)) : n;
  Bytes out(n);
  for (auto _ : state) {
    uint32_t adler = 1;
    for (size_t at = 0; at < n; at += piece) {
      size_t step = n - at < piece ? n - at : piece;
      std::memcpy(out.data() + at, input.bytes.data() + at, step);
      adler = zub_adler32(adler, out.data() + at, step);
    }
    benchmark::DoNotOptimize(adler);
    benchmark::DoNotOptimize(out.data());
  }
  label(state, input, n);
}

// The copy alone, for the floor's share that the checksum adds.
void BM_DecompressFloorCopy(benchmark::State& state) {
  const Input& input = inputs()[static_cast<size_t>(state.range(0))];
  Bytes out(input.bytes.size());
  for (auto _ : state) {
    std::memcpy(out.data(), input.bytes.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
  label(state, input, out.size());
}

// The copy and the checksum in one pass over the bytes, while each piece is in registers.
void BM_DecompressFloorFused(benchmark::State& state) {
  const Input& input = inputs()[static_cast<size_t>(state.range(0))];
  Bytes out(input.bytes.size());
  for (auto _ : state) {
    uint32_t adler = 1;
    zub_adler32_copy(adler, out.data(), out.size(), input.bytes.data(), input.bytes.size());
    benchmark::DoNotOptimize(adler);
    benchmark::DoNotOptimize(out.data());
  }
  label(state, input, out.size());
}

void codecs_and_inputs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"codec", "input"});
  // 4 codecs by 6 inputs, 24 runs for each benchmark. The 6 must match the length of the list in
  // inputs(). Registration happens before main and does not build that list.
  for (int codec : {ZUB, ZLIB_1, ZLIB_6, LZ4})
    for (int input = 0; input < 6; ++input) b->Args({codec, input});
}

BENCHMARK(BM_Compress)->Apply(codecs_and_inputs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decompress)->Apply(codecs_and_inputs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressFloor)->ArgName("input")->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressFloorBranches)->ArgName("input")->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressFloorChoice)->ArgName("input")->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecompressFloor)->ArgNames({"input", "piece"})->Args({4, 0})->Args({4, 16384})->Args({4, 65536})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecompressFloorCopy)->ArgNames({"input"})->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecompressFloorFused)->ArgNames({"input"})->Arg(4)->Unit(benchmark::kMillisecond);

// Checksums on 1 MiB of random bytes (their speed does not depend on the contents).
const Bytes& checksum_input() {
  static const Bytes bytes = [] {
    std::mt19937 g(7);
    Bytes b(1 << 20);
    for (auto& x : b) x = static_cast<uint8_t>(g());
    return b;
  }();
  return bytes;
}

// Takes the checksum as a template parameter, so each lambda is called by its own type and may
// return its own result type. DoNotOptimize uses the result, which keeps the call from being
// dropped.
template <typename F>
void run_checksum(benchmark::State& state, F checksum) {
  const Bytes& in = checksum_input();
  for (auto _ : state) benchmark::DoNotOptimize(checksum(in.data(), in.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_Crc32_zub(benchmark::State& s) { run_checksum(s, [](const uint8_t* p, size_t n) { return zub_crc32(p, n); }); }
void BM_Crc32_zlib(benchmark::State& s) {
  run_checksum(s, [](const uint8_t* p, size_t n) { return crc32(0, p, static_cast<uInt>(n)); });
}
void BM_Adler32_zub(benchmark::State& s) {
  // Adler-32 starts from 1, while the zlib CRC above starts from 0; both Adler benchmarks pass the
  // same start, so they compute the same sum.
  run_checksum(s, [](const uint8_t* p, size_t n) { return zub_adler32(1, p, n); });
}
void BM_Adler32_zlib(benchmark::State& s) {
  run_checksum(s, [](const uint8_t* p, size_t n) { return adler32(1, p, static_cast<uInt>(n)); });
}
void BM_Sha1_zub(benchmark::State& s) {
  run_checksum(s, [](const uint8_t* p, size_t n) {
    uint8_t digest[ZUB_SHA1_SIZE];
    zub_sha1(digest, p, n);
    // One byte is enough to hand the harness a value that depends on the digest.
    return digest[0];
  });
}
void BM_Sha1_zub_portable(benchmark::State& s) {
  // The setting outlives this call, so the earlier value is kept and put back; otherwise later
  // SHA-1 runs would measure the portable code too.
  int before = zub_sha1_set_hardware(0);
  BM_Sha1_zub(s);
  zub_sha1_set_hardware(before);
}
void BM_Sha1_libcrypto(benchmark::State& s) {
  run_checksum(s, [](const uint8_t* p, size_t n) {
    uint8_t digest[SHA_DIGEST_LENGTH];
    SHA1(p, n, digest);
    return digest[0];
  });
}

BENCHMARK(BM_Crc32_zub);
BENCHMARK(BM_Crc32_zlib);
BENCHMARK(BM_Adler32_zub);
BENCHMARK(BM_Adler32_zlib);
BENCHMARK(BM_Sha1_zub);
BENCHMARK(BM_Sha1_zub_portable);
BENCHMARK(BM_Sha1_libcrypto);

}  // namespace

BENCHMARK_MAIN();
