/*
 * Tests one stream interface over four kinds of storage: a memory block, a growing array, a stdio
 * file and a file opened by path. A stream carries its operations as function pointers, and
 * callers pass the stream itself as the first argument. Bytes may be lost during writing, so the
 * final verdict is the result of zub_stream_close, which also releases the stream. An array writer
 * hands over its array at that close, and a file opened by path with "wb" gets its new contents
 * then.
 */
#include "zub/files/stream.h"

#include "zub/containers/grow_array.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(Stream, MemoryReaderGivesItsBytesThenTheEnd) {
  const uint8_t block[3] = {7, 0, 255};
  ZubStream* s = zub_stream_from_memory(block, 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->size(s), 3u);
  EXPECT_EQ(s->get_byte(s), 7);
  EXPECT_EQ(s->get_byte(s), 0);
  EXPECT_EQ(s->tell(s), 2u);
  // A signed byte would turn 255 into -1, which is the mark for the end.
  EXPECT_EQ(s->get_byte(s), 255) << "bytes come back unsigned";
  EXPECT_EQ(s->get_byte(s), -1);
  // Asked twice, because the end must persist and must not make the close fail.
  EXPECT_EQ(s->get_byte(s), -1);
  EXPECT_EQ(zub_stream_close(s), 1);

  s = zub_stream_from_memory(block, 3);
  uint8_t buffer[10] = {};
  // A read past the end gives the bytes that are left and returns their count, 3 of the 10 asked
  // for.
  EXPECT_EQ(s->read(s, buffer, 10), 3u);
  EXPECT_EQ(Bytes(buffer, buffer + 3), Bytes(block, block + 3));
  EXPECT_EQ(s->read(s, buffer, 10), 0u);
  EXPECT_EQ(s->tell(s), 3u);
  EXPECT_EQ(zub_stream_close(s), 1);
}

TEST(Stream, MemoryReaderRefusesWritesAndOwnsOnlyWhenAsked) {
  uint8_t block[4] = {1, 2, 3, 4};
  ZubStream* s = zub_stream_from_memory(block, 4);
  // A put or a patch reports refusal with 0, and a write with a count of 0. The block itself must
  // stay as it was.
  EXPECT_EQ(s->put_byte(s, 9), 0);
  EXPECT_EQ(s->write(s, "ab", 2), 0u);
  EXPECT_EQ(s->patch(s, 0, "ab", 2), 0);
  EXPECT_EQ(Bytes(block, block + 4), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(zub_stream_close(s), 0) << "bytes written to a reader were lost";

  // The owned block is freed by the close (the leak checker of the sanitizer build sees it).
  void* owned = std::malloc(5);
  // Exactly five bytes without a terminating zero, so the stream has to go by the size given.
  std::memcpy(owned, "hello", 5);
  s = zub_stream_from_memory_owned(owned, 5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->get_byte(s), 'h');
  EXPECT_EQ(zub_stream_close(s), 1);
  // Closing null is allowed, but it reports 0 as a failed close does.
  EXPECT_EQ(zub_stream_close(nullptr), 0);
}

TEST(Stream, ArrayWriterAppendsPatchesAndHandsOverItsArray) {
  uint8_t* array = reinterpret_cast<uint8_t*>(1);  // overwritten at the close, never read
  ZubStream* s = zub_stream_to_array(&array);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->get_byte(s), -1);
  EXPECT_EQ(s->put_byte(s, 10), 1);
  EXPECT_EQ(s->write(s, "\x0b\x0c\x0d\x0e", 4), 4u);
  // Overwrites the bytes at 1 and 2 and leaves the writing position at the end, as the size and
  // tell below show.
  EXPECT_EQ(s->patch(s, 1, "\x63\x64", 2), 1);
  EXPECT_EQ(s->size(s), 5u);
  EXPECT_EQ(s->tell(s), 5u);
  // A patch must lie wholly inside what was written.
  EXPECT_EQ(s->patch(s, 4, "xy", 2), 0);
  // Even an empty patch must start no later than the end: 6 lies past the 5 bytes written, while 5
  // is accepted below.
  EXPECT_EQ(s->patch(s, 6, "", 0), 0);
  // Here offset plus length wraps round to 0, so a bounds check made on that sum would let the
  // patch through.
  EXPECT_EQ(s->patch(s, UINT64_MAX, "x", 1), 0);
  EXPECT_EQ(s->patch(s, 5, "", 0), 1);
  // The three refused patches do not count as lost bytes, so the close still succeeds.
  EXPECT_EQ(zub_stream_close(s), 1);
  ASSERT_EQ(zub_array_count(array), 5);
  EXPECT_EQ(Bytes(array, array + 5), (Bytes{10, 0x63, 0x64, 13, 14}));
  // After the close the array belongs to the caller, who must free it.
  zub_array_free(&array);

  s = zub_stream_to_array(&array);
  EXPECT_EQ(s->write(s, "", 0), 0u);
  EXPECT_EQ(zub_stream_close(s), 1);
  EXPECT_EQ(array, nullptr) << "nothing written, no array";
}

TEST(Stream, FileStreamKeepsItsPositionAndPatchesEarlierBytes) {
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ZubStream* s = zub_stream_from_file(file);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->write(s, "header..", 8), 8u);
  EXPECT_EQ(s->put_byte(s, '!'), 1);
  EXPECT_EQ(s->size(s), 9u);
  EXPECT_EQ(s->tell(s), 9u) << "taking the size keeps the position";
  EXPECT_EQ(s->patch(s, 6, "42", 2), 1);
  // Byte 8 exists but byte 9 does not, and a patch that fits in part is refused whole.
  EXPECT_EQ(s->patch(s, 8, "xy", 2), 0) << "past the end";
  // The patch has to put the position back to 9, or "tail" would overwrite bytes from the middle
  // on.
  EXPECT_EQ(s->write(s, "tail", 4), 4u) << "after a patch, writing goes on at the end";

  // C requires a repositioning call between writing and reading on the same file, and this also
  // goes back to the start for the 9 + 4 = 13 bytes.
  std::rewind(file);
  char buffer[32] = {};
  EXPECT_EQ(s->read(s, buffer, sizeof buffer), 13u);
  EXPECT_EQ(std::string(buffer), "header42!tail");
  std::rewind(file);
  EXPECT_EQ(s->get_byte(s), 'h');
  EXPECT_EQ(zub_stream_close(s), 1) << "closes the file";
  EXPECT_EQ(zub_stream_from_file(nullptr), nullptr);
}

// A file opened to append writes every byte at its end, wherever the stream seeks: a patch there would add
// bytes instead of overwriting them, so it is refused and the file keeps what was written.
TEST(Stream, PatchOnAnAppendingFileIsRefused) {
  char pattern[] = "/tmp/zub_stream_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  std::string path = std::string(pattern) + "/log";
  // "ab" cannot read and "a+b" can, and the patch must be refused in both.
  for (const char* mode : {"ab", "a+b"}) {
    SCOPED_TRACE(mode);
    // Starts each round with the same four bytes, so the first mode leaves nothing behind for the
    // second.
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("0123", file);
    std::fclose(file);
    ZubStream* s = zub_stream_from_file(std::fopen(path.c_str(), mode));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->write(s, "45", 2), 2u);
    EXPECT_EQ(s->patch(s, 1, "xy", 2), 0);
    EXPECT_EQ(zub_stream_close(s), 1) << "a refused patch loses nothing";
    file = std::fopen(path.c_str(), "rb");
    char buffer[16] = {};
    // One byte less than the buffer, so the zero fill still ends the string.
    std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    EXPECT_STREQ(buffer, "012345");
  }
  // The file still holds "012345" from the last round, so the byte added here makes it "0123456".
  ZubStream* s = zub_stream_open_file(path.c_str(), "a+b");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->write(s, "6", 1), 1u);
  EXPECT_EQ(s->patch(s, 0, "x", 1), 0) << "a safe-opened file to append as well";
  EXPECT_EQ(zub_stream_close(s), 1);
  ZubStream* in = zub_stream_open_file(path.c_str(), "rb");
  char buffer[16] = {};
  in->read(in, buffer, sizeof buffer - 1);
  zub_stream_close(in);
  EXPECT_STREQ(buffer, "0123456");
  std::system(("rm -rf '" + std::string(pattern) + "'").c_str());
}

TEST(Stream, FileStreamOnAFullDiskFailsAtTheClose) {
  // A Linux device that can be opened but fails writes as if the disk had no space left.
  FILE* file = std::fopen("/dev/full", "wb");
  ASSERT_NE(file, nullptr);
  ZubStream* s = zub_stream_from_file(file);
  s->put_byte(s, 'x');  // buffered: the loss shows when the buffer is flushed
  EXPECT_EQ(zub_stream_close(s), 0);
}

// Streams over a safe-opened file: the target changes only at the close, and "k" keeps equal contents untouched.
TEST(Stream, OpenFileReplacesAtTheCloseOrKeepsEqualContents) {
  char pattern[] = "/tmp/zub_stream_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  std::string path = std::string(pattern) + "/file";
  // A missing file gives an empty string too, so this can be called before the first close has
  // made the file.
  auto contents = [&] {
    FILE* f = std::fopen(path.c_str(), "rb");
    char buffer[64] = {};
    size_t n = f ? std::fread(buffer, 1, sizeof buffer, f) : 0;
    if (f) std::fclose(f);
    return std::string(buffer, n);
  };
  ZubStream* s = zub_stream_open_file(path.c_str(), "wb");
  ASSERT_NE(s, nullptr);
  s->write(s, "first", 5);
  EXPECT_EQ(contents(), "") << "nothing is there before the close";
  EXPECT_EQ(zub_stream_close(s), 1);
  EXPECT_EQ(contents(), "first");

  // Sets both the access and the modification time far back, so that any rewrite would show as a
  // newer time.
  const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
  s = zub_stream_open_file(path.c_str(), "kwb");
  s->write(s, "first", 5);
  EXPECT_EQ(zub_stream_close(s), 1);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000) << "equal contents: the file is left as it was";
  // The same mode with different contents must replace the file, so "k" skips nothing but equal
  // contents.
  s = zub_stream_open_file(path.c_str(), "kwb");
  s->write(s, "second", 6);
  EXPECT_EQ(zub_stream_close(s), 1);
  EXPECT_EQ(contents(), "second");

  // After a lost write (which sets `failed`) the close keeps the old file.
  s = zub_stream_open_file(path.c_str(), "wb");
  s->write(s, "lost", 4);
  // Set by hand to act as a lost write, since the write above can succeed. The close must then
  // give up the new contents and report 0.
  s->failed = 1;
  EXPECT_EQ(zub_stream_close(s), 0);
  EXPECT_EQ(contents(), "second");

  s = zub_stream_open_file(path.c_str(), "rb");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->get_byte(s), 's');
  EXPECT_EQ(zub_stream_close(s), 1) << "a reading stream closes as a plain file";
  // Cleared first, so that ENOENT below must come from this open. A missing directory is reported
  // at once, not at a later close.
  errno = 0;
  EXPECT_EQ(zub_stream_open_file((std::string(pattern) + "/no-dir/x").c_str(), "wb"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  std::system(("rm -rf '" + std::string(pattern) + "'").c_str());
}

}  // namespace
