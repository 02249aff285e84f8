// zubmap -n and -m: batches of maps for consecutive seeds, their file name patterns, their failures, the
// progress display on a terminal, and the metadata files beside the maps.
#include "app/server_metadata.h"
#include "tests/app/zubmap_dir_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;



class ZubmapBatch : public ZubmapDirTest {
 protected:
  // Every file and folder below the test directory, sorted, as paths relative to it.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir_))
      found.push_back(fs::relative(entry.path(), dir_).string());
    std::sort(found.begin(), found.end());
    return found;
  }
  // The map a single run writes for the seed (with -d when `outlined`).
  std::string single_map(int32_t seed, bool outlined) {
    std::vector<std::string> args{"-s", std::to_string(seed), "-o", "single.vxl"};
    if (outlined) args.push_back("-d");
    Outcome single = run(args);
    EXPECT_EQ(single.exit_code, 0) << single.err;
    std::string map = contents("single.vxl");
    fs::remove(path("single.vxl"));
    return map;
  }
};

TEST_F(ZubmapBatch, EveryMapIsTheMapOfASingleRunWithItsSeed) {
  struct Case {
    std::vector<std::string> args;
    std::vector<int32_t> seeds;
    std::vector<std::string> maps;  // the files written, in seed order
    bool outlined, metadata;
  };
  fs::create_directory(path("maps"));
  const Case cases[] = {
      {{"-s", "100", "-n", "5", "-m", "-o", "maps/zub_{seed}.vxl"},
       {100, 101, 102, 103, 104},
       {"maps/zub_100.vxl", "maps/zub_101.vxl", "maps/zub_102.vxl", "maps/zub_103.vxl", "maps/zub_104.vxl"},
       false, true},
      // The seeds wrap around at 2^32; every "{seed}" is replaced, other braces are kept.
      {{"-d", "-n3", "-s", "2147483646", "-o", "w{seed}_{seed}{x}"},
       {2147483646, 2147483647, -2147483647 - 1},
       {"w2147483646_2147483646{x}", "w2147483647_2147483647{x}", "w-2147483648_-2147483648{x}"},
       true, false},
      // One map needs no "{seed}"; with -n a pattern is expanded even then.
      {{"-n", "1", "-s", "-3", "-o", "one.vxl"}, {-3}, {"one.vxl"}, false, false},
      {{"-n", "001", "-s", "7", "-md", "-o", "s{seed}.vxl"}, {7}, {"s7.vxl"}, true, true},
      {{"-m", "-s", "8", "-o", "s{seed}"}, {8}, {"s{seed}"}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 1]);
    Outcome batch = run(c.args);
    EXPECT_EQ(batch.exit_code, 0) << batch.err;
    std::string expected_out;
    for (size_t i = 0; i < c.seeds.size(); ++i) expected_out += target_line(c.maps[i], c.seeds[i]);
    EXPECT_EQ(batch.out, expected_out + "Finished\n");
    EXPECT_EQ(batch.err, "");
    for (size_t i = 0; i < c.seeds.size(); ++i) {
      SCOPED_TRACE(c.maps[i]);
      std::string map = contents(c.maps[i]);
      EXPECT_GT(map.size(), 1u << 20);
      EXPECT_TRUE(map == single_map(c.seeds[i], c.outlined)) << "differs from a single run's map";
      std::string metadata = metadata_path(path(c.maps[i]));
      EXPECT_EQ(fs::exists(metadata), c.metadata);
      if (c.metadata) {
        std::ifstream in(metadata, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), metadata_text(c.seeds[i], c.outlined));
      }
    }
    for (const std::string& name : names()) EXPECT_EQ(name.find("stmp"), std::string::npos) << name;
  }
}

// Each of these is refused before any map is built: nothing is written, and nothing is printed on stdout.
TEST_F(ZubmapBatch, BadCountsPatternsAndTargetsAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // the first line on stderr
  };
  const std::string count_error = "zubmap: -n needs a count of maps from 1 to 4294967296, not '";
  const Case cases[] = {
      {{"-n", "0", "-o", "m{seed}.vxl"}, count_error + "0'"},
      {{"-n", "x", "-o", "m{seed}.vxl"}, count_error + "x'"},
      {{"-n", "", "-o", "m{seed}.vxl"}, count_error + "'"},
      {{"-n", "-2", "-o", "m{seed}.vxl"}, count_error + "-2'"},
      {{"-n", "+2", "-o", "m{seed}.vxl"}, count_error + "+2'"},
      {{"-n", " 2", "-o", "m{seed}.vxl"}, count_error + " 2'"},
      {{"-n", "2x", "-o", "m{seed}.vxl"}, count_error + "2x'"},
      {{"-n", "4294967297", "-o", "m{seed}.vxl"}, count_error + "4294967297'"},
      {{"-n", "99999999999999999999999", "-o", "m{seed}.vxl"}, count_error + "99999999999999999999999'"},
      {{"-ns5", "-o", "m{seed}.vxl"}, count_error + "s5'"},
      {{"-n", "3", "-o", "m.vxl"}, "zubmap: -n 3 needs a file name pattern holding {seed} (-o), not 'm.vxl'"},
      {{"-n", "2", "-o", "m{Seed}.vxl"},
       "zubmap: -n 2 needs a file name pattern holding {seed} (-o), not 'm{Seed}.vxl'"},
      {{"-n", "2", "-o", "m{seed.vxl"}, "zubmap: -n 2 needs a file name pattern holding {seed} (-o), not 'm{seed.vxl'"},
      {{"-n", "2"},
       "zubmap: -n 2 needs a file name pattern holding {seed} (-o), not '/program files/iron quarry/vxl/zubmap.vxl'"},
      {{"-m", "-o", "-"}, "zubmap: -m writes a metadata file beside the map: '-' is no map file"},
      {{"-m", "-n", "1", "-o", "/dev/stdout"},
       "zubmap: -m writes a metadata file beside the map: '/dev/stdout' is no map file"},
      {{"-m", "-n", "1", "-o", "/dev/fd/{seed}", "-s", "2"},
       "zubmap: -m writes a metadata file beside the map: '/dev/fd/{seed}' is no map file"},
      {{"-s", "1", "-n"}, "zubmap: option -n needs a count"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += " [" + arg + "]";
    SCOPED_TRACE(shown);
    Outcome result = run(c.args);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.substr(0, result.err.find('\n')), c.message);
    EXPECT_TRUE(names().empty());
  }
  // -h wins over every batch option, as over the others.
  Outcome help = run({"-n", "0", "-m", "-h"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.rfind("Usage: zubmap {options}\n", 0), 0u);
  EXPECT_NE(help.out.find("If no filename is written, writes to 'c:/program files/iron quarry/vxl/cloudspan.vxl\n"
                          "\n   -j {threads}"),
            std::string::npos)
      << "the fixed usage lines come first, the further options after them";
  EXPECT_NE(help.out.find("   -n {count} "), std::string::npos);
}

// A map that cannot be written ends the batch with exit 1: the maps before it and their metadata stay, the
// failing one leaves no file, and no later map is built.
TEST_F(ZubmapBatch, FailureStopsTheBatchAndLeavesNothingOfTheFailingMap) {
  struct Case {
    std::vector<std::string> folders;  // made before the run
    rlim_t file_size_limit;
    std::vector<std::string> left;     // every name left afterwards, sorted
    int failing_seed;
    std::string error;
  };
  const Case cases[] = {
      {{"d100", "d101", "d103"}, RLIM_INFINITY,
       {"d100", "d100/m.txt", "d100/m.vxl", "d101", "d101/m.txt", "d101/m.vxl", "d103"}, 102,
       "zubmap: cannot write 'd102/m.vxl': No such file or directory"},
      {{"d100", "d101", "d101/m.txt"}, RLIM_INFINITY, {"d100", "d100/m.txt", "d100/m.vxl", "d101", "d101/m.txt"}, 101,
       "zubmap: cannot write 'd101/m.txt': Is a directory"},
      // The first map is cut short by the file-size limit while it is written.
      {{"d100", "d101"}, 65536, {"d100", "d101"}, 100,
       std::string("zubmap: cannot write 'd100/m.vxl': ") + std::strerror(EFBIG)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    for (const std::string& folder : c.folders) fs::create_directory(path(folder));
    RunOptions options;
    options.file_size_limit = c.file_size_limit;
    Outcome result = run({"-s", "100", "-n", "4", "-m", "-o", "d{seed}/m.vxl"}, options);
    EXPECT_EQ(result.exit_code, 1);
    std::string expected_out;
    for (int seed = 100; seed <= c.failing_seed; ++seed)
      expected_out += target_line("d" + std::to_string(seed) + "/m.vxl", seed);
    EXPECT_EQ(result.out, expected_out);
    EXPECT_EQ(result.err, c.error + "\n");
    EXPECT_EQ(names(), c.left);
    for (const std::string& folder : c.folders) fs::remove_all(path(folder));
  }
}

// On a terminal the batch shows one line on stderr, redrawn for each map; the lines a map of a pipe or file
// gets stay there, and a terminal on stdout gets only the closing "Finished".
TEST_F(ZubmapBatch, TerminalShowsOneProgressLine) {
  struct Case {
    bool stdout_on_terminal;
    std::string out;
  };
  const std::string lines = target_line("p5.vxl", 5) + target_line("p6.vxl", 6) + target_line("p7.vxl", 7);
  const Case cases[] = {{false, lines + "Finished\n"}, {true, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stdout_on_terminal ? "stdout on the terminal too" : "stdout on a pipe");
    RunOptions options;
    options.stderr_on_terminal = true;
    options.stdout_on_terminal = c.stdout_on_terminal;
    Outcome result = run({"-s", "5", "-n", "3", "-o", "p{seed}.vxl"}, options);
    if (result.exit_code == -1 && result.terminal.empty()) GTEST_SKIP() << "no pseudo-terminal here";
    EXPECT_EQ(result.exit_code, 0) << result.terminal;
    EXPECT_EQ(result.out, c.out);
    std::string& shown = result.terminal;
    // The terminal turns "\n" into "\r\n".
    for (size_t at; (at = shown.find("\r\n")) != std::string::npos;) shown.replace(at, 2, "\n");
    const char* steps[] = {"\rzubmap: 0 of 3 maps done, seed 5\033[K", "\rzubmap: 1 of 3 maps done, seed 6, 0:",
                           " left\033[K", "\rzubmap: 2 of 3 maps done, seed 7, 0:", " left\033[K",
                           "\rzubmap: 3 maps written in "};
    size_t at = 0;
    for (const char* step : steps) {
      at = shown.find(step, at);
      ASSERT_NE(at, std::string::npos) << "no '" << step << "' in order in: " << shown;
    }
    EXPECT_EQ(shown.find("Generating"), std::string::npos) << shown;
    // The closing line is the only line break, before the "Finished" of a stdout on the terminal.
    std::string rest = shown.substr(at + std::strlen(steps[5]));
    std::string end = std::string(" s\033[K\n") + (c.stdout_on_terminal ? "Finished\n" : "");
    ASSERT_GT(rest.size(), end.size()) << shown;
    EXPECT_EQ(rest.substr(rest.size() - end.size()), end) << shown;
    EXPECT_EQ(shown.find('\n'), shown.size() - end.size() + end.find('\n')) << shown;
    for (int seed = 5; seed <= 7; ++seed) fs::remove(path("p" + std::to_string(seed) + ".vxl"));
  }
}

}  // namespace
