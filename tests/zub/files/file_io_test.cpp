#include "zub/files/file_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr uid_t NOBODY = 65534;  // the unprivileged user and group the permission tests run as

// Runs `body` in a forked child, as user and group 65534 when `unprivileged` and this process is root, and
// returns the child's exit code: body's result, 126 when privileges could not be dropped, -1 when it did not
// exit. A signal that ends the child gives 128 + its number, as a shell would show it.
int in_child(bool unprivileged, const std::function<int()>& body) {
  // Empties the stdio buffers first, since the child gets a copy of them and could otherwise write
  // the same pending output a second time.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  // The child leaves through _exit on both paths, so it never returns into the test runner, runs
  // no exit handlers and leaves the directory for the parent to remove.
  if (pid == 0) {
    // The user is changed last because clearing the groups and setting the group both need root,
    // which setuid gives up. When the process is not root the step is skipped and body runs as the
    // current user.
    if (unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0))
      ::_exit(126);
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes through a safe open and closes with `mode`: the close's result, or 0 when the open failed.
int safe_write(const std::string& path, const std::string& bytes, int mode = ZUB_CLOSE_REPLACE) {
  // A failed open and a failed close both give 0, and the fwrite count is not looked at, so a
  // caller learns of a lost write only from the close.
  FILE* f = zub_safe_open(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  return zub_safe_close(f, mode);
}

// A fresh temporary directory per test, removed with everything in it afterwards.
class FileIo : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/zub_file_io_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  std::string path(const char* name) const { return dir + "/" + name; }
  void put(const char* name, const std::string& text) const {
    FILE* f = std::fopen(path(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  std::string get(const char* name) const {
    size_t length = 0;
    char* data = zub_file_read_all(path(name).c_str(), &length);
    std::string text = data ? std::string(data, length) : "<unreadable>";
    std::free(data);
    return text;
  }
  // The directory's entries, sorted, separated by spaces.
  std::string names() const {
    std::vector<std::string> found;
    DIR* d = ::opendir(dir.c_str());
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') found.push_back(e->d_name);
    ::closedir(d);
    std::sort(found.begin(), found.end());
    std::string text;
    for (const std::string& name : found) text += (text.empty() ? "" : " ") + name;
    return text;
  }
  static constexpr int UNTRIMMED = INT_MIN;  // lines(): read them with zub_file_read_lines
  std::vector<std::string> lines(const std::string& text, int comment = UNTRIMMED) const {
    put("lines", text);
    int32_t count = -1;
    char** block = comment == UNTRIMMED ? zub_file_read_lines(path("lines").c_str(), &count)
                               : zub_file_read_lines_trimmed(path("lines").c_str(), &count, comment);
    std::vector<std::string> found;
    if (block == nullptr) return {"<null>"};
    for (char** line = block; *line != nullptr; ++line) found.push_back(*line);
    std::free(block);
    EXPECT_EQ(count, static_cast<int32_t>(found.size())) << "the count matches the null-ended list";
    return found;
  }
  std::string dir;
};

using Lines = std::vector<std::string>;

TEST_F(FileIo, ReadAllGivesLengthAndATrailingZero) {
  // The length is given because the literal holds a zero byte: without it the string would stop
  // after "ab".
  put("a", std::string("ab\0cd", 5));
  size_t length = 99;
  char* data = zub_file_read_all(path("a").c_str(), &length);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(length, 5u);
  // Six bytes are compared for a length of 5, so the sixth shows the zero that follows the
  // contents and is not counted.
  EXPECT_EQ(std::string(data, 6), std::string("ab\0cd\0", 6));
  std::free(data);

  put("empty", "");
  // An empty file still yields a buffer holding just the zero, which tells it apart from a missing
  // file's null. The length pointer may be null.
  data = zub_file_read_all(path("empty").c_str(), nullptr);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[0], 0);
  std::free(data);

  errno = 0;
  EXPECT_EQ(zub_file_read_all(path("missing").c_str(), &length), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(zub_file_read_all(dir.c_str(), &length), nullptr);
  EXPECT_EQ(errno, EISDIR);
}

TEST_F(FileIo, ReadPrefixTakesAtMostTheCount) {
  put("a", "0123456789");
  for (size_t asked : {size_t{0}, size_t{4}, size_t{10}, size_t{50}}) {
    // The count goes in as the limit and comes out as the bytes read: asking for 50 of a 10-byte
    // file leaves 10, asking for 4 leaves 4. On failure it keeps the value passed in, as the 7
    // below shows.
    size_t count = asked;
    char* data = zub_file_read_prefix(path("a").c_str(), count);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(count, std::min<size_t>(asked, 10));
    EXPECT_EQ(std::string(data), std::string("0123456789").substr(0, count));
    std::free(data);
  }
  size_t count = 7;
  EXPECT_EQ(zub_file_read_prefix(path("missing").c_str(), count), nullptr);
  EXPECT_EQ(count, 7u);
}

TEST_F(FileIo, LinesEndAtEachKindOfBreak) {
  struct Case {
    std::string text;
    Lines lines;
  };
  // A carriage return and a newline next to each other, in either order, are one break, while two
  // equal characters are two. So "a\n\r\n\rb" is two breaks with one empty line between them. A
  // break at the very end starts no further line: "\n" gives one empty line, the same as an empty
  // file.
  const Case cases[] = {
      {"a\r\nb\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\rb", {"a", "", "b"}},
      {"a\n\rb", {"a", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\n\r\n\rb", {"a", "", "b"}},
      {"", {""}},
      {"\n", {""}},
      {"\n\n", {"", ""}},
      {"only", {"only"}},
      {std::string("a\0b\nc", 5), {"a", "c"}},  // a zero inside a line ends its text, not the file
  };
  for (const Case& c : cases) EXPECT_EQ(lines(c.text), c.lines) << testing::PrintToString(c.text);
  EXPECT_EQ(zub_file_read_lines(path("missing").c_str(), nullptr), nullptr);
}

TEST_F(FileIo, TrimmedLinesDropBlanksAndComments) {
  EXPECT_EQ(lines("  # x\n \t \n\n  key=1\nvalue = 2  \n#\n\tlast", '#'), (Lines{"key=1", "value = 2  ", "last"}));
  EXPECT_EQ(lines("; not this\n# but this\n", ';'), (Lines{"# but this"}));
  EXPECT_EQ(lines("", '#'), Lines{});
  // A comment byte above 0x7F matches whether it comes as an int or as a (signed) char.
  for (int comment : {0xA7, static_cast<int>(static_cast<char>(0xA7))})
    EXPECT_EQ(lines("\xA7 x\n  \xA7y\nkeep \xA7\n", comment), (Lines{"keep \xA7"})) << comment;
}

TEST_F(FileIo, StreamGetsAndReadLine) {
  std::string long_line(5000, 'x');
  put("text", "first\n\n" + long_line + "\nlast");
  FILE* f = std::fopen(path("text").c_str(), "rb");
  char buffer[8];
  // The fill makes any stray write visible when the two calls with sizes below 1 are checked.
  std::memset(buffer, '?', sizeof buffer);
  EXPECT_EQ(zub_stream_gets(buffer, 0, f), nullptr);
  EXPECT_EQ(zub_stream_gets(buffer, -5, f), nullptr);
  EXPECT_EQ(buffer[0], '?') << "a size below 1 writes nothing";
  // A size of 1 has room for the zero alone, so it takes nothing from the stream: the next call
  // still starts at "first".
  EXPECT_EQ(zub_stream_gets(buffer, 1, f), buffer);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(zub_stream_gets(buffer, 4, f), buffer);
  EXPECT_STREQ(buffer, "fir") << "at most size - 1 bytes";
  // The rest of a line that did not fit is kept for the next call: "fir" and then "st". The
  // following empty line comes back as "" and not null, so null is left to mean the end of the
  // file.
  EXPECT_STREQ(zub_stream_gets(buffer, sizeof buffer, f), "st");
  EXPECT_STREQ(zub_stream_gets(buffer, sizeof buffer, f), "");

  char* line = zub_stream_read_line(f);
  EXPECT_EQ(line, long_line) << "a long line comes whole";
  std::free(line);
  line = zub_stream_read_line(f);
  EXPECT_STREQ(line, "last");
  std::free(line);
  EXPECT_EQ(zub_stream_read_line(f), nullptr);
  EXPECT_EQ(zub_stream_gets(buffer, sizeof buffer, f), nullptr);
  // At the end of the file even a size of 1 gives null, although the same size gave an empty
  // string earlier while there was still text to read.
  EXPECT_EQ(zub_stream_gets(buffer, 1, f), nullptr);
  std::fclose(f);
}

TEST_F(FileIo, StreamLengthKeepsThePositionAndInt32IsLittleEndian) {
  FILE* f = std::fopen(path("n").c_str(), "w+b");
  ASSERT_EQ(zub_write_int32(f, 0x11223344), 1);
  ASSERT_EQ(zub_write_int32(f, 0xFFFFFFFE), 1);
  // Position 3 is neither the start nor the end, so a length found by seeking to the end, or
  // rewound to 0 afterwards, would show up in the ftell below.
  std::fseek(f, 3, SEEK_SET);
  EXPECT_EQ(zub_stream_length(f), 8u);
  EXPECT_EQ(std::ftell(f), 3);
  std::fclose(f);
  // The low byte comes first: 0x11223344 is stored as 44 33 22 11 and 0xFFFFFFFE as FE FF FF FF.
  EXPECT_EQ(get("n"), std::string("\x44\x33\x22\x11\xFE\xFF\xFF\xFF", 8));
  FILE* full = std::fopen("/dev/full", "wb");
  // Without a buffer the write reaches the device inside the call, so its failure shows in the
  // result. Buffered, the four bytes would be accepted and fail only at a later flush.
  std::setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(zub_write_int32(full, 1), 0);
  std::fclose(full);
}

TEST_F(FileIo, CompareOrdersContentsAndSameTellsEquality) {
  put("abc", "abc");
  put("abc2", "abc");
  put("abd", "abd");
  put("ab", "ab");
  // Bytes compare as unsigned values: 0x80 is 128 and sorts after 0x7F, 127. As signed chars it
  // would be -128 and sort before it.
  put("high", "\x80");
  put("low", "\x7F");
  // The two differ only in byte 3001, so a comparison that stopped early would call them equal.
  put("big1", std::string(3000, 'z') + "a");
  put("big2", std::string(3000, 'z') + "b");
  struct Case {
    const char *a, *b;
    int compare, same;
  };
  // A file that is a prefix of the other sorts first. One missing file gives 1 on whichever side
  // it stands, so the result is no ordering in that case, and two missing files count as the same.
  const Case cases[] = {
      {"abc", "abc2", 0, 1}, {"abc", "abd", -1, 0},  {"abd", "abc", 1, 0},   {"ab", "abc", -1, 0},
      {"abc", "ab", 1, 0},   {"high", "low", 1, 0},  {"big1", "big2", -1, 0}, {"abc", "missing", 1, 0},
      {"missing", "abc", 1, 0}, {"missing", "gone", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    EXPECT_EQ(zub_file_compare(path(c.a).c_str(), path(c.b).c_str()), c.compare);
    EXPECT_EQ(zub_file_same(path(c.a).c_str(), path(c.b).c_str()), c.same);
  }
}

// Whatever is no regular file has no end to read to: a pipe without a writer, an endless device. Every reader
// refuses it at once instead of waiting or reading for ever (the child's alarm ends a call that hangs).
TEST_F(FileIo, ReadersRefusePipesAndDevicesWithoutWaiting) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  put("file", "x");
  const std::string fifo = path("fifo"), file = path("file");
  struct Case {
    std::string path;
    int error;
  } cases[] = {{fifo, ESPIPE}, {"/dev/zero", ESPIPE}, {"/dev/null", ESPIPE}, {dir, EISDIR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    int code = in_child(false, [&] {
      ::alarm(5);
      size_t length = 0, count = 4;
      int32_t lines = 0;
      errno = 0;
      if (zub_file_read_all(c.path.c_str(), &length) != nullptr || errno != c.error) return 10;
      errno = 0;
      if (zub_file_read_lines(c.path.c_str(), &lines) != nullptr || errno != c.error) return 11;
      errno = 0;
      if (zub_file_read_prefix(c.path.c_str(), count) != nullptr || errno != c.error || count != 4) return 12;
      errno = 0;
      if (zub_file_open_regular(c.path.c_str()) != nullptr || errno != c.error) return 13;
      // Two of them compare as different, never as equal, and a copy from one is refused.
      if (zub_file_compare(c.path.c_str(), c.path.c_str()) != 1 || zub_file_same(c.path.c_str(), c.path.c_str()))
        return 14;
      if (zub_file_same(c.path.c_str(), (c.path + ".missing").c_str()) || zub_file_same(file.c_str(), c.path.c_str()))
        return 15;
      errno = 0;
      if (zub_file_copy(c.path.c_str(), (file + ".copy").c_str()) != 0 || errno != c.error) return 16;
      return 0;
    });
    EXPECT_EQ(code, 0);
  }
  FILE* f = zub_file_open_regular(file.c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fgetc(f), 'x');
  EXPECT_EQ(::fcntl(::fileno(f), F_GETFL) & O_NONBLOCK, 0) << "a regular file reads as a blocking one";
  std::fclose(f);
  EXPECT_EQ(names(), "fifo file");
}

// The size a status query reports is no limit: files of the proc file system report 0 and hold text.
TEST_F(FileIo, ReadAllReadsToTheEndNotToTheReportedSize) {
  size_t length = 0;
  char* status = zub_file_read_all("/proc/self/status", &length);
  ASSERT_NE(status, nullptr);
  EXPECT_GT(length, 100u);
  EXPECT_EQ(std::strlen(status), length);
  EXPECT_EQ(std::string(status).rfind("Name:", 0), 0u);
  std::free(status);
  int32_t count = 0;
  char** lines = zub_file_read_lines("/proc/self/status", &count);
  ASSERT_NE(lines, nullptr);
  EXPECT_GT(count, 5);
  std::free(lines);
  // Past the first block a read grows its buffer: a large file comes whole too.
  std::string big(300000, 'b');
  big[123456] = 'X';
  put("big", big);
  EXPECT_EQ(get("big"), big);
}

TEST_F(FileIo, AbsolutePathResolvesExistingAndNewNames) {
  put("file", "x");
  ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(path("sub").c_str(), path("link").c_str()), 0);
  char buffer[4096];
  struct Case {
    std::string path, absolute;
  };
  // The last name need not exist as long as its directory does: "link/new" resolves the link and
  // gives "sub/new". With a missing directory the call fails, as checked further down.
  const Case cases[] = {
      {path("file"), path("file")},
      {path("sub/../file"), path("file")},
      {path("link/new"), path("sub/new")},
      {path("new"), path("new")},
      {"/", "/"},
      {"/zub-not-there", "/zub-not-there"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(zub_absolute_path(buffer, sizeof buffer, c.path.c_str()), 1) << c.path;
    EXPECT_EQ(std::string(buffer), c.absolute);
  }
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(zub_absolute_path(buffer, sizeof buffer, "zub-new-here"), 1);
  EXPECT_EQ(std::string(buffer), std::string(cwd) + "/zub-new-here");

  EXPECT_EQ(zub_absolute_path(buffer, sizeof buffer, path("missing/new").c_str()), 0);
  errno = 0;
  EXPECT_EQ(zub_absolute_path(buffer, sizeof buffer, ""), 0) << "an empty path names no file, not the directory";
  EXPECT_EQ(errno, ENOENT);
  // The size passed equals the path's length, one short of what the text and its ending zero need
  // together.
  EXPECT_EQ(zub_absolute_path(buffer, path("file").size(), path("file").c_str()), 0) << "no room for the zero";
  EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(FileIo, SafeWriteCreatesOrReplacesKeepingPermissions) {
  ASSERT_EQ(zub_file_write_all(path("new").c_str(), "fresh", 5), 1);
  EXPECT_EQ(get("new"), "fresh");

  put("old", "old contents");
  // A mode that a usual umask would not produce: with 022 a new file gets 0644, so finding 0640
  // afterwards shows that the old mode was carried over.
  ASSERT_EQ(::chmod(path("old").c_str(), 0640), 0);
  ASSERT_EQ(zub_file_write_text(path("old").c_str(), "new"), 1);
  EXPECT_EQ(get("old"), "new");
  struct stat st;
  ASSERT_EQ(::stat(path("old").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(names(), "new old") << "no temporary file is left behind";
}

TEST_F(FileIo, NothingChangesBeforeTheCloseAndDiscardKeepsTheOldFile) {
  put("map", "old");
  FILE* f = zub_safe_open(path("map").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("ne", f);
  // Pushes "ne" out to disk while the write is still open, so the checks below look at a
  // half-written state: the target still reads "old" and a second file, whose name begins with
  // "stmp", stands beside it.
  std::fflush(f);
  std::fputs("w!", f);
  EXPECT_EQ(get("map"), "old");
  EXPECT_EQ(names().rfind("map stmp", 0), 0u) << names();
  ASSERT_EQ(zub_safe_close(f, ZUB_CLOSE_REPLACE), 1);
  EXPECT_EQ(get("map"), "new!");

  f = zub_safe_open(path("map").c_str(), "wb");
  std::fputs("half", f);
  errno = 0;
  // A discard returns 0 just like a failure; ECANCELED in errno is what tells them apart.
  EXPECT_EQ(zub_safe_close(f, ZUB_CLOSE_DISCARD), 0);
  EXPECT_EQ(errno, ECANCELED);
  EXPECT_EQ(get("map"), "new!");
  EXPECT_EQ(names(), "map") << "a discarded write leaves no temporary file";
  // A null stream is accepted and gives 0, so the result of a failed open can be handed straight
  // to the close.
  EXPECT_EQ(zub_safe_close(nullptr, ZUB_CLOSE_REPLACE), 0);
}

TEST_F(FileIo, IfChangedLeavesEqualContentsAndTheirTimeAlone) {
  put("same", "contents");
  // Sets the access and modification times far in the past, so that any rewrite, even with equal
  // bytes, would move the time and be noticed.
  const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path("same").c_str(), past, 0), 0);
  EXPECT_EQ(zub_file_write_text(path("same").c_str(), "contents"), 1);
  EXPECT_EQ(zub_file_mtime(path("same").c_str()), 1000000000);
  EXPECT_EQ(names(), "same");

  EXPECT_EQ(zub_file_write_text(path("same").c_str(), "contents!"), 1);
  EXPECT_EQ(get("same"), "contents!");
  EXPECT_GT(zub_file_mtime(path("same").c_str()), 1000000000);
  // A missing file reports time 0, which is therefore not distinct from a file really dated at the
  // epoch.
  EXPECT_EQ(zub_file_mtime(path("missing").c_str()), 0);
  EXPECT_EQ(zub_file_exists(path("same").c_str()), 1);
  EXPECT_EQ(zub_file_exists(dir.c_str()), 1);
  EXPECT_EQ(zub_file_exists(path("missing").c_str()), 0);
}

TEST_F(FileIo, ReadingModesArePlainStreams) {
  put("map", "old");
  for (const char* mode : {"rb", "r"}) {
    FILE* f = zub_safe_open(path("map").c_str(), mode);
    ASSERT_NE(f, nullptr) << mode;
    EXPECT_EQ(names(), "map") << "no temporary file for " << mode;
    EXPECT_EQ(zub_safe_close(f, ZUB_CLOSE_DISCARD), 1);
  }
  EXPECT_EQ(get("map"), "old");
  EXPECT_EQ(zub_safe_open(path("missing").c_str(), "rb"), nullptr);
}

TEST_F(FileIo, UpdateModesStartFromTheOldContents) {
  put("map", "0123456789");
  FILE* f = zub_safe_open(path("map").c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  char head[4] = {};
  ASSERT_EQ(std::fread(head, 1, 3, f), 3u);
  EXPECT_STREQ(head, "012") << "reading starts at the old first byte";
  std::fseek(f, 0, SEEK_SET);
  std::fputs("ab", f);
  ASSERT_EQ(zub_safe_close(f, ZUB_CLOSE_REPLACE), 1);
  EXPECT_EQ(get("map"), "ab23456789");

  f = zub_safe_open(path("map").c_str(), "a+b");
  ASSERT_NE(f, nullptr);
  std::fputs("+tail", f);
  ASSERT_EQ(zub_safe_close(f, ZUB_CLOSE_REPLACE), 1);
  EXPECT_EQ(get("map"), "ab23456789+tail");

  // Appending goes through a copy as well: discarded, the old file stays as it was.
  f = zub_safe_open(path("map").c_str(), "ab");
  ASSERT_NE(f, nullptr);
  std::fputs("+lost", f);
  EXPECT_EQ(get("map"), "ab23456789+tail");
  EXPECT_EQ(zub_safe_close(f, ZUB_CLOSE_DISCARD), 0);
  EXPECT_EQ(get("map"), "ab23456789+tail");
  f = zub_safe_open(path("map").c_str(), "a");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 0, SEEK_SET);
  std::fputs("!", f);
  ASSERT_EQ(zub_safe_close(f, ZUB_CLOSE_REPLACE), 1);
  EXPECT_EQ(get("map"), "ab23456789+tail!") << "wherever the stream seeks, an append writes at the end";

  f = zub_safe_open(path("new").c_str(), "a+");
  ASSERT_NE(f, nullptr);
  std::fputs("fresh", f);
  ASSERT_EQ(zub_safe_close(f, ZUB_CLOSE_REPLACE), 1);
  EXPECT_EQ(get("new"), "fresh");
  errno = 0;
  EXPECT_EQ(zub_safe_open(path("missing").c_str(), "r+"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(names(), "map new");
}

// Every way a write can fail: the old file stays, no temporary file is left, the result is 0 with errno set.
TEST_F(FileIo, FailedWritesLeaveTheOldFileIntact) {
  put("map", "the old map");
  struct rlimit saved;
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // With the signal ignored, a write past the limit returns EFBIG; at its default action it would
  // end the whole test program.
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered. The hard limit stays, so the saved value can be set again
  // without privileges.
  struct rlimit small = {4, saved.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &small);
  // Far more than a stdio buffer holds, so the limit of 4 bytes is met while writing. The 21-byte
  // text of the second attempt fits in the buffer and meets it only in the close.
  std::string longer(100000, 'n');
  int written = zub_file_write_all(path("map").c_str(), longer.data(), longer.size());
  // errno is saved at once because the next write would overwrite it. The checks wait until limit
  // and handler are restored, since both apply to the whole process, including any report the test
  // program writes.
  int error = errno;
  int short_written = safe_write(path("map"), "a much longer new map");  // fails only at the close's flush
  int short_error = errno;
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(short_written, 0);
  EXPECT_EQ(short_error, EFBIG);
  EXPECT_EQ(get("map"), "the old map");
  EXPECT_EQ(names(), "map") << "the temporary file is removed";

  struct Case {
    std::string target;
    int error;
  };
  const Case cases[] = {{"/dev/full", ENOSPC}, {path("no-such-dir/map"), ENOENT}, {dir, EISDIR}, {"", ENOENT}};
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(zub_file_write_text(c.target.c_str(), "x"), 0) << c.target;
    EXPECT_EQ(errno, c.error) << c.target;
  }
  // A stream that never was safe-opened fails its close the same way.
  FILE* full = std::fopen("/dev/full", "wb");
  // The byte only enters the buffer here, so the device's refusal comes out at the flush in the
  // close.
  std::fputc('x', full);
  EXPECT_EQ(zub_safe_close(full, ZUB_CLOSE_REPLACE), 0);
  EXPECT_EQ(names(), "map");
}

TEST_F(FileIo, CopyWritesThroughASafeOpen) {
  put("source", std::string(200000, 's'));
  put("target", "old");
  ASSERT_EQ(zub_file_copy(path("source").c_str(), path("target").c_str()), 1);
  EXPECT_EQ(get("target"), get("source"));

  const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path("target").c_str(), past, 0), 0);
  ASSERT_EQ(zub_file_copy(path("source").c_str(), path("target").c_str()), 1);
  EXPECT_EQ(zub_file_mtime(path("target").c_str()), 1000000000) << "equal files: nothing written";

  // A missing source is a failure, whether the target exists or not, and leaves the target as it was.
  EXPECT_EQ(zub_file_copy(path("missing").c_str(), path("target").c_str()), 0);
  EXPECT_EQ(get("target"), get("source"));
  // Two missing files compare as the same, so equality alone cannot count as a finished copy: the
  // missing source has to be noticed as well. The final list shows that "gone" was not created.
  EXPECT_EQ(zub_file_copy(path("missing").c_str(), path("gone").c_str()), 0);
  EXPECT_EQ(zub_file_copy(path("source").c_str(), path("no-dir/x").c_str()), 0);
  EXPECT_EQ(zub_file_copy(path("source").c_str(), "/dev/full"), 0);
  EXPECT_EQ(names(), "source target");
}

TEST_F(FileIo, SymbolicLinksAndNonRegularTargets) {
  put("real", "before");
  ASSERT_EQ(::symlink(path("real").c_str(), path("link").c_str()), 0);
  ASSERT_EQ(zub_file_write_text(path("link").c_str(), "after"), 1);
  EXPECT_EQ(get("real"), "after");
  struct stat st;
  ASSERT_EQ(::lstat(path("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself stays a link";

  // A link whose file does not exist yet makes it, as `>` would, wherever the chain of links ends.
  ASSERT_EQ(::mkdir(path("maps").c_str(), 0755), 0);
  struct Case {
    const char* link;
    const char* points_to;  // relative names are read from the link's own directory
    const char* made;
  } cases[] = {
      {"dangling", "new.vxl", "new.vxl"},
      {"maps/up", "../from-maps.vxl", "from-maps.vxl"},
      {"into-maps", "maps/inner.vxl", "maps/inner.vxl"},
      {"chain", "maps/hop", "maps/end.vxl"},
  };
  ASSERT_EQ(::symlink("end.vxl", path("maps/hop").c_str()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    ASSERT_EQ(::symlink(c.points_to, path(c.link).c_str()), 0);
    ASSERT_EQ(zub_file_write_text(path(c.link).c_str(), "made"), 1);
    EXPECT_EQ(get(c.made), "made");
    ASSERT_EQ(::lstat(path(c.link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
  // The files made inside maps are not listed, since names() does not enter directories; get() has
  // checked them above.
  EXPECT_EQ(names(), "chain dangling from-maps.vxl into-maps link maps new.vxl real");
  ASSERT_EQ(::symlink("loop", path("loop").c_str()), 0);
  EXPECT_EQ(zub_file_write_text(path("loop").c_str(), "x"), 0);
  EXPECT_EQ(errno, ELOOP);
  ASSERT_EQ(::symlink("missing-dir/x.vxl", path("nowhere").c_str()), 0);
  EXPECT_EQ(zub_file_write_text(path("nowhere").c_str(), "x"), 0);
  EXPECT_EQ(errno, ENOENT);

  EXPECT_EQ(zub_file_write_text("/dev/null", "abc"), 1) << "devices are written directly";
  // A pipe too, through the /dev/fd link that names it: nothing is made beside it.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::string pipe_path = "/dev/fd/" + std::to_string(ends[1]);
  EXPECT_EQ(zub_file_write_text(pipe_path.c_str(), "piped"), 1);
  char got[8] = {};
  // The pipe holds the five bytes until they are read, so a single thread can write first and read
  // afterwards.
  EXPECT_EQ(::read(ends[0], got, sizeof got), 5);
  EXPECT_STREQ(got, "piped");
  ::close(ends[0]);
  ::close(ends[1]);
}

// A name for a descriptor the process holds (a shell's `>` or `>>` behind /dev/stdout, say) is written through
// that descriptor where it stands: what was in the file before stays, and the file is never replaced.
TEST_F(FileIo, DescriptorNamesAreWrittenAtTheirPositionNotReplaced) {
  put("log", "kept\n");
  struct stat before;
  ASSERT_EQ(::stat(path("log").c_str(), &before), 0);
  const int appending = ::open(path("log").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(appending, 0);
  const std::string number = std::to_string(appending);
  ASSERT_EQ(::symlink(("/dev/fd/" + number).c_str(), path("to-fd").c_str()), 0);
  const std::string names_of_it[] = {"/dev/fd/" + number, "/proc/self/fd/" + number, path("to-fd")};
  EXPECT_EQ(zub_file_descriptor_of(path("to-fd").c_str()), appending) << "through the link";
  const struct {
    const char* name;
    int descriptor;
  } spelled[] = {{"/dev/stdin", 0},        {"/dev/stdout", 1},           {"/dev/stderr", 2},
                 {"/dev/fd/12", 12},       {"/proc/self/fd/7", 7},       {"/proc/thread-self/fd/0", 0},
                 {"/dev/fd/", -1},         {"/dev/fd/1x", -1},           {"/dev/fd/99999999999", -1},
                 {"/dev/stdout2", -1},     {"/proc/1/fd/1", -1},         {"map.vxl", -1}};
  for (const auto& c : spelled) EXPECT_EQ(zub_file_descriptor_of(c.name), c.descriptor) << c.name;
  std::string expected = "kept\n";
  for (const std::string& name : names_of_it) {
    SCOPED_TRACE(name);
    EXPECT_EQ(zub_safe_check(name.c_str()), 1);
    EXPECT_EQ(zub_file_write_text(name.c_str(), name.c_str()), 1);
    expected += name;
    EXPECT_EQ(get("log"), expected);
  }
  struct stat after;
  ASSERT_EQ(::stat(path("log").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file behind the descriptor is the same file";
  EXPECT_EQ(::fcntl(appending, F_GETFD), 0) << "the caller's descriptor stays open";
  ::close(appending);

  // A descriptor open only for reading cannot take the bytes, and its file keeps what it held.
  const int reading = ::open(path("log").c_str(), O_RDONLY);
  ASSERT_GE(reading, 0);
  const std::string read_only = "/dev/fd/" + std::to_string(reading);
  errno = 0;
  EXPECT_EQ(zub_safe_check(read_only.c_str()), 0);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(zub_file_write_text(read_only.c_str(), "lost"), 0);
  EXPECT_EQ(errno, EBADF);
  ::close(reading);
  EXPECT_EQ(get("log"), expected);
  EXPECT_EQ(names(), "log to-fd") << "no temporary file is made beside it";
}

TEST_F(FileIo, HardLinkedTargetIsReplacedUnderItsOwnNameOnly) {
  put("map", "old map");
  ASSERT_EQ(::link(path("map").c_str(), path("other-name").c_str()), 0);
  ASSERT_EQ(zub_file_write_text(path("map").c_str(), "new map"), 1);
  EXPECT_EQ(get("map"), "new map");
  // The new contents arrive as a separate file under the target's name, so the second name stays
  // with the old inode and its bytes. Writing in place would have changed both.
  EXPECT_EQ(get("other-name"), "old map");
}

TEST_F(FileIo, ReadOnlyTargetIsRefusedAsAUserWhoMayNotWriteIt) {
  // mkdtemp makes the directory for its owner alone, so without this the child could neither reach
  // the files nor create new ones.
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0) << "the directory itself stays writable for the user";
  put("read-only", "kept");
  put("writable", "old");
  ASSERT_EQ(::chmod(path("read-only").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(path("writable").c_str(), 0666), 0);
  const std::string read_only = path("read-only"), writable = path("writable"), fresh = path("fresh");
  // The child reports through distinct codes because a gtest failure recorded there would be lost
  // with the process. The number tells the parent which step went wrong.
  int code = in_child(true, [&] {
    if (::geteuid() == 0) return 3;  // a root that stayed root could write anything
    errno = 0;
    if (zub_safe_check(read_only.c_str()) != 0 || errno != EACCES) return 10;
    errno = 0;
    if (zub_file_write_text(read_only.c_str(), "new") != 0 || errno != EACCES) return 11;
    if (zub_file_write_text(writable.c_str(), "new") != 1) return 12;  // the file may be written: replaced
    if (zub_file_write_text(fresh.c_str(), "new") != 1) return 13;
    return 0;
  });
  // Not being able to change user says nothing about the file functions, so it skips the test; any
  // other nonzero code fails it.
  if (code == 126) GTEST_SKIP() << "cannot drop privileges to user 65534 here";
  ASSERT_EQ(code, 0);
  EXPECT_EQ(get("read-only"), "kept");
  EXPECT_EQ(get("writable"), "new");
  struct stat st;
  ASSERT_EQ(::stat(path("writable").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u) << "the mode is kept; the owner becomes the user, who may not give it away";
  EXPECT_EQ(names(), "fresh read-only writable");
}

TEST_F(FileIo, ReplacedFileKeepsItsOwnerAndGroupWhereTheProcessMaySetThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  put("theirs", "old");
  ASSERT_EQ(::chown(path("theirs").c_str(), NOBODY, NOBODY), 0);
  ASSERT_EQ(::chmod(path("theirs").c_str(), 0604), 0);
  ASSERT_EQ(zub_file_write_text(path("theirs").c_str(), "new"), 1);
  struct stat st;
  ASSERT_EQ(::stat(path("theirs").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, NOBODY);
  EXPECT_EQ(st.st_gid, NOBODY);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(get("theirs"), "new");
}

TEST_F(FileIo, CheckSaysWhetherAWriteCouldStartAndLeavesNothing) {
  put("existing", "untouched");
  ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
  struct Case {
    std::string path;
    int result, error;
  } cases[] = {
      {path("existing"), 1, 0},           {path("new.vxl"), 1, 0},   {"/dev/null", 1, 0},
      {path("missing/x.vxl"), 0, ENOENT}, {path("sub"), 0, EISDIR}, {"", 0, ENOENT},
      {path("existing/x.vxl"), 0, ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    errno = 0;
    EXPECT_EQ(zub_safe_check(c.path.c_str()), c.result);
    // errno is compared only for a refusal, since a successful call may leave any value in it.
    EXPECT_EQ(c.result == 0 ? errno : 0, c.error);
  }
  EXPECT_EQ(get("existing"), "untouched");
  EXPECT_EQ(names(), "existing sub") << "no temporary file, and no new target, is left behind";
}

// A child opens a safe write, writes part of it and then receives the signal itself while the temporary file
// is on disk. `before` sets the child's action for the signal first.
TEST_F(FileIo, SignalDuringASafeWriteRemovesTheTemporaryFileThenActsAsTheSignalWould) {
  struct Case {
    int signal_number;
    void (*before)(int);   // the action set before the write starts
    int code;              // how the child ends: 128 + the signal when it kills it
    const char* contents;  // of the target afterwards
  } cases[] = {
      {SIGINT, SIG_DFL, 128 + SIGINT, "old"},
      {SIGTERM, SIG_DFL, 128 + SIGTERM, "old"},
      {SIGHUP, SIG_DFL, 128 + SIGHUP, "old"},
      {SIGXFSZ, SIG_DFL, 128 + SIGXFSZ, "old"},
      {SIGHUP, SIG_IGN, 0, "new!"},      // as under nohup: the signal stays ignored and the write completes
      {SIGTERM, [](int) {}, 0, "new!"},  // the program's own handler keeps the signal
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal_number)) + (c.before == SIG_DFL ? "" : ", not the default"));
    // Writes "old" again in each round, as a surviving child leaves "new!" behind.
    put("map", "old");
    const std::string target = path("map");
    int code = in_child(false, [&] {
      // Set before the open, because that is the action the safe write finds and has to respect.
      // It changes the child alone, so the parent's signals are unaffected and the rounds do not
      // influence each other.
      std::signal(c.signal_number, c.before);
      FILE* f = zub_safe_open(target.c_str(), "wb");
      if (f == nullptr || std::fputs("ne", f) < 0 || std::fflush(f) != 0) return 10;
      // A second stream open at the same time is guarded as well.
      FILE* other = zub_safe_open((target + ".other").c_str(), "wb");
      if (other == nullptr) return 10;
      ::raise(c.signal_number);
      // Reached only when the signal did not end the child; "w!" completes the "ne" written before
      // it.
      if (std::fputs("w!", f) < 0 || !zub_safe_close(f, ZUB_CLOSE_REPLACE)) return 11;
      // This close has to come before the action is read, since the caller's action is due back
      // only when no safe write is open. Discarding also keeps "map.other" out of the final list.
      zub_safe_close(other, ZUB_CLOSE_DISCARD);
      // The action is the caller's again once the last safe write is closed.
      struct sigaction now;
      ::sigaction(c.signal_number, nullptr, &now);
      return now.sa_handler == c.before ? 0 : 12;
    });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(get("map"), c.contents);
    EXPECT_EQ(names(), "map");
  }
}

// A forked child that starts a safe write of its own and is then killed removes its own temporary file, and
// only that one: the one its parent has open stays, for the parent's close to decide.
TEST_F(FileIo, AKilledChildRemovesItsOwnTemporaryFileOnly) {
  put("map", "old");
  FILE* parent = zub_safe_open(path("map").c_str(), "wb");
  ASSERT_NE(parent, nullptr);
  std::fputs("parent's", parent);
  const std::string target = path("child-map");
  int code = in_child(false, [&] {
    FILE* f = zub_safe_open(target.c_str(), "wb");
    if (f == nullptr || std::fputs("child's", f) < 0 || std::fflush(f) != 0) return 10;
    ::raise(SIGTERM);
    return 11;
  });
  EXPECT_EQ(code, 128 + SIGTERM);
  std::string left = names();
  EXPECT_EQ(left.rfind("map stmp", 0), 0u) << left;
  EXPECT_EQ(left.find(' ', 9), std::string::npos) << "one temporary file, the parent's: " << left;
  ASSERT_EQ(zub_safe_close(parent, ZUB_CLOSE_REPLACE), 1);
  EXPECT_EQ(get("map"), "parent's");
  EXPECT_EQ(names(), "map");
}

// Eight threads each write files of their own, through whole-file writes and through streams they open and close
// themselves, all at once: every write lands whole in its own file and no temporary file is left.
TEST_F(FileIo, ThreadsWritingFilesOfTheirOwn) {
  constexpr int THREADS = 8, ROUNDS = 200;
  std::vector<int> failures(THREADS, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([&, t] {
      const std::string mine = path(("t" + std::to_string(t)).c_str());
      for (int round = 0; round < ROUNDS; ++round) {
        std::string text = "thread " + std::to_string(t) + " round " + std::to_string(round);
        if (round % 2 == 0) {
          if (zub_file_write_all(mine.c_str(), text.data(), text.size()) != 1) ++failures[t];
        } else {
          FILE* f = zub_safe_open(mine.c_str(), "wb");
          if (f == nullptr || std::fputs(text.c_str(), f) < 0 || zub_safe_close(f, ZUB_CLOSE_REPLACE) != 1) {
            ++failures[t];
            continue;
          }
        }
        size_t length = 0;
        char* back = zub_file_read_all(mine.c_str(), &length);
        if (back == nullptr || std::string(back, length) != text) ++failures[t];
        std::free(back);
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  EXPECT_EQ(names(), "t0 t1 t2 t3 t4 t5 t6 t7");
}

// A process forked while another of its threads is inside a safe write can still write files safely: the child
// must not inherit the table locked by a thread that does not exist in it. A child that hangs is ended by an alarm.
TEST_F(FileIo, ForkDuringAnotherThreadsSafeWriteLeavesTheChildAbleToWrite) {
  std::atomic<bool> done{false};
  std::thread writer([&] {
    const std::string mine = path("writer");
    while (!done.load()) zub_file_write_text(mine.c_str(), "busy");
  });
  const std::string theirs = path("child");
  int hung = 0, failed = 0;
  for (int i = 0; i < 300 && hung == 0; ++i) {
    int code = in_child(false, [&] {
      ::alarm(5);
      return zub_file_write_text(theirs.c_str(), "from the child") == 1 ? 0 : 1;
    });
    hung += code == 128 + SIGALRM;
    failed += code != 0;
  }
  done = true;
  writer.join();
  EXPECT_EQ(hung, 0) << "a child waited for ever on the table";
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(get("child"), "from the child");
}

// A new target gets the mode a plain create gives under the process umask, and taking that umask never opens a
// window in which another thread's files are created without it.
TEST_F(FileIo, NewFilesFollowTheUmaskWhileOtherThreadsCreateFiles) {
  mode_t saved = ::umask(022);
  std::atomic<bool> done{false};
  int wrong_modes = 0;
  std::thread creator([&] {
    for (int i = 0; !done.load(); ++i) {
      std::string name = path(("plain" + std::to_string(i % 4)).c_str());
      ::unlink(name.c_str());
      int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0666);
      struct stat st;
      if (fd >= 0 && ::fstat(fd, &st) == 0 && (st.st_mode & 0777) != 0644) ++wrong_modes;
      if (fd >= 0) ::close(fd);
    }
  });
  int failed = 0;
  for (int i = 0; i < 1000; ++i) {
    std::string name = path(("safe" + std::to_string(i % 4)).c_str());
    ::unlink(name.c_str());
    struct stat st;
    if (zub_file_write_text(name.c_str(), "x") != 1 || ::stat(name.c_str(), &st) != 0 || (st.st_mode & 0777) != 0644)
      ++failed;
  }
  done = true;
  creator.join();
  ::umask(saved);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(wrong_modes, 0) << "files another thread made while a safe write took the umask";
}

// A handler the program sets while a safe write is open is its own: the last close gives back only the actions
// that were taken over, and only where they are still the ones it took over.
TEST_F(FileIo, AHandlerSetDuringASafeWriteOutlivesTheClose) {
  const std::string target = path("map");
  int code = in_child(false, [&] {
    // Both signals start at the default so that the open treats them alike. Only SIGINT is then
    // changed during the write, which leaves SIGTERM to show that an untouched one does go back.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    FILE* f = zub_safe_open(target.c_str(), "wb");
    if (f == nullptr) return 10;
    // A lambda without captures converts to a plain function pointer, kept here so that the same
    // address can be compared after the close.
    void (*own)(int) = [](int) {};
    std::signal(SIGINT, own);
    if (!zub_safe_close(f, ZUB_CLOSE_REPLACE)) return 11;
    struct sigaction interrupt, terminate;
    ::sigaction(SIGINT, nullptr, &interrupt);
    ::sigaction(SIGTERM, nullptr, &terminate);
    if (interrupt.sa_handler != own) return 12;
    return terminate.sa_handler == SIG_DFL ? 0 : 13;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(names(), "map");
}

// Under a file-size limit with SIGXFSZ at its default action, the write that passes the limit ends the process
// (as `ulimit -f` in a shell does) and the temporary file goes with it.
TEST_F(FileIo, FileSizeLimitEndsTheRunWithoutATemporaryFile) {
  put("map", "old");
  const std::string target = path("map");
  int code = in_child(false, [&] {
    std::signal(SIGXFSZ, SIG_DFL);
    // Lowering the hard limit as well cannot be undone without privileges, but it ends with the
    // child. The earlier limit test runs in the test process itself and so keeps the hard value.
    struct rlimit limit = {1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::string big(100000, 'b');
    zub_file_write_all(target.c_str(), big.data(), big.size());
    return 20;  // not reached: the signal ends the child
  });
  // The code shows death by the signal and not the 20 of a normal return, so the clean-up must not
  // turn it into an ordinary exit.
  EXPECT_EQ(code, 128 + SIGXFSZ);
  EXPECT_EQ(get("map"), "old");
  EXPECT_EQ(names(), "map");
}

}  // namespace
