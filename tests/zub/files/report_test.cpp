/*
 * Checks console markup, colour sequences, the formatting buffers and the log through their public
 * functions. Colour mode, log settings and source location outlive a call, so the fixture resets
 * them around each test and supplies a private directory for log files. Markup is read from a
 * memory stream, console printing from captured standard output, and log lines from the file. The
 * last test runs formatting, markup and logging from several threads, then parses their shared
 * log.
 */
#include "zub/files/report.h"

#include "zub/files/terminal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Every test starts from the defaults and, for the log, in a fresh temporary directory.
class Report : public ::testing::Test {
 protected:
  void SetUp() override {
    zub_set_location(nullptr, 0);
    zub_log_enable(1);
    zub_log_set_prefix(1);
    zub_log_set_file(nullptr);
    zub_console_set_colour(-1);
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/zub_report_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    zub_set_location(nullptr, 0);
    zub_log_set_file(nullptr);
    zub_console_set_colour(-1);
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  std::string path(const char* name) const { return dir + "/" + name; }
  static std::string read(const std::string& name) {
    FILE* f = std::fopen(name.c_str(), "rb");
    // A marker text, so that a log never created fails differently from one with no lines.
    if (f == nullptr) return "<missing>";
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
    return text;
  }
  std::string dir;
};

// The bytes zub_console_markup_to writes for `text` into a memory stream.
std::string markup(const char* text) {
  char* bytes = nullptr;
  size_t length = 0;
  FILE* stream = ::open_memstream(&bytes, &length);
  zub_console_markup_to(stream, text);
  // Closing the stream brings bytes and length up to date, so it comes before they are used. The
  // buffer is malloc memory that the caller of open_memstream must free.
  std::fclose(stream);
  std::string out(bytes, length);
  std::free(bytes);
  return out;
}

TEST_F(Report, MarkupPlainAndColoured) {
  struct Case {
    const char* text;
    const char* plain;
    const char* coloured;
  };
  // Dropped markup characters are owed as spaces and paid at the next double space, which keeps
  // columns aligned. In "{!a} {$b}  c" each span drops three; the single space pays nothing, so
  // the double one becomes 2 + 6 = 8. After "{#" comes a hex digit, e being 14; z is none, so it
  // stays in the text and the colour is bright white.
  const Case cases[] = {
      {"{!Error}: x", "Error: x", "\033[91mError\033[0m: x"},
      {"{$ok}  done", "ok     done", "\033[92mok\033[0m     done"},  // owes {, $ and }
      {"{$ok}}  done", "ok  done", "\033[92mok\033[0m  done"},      // "}}" owes nothing
      {"{@sea}", "sea", "\033[94msea\033[0m"},
      {"{#eyellow}", "yellow", "\033[93myellow\033[0m"},
      {"{#Eyellow}", "yellow", "\033[93myellow\033[0m"},
      {"{#0ink} {#1b}", "ink b", "\033[30mink\033[0m \033[34mb\033[0m"},
      {"{#zred}", "zred", "\033[97mzred\033[0m"},
      {"{#7same}", "same", "same"},  // the normal colour: no change, no sequence
      {"{grey}  z", "grey    z", "\033[90mgrey\033[0m    z"},  // owes { and }
      {"a{{b", "a{b", "a{b"},
      {"{!x}\n  y", "x\n  y", "\033[91mx\033[0m\n  y"},  // a line end forgives what was owed
      {"{!a} {$b}  c", "a b        c", "\033[91ma\033[0m \033[92mb\033[0m        c"},
      {"{!open", "open", "\033[91mopen\033[0m"},  // ends inside a span
      {"end{", "end", "end\033[90m\033[0m"},
      {"end{#", "end", "end\033[97m\033[0m"},
      {"end{{", "end{", "end{"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    zub_console_set_colour(0);
    EXPECT_EQ(markup(c.text), c.plain) << c.text;
    zub_console_set_colour(1);
    EXPECT_EQ(markup(c.text), c.coloured) << c.text;
  }
  zub_console_set_colour(-1);
  EXPECT_EQ(markup("{!Error}: x"), "Error: x") << "a memory stream is no terminal";
}

TEST_F(Report, ColourSequences) {
  struct Case {
    int attribute;
    const char* sequence;
  };
  // An attribute adds 1 for blue, 2 for green, 4 for red and 8 for bright, while the escape codes
  // count red as 1 and blue as 4. So 12 = 8 + 4 gives 90 + 1 = 91, and 9 = 8 + 1 gives 90 + 4 =
  // 94. Attribute 7 gives the reset, not 37.
  for (const Case& c : {Case{7, "\033[0m"}, Case{12, "\033[91m"}, Case{9, "\033[94m"}, Case{10, "\033[92m"},
                        Case{4, "\033[31m"}, Case{6, "\033[33m"}, Case{8, "\033[90m"}, Case{15, "\033[97m"}}) {
    char out[8];
    ASSERT_EQ(zub_terminal_colour_sequence(c.attribute, out, sizeof out), std::strlen(c.sequence));
    EXPECT_STREQ(out, c.sequence) << c.attribute;
  }
  // The sequence has five characters and needs a sixth byte for its terminator, so the call
  // returns 0 and leaves the old text.
  char small[5] = "keep";
  EXPECT_EQ(zub_terminal_colour_sequence(12, small, sizeof small), 0u);
  EXPECT_STREQ(small, "keep");
  EXPECT_FALSE(zub_terminal_is(nullptr));
}

TEST_F(Report, ConsolePrintfFormatsLongTextWhole) {
  std::string long_text(2000, 'a');
  // Captured output is no terminal, so colour has to be forced on.
  zub_console_set_colour(1);
  testing::internal::CaptureStdout();
  zub_console_printf("%s{!%d}", long_text.c_str(), 42);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), long_text + "\033[91m42\033[0m");

  std::string huge(20000, 'b');
  testing::internal::CaptureStdout();
  zub_console_printf("%s", huge.c_str());
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(16383, 'b'));
}

TEST_F(Report, FormatBuffers) {
  const char* first = zub_format("%d-%s", 7, "x");
  EXPECT_STREQ(first, "7-x");
  char* copy = zub_format_copy("copy %d", 1);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "copy 1");
  EXPECT_STREQ(first, "7-x") << "zub_format_copy has a buffer of its own";
  // Compares addresses, not texts: a result of zub_format lasts only until the next call on the
  // same thread.
  EXPECT_EQ(zub_format("%s", "next"), first) << "one static buffer, overwritten";
  EXPECT_STREQ(first, "next");
  std::free(copy);
  std::string long_text(3000, 'c');
  EXPECT_EQ(std::strlen(zub_format("%s", long_text.c_str())), 1023u);
  copy = zub_format_copy("%s", long_text.c_str());
  EXPECT_EQ(std::strlen(copy), 1023u);
  std::free(copy);
}

TEST_F(Report, LogLinesPrefixesAndSettings) {
  std::string log = path("run.log");
  zub_log_set_file(log.c_str());
  EXPECT_EQ(zub_log("no location %d", 1), 1);
  EXPECT_EQ(zub_set_location("main.c", 7), 0);
  EXPECT_EQ(zub_log("with %s", "location"), 1);
  zub_log_set_prefix(0);
  EXPECT_EQ(zub_log("unprefixed"), 1);
  zub_log_set_prefix(1);
  zub_log_enable(0);
  EXPECT_EQ(zub_log("not written"), 0);
  EXPECT_EQ(zub_log_to(log.c_str(), "to %s", "file"), 1) << "zub_log_to ignores the switch and the prefix";
  // The first line has no prefix because no location was set yet. The line number is padded to
  // four columns, so 7 follows three spaces.
  EXPECT_EQ(read(log), "no location 1\n[main.c:   7] with location\nunprefixed\nto file\n");

  zub_log_enable(1);
  std::string missing = path("no/such/dir.log");
  zub_log_set_file(missing.c_str());
  EXPECT_EQ(zub_log("lost"), 0);
  EXPECT_EQ(zub_log_to(missing.c_str(), "lost"), 0);

  char here[4096];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  // The default log name is relative, so the test moves into its own directory, and later back,
  // since the whole process shares the working directory.
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  zub_log_set_file(nullptr);
  // Otherwise the location main.c set above would still prefix the line.
  zub_set_location(nullptr, 0);
  EXPECT_EQ(zub_log("default"), 1);
  ASSERT_EQ(::chdir(here), 0);
  EXPECT_EQ(read(path("zub.log")), "default\n");
}

// Eight threads report at once, each with its own location, formatted text and coloured output, into one log:
// every line is whole and carries its own thread's location, and no thread sees another's text.
TEST_F(Report, ThreadsReportAtOnce) {
  constexpr int THREADS = 8, LINES = 300;
  const std::string log = path("threads.log");
  zub_log_set_file(log.c_str());
  zub_console_set_colour(1);
  const std::string expected_markup = markup("{!red} and {$green}  done");
  // Each counter is written by one thread and read after the joins, so no lock is needed.
  std::vector<int> wrong(THREADS, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([&, t] {
      static const char* const files[] = {"t0.c", "t1.c", "t2.c", "t3.c", "t4.c", "t5.c", "t6.c", "t7.c"};
      // Set once and kept for all 300 lines. File name, line number and message all carry t, so a
      // mixed-up location shows below.
      zub_set_location(files[t], t);
      for (int i = 0; i < LINES; ++i) {
        std::string own = std::to_string(t) + ":" + std::to_string(i);
        if (own != zub_format("%d:%d", t, i)) ++wrong[t];
        char* copy = zub_format_copy("%d:%d", t, i);
        if (copy == nullptr || own != copy) ++wrong[t];
        std::free(copy);
        if (markup("{!red} and {$green}  done") != expected_markup) ++wrong[t];
        if (zub_log("thread %d line %d", t, i) != 1) ++wrong[t];
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;

  std::vector<int> lines(THREADS, 0);
  int bad = 0;
  std::string text = read(log);
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    int t = -1, line = -1, i = -1;
    std::string row = text.substr(at, end - at);
    if (std::sscanf(row.c_str(), "[t%d.c:   %d] thread %d line", &t, &line, &i) != 3 || t != line || t != i ||
        t < 0 || t >= THREADS)
      ++bad;
    else
      ++lines[t];
  }
  EXPECT_EQ(bad, 0);
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(lines[t], LINES) << "thread " << t;
}

}  // namespace
