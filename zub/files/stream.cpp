// Byte streams. Each kind fills the eight slots with its own small functions; what a kind does not offer
// (reading from a writer, writing to a reader) answers with the end of data or a refusal. A memory reader keeps
// block <= cursor <= end; an array writer's bytes are the GrowArray at `block`, its count the stream's length.
#include "zub/files/stream.h"

#include "zub/containers/grow_array.h"
#include "zub/files/file_io.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/types.h>

namespace {

ZubStream* new_stream() { return static_cast<ZubStream*>(std::calloc(1, sizeof(ZubStream))); }

// True when [offset, offset + n) lies inside the first `length` bytes.
bool inside(uint64_t offset, size_t n, uint64_t length) { return offset <= length && n <= length - offset; }

// ---- files: the caller's FILE, at its own position ----

int file_get_byte(ZubStream* s) {
  int c = std::fgetc(s->file);
  return c == EOF ? -1 : c;
}

size_t file_read(ZubStream* s, void* buffer, size_t n) { return std::fread(buffer, 1, n, s->file); }

int file_put_byte(ZubStream* s, int byte) {
  if (std::fputc(byte & 0xFF, s->file) != EOF) return 1;
  s->failed = 1;
  return 0;
}

size_t file_write(ZubStream* s, const void* bytes, size_t n) {
  size_t written = std::fwrite(bytes, 1, n, s->file);
  if (written != n) s->failed = 1;
  return written;
}

uint64_t file_tell(ZubStream* s) {
  off_t position = ::ftello(s->file);
  return position < 0 ? 0 : static_cast<uint64_t>(position);
}

uint64_t file_size(ZubStream* s) { return zub_stream_length(s->file); }

// A file opened to append ("a", "a+") writes at its end whatever the position: it cannot be patched.
bool appends(FILE* file) {
  int flags = ::fcntl(::fileno(file), F_GETFL);
  return flags == -1 || (flags & O_APPEND) != 0;
}

int file_patch(ZubStream* s, uint64_t offset, const void* bytes, size_t n) {
  if (offset > static_cast<uint64_t>(LLONG_MAX) || !inside(offset, n, file_size(s)) || appends(s->file)) return 0;
  if (::fseeko(s->file, static_cast<off_t>(offset), SEEK_SET) != 0) return 0;
  bool written = std::fwrite(bytes, 1, n, s->file) == n;
  if (!written) s->failed = 1;
  return ::fseeko(s->file, 0, SEEK_END) == 0 && written;
}

int file_close(ZubStream* s) {
  bool finished = !s->failed && !std::ferror(s->file);
  return std::fclose(s->file) == 0 && finished;
}

// A safe-opened file: a lost write discards the new contents.
int safe_file_close(ZubStream* s) {
  return zub_safe_close(s->file, s->failed ? ZUB_CLOSE_DISCARD : static_cast<int>(s->close_mode));
}

// ---- memory readers ----

int memory_get_byte(ZubStream* s) { return s->cursor < s->end ? *s->cursor++ : -1; }

size_t memory_read(ZubStream* s, void* buffer, size_t n) {
  size_t left = static_cast<size_t>(s->end - s->cursor);
  if (n > left) n = left;
  if (n > 0) std::memcpy(buffer, s->cursor, n);
  s->cursor += n;
  return n;
}

int refuse_byte(ZubStream* s, int) {
  s->failed = 1;
  return 0;
}

size_t refuse_write(ZubStream* s, const void*, size_t n) {
  if (n > 0) s->failed = 1;
  return 0;
}

int refuse_patch(ZubStream*, uint64_t, const void*, size_t) { return 0; }

uint64_t memory_size(ZubStream* s) { return static_cast<uint64_t>(s->end - s->block); }
uint64_t memory_tell(ZubStream* s) { return static_cast<uint64_t>(s->cursor - s->block); }

int memory_close(ZubStream* s) {
  if (s->owns_block) std::free(s->block);
  return !s->failed;
}

// ---- array writers ----

int no_byte(ZubStream*) { return -1; }
size_t no_read(ZubStream*, void*, size_t) { return 0; }

size_t array_write(ZubStream* s, const void* bytes, size_t n) {
  int count = zub_array_count(s->block);
  if (n == 0) return 0;
  if (n > static_cast<size_t>(INT_MAX - count)) {
    s->failed = 1;
    return 0;
  }
  if (!zub_array_add(&s->block, 1, static_cast<int>(n))) {  // no room: keep what was there
    // a failed add leaves the count at the capacity, which may hold part of the bytes: drop them again
    if (s->block != nullptr) zub_array_set_count(&s->block, 1, count);
    s->failed = 1;
    return 0;
  }
  std::memcpy(s->block + count, bytes, n);
  return n;
}

int array_put_byte(ZubStream* s, int byte) {
  uint8_t b = static_cast<uint8_t>(byte);
  return array_write(s, &b, 1) == 1;
}

uint64_t array_size(ZubStream* s) { return static_cast<uint64_t>(zub_array_count(s->block)); }

int array_patch(ZubStream* s, uint64_t offset, const void* bytes, size_t n) {
  if (!inside(offset, n, array_size(s))) return 0;
  if (n > 0) std::memcpy(s->block + offset, bytes, n);
  return 1;
}

int array_close(ZubStream* s) {
  *s->array_home = s->block;
  return !s->failed;
}

}  // namespace

ZubStream* zub_stream_from_file(FILE* file) {
  ZubStream* s = file ? new_stream() : nullptr;
  if (s == nullptr) return nullptr;
  *s = ZubStream{file_get_byte, file_read, file_put_byte, file_write, file_size, file_tell, file_patch, file_close,
                 file, nullptr, nullptr, nullptr, {0}, 0};
  return s;
}

ZubStream* zub_stream_open_file(const char* path, const char* mode) {
  bool if_changed = mode[0] == 'k';
  FILE* file = zub_safe_open(path, if_changed ? mode + 1 : mode);
  ZubStream* s = zub_stream_from_file(file);
  if (s == nullptr) {
    if (file != nullptr) zub_safe_close(file, ZUB_CLOSE_DISCARD);
    if (file != nullptr) errno = ENOMEM;
    return nullptr;
  }
  s->close = safe_file_close;
  s->close_mode = if_changed ? ZUB_CLOSE_IF_CHANGED : ZUB_CLOSE_REPLACE;
  return s;
}

ZubStream* zub_stream_from_memory(const void* block, size_t length) {
  ZubStream* s = new_stream();
  if (s == nullptr) return nullptr;
  // Readers never write through `block`; the field is shared with the array writer, which does.
  auto* start = static_cast<uint8_t*>(const_cast<void*>(block));
  *s = ZubStream{memory_get_byte, memory_read, refuse_byte, refuse_write, memory_size, memory_tell, refuse_patch,
                 memory_close, nullptr, start, start, start + length, {0}, 0};
  return s;
}

ZubStream* zub_stream_from_memory_owned(void* block, size_t length) {
  ZubStream* s = zub_stream_from_memory(block, length);
  if (s != nullptr) s->owns_block = 1;
  return s;
}

ZubStream* zub_stream_to_array(uint8_t** array_home) {
  ZubStream* s = new_stream();
  if (s == nullptr) return nullptr;
  *s = ZubStream{no_byte, no_read, array_put_byte, array_write, array_size, array_size, array_patch, array_close,
                 nullptr, nullptr, nullptr, nullptr, {0}, 0};
  s->array_home = array_home;
  return s;
}

int zub_stream_close(ZubStream* stream) {
  if (stream == nullptr) return 0;
  int finished = stream->close(stream);
  std::free(stream);
  return finished;
}
