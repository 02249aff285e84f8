#include "zub/memory/page_advice.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

alignas(4096) unsigned char pages[4 * 4096];

// Discarding takes back only the whole pages inside the range; on Linux they read as zero afterwards.
TEST(PageAdvice, DiscardClearsWholePagesOnlyAndLargePageAdviceKeepsContents) {
  std::memset(pages, 7, sizeof pages);
  zub_advise_large_pages(pages, sizeof pages);
  EXPECT_EQ(pages[5000], 7) << "advice never changes contents";

  zub_advise_discard(pages + 100, 3 * 4096);  // holds pages 1 and 2 whole, parts of 0 and 3
  EXPECT_EQ(pages[4095], 7);
  EXPECT_EQ(pages[3 * 4096], 7);
#if defined(__linux__)
  EXPECT_EQ(pages[4096], 0);
  EXPECT_EQ(pages[3 * 4096 - 1], 0);
#endif
  zub_advise_discard(pages + 10, 100);  // no whole page: nothing happens
  EXPECT_EQ(pages[50], 7);
}

// Switched off, the advice is what a system without it gives: nothing happens to the pages.
TEST(PageAdvice, SwitchedOffDiscardKeepsContents) {
  std::memset(pages, 7, sizeof pages);
  const int previous = zub_advise_set_enabled(0);
  EXPECT_EQ(previous, 1);
  zub_advise_discard(pages, sizeof pages);
  EXPECT_EQ(pages[4096], 7);
  EXPECT_EQ(zub_advise_set_enabled(previous), 0);
  zub_advise_discard(pages, sizeof pages);
#if defined(__linux__)
  EXPECT_EQ(pages[4096], 0);
#endif
}

}  // namespace
