// Reporting. Markup is read in one pass that never looks past the terminator: a "{" at the very end opens an
// empty grey span. Each markup call remembers the colour it last sent, so that a sequence goes out only on a
// change; every call ends in the normal colour, so the next one starts from 7. The log settings are read and
// each log line is appended under one mutex, so lines of several threads never mix.
#include "zub/files/report.h"

#include "zub/files/terminal.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Text is formatted with the printf family and either handed back, printed with colour markup,
// appended to a log or written out just before the program ends. Console text passes through one
// markup scanner, which splits it into plain runs and coloured spans and writes both through the
// same raw writer. Log lines open and close their file on each call, so no handle is held between
// calls. The settings, the report location and the two format buffers are plain globals with no
// locking, and a location must be set before the report that is to carry it.
constexpr size_t FORMAT_BUFFER = 1024;
constexpr size_t LONG_BUFFER = 16384;  // second try of zub_console_printf for text that did not fit
constexpr int NORMAL = 7;
constexpr int RED = 12, GREEN = 10, BLUE = 9, WHITE = 15, GREY = 8;
const char* const DEFAULT_LOG = "zub.log";

std::mutex log_mutex;  // the three log settings, and each line appended
int log_enabled = 1;
int log_prefix = 1;
const char* log_file = DEFAULT_LOG;
std::atomic<int> colour_mode{-1};  // -1 auto (terminal only), 0 never, 1 always
thread_local char format_buffer[FORMAT_BUFFER];
thread_local char copy_buffer[FORMAT_BUFFER];

// A negative vsnprintf result means the formatting failed; the buffer then becomes an empty
// string, so callers can read it as terminated text.
void format_into(char* buffer, size_t capacity, const char* format, va_list args) {
  if (std::vsnprintf(buffer, capacity, format, args) < 0) buffer[0] = 0;
}

// Where one markup call writes, and the colour it last set there.
struct Painter {
  FILE* stream;
  bool coloured;  // sequences go out
  int sent;       // the console colour as last set: NORMAL at the start of every call
};

void set_colour(Painter& painter, int attribute) {
  if (attribute == painter.sent) return;
  painter.sent = attribute;
  if (!painter.coloured) return;
  char sequence[16];
  size_t length = zub_terminal_colour_sequence(attribute, sequence, sizeof sequence);
  zub_console_write(painter.stream, sequence, length);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The colour a "{" at `open` chooses, and where the span's text starts.
int span_colour(const char* open, const char*& text) {
  // Reading open[1] is within bounds even for a final brace, since it is then the terminator and
  // takes the default case; open[2] is read only once open[1] is known to be '#'.
  switch (open[1]) {
    case '!': text = open + 2; return RED;
    case '$': text = open + 2; return GREEN;
    case '@': text = open + 2; return BLUE;
    case '#': {
      int digit = hex_value(open[2]);
      // A hex digit is consumed as part of the markup: "{#add}" prints "dd" in colour 10, while
      // "{#z}" prints "z" in white.
      text = open + (digit >= 0 ? 3 : 2);
      return digit >= 0 ? digit : WHITE;
    }
    default: text = open + 1; return GREY;
  }
}

void write_spaces(FILE* stream, size_t n) {
  static const char spaces[] = "                                ";
  // Goes out in blocks of at most 32, so 40 spaces are written as 32 and then 8.
  for (; n > 0; n -= n < 32 ? n : 32) zub_console_write(stream, spaces, n < 32 ? n : 32);
}

// Under log_mutex.
int append_line(const char* name, bool prefixed, const char* format, va_list args) {
  FILE* file = std::fopen(name, "a");
  if (file == nullptr) return 0;
  bool ok = true;
  if (prefixed) ok = std::fprintf(file, "[%s:%4d] ", zub_location_file(), zub_location_line()) >= 0;
  ok = std::vfprintf(file, format, args) >= 0 && ok;
  ok = std::fputc('\n', file) != EOF && ok;
  ok = std::fclose(file) == 0 && ok;
  return ok ? 1 : 0;
}

}  // namespace

const char* zub_format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  format_into(format_buffer, sizeof format_buffer, format, args);
  va_end(args);
  return format_buffer;
}

char* zub_format_copy(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Using a separate buffer leaves the last zub_format result intact, so that result can be an
  // argument here.
  format_into(copy_buffer, sizeof copy_buffer, format, args);
  va_end(args);
  size_t bytes = std::strlen(copy_buffer) + 1;
  char* copy = static_cast<char*>(std::malloc(bytes));  // the caller's to free()
  if (copy != nullptr) std::memcpy(copy, copy_buffer, bytes);
  return copy;
}

void zub_console_printf(const char* format, ...) {
  char local[FORMAT_BUFFER];
  va_list args, again;
  va_start(args, format);
  // The first vsnprintf uses up args, so a second pass needs its own copy.
  va_copy(again, args);
  int length = std::vsnprintf(local, sizeof local, format, args);
  if (length < 0) local[0] = 0;
  char* long_text = nullptr;  // freed below
  // The length excludes the terminator, so 1023 still fits and 1024 is the first to need the heap.
  // If malloc fails, the text cut to 1023 bytes is printed instead.
  if (length >= static_cast<int>(sizeof local) && (long_text = static_cast<char*>(std::malloc(LONG_BUFFER))))
    format_into(long_text, LONG_BUFFER, format, again);
  va_end(again);
  va_end(args);
  zub_console_markup(long_text != nullptr ? long_text : local);
  std::free(long_text);
}

void zub_console_markup(const char* text) { zub_console_markup_to(stdout, text); }

void zub_console_markup_to(FILE* stream, const char* text) {
  if (stream == nullptr) stream = stdout;
  int mode = colour_mode.load(std::memory_order_relaxed);
  Painter painter{stream, mode == 1 || (mode == -1 && zub_terminal_is(stream)), NORMAL};
  size_t owed = 0;  // markup characters not printed since the last double space or line end
  const char* run = text;
  const char* p = text;
  while (*p != 0) {
    if (*p == '\r' || *p == '\n') {
      owed = 0;
    } else if (*p == ' ' && p[1] == ' ' && owed > 0) {
      zub_console_write(stream, run, static_cast<size_t>(p - run));
      write_spaces(stream, owed);
      owed = 0;
      run = p;
    } else if (*p == '{' && p[1] == '{') {
      zub_console_write(stream, run, static_cast<size_t>(p + 1 - run));
      run = p += 2;
      continue;
    } else if (*p == '{') {
      zub_console_write(stream, run, static_cast<size_t>(p - run));
      const char* span = nullptr;
      set_colour(painter, span_colour(p, span));
      const char* close = span;
      while (*close != 0 && *close != '}') ++close;
      zub_console_write(stream, span, static_cast<size_t>(close - span));
      set_colour(painter, NORMAL);
      if (*close == 0) {
        run = p = close;
        break;
      }
      if (close[1] == '}') {
        p = close + 2;
      } else {
        owed += static_cast<size_t>(span - p) + 1;
        p = close + 1;
      }
      run = p;
      continue;
    }
    ++p;
  }
  zub_console_write(stream, run, static_cast<size_t>(p - run));
  set_colour(painter, NORMAL);
}

void zub_console_write(FILE* stream, const char* bytes, size_t count) {
  if (count == 0) return;
  std::fwrite(bytes, 1, count, stream != nullptr ? stream : stdout);
}

void zub_console_set_colour(int mode) { colour_mode.store(mode < 0 ? -1 : (mode > 0 ? 1 : 0)); }

void zub_log_enable(int enabled) {
  std::lock_guard<std::mutex> lock(log_mutex);
  log_enabled = enabled;
}

void zub_log_set_prefix(int prefix) {
  std::lock_guard<std::mutex> lock(log_mutex);
  log_prefix = prefix;
}

void zub_log_set_file(const char* name) {
  std::lock_guard<std::mutex> lock(log_mutex);
  log_file = name != nullptr ? name : DEFAULT_LOG;
}

int zub_log(const char* format, ...) {
  std::lock_guard<std::mutex> lock(log_mutex);
  if (!log_enabled) return 0;
  va_list args;
  va_start(args, format);
  int result = append_line(log_file, log_prefix && zub_location_file() != nullptr, format, args);
  va_end(args);
  return result;
}

int zub_log_to(const char* name, const char* format, ...) {
  std::lock_guard<std::mutex> lock(log_mutex);
  va_list args;
  va_start(args, format);
  int result = append_line(name, false, format, args);
  va_end(args);
  return result;
}
