/*
 * Drives the vxltool executable through check, info and render, and compares exit codes, exact
 * output text and pixels. Maps come either from hand-made bytes or from voxels set in the
 * process-wide World and saved with write_world, so a test fills the World first, writes it, and
 * only then starts the tool. Three routes lead to the tool: run for plain argument lists,
 * run_shell for pipes and redirections, and start followed by finish where the test must act while
 * the tool runs or measure its memory. All three capture into the same two files of the test's
 * folder, so each run overwrites the text of the one before.
 */
#include "mapfile/vxl_read.h"
#include "mapfile/vxl_write.h"
#include "tests/app/vxltool/tool_run.h"
#include "world/world.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

using tool_run::Outcome;
using tool_run::Png;
using tool_run::read_png;
using tool_run::read_text;

void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// An empty column is one 4-byte span: N = 0 marks it as the last, and a top run from S = 64 to E =
// 63 holds no colours. Byte offsets are therefore four times the column count, which the expected
// error positions rely on.
Bytes empty_columns(int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) out.insert(out.end(), {0, 64, 63, 0});
  return out;
}

// Takes the left side by value and extends that copy, so the test cases can chain pieces of a map
// in one expression.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Both ends are included, and levels count upward from 0 at the bottom of the World. Only the
// voxels named are touched, so a second call on the same column adds to it or recolours it.
void solid_column(int x, int y, int from, int to, uint32_t colour) {
  for (int z = from; z <= to; ++z) {
    set_solid(x, y, z, 1);
    set_colour(x, y, z, colour);
  }
}

// Each test works in a directory of its own and runs the real executables there.
class VxlTool : public tool_run::ToolTest {
 protected:
  // The World is shared by every test in the process. It is emptied here and again in TearDown, or
  // voxels of one test would end up in the maps written by the next.
  void SetUp() override {
    ToolTest::SetUp();
    clear_world();
  }
  void TearDown() override {
    clear_world();
    ToolTest::TearDown();
  }

  // Hides the base class's run: it takes separate arguments, and it does not change into `dir`, so
  // the tests pass full paths. Arguments are put between single quotes without escaping and must
  // not contain one. With another `out` the returned text is still whatever dir/stdout holds, so
  // such a caller should look only at the code and the error text.
  Outcome run(const std::vector<std::string>& args, const char* program = VXLTOOL_PATH,
              const std::string& out = "") const {
    std::string command = std::string("'") + program + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " >'" + (out.empty() ? dir + "stdout" : out) + "' 2>'" + dir + "stderr' </dev/null";
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(dir + "stdout"), read_text(dir + "stderr")};
  }

  // Runs a shell command line with its output and error captured.
  Outcome run_shell(const std::string& command) const {
    // The redirections are appended to the text, so they bind to the last command of a pipeline
    // only. A command that redirects its own output, or whose earlier stages write to stderr, has
    // to come in parentheses: otherwise the redirection added here would win, or the other stages
    // would escape the capture. Standard input is left as inherited.
    int status = std::system((command + " >'" + dir + "stdout' 2>'" + dir + "stderr'").c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(dir + "stdout"), read_text(dir + "stderr")};
  }

  // Starts vxltool with its output and error going to files of the directory; the caller waits for it.
  pid_t start(const std::vector<std::string>& args) const {
    // The argument array and both paths are built before the fork, so the child needs no memory
    // allocation and makes only system calls until execv. The pointers refer to the strings in
    // `args`, which outlive the call to execv in the child's own copy of memory.
    std::vector<char*> argv{const_cast<char*>("vxltool")};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::string out = dir + "stdout", err = dir + "stderr";
    pid_t pid = ::fork();
    if (pid == 0) {
      int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // _exit leaves without running the exit handlers or flushing the stdio buffers copied from
      // the parent. The codes 126 and 127 differ from the 0, 1 and 2 the tests expect, so a failed
      // setup shows up as a wrong exit code.
      if (out_fd < 0 || err_fd < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) ::_exit(126);
      ::execv(VXLTOOL_PATH, argv.data());
      ::_exit(127);
    }
    // This is -1 when the fork failed; finish turns that into code -2.
    return pid;
  }

  // Waits for a started run; its peak resident memory goes to *max_resident_kb when asked.
  Outcome finish(pid_t pid, long* max_resident_kb = nullptr) const {
    int status = 0;
    rusage usage{};
    // wait4 reports the resource use of this one child, unlike getrusage, which would cover all
    // children waited for so far. On Linux ru_maxrss is in KiB. The code is -2 when there was
    // nothing to wait for and -1 when a signal ended the child.
    if (pid <= 0 || ::wait4(pid, &status, 0, &usage) != pid) return {-2, "", "no child"};
    if (max_resident_kb != nullptr) *max_resident_kb = usage.ru_maxrss;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(dir + "stdout"), read_text(dir + "stderr")};
  }

  // Writes the World as a map with the real writer.
  std::string write_world(const char* name) const {
    std::string path = dir + name;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so works only in
    // functions returning void.
    EXPECT_EQ(write_vxl(path.c_str()), 1);
    return path;
  }

  std::string write_file(const char* name, const Bytes& bytes) const {
    write_bytes(dir + name, bytes);
    return dir + name;
  }

  // Leaves out names that start with a dot, which covers "." and "..", but does list the captured
  // stdout and stderr. The order is whatever readdir gives.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    DIR* listing = ::opendir(dir.c_str());
    while (dirent* entry = ::readdir(listing))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    ::closedir(listing);
    return names;
  }
};

TEST_F(VxlTool, CheckAcceptsGeneratedAndWrittenMaps) {
  std::string generated = dir + "seed1.vxl";
  ASSERT_EQ(run({"-s", "1", "-o", generated}, ZUBMAP_PATH).code, 0);
  solid_column(3, 4, 0, 63, 0x80112233u);  // a solid voxel at the very top of the map
  // Heights run from 0 to 59 and repeat along the row, so the writer meets columns of many
  // different lengths.
  for (int x = 0; x < 512; ++x) solid_column(x, 7, 0, x % 60, 0x80445566u);
  std::string written = write_world("written.vxl");
  for (const std::string& path : {generated, written}) {
    Outcome r = run({"check", path});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, path + ": valid map\n");
    EXPECT_EQ(r.err, "");
  }
}

// The expected positions follow from 4 bytes per empty column and 512 columns per row. After 777
// columns the bad span stands at byte 777 * 4 = 3108, in column 777 - 512 = 265 of row 1. In
// endless.vxl N = 2 says that the next span starts 2 * 4 = 8 bytes on, at byte 28, which is
// exactly where the file ends.
TEST_F(VxlTool, CheckNamesTheFirstProblemWithItsByteAndColumn) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* problem;
  } cases[] = {
      {"empty.vxl", {}, "at byte 0: empty file"},
      {"short.vxl", empty_columns(1000), "at byte 4000, column (488, 1): file ends after 1000 of 262144 columns"},
      {"span.vxl", empty_columns(777) + Bytes{0, 20, 10, 0} + empty_columns(262144 - 778),
       "at byte 3108, column (265, 1): top colour run ends before it starts (S = 20, E = 10)"},
      {"endless.vxl", empty_columns(5) + Bytes{2, 10, 10, 0, 1, 2, 3, 4},
       "at byte 20, column (5, 0): column does not end: no span follows the span with N = 2"},
      {"garbage.vxl", empty_columns(262144) + Bytes{9, 9},
       "at byte 1048576: 2 bytes left over after the last column"},
  };
  for (const Case& c : cases) {
    std::string path = write_file(c.name, c.bytes);
    Outcome r = run({"check", path});
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vxltool: " + path + ": not a valid map: " + c.problem + "\n");
  }
}

TEST_F(VxlTool, UnreadableFileFailsEveryCommandWithTheSystemsReason) {
  std::string missing = dir + "missing.vxl";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"check", missing}, {"info", missing}, {"render", missing, dir + "out.png"}}) {
    Outcome r = run(args);
    EXPECT_EQ(r.code, 1) << args[0];
    EXPECT_EQ(r.err, "vxltool: cannot read " + missing + ": No such file or directory\n");
  }
  // A directory can be opened for reading on Linux and fails only when read, so this covers a
  // different failure from the missing file.
  Outcome r = run({"check", dir});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vxltool: cannot read " + dir + ": Is a directory\n");
}

// `render --side a` is among the errors because the option does not count as one of the two names,
// which leaves the picture's name missing. Usage goes to stderr after an error but to stdout when
// asked for with -h.
TEST_F(VxlTool, UsageErrorsExitWithTwo) {
  const std::vector<std::string> cases[] = {
      {}, {"frob"}, {"check"}, {"check", "a", "b"}, {"info"}, {"render", "a"}, {"render", "--side", "a"},
      {"render", "a", "b", "c"},
  };
  for (const std::vector<std::string>& args : cases) {
    Outcome r = run(args);
    EXPECT_EQ(r.code, 2) << (args.empty() ? "(none)" : args[0]) << " with " << args.size() << " words";
    // rfind with position 0 can match only at the start, so the result 0 means "begins with".
    EXPECT_EQ(r.err.rfind("vxltool: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Usage: vxltool check FILE"), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
  Outcome help = run({"-h"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.rfind("Usage: vxltool check FILE", 0), 0u);
}

TEST_F(VxlTool, InfoCountsASmallWorld) {
  solid_column(10, 20, 0, 5, 0x80102030u);  // one span: all six voxels exposed
  solid_column(11, 20, 0, 9, 0x80405060u);
  set_solid(11, 20, 3, 0);  // a gap: two spans
  set_solid(11, 20, 4, 0);
  std::string path = write_world("small.vxl");
  Outcome r = run({"info", path});
  EXPECT_EQ(r.code, 0) << r.err;
  // The figures check each other. Column (10, 20) has 6 voxels and column (11, 20) has 10 - 2 = 8,
  // making 14. Spans are 262142 for the empty columns plus 1 and 2, making 262145. The size is 4
  // bytes for each span and each stored colour: 4 * (262145 + 14) = 1048636. Ground means the
  // topmost solid level, here 5 and 9.
  EXPECT_EQ(r.out,
            "columns:          262144\n"
            "empty columns:    262142\n"
            "solid voxels:     14\n"
            "coloured voxels:  14\n"
            "spans:            262145\n"
            "lowest ground:    5\n"
            "highest ground:   9\n"
            "distinct colours: 2\n"
            "file size:        1048636 bytes\n");

  // Writing to /dev/full fails with ENOSPC, so a run that ignored the result of its output would
  // wrongly exit with 0.
  for (const char* command : {"info", "check"}) {
    Outcome full = run({command, path}, VXLTOOL_PATH, "/dev/full");
    EXPECT_EQ(full.code, 1) << command;
    EXPECT_EQ(full.err, "vxltool: cannot write the output: No space left on device\n");
  }

  clear_world();
  r = run({"info", write_world("empty.vxl")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("lowest ground:    none\nhighest ground:   none\ndistinct colours: 0\n"), std::string::npos)
      << r.out;
}

// A plateau at World level 31 over x = 10..19, y = 20..29, with column (15, 25) four levels higher.
void build_plateau() {
  for (int x = 10; x < 20; ++x)
    for (int y = 20; y < 30; ++y) solid_column(x, y, 0, 31, 0x80406080u);
  // Recolours levels 0 to 31 of a column the loop has already filled and adds levels 32 to 35. The
  // total is 10 * 10 * 32 + 4 = 3204 solid voxels, a figure the standard input test expects from
  // info.
  solid_column(15, 25, 0, 35, 0x80FF8040u);
}

TEST_F(VxlTool, RenderDrawsTheTopViewShadedByHeight) {
  build_plateau();
  std::string map = write_world("plateau.vxl");
  std::string out = dir + "top.png";
  write_file("top.png", Bytes{1, 2, 3});  // an old picture is replaced
  Outcome r = run({"render", map, out});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  Png png;
  ASSERT_TRUE(read_png(out, png));
  ASSERT_EQ(png.width, 512);
  ASSERT_EQ(png.height, 512);
  EXPECT_EQ(png.at(0, 0), (std::vector<int>{0, 0, 0}));       // empty column
  EXPECT_EQ(png.at(25, 15), (std::vector<int>{0, 0, 0}));     // x to the right, y downward: not transposed
  // In whole numbers the factor is 96 + 78 = 174, and each channel is scaled by 174 / 256: 64
  // gives 43, 96 gives 65 and 128 gives 87, all rounded down.
  EXPECT_EQ(png.at(12, 22), (std::vector<int>{43, 65, 87}));  // level 31, flat: factor 96 + 160 * 31 / 63
  EXPECT_EQ(png.at(10, 20), (std::vector<int>{43, 65, 87}));  // an empty neighbour gives no slope
  // Height alone gives 96 + 160 * 35 / 63 = 184. The expected colour fits a factor of 248, which
  // is 64 more for the 4 levels of rise: 255 * 248 / 256 = 247. The next pixel loses the same 64,
  // 174 - 64 = 110, so its 64 becomes 27.
  EXPECT_EQ(png.at(15, 25), (std::vector<int>{247, 124, 62}));  // 4 levels above its top-left neighbour
  EXPECT_EQ(png.at(16, 26), (std::vector<int>{27, 41, 55}));    // 4 levels below it
  std::vector<std::string> names = files();
  // No file whose name starts with "stmp" may stay behind next to the finished picture.
  for (const std::string& name : names) EXPECT_EQ(name.rfind("stmp", 0), std::string::npos) << name;
}

TEST_F(VxlTool, RenderSideDrawsTheViewFromTheHighYEdge) {
  build_plateau();
  std::string out = dir + "side.png";
  Outcome r = run({"render", "--side", write_world("plateau.vxl"), out});
  ASSERT_EQ(r.code, 0) << r.err;
  Png png;
  ASSERT_TRUE(read_png(out, png));
  ASSERT_EQ(png.width, 512);
  // Each of the 64 levels is drawn 4 rows high.
  ASSERT_EQ(png.height, 256);
  // World level 35 is file level 28, rows 112..115; the column stands at y = 25.
  for (int row = 112; row < 116; ++row) EXPECT_EQ(png.at(15, row), (std::vector<int>{102, 51, 25})) << row;
  EXPECT_EQ(png.at(15, 111), (std::vector<int>{0, 0, 0}));
  // World level 31 is file level 63 - 31 = 32, so the plateau's top starts at row 32 * 4 = 128.
  // Row 124 belongs to the level above it and must stay black.
  EXPECT_EQ(png.at(12, 128), (std::vector<int>{26, 39, 52}));  // the plateau's nearest row, y = 29
  EXPECT_EQ(png.at(12, 124), (std::vector<int>{0, 0, 0}));
}

TEST_F(VxlTool, RenderFailuresExitWithOneAndWriteNothing) {
  build_plateau();
  std::string map = write_world("plateau.vxl");
  std::string unwritable = dir + "missing/top.png";
  Outcome r = run({"render", map, unwritable});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vxltool: cannot write " + unwritable + ": No such file or directory\n");

  // Three empty columns make 12 bytes, so the map breaks off at column (3, 0). The failure must
  // come before any picture is created.
  std::string bad = write_file("bad.vxl", empty_columns(3));
  r = run({"render", bad, dir + "bad.png"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vxltool: " + bad + ": not a valid map: at byte 12, column (3, 0): file ends after 3 of 262144 columns\n");
  EXPECT_EQ(::access((dir + "bad.png").c_str(), F_OK), -1);
}

TEST_F(VxlTool, StandardInputPipesAndDevicesAreReadAsStreams) {
  build_plateau();
  std::string map = write_world("plateau.vxl");
  const std::string tool = std::string("'") + VXLTOOL_PATH + "'";
  // The limit is 262144 columns of at most 516 bytes each. /dev/zero has no size to look at and
  // never ends, so the tool has to stop by counting what it reads.
  const std::string too_large = "not a valid map: at byte 135266304: file is larger than any valid map (at most "
                                "135266304 bytes)\n";
  // The plateau begins at row y = 20, so the first 4000 bytes of the map are 1000 empty columns
  // and head cuts exactly between two columns. Messages repeat the name as it was given, "-"
  // included. The zubmap case stands in parentheses so that its status lines land in the captured
  // stderr too.
  struct Case {
    std::string command;
    int code;
    std::string out, err;
  } cases[] = {
      {"cat '" + map + "' | " + tool + " check -", 0, "-: valid map\n", ""},
      {"cat '" + map + "' | " + tool + " check /dev/stdin", 0, "/dev/stdin: valid map\n", ""},
      {tool + " check - <'" + map + "'", 0, "-: valid map\n", ""},
      {"head -c 4000 '" + map + "' | " + tool + " check -", 1, "",
       "vxltool: -: not a valid map: at byte 4000, column (488, 1): file ends after 1000 of 262144 columns\n"},
      {tool + " check /dev/zero", 1, "", "vxltool: /dev/zero: " + too_large},
      {tool + " check - </dev/null", 1, "", "vxltool: -: not a valid map: at byte 0: empty file\n"},
      // zubmap's status lines keep out of the way of a map it writes to standard output.
      {"('" + std::string(ZUBMAP_PATH) + "' -s 1 -o /dev/stdout | " + tool + " check -)", 0, "-: valid map\n",
       "Generating to '/dev/stdout' using seed '1'\nFinished\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Outcome r = run_shell(c.command);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  Outcome info = run_shell("cat '" + map + "' | " + tool + " info -");
  EXPECT_EQ(info.code, 0) << info.err;
  EXPECT_NE(info.out.find("solid voxels:     3204\n"), std::string::npos) << info.out;
}

TEST_F(VxlTool, FifoWithoutAWriterIsWaitedForThenRead) {
  std::string map = write_world("empty.vxl");
  std::string fifo = dir + "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  pid_t pid = start({"check", fifo});
  // The reader opens the FIFO and waits; only then does an open for writing succeed here. Were it to give up
  // instead, it would exit first.
  int fd = -1;
  // Opening a FIFO for writing without blocking fails until some process has it open for reading.
  // The loop retries every 5 ms, about 10 seconds in all, and waitpid with WNOHANG notices a tool
  // that has already exited, so the test cannot hang here.
  for (int tries = 0; fd < 0 && tries < 2000; ++tries) {
    fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    int status;
    if (fd < 0 && ::waitpid(pid, &status, WNOHANG) == pid) FAIL() << "vxltool ended without waiting for a writer";
    if (fd < 0) ::usleep(5000);
  }
  ASSERT_GE(fd, 0) << "vxltool never opened the FIFO";
  // Clears O_NONBLOCK again. The map is 1 MiB, more than a pipe normally holds, so without this a
  // write could fail with EAGAIN as soon as the reader fell behind.
  ASSERT_EQ(::fcntl(fd, F_SETFL, 0), 0);
  std::string bytes = read_text(map);
  // One write may take only part of the data, so the loop goes on from where it stopped. The
  // descriptor must be closed before finish: the reader sees the end of the map only when no
  // writer is left, and finish would otherwise wait forever.
  for (size_t at = 0; at < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    ASSERT_GT(n, 0);
    at += static_cast<size_t>(n);
  }
  ::close(fd);
  Outcome r = finish(pid);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, fifo + ": valid map\n");
}

// Files larger than the largest valid map are refused from their size alone: a sparse 2 GiB file costs neither
// the time nor the memory of reading it.
TEST_F(VxlTool, FileLargerThanAnyMapIsRefusedUnread) {
  std::string big = dir + "big.vxl";
  FILE* file = std::fopen(big.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  // truncate extends the file to 2 GiB without writing data, so the test needs hardly any disk
  // space where the file system supports sparse files.
  ASSERT_EQ(::truncate(big.c_str(), off_t{2} << 30), 0);
  // A forked child starts out counting the pages of this process, and the peak carries over into the program it
  // runs: hand the (empty) World's pages back first, so the peak measured is vxltool's own.
  ASSERT_EQ(::madvise(&world_storage(), sizeof(World), MADV_DONTNEED), 0);
  const std::vector<std::string> commands[] = {{"check", big}, {"info", big}, {"render", big, dir + "big.png"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    long max_resident_kb = 0;
    Outcome r = finish(start(args), &max_resident_kb);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "vxltool: " + big +
                         ": not a valid map: at byte 135266304: file is larger than any valid map (at most "
                         "135266304 bytes)\n");
    // 64 << 10 KiB is 64 MiB, about half of the 129 MiB limit on a map. A tool that read the file
    // up to that limit before refusing it would go over.
    EXPECT_LT(max_resident_kb, 64 << 10) << "KiB";
  }
  EXPECT_EQ(::access((dir + "big.png").c_str(), F_OK), -1);
}

// The symbolic and the hard link reach the same file under other names, and the last two cases
// reach it through a descriptor, so comparing path names would not be enough to recognise it.
TEST_F(VxlTool, RenderRefusesToDrawOverTheMapItReads) {
  build_plateau();
  std::string map = write_world("plateau.vxl");
  std::string bytes = read_text(map);
  ASSERT_EQ(::symlink(map.c_str(), (dir + "link.vxl").c_str()), 0);
  ASSERT_EQ(::link(map.c_str(), (dir + "hard.vxl").c_str()), 0);
  const std::string tool = std::string("'") + VXLTOOL_PATH + "'";
  struct Case {
    std::string command, out;
  } cases[] = {
      {tool + " render '" + map + "' '" + map + "'", map},
      {tool + " render --side '" + map + "' '" + dir + "link.vxl'", dir + "link.vxl"},
      {tool + " render '" + dir + "link.vxl' '" + dir + "hard.vxl'", dir + "hard.vxl"},
      {tool + " render - '" + map + "' <'" + map + "'", map},
      {"(" + tool + " render '" + map + "' - >>'" + map + "')", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Outcome r = run_shell(c.command);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "vxltool: cannot write " + c.out + ": it is the map being drawn\n");
    // EXPECT_TRUE on the comparison keeps a failure from printing two whole maps.
    EXPECT_TRUE(read_text(map) == bytes) << "the map was changed";
  }
  // A map on standard input is still drawn when the target is a different file, so the refusal is
  // not a general one for "-".
  Outcome r = run_shell(tool + " render - '" + dir + "from-stdin.png' <'" + map + "'");
  EXPECT_EQ(r.code, 0) << r.err;
  Png png;
  EXPECT_TRUE(read_png(dir + "from-stdin.png", png));
}

// "-" and the descriptor names put the picture on that descriptor, where it stands: behind what the file held
// when it was opened for appending. Nothing named "-" is made, and the file behind is never replaced.
TEST_F(VxlTool, RenderToStandardOutputWritesThePictureOnTheDescriptor) {
  build_plateau();
  std::string map = write_world("plateau.vxl");
  const std::string tool = std::string("'") + VXLTOOL_PATH + "'";
  const std::string picture = dir + "picture";
  struct Case {
    std::string command, before;
    int width, height;
  } cases[] = {
      {tool + " render '" + map + "' - >'" + picture + "'", "", 512, 512},
      {tool + " render '" + map + "' /dev/stdout >>'" + picture + "'", "text already there\n", 512, 512},
      {tool + " render --side '" + map + "' - >>'" + picture + "'", "text already there\n", 512, 256},
      {tool + " render - /dev/fd/1 <'" + map + "' >>'" + picture + "'", "x", 512, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Puts the file back to its starting text for each case, since the cases share one name. The
    // inode is noted next: it would change if the tool wrote a new file and renamed it into place,
    // while writing on the descriptor keeps it.
    write_file("picture", Bytes(c.before.begin(), c.before.end()));
    struct stat before {};
    ASSERT_EQ(::stat(picture.c_str(), &before), 0);
    Outcome r = run_shell("(" + c.command + ")");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    struct stat after {};
    ASSERT_EQ(::stat(picture.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    std::string written = read_text(picture);
    ASSERT_EQ(written.compare(0, c.before.size(), c.before), 0);
    // Cuts off the text that was there before and saves the rest on its own, because the PNG
    // reader expects the signature at the first byte.
    write_file("drawn.png", Bytes(written.begin() + static_cast<std::ptrdiff_t>(c.before.size()), written.end()));
    Png png;
    ASSERT_TRUE(read_png(dir + "drawn.png", png));
    EXPECT_EQ(png.width, c.width);
    EXPECT_EQ(png.height, c.height);
    EXPECT_EQ(::access((dir + "-").c_str(), F_OK), -1);
  }
  // `>&-` starts the tool with descriptor 1 closed, so there is nowhere to put the picture and the
  // reason reported must be that of EBADF. The parentheses keep the redirection added by run_shell
  // from opening it again.
  Outcome r = run_shell("(" + tool + " render '" + map + "' - >&-)");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, std::string("vxltool: cannot write -: ") + std::strerror(EBADF) + "\n");
}

}  // namespace
