/*
 * Exercises the configuration store from two sides: files opened by name in a directory, and byte
 * images parsed with zub_config_from_bytes. An opened configuration is edited in memory and
 * reaches its .cfg file only in zub_config_close, so the tests look at the file after closing and
 * take the result of close as the result of the save. zub_config_set_dir takes no handle and acts
 * on later opens, so a test that wants its files directly in root_ calls it first. GOLDEN is the
 * shared reference image, and slices of it build the damaged variants. Forked children carry the
 * cases that end in a kill or could block.
 */
#include "zub/files/config.h"

#include "tests/zub/files/user_dirs_fixture.h"
#include "zub/containers/grow_array.h"
#include "zub/files/registry.h"

#include <cerrno>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

using namespace std::string_literals;

namespace {

using Config = UserDirs;

// The 12-byte magic is followed by records: a 2-byte key size K, K key bytes, a 4-byte value size
// L and L value bytes, with the low byte of each size first. The Width record takes 2 + 6 + 4 + 4
// = 16 bytes and the depth record 2 + 6 + 4 + 2 = 14, so the tests slice at 12 and 28 of the 42
// bytes.
const std::string GOLDEN =
    from_hex("7a5562436f4e664967210000 0600576964746800 04000000 36343000 0600646570746800 02000000 0102");

// The entries of a configuration as "key=value" texts, in order.
std::vector<std::string> entries_of(const ZubConfig* config) {
  std::vector<std::string> out;
  for (int i = 0; i < zub_array_count(config->entries); ++i) {
    const ConfigEntry& e = config->entries[i];
    // The value is taken by its size and not up to a zero, so a text stored with its terminator
    // comes out as "Width=640\0" and the expected lists must spell that zero.
    out.push_back(std::string(e.key) + "=" + std::string(reinterpret_cast<const char*>(e.value), e.value_size));
  }
  return out;
}

TEST_F(Config, WritesTheGoldenBytesAtCloseAndReadsThemBack) {
  ASSERT_EQ(zub_config_set_dir(root_.c_str()), 1);
  ZubConfig* config = zub_config_open("map", "w");
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(zub_config_put_text(config, "Width", "640"), 1);
  const uint8_t depth[] = {1, 2};
  EXPECT_EQ(zub_config_put(config, "depth", depth, 2), 1);
  EXPECT_EQ(read_file(root_ + "/map.cfg"), "") << "nothing is written before close";
  EXPECT_EQ(zub_config_close(config), 1);
  EXPECT_EQ(read_file(root_ + "/map.cfg"), GOLDEN);

  config = zub_config_open("map", "rb");
  ASSERT_NE(config, nullptr);
  char text[8];
  // The key was stored as "Width": lookups ignore case, while the file keeps the spelling it was
  // given.
  ASSERT_EQ(zub_config_get_text(config, "WIDTH", text, sizeof text), 1);
  EXPECT_STREQ(text, "640");
  // Close still returns 1 below although this change is dropped, so for a configuration opened for
  // reading that result does not mean a save took place.
  zub_config_put_text(config, "width", "dropped");
  EXPECT_EQ(zub_config_close(config), 1);
  EXPECT_EQ(read_file(root_ + "/map.cfg"), GOLDEN) << "an \"r\" configuration writes nothing";

  write_file(root_ + "/bare.cfg", GOLDEN.substr(0, 12));
  config = zub_config_open("bare", "w");
  EXPECT_EQ(zub_array_count(config->entries), 0);
  EXPECT_EQ(zub_config_close(config), 1);
  EXPECT_EQ(read_file(root_ + "/bare.cfg"), GOLDEN.substr(0, 12)) << "just the magic again";
}

TEST_F(Config, ParsingKeepsTheWholeRecordsBeforeAnyFault) {
  const std::string magic = GOLDEN.substr(0, 12);
  const std::string width = GOLDEN.substr(12, 16), depth = GOLDEN.substr(28);
  // The entries are what must survive parsing of the image. In "L past the end" the last record
  // claims 5 value bytes, but the cut to 11 leaves 2 + 2 + 4 bytes of header and key and only 3 of
  // the value, so the record is dropped whole and Width stays. K is signed, which is why ffff
  // counts as negative.
  struct Case {
    const char* what;
    std::string image;
    std::vector<std::string> entries;
  } cases[] = {
      {"magic alone", magic, {}},
      {"no magic", "zUbCoNfIg?\0\0" + width, {}},
      {"short magic", magic.substr(0, 11), {}},
      {"both records", magic + width + depth, {"Width=640\0"s, "depth=\x01\x02"}},
      {"K of 0 ends it", magic + width + from_hex("0000 00000000") + depth, {"Width=640\0"s}},
      {"negative K", magic + width + from_hex("ffff") + depth, {"Width=640\0"s}},
      {"negative L", magic + width + from_hex("0200 6100 ffffffff 00"), {"Width=640\0"s}},
      {"L past the end", magic + width + from_hex("0200 6100 05000000 0102030405").substr(0, 11), {"Width=640\0"s}},
      {"K past the end", magic + from_hex("1000 6162"), {}},
      {"a key without zero is all K", magic + from_hex("0300 616263 01000000 7a"), {"abc=z"}},
      {"a key stops at its zero", magic + from_hex("0300 610062 00000000"), {"a="}},
      // 32767 bytes and no zero: a key too long to be written back in a record of its own.
      {"a key of 32767 bytes ends it", magic + width + from_hex("ff7f") + std::string(32767, 'k') +
                                           from_hex("00000000") + depth,
       {"Width=640\0"s}},
  };
  for (const Case& c : cases) {
    ZubConfig* config = zub_config_from_bytes(c.image.data(), c.image.size());
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(entries_of(config), c.entries) << c.what;
    zub_config_close(config);
  }
  // Every cut of a valid file keeps the whole records before the cut.
  const std::string valid = magic + width + depth;
  // With a 16-byte Width record the count becomes 1 at cut 28 and 2 only at the full 42. Cuts
  // below 12 lack even the magic, yet they must still give a configuration with no entries, since
  // the result is used without a null check.
  for (size_t cut = 0; cut <= valid.size(); ++cut) {
    ZubConfig* config = zub_config_from_bytes(valid.data(), cut);
    size_t whole = cut >= valid.size() ? 2 : cut >= 12 + width.size() ? 1 : 0;
    EXPECT_EQ(zub_array_count(config->entries), static_cast<int>(whole)) << "cut at " << cut;
    zub_config_close(config);
  }
}

TEST_F(Config, PutReplaceRemoveAndGetRules) {
  ZubConfig* config = zub_config_from_bytes("", 0);
  ASSERT_NE(config, nullptr);
  zub_config_put_text(config, "Width", "1");
  // Replacing matches the key without regard to case and keeps both the first spelling and the
  // place in the order; only the value changes, here to a longer one.
  zub_config_put_text(config, "width", "0123456789");
  zub_config_put_text(config, "b", "2");
  zub_config_put_text(config, "c", "3");
  EXPECT_EQ(entries_of(config), (std::vector<std::string>{"Width=0123456789\0"s, "b=2\0"s, "c=3\0"s}));
  // Removal does not preserve order: with Width, b, c the last entry c fills slot 0, giving c, b.
  // Code that removes while walking by index has to look at the same slot again.
  EXPECT_EQ(zub_config_remove(config, "WIDTH"), 1);
  EXPECT_EQ(zub_config_remove(config, "width"), 0);
  EXPECT_EQ(entries_of(config), (std::vector<std::string>{"c=3\0"s, "b=2\0"s})) << "the last moves into its place";

  // Ten bytes without a terminator, so that the two getters differ: with room for 4,
  // zub_config_get copies 4 raw bytes, while zub_config_get_text copies 3 and ends them with a
  // zero. The '#' at index 4 shows that neither writes past the given size.
  zub_config_put(config, "ten", "0123456789", 10);
  char buffer[16];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(zub_config_get(config, "ten", buffer, 4), 1);
  EXPECT_EQ(std::string(buffer, 5), "0123#") << "4 bytes copied, no zero";
  EXPECT_EQ(zub_config_get_text(config, "ten", buffer, 4), 1);
  EXPECT_EQ(std::string(buffer, 5), std::string("012\0#", 5));
  // The buffer still holds "012" from the call before, so the zero at index 2 must have been
  // written by this one: the stored value is only the 2 bytes "3\0".
  EXPECT_EQ(zub_config_get(config, "c", buffer, sizeof buffer), 1);
  EXPECT_EQ(std::string(buffer, 3), std::string("3\0\0", 3)) << "its own zero and one after it";
  std::memset(buffer, '#', sizeof buffer);
  // Passing buffer + 1 keeps buffer[0] as a guard: a terminator written at index size - 1 would
  // land there and show up in the comparison of all 16 bytes.
  EXPECT_EQ(zub_config_get_text(config, "c", buffer + 1, 0), 0) << "no room for any text";
  EXPECT_EQ(zub_config_get(config, "missing", buffer, sizeof buffer), 0);
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(16, '#'));

  // Sizes and keys that cannot be stored are refused with nothing changed.
  std::string longest(32766, 'k'), too_long(32767, 'k');
  EXPECT_EQ(zub_config_put(config, "c", "x", -1), 0);
  EXPECT_EQ(zub_config_put(config, too_long.c_str(), "x", 1), 0);
  // A key of 32766 bytes and its zero make K = 32767, the largest a signed 16-bit size can hold;
  // one byte more was refused just above. The four entries are then c, b, ten and this one.
  EXPECT_EQ(zub_config_put_text(config, longest.c_str(), "longest"), 1);
  EXPECT_EQ(zub_array_count(config->entries), 4);
  uint8_t* image = nullptr;
  ASSERT_EQ(zub_config_to_bytes(config, &image), 1);
  // The image is a grow array, so its count is the length in bytes, and the caller releases it
  // with zub_array_free.
  ZubConfig* again = zub_config_from_bytes(image, static_cast<size_t>(zub_array_count(image)));
  EXPECT_EQ(entries_of(again), entries_of(config)) << "the longest key still fits its record";
  zub_array_free(&image);
  zub_config_close(again);
  zub_config_close(config);
}

TEST_F(Config, DirectoryDefaultsRegistryAndLimits) {
  EXPECT_EQ(std::string(zub_config_dir()), root_ + "/config/zub");
  EXPECT_EQ(zub_config_open("x", "a"), nullptr);
  ZubConfig* config = zub_config_open("first", "w");
  zub_config_put_text(config, "k", "v");
  EXPECT_EQ(zub_config_close(config), 1);
  struct stat status;
  ASSERT_EQ(::stat((root_ + "/config/zub").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u) << "made private at the first write";
  // The record is 2 + 2 bytes for the key size and "k\0", then 4 + 2 for the value size and "v\0":
  // 22 bytes with the magic.
  EXPECT_EQ(read_file(root_ + "/config/zub/first.cfg").size(), 12u + 4 + 6);

  ZubRegistryKey* key = zub_registry_open("wHKLM", "Software\\Marrowlight\\zub");
  zub_registry_put_text(key, "config_dir", "");
  // An empty text selects no directory: the choice then falls to config_dir in the registry and,
  // if that is empty too, to the default below the user's configuration directory.
  zub_config_set_dir("");
  EXPECT_EQ(std::string(zub_config_dir()), root_ + "/config/zub") << "an empty value overrides nothing";
  zub_registry_put_text(key, "config_dir", (root_ + "/chosen").c_str());
  zub_registry_close(key);
  zub_config_set_dir("");
  EXPECT_EQ(std::string(zub_config_dir()), root_ + "/chosen");

  // The limit is 511 bytes, which with the zero makes 512. The accepted name is longer than a
  // single path component may be on Linux, so setting a directory cannot depend on its existence.
  std::string longest(511, 'd'), too_long(512, 'd');
  EXPECT_EQ(zub_config_set_dir(too_long.c_str()), 0);
  EXPECT_EQ(std::string(zub_config_dir()), root_ + "/chosen") << "refused: unchanged";
  EXPECT_EQ(zub_config_set_dir(longest.c_str()), 1);
  EXPECT_EQ(std::string(zub_config_dir()), longest);
}

TEST_F(Config, AFailedWriteIsReportedAndKeepsTheOldFile) {
  zub_config_set_dir(root_.c_str());
  write_file(root_ + "/kept.cfg", GOLDEN);
  ASSERT_EQ(::mkdir((root_ + "/dir.cfg").c_str(), 0700), 0);
  write_file(root_ + "/file", "not a directory");
  // Close returns 0 for null as well, so these checks hold whether the obstacle is met by open or
  // by the save.
  ZubConfig* config = zub_config_open("dir", "w");
  EXPECT_EQ(zub_config_close(config), 0) << "the target is a directory";
  zub_config_set_dir((root_ + "/file/sub").c_str());
  config = zub_config_open("kept", "w");
  EXPECT_EQ(zub_config_close(config), 0) << "the directory cannot be made";
  EXPECT_EQ(zub_config_close(nullptr), 0);
  EXPECT_EQ(read_file(root_ + "/kept.cfg"), GOLDEN);
}

// A child process that is killed while it holds the configuration open for writing, or while it saves a large
// one, leaves the old file whole: always exactly the old bytes or exactly the new ones.
TEST_F(Config, AKilledWriterLeavesAWholeFile) {
  zub_config_set_dir(root_.c_str());
  write_file(root_ + "/big.cfg", GOLDEN);
  pid_t child = ::fork();
  // SIGKILL cannot be caught, so the child ends here with no destructor or exit handler run, and
  // never falls through into the parent's checks.
  if (child == 0) {
    ZubConfig* config = zub_config_open("big", "w");
    zub_config_put_text(config, "Width", "never written");
    ::raise(SIGKILL);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(read_file(root_ + "/big.cfg"), GOLDEN);

  // A value of 1 MiB stretches each save, giving the signals a better chance of landing in the
  // middle of one.
  std::string value(1 << 20, 'v');
  std::string saved;
  // The delay grows from 2 ms to 18.5 ms so that the kills hit different points of the loop, with
  // SIGTERM in even rounds and SIGKILL in odd ones. The file is not reset between rounds: once a
  // new one is in place, later children start from it.
  for (int round = 0; round < 12; ++round) {
    child = ::fork();
    if (child == 0) {
      for (;;) {
        ZubConfig* config = zub_config_open("big", "w");
        zub_config_put(config, "big", value.data(), static_cast<int32_t>(value.size()));
        zub_config_close(config);
      }
    }
    ::usleep(static_cast<useconds_t>(2000 + 1500 * round));
    ::kill(child, round % 2 ? SIGKILL : SIGTERM);
    ::waitpid(child, &status, 0);
    // Read only after waitpid has reaped the child, so no writer is left to change the file.
    std::string now = read_file(root_ + "/big.cfg");
    ZubConfig* config = zub_config_from_bytes(now.data(), now.size());
    std::vector<std::string> entries = entries_of(config);
    zub_config_close(config);
    bool old_file = now == GOLDEN;
    // The added record costs 2 + 4 + 4 = 10 bytes besides its value. Later saves replace "big"
    // with the same value, so the size stays the same however many of them finished.
    bool new_file =
        entries.size() == 3 && entries[2] == "big=" + value && now.size() == GOLDEN.size() + 10 + value.size();
    EXPECT_TRUE(old_file || new_file) << "round " << round << ": " << now.size() << " bytes";
  }
}

// A file whose records stop before its end holds bytes this module cannot read back: rewriting it would lose
// them. It still opens for reading, with the records before the fault; a file that is no configuration at all
// (another magic, too short) is still written afresh.
TEST_F(Config, AFileThatDidNotParseToItsEndIsNeverRewritten) {
  zub_config_set_dir(root_.c_str());
  const std::string magic = GOLDEN.substr(0, 12), width = GOLDEN.substr(12, 16), depth = GOLDEN.substr(28);
  struct Case {
    const char* what;
    std::string image;
    bool rewritten;
  } cases[] = {
      {"a damaged record between two whole ones", magic + width + from_hex("ffff") + depth, false},
      {"a record cut short at the end", magic + width + depth.substr(0, 7), false},
      {"whole records", magic + width + depth, true},
      {"the magic alone", magic, true},
      {"another magic", "zUbCoNfIg?\0\0"s + width, true},
      {"too short for the magic", "zUb", true},
  };
  // Each case overwrites the same file, so nothing carries over from the one before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(root_ + "/damaged.cfg", c.image);
    ZubConfig* config = zub_config_open("damaged", "r");
    ASSERT_NE(config, nullptr) << "reading takes what parses";
    zub_config_close(config);
    errno = 0;
    config = zub_config_open("damaged", "w");
    EXPECT_EQ(config != nullptr, c.rewritten);
    // Refusal comes at open, before any edit could be made and lost: null, EBADMSG and an
    // untouched file. There is then no handle to put into or close.
    if (config == nullptr) {
      EXPECT_EQ(errno, EBADMSG);
      EXPECT_EQ(read_file(root_ + "/damaged.cfg"), c.image);
      continue;
    }
    zub_config_put_text(config, "added", "1");
    EXPECT_EQ(zub_config_close(config), 1);
  }
}

TEST_F(Config, NamesThatLeaveTheDirectoryAreRefused) {
  ASSERT_EQ(::mkdir((root_ + "/inside").c_str(), 0700), 0);
  // The subdirectory really exists, so "sub/x" is refused for its separator and not because the
  // path leads nowhere. A backslash counts as a separator too.
  ASSERT_EQ(::mkdir((root_ + "/inside/sub").c_str(), 0700), 0);
  zub_config_set_dir((root_ + "/inside").c_str());
  for (const char* name : {"", "../escape", "sub/x", "/tmp/zub-config-abs", "..", "sub\\x", "a/../b"}) {
    SCOPED_TRACE(name);
    for (const char* mode : {"r", "w"}) {
      errno = 0;
      EXPECT_EQ(zub_config_open(name, mode), nullptr);
      EXPECT_EQ(errno, EINVAL);
    }
  }
  // Dots alone are harmless: only the whole name ".." leads out of the directory, so these are
  // ordinary file names.
  for (const char* name : {"a..b", ".hidden", "..."}) {
    ZubConfig* config = zub_config_open(name, "w");
    ASSERT_NE(config, nullptr) << name;
    EXPECT_EQ(zub_config_close(config), 1);
  }
  EXPECT_EQ(read_file(root_ + "/escape.cfg"), "");
  EXPECT_NE(::access((root_ + "/inside/a..b.cfg").c_str(), F_OK), -1);
}

// A configuration file that is no regular file, or cannot be read, opens in neither mode: a pipe without a
// writer would block a reader for ever, and a rewrite would lose what could not be read.
TEST_F(Config, FilesThatCannotBeReadAreRefusedAtOnce) {
  zub_config_set_dir(root_.c_str());
  ASSERT_EQ(::mkfifo((root_ + "/pipe.cfg").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((root_ + "/dir.cfg").c_str(), 0700), 0);
  struct Case {
    const char* name;
    int error;
  } cases[] = {{"pipe", ESPIPE}, {"dir", EISDIR}};
  for (const Case& c : cases) {
    for (const char* mode : {"r", "w"}) {
      SCOPED_TRACE(std::string(c.name) + " " + mode);
      // Flushed before the fork so that the child does not inherit pending output.
      std::fflush(nullptr);
      pid_t child = ::fork();
      // The open runs in a child because it might block: the alarm then kills the child after 5
      // seconds and WIFEXITED is false. Leaving by _exit keeps the child out of the fixture's
      // cleanup, which would remove files the parent still uses.
      if (child == 0) {
        ::alarm(5);
        errno = 0;
        ZubConfig* config = zub_config_open(c.name, mode);
        ::_exit(config == nullptr && errno == c.error ? 0 : 10);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
  }
}

// Eight threads each write, read back and rewrite configurations of their own at once.
TEST_F(Config, ThreadsWithConfigurationsOfTheirOwn) {
  constexpr int THREADS = 8, ROUNDS = 40;
  // One slot per thread, sized before the first thread starts, so counting needs no lock; the
  // slots are read only after every join.
  std::vector<int> wrong(THREADS, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([&, t] {
      const std::string name = "thread" + std::to_string(t);
      for (int round = 0; round < ROUNDS; ++round) {
        ZubConfig* config = zub_config_open(name.c_str(), "w");
        if (config == nullptr) {
          ++wrong[t];
          continue;
        }
        // From the second round on these puts replace the values read from the file, so the count
        // must stay 20 while the text changes, for example to "thread3 17".
        for (int k = 0; k < 20; ++k)
          zub_config_put_text(config, ("key" + std::to_string(k)).c_str(), (name + " " + std::to_string(round)).c_str());
        if (zub_config_close(config) != 1) ++wrong[t];
        config = zub_config_open(name.c_str(), "r");
        char text[64] = {};
        // The null test comes first and guards the reads after it; the close below may then
        // receive null, which it answers with 0.
        if (config == nullptr || zub_array_count(config->entries) != 20 ||
            !zub_config_get_text(config, "key19", text, sizeof text) || name + " " + std::to_string(round) != text)
          ++wrong[t];
        zub_config_close(config);
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
