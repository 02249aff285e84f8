// The LZ77 stream: a one-pass match finder with four hash probes per position, byte codes, and their decoder.
//
// The match table holds offsets into the data being compressed (the caller's input, or the incremental
// buffer), NO_ENTRY where a slot is empty; every entry is a position the finder has already passed, so a
// candidate's distance is positive. Codes go into an output buffer: the caller's own for the memory variant,
// else a staging buffer that is handed to a sink (a stream, a replaced file) whenever it fills. Every output
// failure, a full caller's buffer included, sets `failed` and the compression's result becomes 0.
//
// Sections: the output and its sinks; the codes; the match search; whole-buffer compression; streams and files
// as targets; incremental compression; the decoder's copies and its fast loop; the public calls, decompression last.
#include "zub/compress/lz77.h"

#include "zub/hashing/checksum.h"
#include "zub/files/file_io.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>  // part of every x86-64 processor
#endif

namespace {

constexpr uint32_t MIN_WINDOW = 256;
constexpr uint32_t MAX_WINDOW = 16777216;
constexpr size_t MAX_MATCH = 65536;
constexpr size_t MAX_RUN = 65536;           // the longest literal run one code holds
constexpr size_t STAGING_SIZE = 65536;      // output buffered in front of a sink
constexpr size_t ADLER_SPAN = 16384;        // input positions passed between two Adler-32 updates
constexpr uint32_t NO_ENTRY = 0xFFFFFFFFu;  // an empty match-table slot
constexpr uint64_t MAX_INPUT = 0xFFFFFFFFu; // the length field has 32 bits
constexpr uint8_t MAGIC[8] = {0x57, 0xBC, 0, 0, 0, 0, 0, 0};

uint32_t window_setting = 262144;
uint32_t hash_entries_setting = 32768;

// Where the bytes of a stream end up, beyond the output buffer.
struct Sink {
  bool (*write)(void* target, const uint8_t* bytes, size_t n);
  bool (*patch)(void* target, uint64_t offset, const uint8_t* bytes, size_t n);  // offset from the stream's start
  void* target;
};

struct Output {
  uint8_t* data;
  size_t capacity;
  size_t used;
  const Sink* sink;  // null: `data` is the caller's buffer and what does not fit is a failure
  uint64_t handed;   // bytes already given to the sink
  bool failed;
};

bool flush(Output& out) {
  if (out.sink == nullptr) return false;
  if (out.used > 0 && !out.sink->write(out.sink->target, out.data, out.used)) return false;
  out.handed += out.used;
  out.used = 0;
  return true;
}

// Makes room for n more bytes in the buffer (n <= STAGING_SIZE); false, and `failed` set, when there is none.
inline bool room(Output& out, size_t n) {
  if (out.used + n <= out.capacity) return true;
  if (!out.failed && !flush(out)) out.failed = true;
  return !out.failed && out.used + n <= out.capacity;
}

void put(Output& out, const uint8_t* bytes, size_t n) {
  if (out.failed) return;
  if (out.used + n <= out.capacity) {
    std::memcpy(out.data + out.used, bytes, n);
    out.used += n;
  } else if (out.sink == nullptr || !flush(out)) {
    out.failed = true;
  } else if (n <= out.capacity) {
    std::memcpy(out.data, bytes, n);
    out.used = n;
  } else if (out.sink->write(out.sink->target, bytes, n)) {
    out.handed += n;
  } else {
    out.failed = true;
  }
}

uint64_t output_total(const Output& out) { return out.handed + out.used; }

inline void store_be(uint8_t* p, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) p[i] = static_cast<uint8_t>(value);
}

inline uint32_t load_be(const uint8_t* p, int bytes) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | p[i];
  return value;
}

// One compression's working state; the settings are copied in when it begins.
struct Compressor {
  uint32_t window;
  uint32_t mask;    // hash entries - 1
  uint32_t* table;  // offsets into the data, NO_ENTRY for none
  uint32_t adler;
  Output out;
};

void put_header(Output& out, uint32_t length, uint32_t window) {
  uint8_t header[ZUB_COMPRESS_HEADER_SIZE];
  std::memcpy(header, MAGIC, sizeof MAGIC);
  store_be(header + 8, length, 4);
  store_be(header + 12, window, 4);
  put(out, header, sizeof header);
}

void put_trailer(Compressor& z) {
  uint8_t trailer[6] = {0x05, 0xFA};
  store_be(trailer + 2, z.adler, 4);
  put(z.out, trailer, sizeof trailer);
}

// Runs of at most 65536 bytes: a one-, two- or three-byte code, then the bytes themselves.
void put_literals(Output& out, const uint8_t* bytes, size_t n) {
  while (n > 0) {
    size_t run = n > MAX_RUN ? MAX_RUN : n;
    uint8_t code[3];
    int size;
    if (run <= 32) {
      code[0] = static_cast<uint8_t>(run + 31);
      size = 1;
    } else if (run <= 2048) {
      store_be(code, static_cast<uint32_t>(run + 2047), 2);
      size = 2;
    } else {
      store_be(code, static_cast<uint32_t>(run + 0x6FFFF), 3);
      size = 3;
    }
    put(out, code, static_cast<size_t>(size));
    put(out, bytes, run);
    bytes += run;
    n -= run;
  }
}

// Literals in front of a match: a run of at most 32 bytes, the most common, is its code byte and one fixed-size
// copy of 32 bytes where both the input (`left` bytes from `bytes` on) and the buffer have room for it; the bytes
// beyond the run are overwritten by the codes that follow.
inline void put_short_literals(Output& out, const uint8_t* bytes, size_t n, size_t left) {
  if (n - 1 < 32 && left >= 32 && out.used + 33 <= out.capacity && !out.failed) {
    uint8_t* p = out.data + out.used;
    p[0] = static_cast<uint8_t>(n + 31);
    std::memcpy(p + 1, bytes, 32);
    out.used += 1 + n;
    return;
  }
  put_literals(out, bytes, n);
}

// The first code form that holds a copy of f bytes from d back; the finder accepts only matches one holds.
void put_match(Output& out, uint32_t f, uint32_t d) {
  if (!room(out, 6)) return;
  uint8_t* p = out.data + out.used;
  int size;
  if (f <= 128 && d <= 256) {
    p[0] = static_cast<uint8_t>(f + 127);
    p[1] = static_cast<uint8_t>(d - 1);
    size = 2;
  } else if (f >= 6 && f <= 256 && d <= 16384) {
    store_be(p, d + 16383, 2);
    p[2] = static_cast<uint8_t>(f - 1);
    size = 3;
  } else if (f >= 8 && f <= 256 && d <= 524288) {
    store_be(p, d + 0x17FFFF, 3);
    p[3] = static_cast<uint8_t>(f - 1);
    size = 4;
  } else if (f >= 9 && d <= 524288) {
    store_be(p, d + 0xFFFFF, 3);
    store_be(p + 3, f - 1, 2);
    size = 5;
  } else if (f > 256) {
    p[0] = 0x04;
    store_be(p + 1, d - 1, 3);
    store_be(p + 4, f - 1, 2);
    size = 6;
  } else {
    p[0] = 0x06;
    store_be(p + 1, d - 1, 3);
    p[4] = static_cast<uint8_t>(f - 1);
    size = 5;
  }
  out.used += static_cast<size_t>(size);
}

inline uint64_t load64(const uint8_t* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr uint64_t FIRST_THREE = 0xFFFFFF0000000000u;  // the first three bytes of an 8-byte load
#else
constexpr uint64_t FIRST_THREE = 0xFFFFFFu;
#endif

// Equal leading bytes of two 8-byte loads whose xor is x (8 when x is 0).
inline size_t equal_bytes(uint64_t x) {
  if (x == 0) return 8;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return static_cast<size_t>(__builtin_clzll(x) >> 3);
#else
  return static_cast<size_t>(__builtin_ctzll(x) >> 3);
#endif
}

// Equal bytes at a and b, at most `limit`.
inline size_t common_length(const uint8_t* a, const uint8_t* b, size_t limit) {
  size_t n = 0;
  for (; n + 8 <= limit; n += 8) {
    uint64_t x = load64(a + n) ^ load64(b + n);
    if (x != 0) return n + equal_bytes(x);
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

inline uint32_t slot(uint32_t h, uint32_t mask) { return (h + (h >> 16)) & mask; }
inline uint32_t roll(uint32_t h, const uint8_t* p) { return (h << 14) + (h >> 18) + (uint32_t{p[0]} << 7) + p[1]; }

// Codes the positions from `start` for `count` bytes of the data at `base`, looking no further than `end`
// (the last 12 bytes before `end` are never matched). `pending` literals lie in front of `start` on entry and
// in front of the returned position on exit; a match may run past start + count. Adds the bytes passed to
// the Adler-32 and returns how many there were.
//
// A candidate becomes the best only when it is within the window, longer than the best so far and at least as
// long as its distance asks, which is never under 3 bytes: so one beyond the window is passed over unread, one
// whose first 8-byte load differs in its first three bytes after that load, and only one whose first eight
// bytes agree is measured further. That is the choice that measuring every candidate makes, made cheaper.
size_t find_matches(Compressor& z, const uint8_t* base, size_t start, size_t count, size_t end, size_t& pending) {
  size_t r = start, run = start - pending, stop = start + count;
  uint32_t* table = z.table;
  const size_t window = z.window;
  const uint32_t mask = z.mask;
  // reach[L]: the farthest a copy of L bytes (of 10 or more for L = 10) may come from to be coded.
  size_t reach[11];
  for (size_t length = 0; length <= 10; ++length)
    reach[length] = length >= 10 ? SIZE_MAX : length >= 8 ? 524288 : length >= 6 ? 16384 : length >= 3 ? 256 : 0;
  // The positions matched: below stop, and with 13 bytes or more left before the end. The Adler-32 takes the
  // bytes passed a span at a time, while they are still in the cache.
  const size_t last = end > 12 && end - 12 < stop ? end - 12 : end > 12 ? stop : 0;
  size_t summed = start;
  for (; r < last; z.adler = zub_adler32(z.adler, base + summed, r - summed), summed = r) {
    const size_t span_end = last - r > ADLER_SPAN ? r + ADLER_SPAN : last;
    while (r < span_end) {
      const uint8_t* p = base + r;
      uint32_t h = (uint32_t{p[0]} << 14) + (uint32_t{p[1]} << 7) + p[2];
      uint32_t s0 = slot(h, mask);
      h = roll(h, p + 3);
      uint32_t s1 = slot(h, mask);
      h = roll(roll(h, p + 5), p + 7);
      uint32_t s2 = slot(h, mask);
      h = roll(roll(h, p + 9), p + 11);
      uint32_t s3 = slot(h, mask);
      uint32_t c0 = table[s0], c1 = table[s1], c2 = table[s2], c3 = table[s3];
      uint32_t here32 = static_cast<uint32_t>(r);
      table[s0] = here32;
      table[s1] = here32;
      table[s2] = here32;
      table[s3] = here32;

      uint64_t here = load64(p);
      size_t best_length = 2, best_distance = 0;
      // An empty slot's distance wraps far beyond any window; fewer than 3 equal bytes are never coded.
      // The first candidate meets no best yet: its distance is not compared with the best's.
      auto consider = [&](uint32_t c, bool first) {
        size_t d = r - c;
        if (d > window) return;
        uint64_t x = load64(base + c) ^ here;
        if ((x & FIRST_THREE) != 0 || (!first && d == best_distance)) return;
        size_t length = equal_bytes(x);
        if (length == 8) length += common_length(base + c + 8, p + 8, (end - r < MAX_MATCH ? end - r : MAX_MATCH) - 8);
        if (length > best_length && d <= reach[length < 10 ? length : 10]) {
          best_length = length;
          best_distance = d;
        }
      };
      consider(c0, true);
      consider(c1, false);
      consider(c2, false);
      consider(c3, false);

      if (best_length < 3) {
        ++r;
        continue;
      }
      put_short_literals(z.out, base + run, r - run, end - run);
      put_match(z.out, static_cast<uint32_t>(best_length), static_cast<uint32_t>(best_distance));
      r += best_length;
      run = r;
    }
  }
  if (r < stop) r = stop;
  pending = r - run;
  z.adler = zub_adler32(z.adler, base + summed, r - summed);
  return r - start;
}

// Copies the settings in and allocates the cleared table and, for a sink, the staging buffer after it.
bool compressor_start(Compressor& z, const Sink* sink) {
  z.window = window_setting;
  z.mask = hash_entries_setting - 1;
  size_t table_bytes = size_t{hash_entries_setting} * sizeof(uint32_t);
  // Freed by compress_whole, or by free_incremental at the end of an incremental compression.
  z.table = static_cast<uint32_t*>(std::malloc(table_bytes + (sink ? STAGING_SIZE : 0)));
  if (z.table == nullptr) return false;
  std::memset(z.table, 0xFF, table_bytes);  // every slot NO_ENTRY
  z.adler = 1;
  z.out = Output{};
  z.out.sink = sink;
  if (sink != nullptr) {
    z.out.data = reinterpret_cast<uint8_t*>(z.table) + table_bytes;
    z.out.capacity = STAGING_SIZE;
  }
  return true;
}

// The whole-buffer compression, onto the caller's buffer (sink null) or a sink. Returns the stream's size or 0.
uint64_t compress_whole(const Sink* sink, uint8_t* out, size_t capacity, const void* data, size_t length) {
  if (length > MAX_INPUT) return 0;
  Compressor z;
  if (!compressor_start(z, sink)) return 0;
  if (sink == nullptr) {
    z.out.data = out;
    z.out.capacity = capacity;
  }
  const auto* input = static_cast<const uint8_t*>(data);
  put_header(z.out, static_cast<uint32_t>(length), z.window);
  size_t pending = 0;
  if (length > 0) find_matches(z, input, 0, length, length, pending);
  put_literals(z.out, input + length - pending, pending);
  put_trailer(z);
  bool ok = !z.out.failed && (sink == nullptr || flush(z.out));
  uint64_t total = output_total(z.out);
  std::free(z.table);
  return ok ? total : 0;
}

// Byte streams as sinks; the compressed stream begins at `start` in the byte stream.
struct StreamTarget {
  ZubStream* stream;
  uint64_t start;
};

bool stream_write(void* target, const uint8_t* bytes, size_t n) {
  ZubStream* s = static_cast<StreamTarget*>(target)->stream;
  return s->write(s, bytes, n) == n;
}

// A stream that cannot be patched (a pipe, a memory reader) refuses it.
bool stream_patch(void* target, uint64_t offset, const uint8_t* bytes, size_t n) {
  auto* t = static_cast<StreamTarget*>(target);
  return t->stream->patch(t->stream, t->start + offset, bytes, n) == 1;
}

// The file variants' access to files, kept together: a safe open for writing, whose target stays as it was
// until the close puts the whole new stream in its place, and a whole read for reading.
FILE* open_target(const char* path) { return zub_safe_open(path, "wb"); }

bool write_target(void* target, const uint8_t* bytes, size_t n) {
  return std::fwrite(bytes, 1, n, static_cast<FILE*>(target)) == n;
}

bool close_target(FILE* file, bool commit) {
  return zub_safe_close(file, commit ? ZUB_CLOSE_REPLACE : ZUB_CLOSE_DISCARD) == 1;
}

// The whole of a regular file. The open does not wait (a FIFO with no writer would hold a plain open for ever),
// and only a regular file is read: a directory fails with EISDIR, anything else (a FIFO, a device, a socket)
// with ESPIPE. The file is read to its end, whatever length its status gave.
uint8_t* read_source(const char* path, size_t& length) {
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat status;
  int error = 0;
  if (::fstat(fd, &status) != 0) error = errno;
  else if (!S_ISREG(status.st_mode)) error = S_ISDIR(status.st_mode) ? EISDIR : ESPIPE;
  uint8_t* data = nullptr;  // the caller's to free
  size_t size = 0, capacity = 0;
  while (error == 0) {
    if (size == capacity) {
      // The stated length and one byte more, so that the end is found without growing; doubled if it grows.
      size_t wanted = capacity == 0 ? static_cast<size_t>(status.st_size) + 1
                      : capacity > SIZE_MAX / 2 ? SIZE_MAX : 2 * capacity;
      auto* grown = wanted > capacity ? static_cast<uint8_t*>(std::realloc(data, wanted)) : nullptr;
      if (grown == nullptr) {
        error = ENOMEM;
        break;
      }
      data = grown;
      capacity = wanted;
    }
    ssize_t got = ::read(fd, data + size, capacity - size);
    if (got > 0) size += static_cast<size_t>(got);
    else if (got == 0) break;
    else if (errno != EINTR) error = errno;
  }
  ::close(fd);
  if (error != 0) {
    std::free(data);
    errno = error;
    return nullptr;
  }
  length = size;
  return data;
}

// The open incremental compression. Its buffer holds up to 3 × window bytes of input: at most one window of
// bytes already coded and still in reach, then the bytes not yet coded from `processed` on.
struct Incremental {
  bool open;
  Compressor z;
  uint8_t* buffer;   // 3 × window bytes
  size_t fill;       // bytes in the buffer
  size_t processed;  // bytes in front of this are coded, or wait as the pending literal run
  size_t pending;    // literal bytes just in front of `processed`, not yet put out
  uint64_t total;    // input bytes taken
  StreamTarget target;
  Sink sink;
};

Incremental incremental;

// The buffer is full: code all but its last window, put out a literal run that would slide away, then slide
// the buffer and the table down by one window.
void slide(Incremental& s) {
  size_t window = s.z.window;
  if (s.processed + window < s.fill)
    s.processed += find_matches(s.z, s.buffer, s.processed, s.fill - window - s.processed, s.fill, s.pending);
  if (s.processed - s.pending < window) {
    put_literals(s.z.out, s.buffer + s.processed - s.pending, s.pending);
    s.pending = 0;
  }
  std::memmove(s.buffer, s.buffer + window, s.fill - window);
  s.fill -= window;
  s.processed -= window;
  for (uint32_t i = 0; i <= s.z.mask; ++i) {
    uint32_t& entry = s.z.table[i];
    entry = entry == NO_ENTRY || entry < window ? NO_ENTRY : entry - static_cast<uint32_t>(window);
  }
}

void free_incremental(Incremental& s) {
  std::free(s.buffer);
  std::free(s.z.table);
  s.buffer = nullptr;
  s.z.table = nullptr;
  s.open = false;
}

// Decoding writes whole 16-byte chunks where the stated length leaves room for them. Bytes written past a
// code's end are written again by the codes after it before any copy reads them (a copy reads only below its
// own start); a stream that fails leaves the buffer's contents unspecified anyway.
constexpr size_t CHUNK = 16;
constexpr size_t ADLER_STEP = 16384;  // output summed at a time while decoding

// A chunk is read as two 8-byte halves, each more often within one earlier chunk store than a 16-byte load
// would be, so that it takes its bytes from the stores still in flight instead of waiting for them.
#if defined(__SSE2__)
inline void copy_chunk(uint8_t* to, const uint8_t* from) {
  __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from));
  __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + 8));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_unpacklo_epi64(low, high));
}
#else
inline void copy_chunk(uint8_t* to, const uint8_t* from) { std::memcpy(to, from, CHUNK); }  // any other processor
#endif

// n literal bytes from `from` to `to`, with `room` bytes of output and `left` bytes of input from there on.
inline void copy_literals(uint8_t* to, const uint8_t* from, size_t n, size_t room, size_t left) {
  if (n <= 2 * CHUNK && room >= 2 * CHUNK && left >= 2 * CHUNK) {
    copy_chunk(to, from);
    copy_chunk(to + CHUNK, from + CHUNK);
  } else {
    std::memcpy(to, from, n);
  }
}

// A long literal run of n bytes from `from`, put at o: copied and summed in one pass, after the output from
// `summed` to o. Returns the Adler-32 continued from `adler` over both; kept out of the decoding loop.
__attribute__((noinline)) uint32_t copy_long_literals(uint32_t adler, uint8_t* out, size_t summed, size_t o,
                                                      const uint8_t* from, size_t n, size_t stated) {
  adler = zub_adler32(adler, out + summed, o - summed);
  zub_adler32_copy(adler, out + o, stated - o, from, n);
  return adler;
}

// Appends `length` bytes at o copied from `distance` back, within `stated` bytes of output. The bytes a copy
// needs are taken from in front of o, final before it began: one longer than its distance repeats those
// `distance` bytes instead of reading back its own output, so that no load waits on the stores just made.
// Chunks may write up to a chunk past the copy; near the end of the output it goes in whole periods, no further.
__attribute__((always_inline)) inline void copy_back(uint8_t* out, size_t o, size_t distance, size_t length,
                                                    size_t stated) {
  uint8_t* to = out + o;
  const uint8_t* from = to - distance;
  if (length + CHUNK <= stated - o) {
    if (distance >= length) {
      // The source lies wholly in front: whole chunks, the last one ending with the copy (or the first one
      // again, for a copy of a chunk or less: so copies up to two chunks long take no branch on their length).
      copy_chunk(to, from);
      if (length > 2 * CHUNK)
        for (size_t i = CHUNK; i < length - CHUNK; i += CHUNK) copy_chunk(to + i, from + i);
      size_t last = (length > CHUNK ? length : CHUNK) - CHUNK;
      copy_chunk(to + last, from + last);
    } else if (distance >= CHUNK) {
      // Each period: chunks from the source, the last one ending with the period.
      for (size_t k = 0; k < length; k += distance) {
        for (size_t j = 0; j + CHUNK < distance && k + j < length; j += CHUNK) copy_chunk(to + k + j, from + j);
        if (k + distance - CHUNK < length) copy_chunk(to + k + distance - CHUNK, from + distance - CHUNK);
      }
    } else {
      // A chunk of whole periods, stored at steps of its length in whole periods.
      uint8_t pattern[CHUNK];
      for (size_t i = 0, j = 0; i < CHUNK; ++i, j = j + 1 == distance ? 0 : j + 1) pattern[i] = from[j];
      size_t step = CHUNK - CHUNK % distance;
      for (size_t i = 0; i < length; i += step) std::memcpy(to + i, pattern, CHUNK);
    }
    return;
  }
  while (length > 0) {
    size_t step = static_cast<size_t>(to - from) < length ? static_cast<size_t>(to - from) : length;
    std::memcpy(to, from, step);
    to += step;
    length -= step;
  }
}

// The commonest codes are decoded without a branch on which form comes next: what that would mispredict costs
// more than reading every form's fields the same way. For the first bytes 0x18-0xFF (short and middle copies,
// short literal runs, far copies of up to 256 bytes) the tables give what the code takes of the input with its
// literal bytes; its length, as a constant plus the third or the fourth byte masked in; and its distance, as a
// constant plus the big-endian second and third bytes shifted down to the field's width. The next code's place
// waits only on the first byte and one table load. A five-byte copy (0x10-0x17) gets its distance and a length
// over two chunks, which sends it to the longer copies (where its two-byte length is read); any first byte below
// 0x10 a distance that no output reaches, which ends the fast loop there.
struct FormTable {
  uint32_t distance[256] = {};  // added to the distance field; CHUNK for a literal run (which passes the checks)
  uint8_t used[256] = {};       // input bytes of the code and its literal bytes
  uint8_t length[256] = {};     // the length, or 1 to add to the length byte; 255 for a five-byte copy
  uint8_t mask2[256] = {};      // 0xFF when the third byte is the length byte
  uint8_t mask3[256] = {};      // 0xFF when the fourth byte is
  uint8_t literal[256] = {};    // 1 for a literal run
  uint8_t shift[256] = {};      // the distance field: 8 for the second byte, 0 for the second and third, 16 none
  constexpr FormTable() {
    for (uint32_t b0 = 0; b0 < 256; ++b0) {
      if (b0 < 0x10) {
        distance[b0] = 0xFFFFFFFFu, shift[b0] = 16;
      } else if (b0 < 0x18) {
        distance[b0] = (b0 << 16) - 0xFFFFF, length[b0] = 255, used[b0] = 5, shift[b0] = 0;
      } else if (b0 >= 0x80) {
        distance[b0] = 1, length[b0] = static_cast<uint8_t>(b0 - 127), used[b0] = 2, shift[b0] = 8;
      } else if (b0 >= 0x40) {
        distance[b0] = (b0 << 8) - 16383, length[b0] = 1, mask2[b0] = 0xFF, used[b0] = 3, shift[b0] = 8;
      } else if (b0 >= 0x20) {
        distance[b0] = CHUNK, length[b0] = static_cast<uint8_t>(b0 - 31), used[b0] = static_cast<uint8_t>(b0 - 30);
        literal[b0] = 1, shift[b0] = 16;
      } else {
        distance[b0] = (b0 << 16) - 0x17FFFF, length[b0] = 1, mask3[b0] = 0xFF, used[b0] = 4, shift[b0] = 0;
      }
    }
  }
};
alignas(64) constexpr FormTable FORMS;
constexpr size_t FAST_INPUT = 1 + 2 * CHUNK;  // input the fast loop may read at a code: a short run's two chunks
constexpr size_t FAST_OUTPUT = 2 * CHUNK;     // output it may write at o for a code of at most two chunks

// b where the mask is 0, a where it is all ones, without a branch.
inline uintptr_t pick(uintptr_t mask, uintptr_t a, uintptr_t b) { return b ^ ((a ^ b) & mask); }

// Decodes codes from in + pos while pos is below `pos_end` (more than FAST_INPUT bytes of input left) and o below
// `o_end` (more than FAST_OUTPUT bytes of room in `stated`). A code of the tables' forms that copies at most two
// chunks from a chunk or more back is two chunks from its source, a literal run's bytes or the earlier output;
// other copies of those forms and the five-byte copies go through copy_back where their chunks fit. Stops in
// front of any other code, a copy from before the start, or one too long for the room left, all of which the
// careful loop takes. Returns the new input position, with o moved on.
__attribute__((noinline, aligned(64))) size_t decode_fast(uint8_t* out, size_t& o_ref, size_t o_end, size_t stated,
                                             const uint8_t* in, size_t pos, size_t pos_end) {
  size_t o = o_ref;
  const uint8_t* p = in + pos;
  const uint8_t* const p_end = in + pos_end;
  while (p < p_end && o < o_end) {
    size_t b0 = p[0];
    size_t length = FORMS.length[b0] + (p[2] & FORMS.mask2[b0]) + (p[3] & FORMS.mask3[b0]);
    size_t distance = FORMS.distance[b0] + (load_be(p + 1, 2) >> FORMS.shift[b0]);
    const uint8_t* next = p + FORMS.used[b0];
    if (!((distance > o) | (distance < CHUNK) | (length > 2 * CHUNK))) {
      uintptr_t literal = 0 - uintptr_t{FORMS.literal[b0]};
      const auto* from = reinterpret_cast<const uint8_t*>(
          pick(literal, reinterpret_cast<uintptr_t>(p + 1), reinterpret_cast<uintptr_t>(out + o - distance)));
      copy_chunk(out + o, from);
      copy_chunk(out + o + CHUNK, from + CHUNK);
      o += length;
      p = next;
      continue;
    }
    if (b0 < 0x18) length = load_be(p + 3, 2) + 1;  // a five-byte copy, or nothing the fast loop takes
    if (distance > o || length + CHUNK > stated - o) break;
    copy_back(out, o, distance, length, stated);
    o += length;
    p = next;
  }
  o_ref = o;
  return static_cast<size_t>(p - in);
}

}  // namespace

uint32_t zub_compress_set_window(uint32_t window) {
  window_setting = window < MIN_WINDOW ? MIN_WINDOW : window > MAX_WINDOW ? MAX_WINDOW : window;
  return window_setting;
}

uint32_t zub_compress_set_hash_size(uint32_t n) {
  uint64_t b = 1024;
  while (b < n) b <<= 1;
  hash_entries_setting = static_cast<uint32_t>(b / 4);
  return hash_entries_setting;
}

size_t zub_compress_bound(size_t length) { return length + length / 4 + 512; }

size_t zub_compress_to_memory(void* out, size_t capacity, const void* data, size_t length) {
  return static_cast<size_t>(compress_whole(nullptr, static_cast<uint8_t*>(out), capacity, data, length));
}

size_t zub_compress_to_file(const char* path, const void* data, size_t length) {
  if (length > MAX_INPUT) return 0;
  FILE* file = open_target(path);
  if (file == nullptr) return 0;
  Sink sink{write_target, nullptr, file};  // the length is known up front: no patches
  uint64_t total = compress_whole(&sink, nullptr, 0, data, length);
  return close_target(file, total != 0) ? static_cast<size_t>(total) : 0;
}

size_t zub_compress_to_stream(ZubStream* stream, const void* data, size_t length) {
  if (stream == nullptr) return 0;
  StreamTarget target{stream, 0};
  Sink sink{stream_write, stream_patch, &target};
  return static_cast<size_t>(compress_whole(&sink, nullptr, 0, data, length));
}

int zub_compress_stream_begin(ZubStream* stream) {
  Incremental& s = incremental;
  if (stream == nullptr || s.open) return 0;
  s.target = StreamTarget{stream, stream->tell(stream)};
  s.sink = Sink{stream_write, stream_patch, &s.target};
  if (!compressor_start(s.z, &s.sink)) return 0;
  s.buffer = static_cast<uint8_t*>(std::malloc(3 * size_t{s.z.window}));  // freed by zub_compress_stream_end
  if (s.buffer == nullptr) {
    std::free(s.z.table);
    return 0;
  }
  s.open = true;
  s.fill = s.processed = s.pending = 0;
  s.total = 0;
  put_header(s.z.out, 0, s.z.window);
  if (!flush(s.z.out)) {
    free_incremental(s);
    return 0;
  }
  return 1;
}

int zub_compress_stream_write(const void* data, size_t length) {
  Incremental& s = incremental;
  if (!s.open) return 0;
  if (s.z.out.failed) return 0;
  if (length > MAX_INPUT - s.total) {
    s.z.out.failed = true;
    return 0;
  }
  s.total += length;
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t size = 3 * size_t{s.z.window};
  while (length > 0) {
    size_t take = size - s.fill < length ? size - s.fill : length;
    std::memcpy(s.buffer + s.fill, bytes, take);
    s.fill += take;
    bytes += take;
    length -= take;
    if (s.fill == size) slide(s);
  }
  return s.z.out.failed ? 0 : 1;
}

int zub_compress_stream_end(int close_stream) {
  Incremental& s = incremental;
  if (!s.open) return 0;
  if (s.processed < s.fill)
    s.processed += find_matches(s.z, s.buffer, s.processed, s.fill - s.processed, s.fill, s.pending);
  put_literals(s.z.out, s.buffer + s.processed - s.pending, s.pending);
  put_trailer(s.z);
  bool ok = !s.z.out.failed && flush(s.z.out);
  uint8_t length[4];
  store_be(length, static_cast<uint32_t>(s.total), 4);
  ok = ok && s.sink.patch(s.sink.target, 8, length, 4);
  if (close_stream && zub_stream_close(s.target.stream) != 1) ok = false;
  free_incremental(s);
  return ok ? 1 : 0;
}

// Placed at the start of a cache line, so that where the decoding loop falls in the instruction cache does not
// move with whatever is linked in front of it (that alone moved its speed by 5-8 %).
__attribute__((aligned(64))) int zub_decompress(void* out, size_t capacity, const void* data, size_t length,
                                                size_t* out_length) {
  const auto* in = static_cast<const uint8_t*>(data);
  if (length < ZUB_COMPRESS_MIN_SIZE || std::memcmp(in, MAGIC, sizeof MAGIC) != 0) return 0;
  size_t stated = load_be(in + 8, 4);
  if (stated > capacity) return 0;
  auto* dst = static_cast<uint8_t*>(out);
  size_t pos = ZUB_COMPRESS_HEADER_SIZE, o = 0;
  // The Adler-32 follows the output a few kilobytes behind, while those bytes are still in the cache: the
  // bytes below o are final, as no later code writes there.
  uint32_t adler = 1;
  size_t summed = 0;
  for (;;) {
    if (o - summed >= ADLER_STEP) {
      adler = zub_adler32(adler, dst + summed, o - summed);
      summed = o;
    }
    // The fast loop takes what it can up to the next Adler-32 step; the code it stops at (if any) is taken here.
    if (length - pos > FAST_INPUT && stated - o > FAST_OUTPUT) {
      size_t o_end = stated - FAST_OUTPUT < summed + ADLER_STEP ? stated - FAST_OUTPUT : summed + ADLER_STEP;
      pos = decode_fast(dst, o, o_end, stated, in, pos, length - FAST_INPUT);
    }
    if (pos >= length) return 0;
    // Near the end of the input the code is read from a zero-padded copy: its fields then need no checks of
    // their own, and a code cut off is found by its size below.
    const uint8_t* p = in + pos;
    size_t left = length - pos;
    uint8_t tail[8] = {};
    if (left < sizeof tail) p = static_cast<const uint8_t*>(std::memcpy(tail, p, left));
    uint32_t b0 = p[0];
    size_t run = 0, code, copy = 0, distance = 0;
    if (b0 >= 0x80) {
      code = 2, copy = b0 - 127, distance = p[1] + 1u;
    } else if (b0 >= 0x40) {
      code = 3, copy = p[2] + 1u, distance = load_be(p, 2) - 16383;
    } else if (b0 >= 0x20) {
      code = 1, run = b0 - 31;
    } else if (b0 >= 0x18) {
      code = 4, copy = p[3] + 1u, distance = load_be(p, 3) - 0x17FFFF;
    } else if (b0 >= 0x10) {
      code = 5, copy = load_be(p + 3, 2) + 1, distance = load_be(p, 3) - 0xFFFFF;
    } else if (b0 >= 0x08) {
      code = 2, run = load_be(p, 2) - 2047;
    } else if (b0 == 0x07) {
      // A run of over 2048 bytes, mostly of data that does not compress: copied and summed in one pass, after
      // the output in front of it.
      run = load_be(p + 1, 2) + 1;
      if (left < 3 || run > left - 3 || run > stated - o) return 0;
      adler = copy_long_literals(adler, dst, summed, o, in + pos + 3, run, stated);
      pos += 3 + run;
      o += run;
      summed = o;
      continue;
    } else if (b0 == 0x06) {
      code = 5, copy = p[4] + 1u, distance = load_be(p + 1, 3) + 1;
    } else if (b0 == 0x04) {
      code = 6, copy = load_be(p + 4, 2) + 1, distance = load_be(p + 1, 3) + 1;
    } else if (b0 == 0x05 && left >= 2 && p[1] == 0xFA) {
      break;
    } else {
      return 0;  // 0x00-0x03, or 0x05 without 0xFA
    }
    if (code > left || run > left - code) return 0;  // the code or its literal bytes are cut off
    pos += code;
    if (run > 0) {
      if (run > stated - o) return 0;
      copy_literals(dst + o, in + pos, run, stated - o, length - pos);
      pos += run;
      o += run;
      continue;
    }
    if (distance > o || copy > stated - o) return 0;
    copy_back(dst, o, distance, copy, stated);
    o += copy;
  }
  if (o != stated || length - pos < 6) return 0;
  if (zub_adler32(adler, dst + summed, o - summed) != load_be(in + pos + 2, 4)) return 0;
  if (out_length != nullptr) *out_length = o;
  return 1;
}

void* zub_decompress_file(const char* path, size_t* length) {
  size_t size = 0;
  uint8_t* file = read_source(path, size);
  if (file == nullptr) return nullptr;
  uint8_t* data = nullptr;
  size_t stated = zub_decompressed_length(file, size), produced = 0;
  // A 5-byte code yields at most 65536 bytes: a larger stated length cannot be honest.
  if (size >= ZUB_COMPRESS_MIN_SIZE && std::memcmp(file, MAGIC, sizeof MAGIC) == 0 &&
      stated <= uint64_t{13108} * size) {
    data = static_cast<uint8_t*>(std::malloc(stated + 1));  // the caller's to free
    if (data != nullptr && zub_decompress(data, stated, file, size, &produced)) {
      data[produced] = 0;
      if (length != nullptr) *length = produced;
    } else {
      std::free(data);
      data = nullptr;
    }
  }
  std::free(file);
  return data;
}

uint32_t zub_decompressed_length(const void* data, size_t length) {
  const auto* in = static_cast<const uint8_t*>(data);
  if (length < ZUB_COMPRESS_HEADER_SIZE || std::memcmp(in, MAGIC, sizeof MAGIC) != 0) return 0;
  return load_be(in + 8, 4);
}
