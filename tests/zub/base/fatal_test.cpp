/*
 * Checks that the source location is stored by pointer, and that a fatal error prints its
 * formatted message to stderr, prefixed with any location set, and exits with 1.
 */
#include "zub/base/fatal.h"

#include <gtest/gtest.h>

namespace {

// Every test starts and ends with no location set.
class Fatal : public ::testing::Test {
 protected:
  void SetUp() override { zub_set_location(nullptr, 0); }
  void TearDown() override { zub_set_location(nullptr, 0); }
};

TEST_F(Fatal, LocationIsKeptByPointerUntilCleared) {
  EXPECT_EQ(zub_location_file(), nullptr);
  EXPECT_EQ(zub_location_line(), 0);
  static const char file[] = "main.c";
  EXPECT_EQ(zub_set_location(file, 7), 0);
  // Compares addresses, not text, so an equal copy would fail.
  EXPECT_EQ(zub_location_file(), file) << "the caller's text, not a copy";
  EXPECT_EQ(zub_location_line(), 7);
  zub_set_location(nullptr, 3);
  EXPECT_EQ(zub_location_file(), nullptr);
}

TEST_F(Fatal, WritesTheMessageAndExitsWithOne) {
  // The call exits in a child process, so the test carries on after it.
  EXPECT_EXIT(zub_fatal("bad %s %d", "block", 5), ::testing::ExitedWithCode(1), "^Fatal error: bad block 5\n$");
  zub_set_location("main", 12);
  EXPECT_EXIT(zub_fatal("stop"), ::testing::ExitedWithCode(1), "^\\[main:12\\] Fatal error: stop\n$");
}

}  // namespace
