// vxltool gallery: the page and pictures it writes, its figures, what it does with bad maps and arguments, and
// the page itself in a headless Chromium, where one is installed.
#include "mapfile/vxl_write.h"
#include "tests/app/vxltool/tool_run.h"
#include "world/world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace tool_run;

// 1000 empty columns: a map that ends too early.
std::string short_map() {
  // The maps from here reach the gallery as the first 4000 bytes of a file: 1000 columns of 4
  // bytes each.
  std::string bytes;
  // The length 4 has to be given: built from the literal alone, the string would end at its
  // leading zero byte and stay empty.
  for (int i = 0; i < 1000; ++i) bytes += std::string("\0\x40\x3f\0", 4);
  return bytes;
}
// The figures follow from short_map(): 1000 columns of 4 bytes end at byte 4000. With x running
// fastest over 512 columns a line, the column after them is number 1000 = 1 * 512 + 488, so (488,
// 1). A full map has 512 * 512 = 262144 columns.
const char* const SHORT_PROBLEM =
    "not a valid map: at byte 4000, column (488, 1): file ends after 1000 of 262144 columns";

// The search goes on one character after the start of each match, so overlapping matches count
// too: "aa" is found twice in "aaa".
size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Names that start with a dot are left out, which also drops "." and "..". A folder that cannot be
// opened gives an empty list, so a comparison with expected names then fails rather than crashes.
std::vector<std::string> files_in(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* listing = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(listing))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    ::closedir(listing);
  }
  // readdir promises no order, so the names are sorted before they are compared with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

class Gallery : public ToolTest {
 protected:
  // The World is shared by the whole process, and the balance test fills it here rather than in a
  // child process. Clearing it keeps those voxels from the tests that run later.
  void TearDown() override {
    clear_world();
    ToolTest::TearDown();
  }
};

TEST_F(Gallery, EveryMapGetsACardAndBadOnesSayWhy) {
  const std::string odd = "two <b>&'\".vxl";  // a name that is markup unless escaped
  make_map("c.vxl", 30, "-m");
  make_map(odd, 20);
  // The metadata belongs to the map with the same name up to the extension. Its name field carries
  // a script element, to show that text from a metadata file is escaped as well as the file name.
  write_text(dir + "two <b>&'\".txt", "name = '<script>alert(1)</script>'\nseed = 20\n");
  make_map("a.vxl", 10, "-m");
  make_map("d.vxl", 40);
  write_text(dir + "d.txt", "name = 'fine'\nseed = 4x0\n");
  write_text(dir + "short.vxl", short_map());
  // The order is neither that of the names nor that of the seeds, and the two bad maps stand
  // between good ones, so a failure that ended the run early would show.
  Outcome r = run(vxltool() + " gallery out c.vxl " + shell_word(odd) + " short.vxl a.vxl missing.vxl d.vxl");
  // Exit code 1 comes from the two failed maps, though the page and the other pictures are still
  // written. The refused metadata of d.vxl is reported but does not make that map a failure.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "out/index.html: 6 maps, 4 shown, 2 failed\n");
  EXPECT_EQ(r.err, std::string("vxltool: short.vxl: ") + SHORT_PROBLEM +
                       "\nvxltool: cannot read missing.vxl: No such file or directory\n"
                       "vxltool: metadata not read: d.txt: line 2: seed is followed by more than a comment\n");
  // Picture numbers are places in the argument list, not a count of the maps shown: short.vxl is
  // third and missing.vxl fifth, so 003 and 005 are absent and d.vxl still gets 006.
  EXPECT_EQ(files_in(dir + "out"),
            (std::vector<std::string>{"index.html", "map001-side.png", "map001-top.png", "map002-side.png",
                                      "map002-top.png", "map004-side.png", "map004-top.png", "map006-side.png",
                                      "map006-top.png"}));
  // The pictures are render's.
  ASSERT_EQ(run(vxltool() + " render a.vxl top.png && " + vxltool() + " render --side a.vxl side.png").code, 0);
  // a.vxl is the fourth argument, hence map004. Comparing inside EXPECT_TRUE keeps the PNG bytes
  // out of the failure message.
  EXPECT_TRUE(read_text(dir + "out/map004-top.png") == read_text(dir + "top.png"));
  EXPECT_TRUE(read_text(dir + "out/map004-side.png") == read_text(dir + "side.png"));

  std::string html = read_text(dir + "out/index.html");
  // The class attribute is left unclosed in the search text so that "card bad" matches as well: 4
  // good cards and 2 bad ones make 6.
  EXPECT_EQ(count_of(html, "<article class=\"card"), 6u);
  EXPECT_EQ(count_of(html, "<article class=\"card bad\""), 2u);
  EXPECT_NE(html.find("<h2>two &lt;b&gt;&amp;&#39;&quot;.vxl</h2>"), std::string::npos);
  EXPECT_NE(html.find("<p class=\"name\">&lt;script&gt;alert(1)&lt;/script&gt;</p>"), std::string::npos);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_EQ(count_of(html, "<script"), 1u) << "only the page's own script";
  EXPECT_NE(html.find("<p class=\"name\">zubmap #30</p>"), std::string::npos);
  EXPECT_NE(html.find(std::string("<p class=\"problem\">short.vxl: ") + SHORT_PROBLEM + "</p>"), std::string::npos);
  EXPECT_NE(html.find("<p class=\"problem\">cannot read missing.vxl: No such file or directory</p>"),
            std::string::npos);
  EXPECT_NE(html.find("metadata not read: d.txt: line 2: seed is followed by more than a comment"),
            std::string::npos);
  for (const char* seed : {"data-seed=\"30\"", "data-seed=\"20\"", "data-seed=\"10\""})
    EXPECT_EQ(count_of(html, seed), 1u) << seed;
  EXPECT_EQ(count_of(html, "data-seed="), 3u) << "d.vxl's metadata was refused whole";
  // Self-contained: nothing is fetched from elsewhere.
  for (const char* outside : {"http:", "https:", "//", "@import", "url("})
    EXPECT_EQ(count_of(html, std::string("src=\"") + outside) + count_of(html, std::string("href=\"") + outside) +
                  (outside[0] == '@' || outside[0] == 'u' ? count_of(html, outside) : 0),
              0u)
        << outside;
}

// x < 256: ground 5 where y < 256, else ground 4 (lowland). x >= 256: no voxel where y < 128, else ground 2.
TEST_F(Gallery, BalanceComparesTheTwoHalvesByMeanGroundAndLowland) {
  clear_world();
  for (int x = 0; x < 512; ++x)
    for (int y = 0; y < 512; ++y) {
      int ground = x < 256 ? (y < 256 ? 5 : 4) : (y < 128 ? -1 : 2);
      // A ground of -1 skips this loop, which leaves the column without a voxel.
      for (int z = 0; z <= ground; ++z) {
        set_solid(x, y, z, 1);
        set_colour(x, y, z, 0x80406080u);
      }
    }
  // write_vxl encodes this process's World and also paints its stripe into it, so the World is not
  // used again after this call.
  ASSERT_EQ(write_vxl((dir + "halves.vxl").c_str()), 1);
  Outcome r = run(vxltool() + " gallery out halves.vxl");
  ASSERT_EQ(r.code, 0) << r.err;
  std::string html = read_text(dir + "out/index.html");
  // Empty columns are left out of the mean but count as lowland. For x < 256 the mean is (5 + 4) /
  // 2 = 4.50 and half the columns are at level 4 or below. For x >= 256 the mean is 2.00, not
  // lowered by the empty quarter-map strip, and all columns are lowland. The gaps are 2.50 and
  // 50.0, and 256 * 128 = 32768 columns are empty.
  const char* rows[] = {
      "<tr><td>mean ground, x &lt; 256 | x &#8805; 256</td><td>4.50 | 2.00</td></tr>",
      "<tr><td>ground balance (gap)</td><td>2.50 levels</td></tr>",
      "<tr><td>lowland, x &lt; 256 | x &#8805; 256</td><td>50.0% | 100.0%</td></tr>",
      "<tr><td>lowland balance (gap)</td><td>50.0 points</td></tr>",
      "<tr><td>empty columns</td><td>32768</td></tr>",
      "<tr><td>lowest ground</td><td>2</td></tr>",
      "<tr><td>highest ground</td><td>5</td></tr>",
      "<tr><td>seed</td><td>unknown</td></tr>",
      "data-ground-gap=\"2.50\" data-lowland-gap=\"50.0\"",
      "whose ground is at level 4 or below, or that holds no voxel",
  };
  for (const char* row : rows) EXPECT_NE(html.find(row), std::string::npos) << row;
}

TEST_F(Gallery, BadArgumentsAndFoldersAreRefused) {
  make_map("a.vxl", 3);
  write_text(dir + "file.txt", "a file");
  ASSERT_EQ(run(vxltool() + " gallery out a.vxl").code, 0);
  // These copies of a good gallery are the reference for the checks below that a refused run
  // leaves the files alone.
  const std::string index = read_text(dir + "out/index.html"), picture = read_text(dir + "out/map001-top.png");
  struct Case {
    std::string arguments;
    int code;
    std::string out, err;  // err: its start
  };
  // Wrong usage gives exit code 2, a folder or map that fails gives 1. In the last case a.vxl
  // fails because its top picture would replace the second argument, and that picture fails
  // because it is no map.
  const Case cases[] = {
      {"", 2, "", "vxltool: gallery takes OUT_DIR and at least one MAP\n"},
      {"out", 2, "", "vxltool: gallery takes OUT_DIR and at least one MAP\n"},
      {"file.txt a.vxl", 1, "", "vxltool: cannot make the gallery folder file.txt: Not a directory\n"},
      {"no/such/out a.vxl", 1, "", "vxltool: cannot make the gallery folder no/such/out: No such file or directory\n"},
      // Nothing of the gallery is written over a map it shows, whatever it looks like.
      {"out a.vxl out/map001-top.png", 1, "out/index.html: 2 maps, 0 shown, 2 failed\n",
       "vxltool: cannot write out/map001-top.png: it is one of the maps\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    Outcome r = run(vxltool() + " gallery " + c.arguments);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    // Only the start is compared, since more messages may follow. An output shorter than the
    // expected text gives a nonzero result instead of an exception.
    EXPECT_EQ(r.err.compare(0, c.err.size(), c.err), 0) << r.err;
    EXPECT_TRUE(read_text(dir + "out/map001-top.png") == picture);
  }
  // The last case above rewrote index.html with two failed cards, so the good page is made again.
  // It must equal the first one byte for byte for the later comparison with `index` to hold.
  ASSERT_EQ(run(vxltool() + " gallery out a.vxl").code, 0);
  Outcome r = run(vxltool() + " gallery out out/index.html");
  EXPECT_EQ(r.code, 1);
  const std::string refused = "\nvxltool: cannot write out/index.html: it is one of the maps\n";
  EXPECT_EQ(r.err.rfind("vxltool: out/index.html: not a valid map: at byte 0, column (0, 0): ", 0), 0u) << r.err;
  // Without this check the unsigned subtraction below could wrap around and substr would throw.
  ASSERT_GT(r.err.size(), refused.size());
  EXPECT_EQ(r.err.substr(r.err.size() - refused.size()), refused);
  EXPECT_EQ(count_of(r.err, "\n"), 2u) << r.err;
  EXPECT_EQ(read_text(dir + "out/index.html"), index);
  EXPECT_EQ(files_in(dir + "out"), (std::vector<std::string>{"index.html", "map001-side.png", "map001-top.png"}))
      << "no temporary file left";
  EXPECT_EQ(read_text(dir + "file.txt"), "a file");
  // A map from standard input is shown as "-".
  r = run(vxltool() + " gallery out - <a.vxl");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "out/index.html: 1 maps, 1 shown, 0 failed\n");
  EXPECT_NE(read_text(dir + "out/index.html").find("<h2>-</h2>"), std::string::npos);
}

// ---- in a browser ----

// Chromium from $CHROMIUM, else the first of its usual names on the PATH; empty when there is none.
std::string find_chromium() {
  // An empty CHROMIUM counts as unset. A set one is returned without a look at whether it can be
  // run.
  if (const char* named = std::getenv("CHROMIUM"); named != nullptr && *named != '\0') return named;
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  // The name is the outer loop, so "chromium" in a late folder is preferred to "chromium-browser"
  // in an early one.
  for (const char* name : {"chromium", "chromium-browser"}) {
    // For "/usr/bin:/bin" the pieces are 0..8 and 9..13, then start becomes 14, past the length
    // 13, and the loop ends. Empty pieces are skipped by the end > start test.
    for (size_t start = 0; start <= folders.size();) {
      size_t end = folders.find(':', start);
      if (end == std::string::npos) end = folders.size();
      std::string candidate = folders.substr(start, end - start) + "/" + name;
      if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
      start = end + 1;
    }
  }
  return "";
}

// The headless browser's command line up to the address, with a profile of its own in `profile`.
std::string chromium_command(const std::string& chromium, const std::string& profile) {
  std::string command = shell_word(chromium) +
                        " --headless --disable-gpu --no-first-run --disable-background-networking"
                        " --disable-component-update --disable-sync --user-data-dir=" +
                        shell_word(profile);
  if (::geteuid() == 0) command += " --no-sandbox";  // Chromium's sandbox refuses to run as root
  return command;
}

// The label is 13 characters long and 17 are skipped, so four more characters before the figure go
// with it. Without such a line the result is empty, and std::stoll in the caller would throw.
std::string solid_voxels(const Outcome& info) {
  size_t at = info.out.find("solid voxels:");
  return at == std::string::npos ? "" : info.out.substr(at + 17, info.out.find('\n', at) - at - 17);
}

// The page checks itself with ?selfcheck in its address: that every picture loaded at its size, the orders two
// sorts give, and that a click on a card's picture brings up its full-size view.
TEST_F(Gallery, PageWorksInAHeadlessBrowser) {
  std::string chromium = find_chromium();
  if (chromium.empty())
    GTEST_SKIP() << "Chromium is not installed (Debian: chromium; or set CHROMIUM): the page is not opened";
  make_map("c.vxl", 30, "-m");
  make_map("a.vxl", 10, "-m");
  make_map("b.vxl", 20, "-m");
  write_text(dir + "bad.vxl", short_map());
  Outcome made = run(vxltool() + " gallery out c.vxl a.vxl bad.vxl b.vxl");
  ASSERT_EQ(made.code, 1) << made.err;

  std::vector<std::pair<long long, std::string>> by_solid;
  for (const char* map : {"c.vxl", "a.vxl", "b.vxl"})
    by_solid.emplace_back(std::stoll(solid_voxels(run(vxltool() + " info " + map))), map);
  // The sort is stable and looks only at the counts, so maps with equal counts keep the order in
  // which they were given to the gallery.
  std::stable_sort(by_solid.begin(), by_solid.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
  std::string solid_order;
  for (const auto& [count, map] : by_solid) solid_order += map + " | ";

  const std::string page = "file://" + dir + "out/index.html";
  // The dump is taken after the page's script has run, with up to 10000 ms of virtual time for it.
  // The address is quoted because "?" is special to the shell.
  Outcome dom = run(chromium_command(chromium, dir + "profile") + " --virtual-time-budget=10000 --dump-dom " +
                    shell_word(page + "?selfcheck"));
  ASSERT_EQ(dom.code, 0) << dom.err;
  size_t start = dom.out.find("<pre id=\"selfcheck\">");
  ASSERT_NE(start, std::string::npos) << "the page wrote no self-check:\n" << dom.out.substr(0, 2000);
  start += std::strlen("<pre id=\"selfcheck\">");
  std::string check = dom.out.substr(start, dom.out.find("</pre>", start) - start);
  // The bad map has a card too, hence 4 cards. It has neither seed nor voxel count, and both sorts
  // are expected to put it last.
  EXPECT_EQ(check,
            "cards: 4\n"
            "pictures loaded at their size: 9 of 9\n"
            "given: c.vxl | a.vxl | bad.vxl | b.vxl\n"
            "by seed: a.vxl | b.vxl | c.vxl | bad.vxl\n"
            "by solid voxels, largest first: " + solid_order + "bad.vxl\n"
            "full-size view before and after a click: none, flex\n");

  // A picture of the page for people to look at, kept beside the test executable.
  const std::string screenshot = std::string(TEST_OUTPUT_DIR) + "/gallery_screenshot.png";
  ::unlink(screenshot.c_str());
  // The old screenshot is gone by now, so a picture that can be read below was written by this
  // run.
  Outcome shot = run(chromium_command(chromium, dir + "profile-shot") + " --window-size=1280,1000 --screenshot=" +
                     shell_word(screenshot) + " " + shell_word(page));
  ASSERT_EQ(shot.code, 0) << shot.err;
  Png png;
  ASSERT_TRUE(read_png(screenshot, png)) << screenshot;
  EXPECT_EQ(png.width, 1280);
  EXPECT_EQ(png.height, 1000);
}

}  // namespace
