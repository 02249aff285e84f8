// Runs the zubmap executable in a temporary directory and checks what it prints, its exit code and its files.
#include "tests/app/zubmap_dir_test.h"
#include "tests/gen/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const std::string USAGE =
    "Usage: zubmap {options}\n"
    "Options:\n"
    "   -s {seed}      Random seed; always generates the same map for a seed\n"
    "   -o {filename}  Filename to write to\n"
    "   -d             Debug; draws green & blue start regions\n"
    "\n"
    "If no seed is specified, a random one is generated.\n"
    "If no filename is written, writes to 'c:/program files/iron quarry/vxl/cloudspan.vxl\n"
    "\n"
    "   -j {threads}   Threads to build with, 1 or more (at most 64); default: the processors\n"
    "                  this run may use, at most 8. The map is the same for every count.\n"
    "   -n {count}     Builds count maps, for the seed and the seeds after it; -o then holds {seed}\n"
    "   -m             Writes the server metadata file beside each map (.txt for .vxl)\n";

const char* const DEFAULT_PATH = "/program files/iron quarry/vxl/zubmap.vxl";

// Every map has at least one 4-byte span header in each of its 512 x 512 columns.
constexpr uintmax_t MIN_MAP_BYTES = 512u * 512u * 4u;



class ZubmapCli : public ZubmapDirTest {
 protected:
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) found.push_back(entry.path().filename().string());
    return found;
  }

};

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += " [" + arg + "]";
  return text;
}

TEST_F(ZubmapCli, HelpPrintsTheUsageAndWritesNothing) {
  const std::vector<std::string> cases[] = {
      {"-h"}, {"-?"}, {"-s", "5", "-h"}, {"-o", "m.vxl", "-d", "-?", "-s", "1"}, {"-dh"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(joined(args));
    Outcome result = run(args);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, USAGE);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(names().empty());
  }
}

TEST_F(ZubmapCli, TargetLineShowsTheSeedAndPathTheOptionsGive) {
  struct Case {
    std::vector<std::string> args;
    long long seed;
  };
  const Case cases[] = {
      {{"-s", "5", "-s", "7"}, 7},
      {{"-ds5"}, 5},
      {{"-sd"}, 0},
      {{"-sfoo"}, 0},
      {{"-s", "-7"}, -7},
      {{"-s", "4294967297"}, 1},
      {{"-s", "2147483648"}, -2147483648LL},
      {{"-s", " +12x3"}, 12},
      {{"-x", "--", "-s", "3"}, 3},
      {{"-s9"}, 9},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "m.vxl"});
    SCOPED_TRACE(joined(args));
    RunOptions options;
    options.stop_after_first_line = true;
    EXPECT_EQ(run(args, options).out, target_line("m.vxl", c.seed));
  }
}

TEST_F(ZubmapCli, SuccessfulRunWritesTheSameMapForTheSameSeed) {
  write("old.vxl", "an old map");
  Outcome first = run({"-s", "12345", "-o", "old.vxl"});
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(first.out, target_line("old.vxl", 12345) + "Finished\n");
  EXPECT_EQ(first.err, "");
  Outcome second = run({"-x", "--", "-s12345", "-ofresh.vxl"});
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.out, target_line("fresh.vxl", 12345) + "Finished\n");

  std::string map = contents("old.vxl");
  EXPECT_GE(map.size(), MIN_MAP_BYTES);
  EXPECT_TRUE(map == contents("fresh.vxl")) << "same seed, different maps";
  // The old map was replaced and no temporary file was left behind.
  std::vector<std::string> found = names();
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"fresh.vxl", "old.vxl"}));
}

TEST_F(ZubmapCli, LaterOutputOptionOverridesTheEarlierOne) {
  Outcome result = run({"-o", "a.vxl", "-s", "2", "-o", "b.vxl"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, target_line("b.vxl", 2) + "Finished\n");
  EXPECT_FALSE(exists("a.vxl"));
  EXPECT_TRUE(exists("b.vxl"));
}

// The default path is absolute and does not normally exist, so these runs end with a failed write.
TEST_F(ZubmapCli, LoneDashAndPositionalWordsLeaveTheDefaults) {
  if (fs::exists("/program files")) GTEST_SKIP() << "the default map folder exists here: a run would write to it";
  const std::vector<std::string> cases[] = {{"-", "-s", "5"}, {"map.vxl"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(joined(args));
    uint32_t before = static_cast<uint32_t>(std::time(nullptr));
    Outcome result = run(args);
    uint32_t after = static_cast<uint32_t>(std::time(nullptr));
    std::string prefix = std::string("Generating to '") + DEFAULT_PATH + "' using seed '";
    ASSERT_EQ(result.out.compare(0, prefix.size(), prefix), 0) << result.out;
    // The clock seed, as the signed 32-bit value of the time in seconds.
    uint32_t seed = static_cast<uint32_t>(std::strtoll(result.out.c_str() + prefix.size(), nullptr, 10));
    EXPECT_GE(seed, before);
    EXPECT_LE(seed, after);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find(DEFAULT_PATH), std::string::npos) << result.err;
    EXPECT_TRUE(names().empty());
  }
}

TEST_F(ZubmapCli, MissingParameterIsAUsageError) {
  struct Case {
    std::vector<std::string> args;
    std::string option;
  };
  const Case cases[] = {{{"-o"}, "-o"}, {{"-s", "5", "-ds"}, "-s"}, {{"-h", "-o"}, "-o"}, {{"-s", "1", "-j"}, "-j"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    Outcome result = run(c.args);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    // One line naming the option, then the usage text.
    size_t end = result.err.find('\n');
    ASSERT_NE(end, std::string::npos);
    std::string line = result.err.substr(0, end);
    EXPECT_EQ(line.rfind("zubmap: ", 0), 0u) << line;
    EXPECT_NE(line.find(c.option), std::string::npos) << line;
    EXPECT_EQ(result.err.substr(end + 1), USAGE);
    EXPECT_TRUE(names().empty());
  }
}

// A thread count must be a whole number of 1 or more; anything else is a usage error before anything is built.
TEST_F(ZubmapCli, BadThreadCountIsAUsageError) {
  const std::vector<std::string> cases[] = {
      {"-j", "0"}, {"-j", "-1"}, {"-j", "two"}, {"-j4x"}, {"-j", ""}, {"-j", " 4"}, {"-j", "+3"}, {"-j", "000"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> full = {"-s", "1", "-o", "m.vxl"};
    full.insert(full.end(), args.begin(), args.end());
    SCOPED_TRACE(joined(full));
    Outcome result = run(full);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    const std::string value = args.size() == 2 ? args[1] : args[0].substr(2);
    EXPECT_EQ(result.err, "zubmap: option -j needs a number of threads, 1 or more, not '" + value + "'\n" + USAGE);
    EXPECT_TRUE(names().empty());
  }
}

// Every thread count gives the map of one thread, byte for byte; counts past the limit are taken as the limit.
TEST_F(ZubmapCli, EveryThreadCountWritesTheSameMap) {
  struct Case {
    std::vector<std::string> map;
    const char* sha256;
  };
  const Case cases[] = {
      {{"-s", "1"}, "568ccbc560f2c8ad400a1bc37bc29ce7a2115e4125ec22dc6c2be84b15b11132"},
      {{"-s", "12345", "-d"}, "2c8ec66a43d8e793e75005340c416205580a59e9b48725697e8bf1c93e8bd717"},
  };
  for (const Case& c : cases)
    for (const char* threads : {"1", "2", "3", "4", "7", "8", "1000"}) {
      std::vector<std::string> args = c.map;
      args.insert(args.end(), {"-j", threads, "-o", "m.vxl"});
      SCOPED_TRACE(joined(args));
      Outcome result = run(args);
      EXPECT_EQ(result.exit_code, 0) << result.err;
      const std::string map = contents("m.vxl");
      EXPECT_EQ(sha256_hex(reinterpret_cast<const uint8_t*>(map.data()), map.size()), c.sha256);
    }
}

// The sanitizers' runtimes map far more address space than a small limit leaves, and hold far more memory than a
// map needs.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

// A target that cannot be written at all is reported before the map is built: such a run never holds the
// map's memory, so it stays far below a whole run's peak (not measured under a sanitizer, whose own memory
// outweighs the map's). /dev/full takes the map and fails only as it fills.
TEST_F(ZubmapCli, WriteFailureNamesThePathAndTheReason) {
  Outcome whole = run({"-s", "1", "-o", "whole.vxl"});
  ASSERT_EQ(whole.exit_code, 0);
  fs::remove(path("whole.vxl"));
  fs::create_directory(path("folder"));
  write("file", "not a folder");
  struct Case {
    std::string target;
    int error;
    bool before_building;
  };
  const Case cases[] = {
      {"/dev/full", ENOSPC, false},           {"/nonexistent-dir/x.vxl", ENOENT, true},
      {path("folder"), EISDIR, true},         {"", ENOENT, true},
      {path("file") + "/x.vxl", ENOTDIR, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    if (c.error == ENOENT && !c.target.empty() && fs::exists("/nonexistent-dir")) continue;
    Outcome result = run({"-s", "1", "-o", c.target});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, target_line(c.target, 1));  // no "Finished"
    EXPECT_EQ(result.err, "zubmap: cannot write '" + c.target + "': " + std::strerror(c.error) + "\n");
    if (c.before_building && !SANITIZED) {
      EXPECT_LT(result.max_resident_kb * 2, whole.max_resident_kb)
          << "peak memory " << result.max_resident_kb << " KiB against " << whole.max_resident_kb << " KiB";
    }
  }
  EXPECT_EQ(names().size(), 2u) << "only the folder and the file";
}

// Under a limit on the address space that leaves no room for the World, the usage text still comes, and a run
// says that it is out of memory (exit 1) instead of dying before it starts; no file is written.
TEST_F(ZubmapCli, AddressSpaceLimitGivesOutOfMemoryAndTheUsageStillComes) {
  if (SANITIZED) GTEST_SKIP() << "a sanitized zubmap cannot start under an address-space limit";
  for (rlim_t limit : {rlim_t{100000} << 10, rlim_t{32} << 20}) {
    SCOPED_TRACE(std::to_string(limit >> 10) + " KiB");
    RunOptions options;
    options.address_space_limit = limit;
    Outcome help = run({"-h"}, options);
    EXPECT_EQ(help.signal, 0);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out, USAGE);
    Outcome result = run({"-s", "1", "-o", "m.vxl"}, options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, target_line("m.vxl", 1));
    EXPECT_EQ(result.err, "zubmap: out of memory\n");
    EXPECT_TRUE(names().empty());
  }
}

TEST_F(ZubmapCli, ReadOnlyMapIsRefusedWithPermissionDeniedAsForAShellRedirection) {
  fs::permissions(dir_, fs::perms::all);  // the directory stays writable for the user
  write("read-only.vxl", "a map the user may not write");
  fs::permissions(path("read-only.vxl"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  RunOptions options;
  options.unprivileged = true;
  Outcome result = run({"-s", "1", "-o", "read-only.vxl"}, options);
  if (result.exit_code == NOT_DROPPED) GTEST_SKIP() << "cannot drop privileges to user 65534 here";
  if (::geteuid() == 0 && result.exit_code == 126)
    GTEST_SKIP() << "user 65534 may not enter the test directory or run " << ZUBMAP_PATH;
  // A build under a folder closed to other users (a clone in /root, mode 0700) cannot be run by user 65534.
  if (result.exit_code == NOT_REACHED)
    GTEST_SKIP() << "user 65534 cannot reach " << ZUBMAP_PATH << ": the refusal is not checked here";
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, target_line("read-only.vxl", 1));
  EXPECT_EQ(result.err, "zubmap: cannot write 'read-only.vxl': Permission denied\n");
  EXPECT_EQ(contents("read-only.vxl"), "a map the user may not write");
  EXPECT_EQ(names(), std::vector<std::string>{"read-only.vxl"});
}

// The run is signalled while it writes its map; whatever the signal, the old map stays and no temporary file
// is left, and the run ends as the signal ends a program (a shell shows 128 + its number). Under nohup
// (SIGHUP ignored) the run goes on and writes its map.
TEST_F(ZubmapCli, SignalWhileWritingLeavesTheOldMapAndNoTemporaryFile) {
  struct Case {
    int signal_number;
    bool ignored;
  };
  const Case cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGHUP, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal_number)) + (c.ignored ? " (ignored)" : ""));
    write("keep.vxl", "the map that was there before");
    RunOptions options;
    options.signal_while_writing = c.signal_number;
    options.ignore_signal = c.ignored;
    // A run can, rarely, finish its write before the signal arrives: try again then.
    Outcome result;
    for (int attempt = 0; attempt < 5; ++attempt) {
      result = run({"-s", "1", "-o", "keep.vxl"}, options);
      if (c.ignored || result.signal != 0) break;
      write("keep.vxl", "the map that was there before");
    }
    EXPECT_EQ(names(), std::vector<std::string>{"keep.vxl"});
    if (c.ignored) {
      EXPECT_EQ(result.exit_code, 0);
      EXPECT_EQ(result.out, target_line("keep.vxl", 1) + "Finished\n");
      EXPECT_GE(contents("keep.vxl").size(), MIN_MAP_BYTES);
      continue;
    }
    EXPECT_EQ(result.signal, c.signal_number);
    EXPECT_EQ(result.out, target_line("keep.vxl", 1));
    EXPECT_EQ(contents("keep.vxl"), "the map that was there before");
  }
}

TEST_F(ZubmapCli, SymbolicLinkToAMissingFileMakesThatFile) {
  fs::create_directory(path("maps"));
  fs::create_symlink("maps/new.vxl", path("link.vxl"));
  Outcome result = run({"-s", "3", "-o", "link.vxl"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(fs::is_symlink(path("link.vxl")));
  EXPECT_GE(fs::file_size(path("maps/new.vxl")), MIN_MAP_BYTES);
  EXPECT_EQ(fs::file_size(path("link.vxl")), fs::file_size(path("maps/new.vxl")));
}

TEST_F(ZubmapCli, ExistingMapSurvivesAFailedReplace) {
  write("keep.vxl", "the map that was there before");
  RunOptions options;
  options.file_size_limit = 65536;  // the new map cannot be written in full
  Outcome result = run({"-s", "1", "-o", "keep.vxl"}, options);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, target_line("keep.vxl", 1));
  EXPECT_NE(result.err.find("'keep.vxl'"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(std::strerror(EFBIG)), std::string::npos) << result.err;
  EXPECT_EQ(contents("keep.vxl"), "the map that was there before");
  EXPECT_EQ(names(), std::vector<std::string>{"keep.vxl"});  // the temporary file was removed
}

// "-", the descriptor names and a link to one stand for standard output; the status lines then go to standard
// error, so that the map can be piped on.
TEST_F(ZubmapCli, MapOnStandardOutputSendsTheStatusLinesToStandardError) {
  ASSERT_EQ(run({"-s", "77", "-o", "m.vxl"}).exit_code, 0);
  std::string map = contents("m.vxl");
  ASSERT_GE(map.size(), MIN_MAP_BYTES);
  ASSERT_EQ(::symlink("/dev/stdout", path("to-stdout.vxl").c_str()), 0);
  for (const char* target : {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "to-stdout.vxl"}) {
    SCOPED_TRACE(target);
    Outcome result = run({"-s", "77", "-o", target});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, target_line(target, 77) + "Finished\n");
    EXPECT_TRUE(result.out == map) << "standard output holds " << result.out.size() << " bytes, the map " << map.size();
  }
  std::vector<std::string> listed = names();
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"m.vxl", "to-stdout.vxl"})) << "no file named '-'";
}

// A descriptor the run is given is written at its position, after what others wrote there, and in append mode
// at the end; the file behind it is never replaced. The status lines go wherever the map does not.
TEST_F(ZubmapCli, DescriptorTargetsAreWrittenWhereTheyStandAndNeverReplaced) {
  ASSERT_EQ(run({"-s", "9", "-o", "m.vxl"}).exit_code, 0);
  std::string map = contents("m.vxl");
  fs::remove(path("m.vxl"));
  struct Case {
    std::string target;
    int number;   // the descriptor the target names
    bool append;  // opened for appending (>>), else written from where the earlier text ends (cat a; zubmap)
  };
  const Case cases[] = {
      {"/dev/stdout", 1, true}, {"-", 1, false}, {"/dev/fd/1", 1, true},
      {"/dev/fd/3", 3, false},  {"/dev/stderr", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + (c.append ? " appending" : ""));
    write("log.txt", "text already there\n");
    int fd = ::open(path("log.txt").c_str(), O_WRONLY | O_CLOEXEC | (c.append ? O_APPEND : 0));
    ASSERT_GE(fd, 0);
    if (!c.append) {
      ASSERT_EQ(::lseek(fd, 0, SEEK_END), 19);
    }
    struct stat before {};
    ASSERT_EQ(::fstat(fd, &before), 0);
    RunOptions options;
    options.descriptors = {{fd, c.number}};
    Outcome result = run({"-s", "9", "-o", c.target}, options);
    ::close(fd);
    EXPECT_EQ(result.exit_code, 0);
    std::string status = target_line(c.target, 9) + "Finished\n";
    EXPECT_EQ(c.number == 1 ? result.err : result.out, status);
    EXPECT_EQ(c.number == 1 ? result.out : result.err, "");
    struct stat after {};
    ASSERT_EQ(::stat(path("log.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    EXPECT_TRUE(contents("log.txt") == "text already there\n" + map) << contents("log.txt").size() << " bytes";
    EXPECT_EQ(names(), std::vector<std::string>{"log.txt"});
  }
}

TEST_F(ZubmapCli, ClosedOrReadOnlyDescriptorIsAClearError) {
  write("read-only.txt", "");
  int read_only = ::open(path("read-only.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  struct Case {
    std::string target;
    std::pair<int, int> descriptor;
  };
  const Case cases[] = {{"/dev/fd/200", {-1, 200}}, {"-", {-1, 1}}, {"/dev/fd/3", {read_only, 3}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    RunOptions options;
    options.descriptors = {c.descriptor};
    Outcome result = run({"-s", "1", "-o", c.target}, options);
    EXPECT_EQ(result.exit_code, 1);
    std::string error = "zubmap: cannot write '" + c.target + "': " + std::strerror(EBADF) + "\n";
    if (c.target == "-") {
      EXPECT_EQ(result.err, target_line(c.target, 1) + error);
    } else {
      EXPECT_EQ(result.out, target_line(c.target, 1));
      EXPECT_EQ(result.err, error);
    }
  }
  ::close(read_only);
  EXPECT_EQ(contents("read-only.txt"), "");
  EXPECT_EQ(names(), std::vector<std::string>{"read-only.txt"});
}

}  // namespace
