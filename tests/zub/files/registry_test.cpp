/*
 * Checks a store of named values, kept in one text file, through its open, get, put and close
 * calls, and often compares the file's exact bytes afterwards. The tests work in the fixture's
 * directories: registry_ is the path of the store, and root_ holds the default one. Opening with
 * "w" puts the key's header into the file, puts then change the file while the handle is still
 * open, and gets read values back. The last tests fork, because locks between processes and an
 * open that might block can't be checked in the test process alone.
 */
#include "zub/files/registry.h"

#include "tests/zub/files/user_dirs_fixture.h"

#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace {

const char* const ZUB_KEY = "Software\\Marrowlight\\zub";

using Registry = UserDirs;

// The value as bytes: the get with the exact capacity must succeed, with one byte less must fail.
std::string get_value(ZubRegistryKey* key, const char* name, size_t size) {
  // The extra byte is a sentinel: for a value of 4 bytes, buffer[4] must still be '#' after a get
  // told it has 4.
  std::vector<char> buffer(size + 1, '#');
  if (!zub_registry_get(key, name, buffer.data(), size)) return "<missing>";
  EXPECT_EQ(buffer[size], '#') << "an exact fit adds no zero";
  // With size 0 there is no smaller capacity to try, and size - 1 would wrap round to the largest
  // size_t.
  if (size > 0) {
    EXPECT_EQ(zub_registry_get(key, name, buffer.data(), size - 1), 0);
  }
  // The explicit length keeps zero bytes inside the value; building from a C string would stop at
  // the first one.
  return std::string(buffer.data(), size);
}

TEST_F(Registry, AccessTextsAndMissingKeys) {
  EXPECT_EQ(zub_registry_open("rHKLM", ZUB_KEY), nullptr) << "no store file yet";
  ZubRegistryKey* created = zub_registry_open("wHKLM", ZUB_KEY);
  ASSERT_NE(created, nullptr);
  zub_registry_close(created);
  EXPECT_EQ(read_file(registry_), "[HKLM\\Software\\Marrowlight\\zub]\n") << "\"w\" writes the key at once";
  struct Case {
    const char* access;
    const char* subkey;
    bool opens;
  } cases[] = {
      {"rHKLM", ZUB_KEY, true},  {"rlm", ZUB_KEY, true},        {"Rhklm", "SOFTWARE\\marrowlight\\Zub", true},
      {"rHKCU", ZUB_KEY, false}, {"rcu", ZUB_KEY, false},       {"rHKLM", "Software\\Marrowlight", false},
      {"aHKLM", ZUB_KEY, false}, {"wHKXX", ZUB_KEY, false},     {"w", ZUB_KEY, false},
      {"", ZUB_KEY, false},      {"wHKLM", "bad\nname", false},
  };
  // The rows pin down the access text: a letter for the mode, then the root with or without its
  // "HK", in either case. "Software\\Marrowlight" doesn't open although a key lies below it, so a
  // parent exists only if it has a header of its own.
  for (const Case& c : cases) {
    ZubRegistryKey* key = zub_registry_open(c.access, c.subkey);
    EXPECT_EQ(key != nullptr, c.opens) << c.access << " " << c.subkey;
    // Refused opens come through here as well, so close has to accept a null key.
    zub_registry_close(key);
  }
  EXPECT_EQ(read_file(registry_), "[HKLM\\Software\\Marrowlight\\zub]\n") << "failed opens write nothing";
  ZubRegistryKey* user = zub_registry_open("whkcu", ZUB_KEY);
  zub_registry_close(user);
  EXPECT_EQ(read_file(registry_), "[HKLM\\Software\\Marrowlight\\zub]\n[HKCU\\Software\\Marrowlight\\zub]\n");
}

TEST_F(Registry, ValuesRoundTripAnyBytesUnderAnyName) {
  std::string all_bytes;
  for (int i = 0; i < 256; ++i) all_bytes += static_cast<char>(i);
  // Values with zero bytes carry their length, since a plain literal would end at the first zero:
  // "\x01\x02\0\x03" counts 4 bytes, not 2. The names and values holding '=', ':', '[', '#', ';'
  // and line ends are those that could be mistaken for the file's own syntax.
  const std::vector<std::pair<std::string, std::string>> values = {
      {"config_dir", std::string("/home/u/zub cfg\0", 16)},
      {"empty_text", std::string("\0", 1)},
      {"no_bytes", ""},
      {"binary", std::string("\x01\x02\0\x03", 4)},
      {"all bytes", all_bytes},
      {"utf8 \xc3\xa9\xe2\x82\xac", std::string("caf\xc3\xa9 \xf0\x9f\x98\x80\0", 11)},
      {"not utf8 \xc3", std::string("\xc3(\xed\xa0\x80\xff\0", 7)},
      {"a=b:c", std::string("x=y:=z\\n\n\r\t\0", 12)},
      {"[looks like a key]", std::string("[HKLM\\x]\0", 9)},
      {"#comment;", std::string("; not a comment\0", 16)},
      {"", std::string("the unnamed value\0", 18)},
  };
  ZubRegistryKey* key = zub_registry_open("wHKLM", ZUB_KEY);
  ASSERT_NE(key, nullptr);
  for (const auto& [name, value] : values)
    EXPECT_EQ(zub_registry_put(key, name.c_str(), value.data(), value.size()), 1);
  zub_registry_close(key);
  std::string file = read_file(registry_);
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and the UTF-8
  // text would fail the test.
  for (char c : file) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << "the file stays text";
  key = zub_registry_open("rhklm", "software\\marrowlight\\zub");
  ASSERT_NE(key, nullptr);
  for (const auto& [name, value] : values) {
    EXPECT_EQ(get_value(key, name.c_str(), value.size()), value) << name;
    std::string upper = name;
    // Only ASCII letters change, 'a' (97) becoming 'A' (65); the bytes of "\xc3\xa9" stay as they
    // are, so no case folding beyond ASCII is asked for.
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    EXPECT_EQ(get_value(key, upper.c_str(), value.size()), value) << "names ignore case: " << upper;
  }
  zub_registry_close(key);
}

TEST_F(Registry, TextIsWrittenPlainlyAndHandEditsSurvive) {
  ZubRegistryKey* key = zub_registry_open("wHKLM", ZUB_KEY);
  ASSERT_NE(key, nullptr);
  zub_registry_put_text(key, "config_dir", "/x/y");
  const uint8_t depth[] = {1, 2};
  zub_registry_put(key, "depth", depth, 2);
  // The text's closing zero doesn't show in the file, while the two raw bytes, which have no
  // closing zero, are written after ":=" as hex escapes.
  EXPECT_EQ(read_file(registry_), "[HKLM\\Software\\Marrowlight\\zub]\nconfig_dir=/x/y\ndepth:=\\x01\\x02\n");
  zub_registry_close(key);

  // Edited by hand: comments, CRLF ends, another key, a line with a bad escape, no newline at the end.
  write_file(registry_,
             "; settings\r\n[HKCU\\Software\\Marrowlight\\zub]\r\ndirtree=/user\r\n"
             "[hklm\\software\\marrowlight\\zub]\r\nbroken=\\q\r\nConfig_Dir=/hand\r\n\r\n[other]\r\nx=1");
  key = zub_registry_open("wHKLM", ZUB_KEY);
  ASSERT_NE(key, nullptr);
  char text[64];
  ASSERT_EQ(zub_registry_get_text(key, "config_dir", text, sizeof text), 1);
  EXPECT_STREQ(text, "/hand");
  EXPECT_EQ(zub_registry_get_text(key, "dirtree", text, sizeof text), 0) << "that value belongs to HKCU";
  EXPECT_EQ(zub_registry_get_text(key, "broken", text, sizeof text), 0);
  zub_registry_put_text(key, "CONFIG_DIR", "/new");
  zub_registry_put_text(key, "dirtree", "/cache");
  // Replacing a value rewrites its line in place: the name keeps the spelling "Config_Dir", but
  // the line now ends in "\n" alone. The new dirtree goes after the key's last value, before the
  // blank line, so that it can't fall under [other]. The remaining lines keep their CRLF, the bad
  // escape stays, and the file still ends without a newline.
  EXPECT_EQ(read_file(registry_),
            "; settings\r\n[HKCU\\Software\\Marrowlight\\zub]\r\ndirtree=/user\r\n"
            "[hklm\\software\\marrowlight\\zub]\r\nbroken=\\q\r\nConfig_Dir=/new\ndirtree=/cache\n\r\n[other]\r\nx=1");
  zub_registry_close(key);
}

TEST_F(Registry, GarbageIsKeptButNeverTakenForValues) {
  std::string garbage;
  for (int i = 0; i < 256; ++i) garbage += static_cast<char>(255 - i);
  garbage += "config_dir=/outside\n[HKLM\\Software\\Marrowlight\\zub";  // no key header: no value
  write_file(registry_, garbage);
  EXPECT_EQ(zub_registry_open("rHKLM", ZUB_KEY), nullptr);
  ZubRegistryKey* key = zub_registry_open("wHKLM", ZUB_KEY);
  ASSERT_NE(key, nullptr);
  char text[32];
  EXPECT_EQ(zub_registry_get_text(key, "config_dir", text, sizeof text), 0);
  EXPECT_EQ(zub_registry_put_text(key, "config_dir", "/inside"), 1);
  ASSERT_EQ(zub_registry_get_text(key, "config_dir", text, sizeof text), 1);
  EXPECT_STREQ(text, "/inside");
  zub_registry_close(key);
  // The garbage ends in the middle of a line, so a newline has to come before the new header;
  // otherwise the header would join that line and not be found again.
  EXPECT_EQ(read_file(registry_), garbage + "\n[HKLM\\Software\\Marrowlight\\zub]\nconfig_dir=/inside\n");
}

TEST_F(Registry, FailedGetsLeaveTheBufferAndReadOnlyKeysTheFile) {
  ZubRegistryKey* writer = zub_registry_open("wHKLM", ZUB_KEY);
  zub_registry_put_text(writer, "dirtree", "/cache/zub");  // 11 bytes with the zero
  zub_registry_close(writer);
  std::string before = read_file(registry_);
  ZubRegistryKey* key = zub_registry_open("rHKLM", ZUB_KEY);
  ASSERT_NE(key, nullptr);
  char buffer[16];
  // The fill shows whether a failed get wrote anything: after the four refusals below, all 16
  // bytes must still be '#'.
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(zub_registry_get(key, "missing", buffer, sizeof buffer), 0);
  EXPECT_EQ(zub_registry_get(key, "dirtree", buffer, 10), 0) << "one byte short";
  EXPECT_EQ(zub_registry_get_text(key, "dirtree", buffer + 1, 0), 0);
  EXPECT_EQ(zub_registry_get(nullptr, "dirtree", buffer, sizeof buffer), 0);
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(16, '#'));
  ASSERT_EQ(zub_registry_get(key, "dirtree", buffer, sizeof buffer), 1);
  // The value takes 11 of the 16 bytes, so there is room for an extra zero at index 11. Index 12
  // still holds '#', so the rest of the buffer isn't cleared.
  EXPECT_EQ(std::string(buffer, 13), std::string("/cache/zub\0\0#", 13)) << "its zero and one after it";
  EXPECT_EQ(zub_registry_put_text(key, "dirtree", "/elsewhere"), 0) << "an \"r\" key writes nothing";
  EXPECT_EQ(zub_registry_put_text(nullptr, "dirtree", "/elsewhere"), 0);
  zub_registry_close(key);
  EXPECT_EQ(read_file(registry_), before);
}

TEST_F(Registry, DefaultStoreIsPrivateAndAnUnreadableOneIsNeverReplaced) {
  ::unsetenv("ZUB_REGISTRY");
  ZubRegistryKey* key = zub_registry_open("wHKLM", ZUB_KEY);
  ASSERT_NE(key, nullptr);
  zub_registry_close(key);
  struct stat status;
  ASSERT_EQ(::stat((root_ + "/config/zub").c_str(), &status), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions.
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_EQ(read_file(root_ + "/config/zub/registry"), "[HKLM\\Software\\Marrowlight\\zub]\n");

  // A store that exists but cannot be read (here a directory) is neither read nor replaced.
  ::setenv("ZUB_REGISTRY", root_.c_str(), 1);
  // A missing file counts as an empty store that "w" may create, but a failed read must not, or
  // the next write would replace contents nobody could read.
  EXPECT_EQ(zub_registry_open("wHKLM", ZUB_KEY), nullptr);
  EXPECT_EQ(zub_registry_open("rHKLM", ZUB_KEY), nullptr);
  ASSERT_EQ(::stat(root_.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
}

// Two processes putting values into one store at once: each put reads, changes and rewrites the whole file, so
// without a lock between them the later rewrite drops what the other put meanwhile.
TEST_F(Registry, TwoProcessesPuttingAtOnceLoseNothing) {
  constexpr int PUTS = 150;
  // The key is made before the fork, so both children start from a store that already has it.
  zub_registry_close(zub_registry_open("wHKLM", ZUB_KEY));
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    // A fork copies unwritten stdio output into the child, where it could be printed a second
    // time.
    std::fflush(nullptr);
    children[c] = ::fork();
    if (children[c] == 0) {
      // Each child opens its own handle after the fork, so the two share nothing but the files. A
      // failed open counts as one failure and skips the puts; _exit then leaves without running
      // the parent's cleanup.
      ZubRegistryKey* key = zub_registry_open("wHKLM", ZUB_KEY);
      int failed = key == nullptr;
      for (int i = 0; i < PUTS && key != nullptr; ++i)
        failed += !zub_registry_put_text(key, ("p" + std::to_string(c) + "_" + std::to_string(i)).c_str(), "v");
      ::_exit(failed == 0 ? 0 : 10);
    }
  }
  // Both children must have ended before the store is read, or puts still under way would count as
  // missing.
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "every put reports success";
  }
  ZubRegistryKey* key = zub_registry_open("rHKLM", ZUB_KEY);
  ASSERT_NE(key, nullptr);
  // The names run from p0_0 to p1_149 and none occurs twice, so no put can hide the loss of
  // another: all 300 must be there.
  int missing = 0;
  char text[4];
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < PUTS; ++i)
      missing += !zub_registry_get_text(key, ("p" + std::to_string(c) + "_" + std::to_string(i)).c_str(), text, 4);
  zub_registry_close(key);
  EXPECT_EQ(missing, 0);
}

// A put that cannot take the store's lock changes nothing and fails; one that waits for it goes through.
TEST_F(Registry, APutThatCannotLockFails) {
  ZubRegistryKey* key = zub_registry_open("wHKLM", ZUB_KEY);
  ASSERT_NE(key, nullptr);
  // This put also creates the lock file that the unlink below needs to find.
  ASSERT_EQ(zub_registry_put_text(key, "before", "1"), 1);
  const std::string before = read_file(registry_);
  ASSERT_EQ(::unlink((registry_ + ".lock").c_str()), 0) << "the lock file stays beside the store";
  // A directory refuses to be opened for writing even for root, whom permission bits wouldn't
  // stop.
  ASSERT_EQ(::mkdir((registry_ + ".lock").c_str(), 0700), 0) << "a lock that cannot be opened for writing";
  EXPECT_EQ(zub_registry_put_text(key, "after", "2"), 0);
  EXPECT_EQ(read_file(registry_), before);
  ASSERT_EQ(::rmdir((registry_ + ".lock").c_str()), 0);
  // The same handle is used again, so a put that failed on the lock must leave it fit for the next
  // one.
  EXPECT_EQ(zub_registry_put_text(key, "after", "2"), 1);
  zub_registry_close(key);
}

// A store that is a pipe without a writer is refused at once, as one that is no file of its own.
TEST_F(Registry, AStoreThatIsAPipeIsRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo(registry_.c_str(), 0600), 0);
  for (const char* access : {"rHKLM", "wHKLM"}) {
    std::fflush(nullptr);
    // Opening a pipe for reading normally blocks until a writer comes. In a child, such a wait is
    // ended by the alarm after 5 seconds; the signal makes WIFEXITED false, so the test fails
    // instead of hanging.
    pid_t child = ::fork();
    if (child == 0) {
      ::alarm(5);
      ::_exit(zub_registry_open(access, ZUB_KEY) == nullptr ? 0 : 10);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << access << ": status " << status;
  }
}

}  // namespace
