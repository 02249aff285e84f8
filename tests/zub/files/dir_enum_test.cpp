/*
 * Builds a small temporary tree with a directory, a file and two links, then checks that walking
 * it, opening directories in it and asking for one path's status all agree on what each entry is.
 * One DirEnum is opened, closed and reused throughout, and the items gathered by the first walk
 * are the reference for the status checks at the end.
 */
#include "zub/files/dir_enum.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace {

TEST(DirEnum, ReportsKindsSizesAndLinksAsThemselves) {
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char base_template[] = "/tmp/zub_dir_enum_XXXXXX";
  ASSERT_NE(mkdtemp(base_template), nullptr);
  const std::string root = base_template;
  ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
  std::ofstream(root + "/five.bin") << "12345";
  ASSERT_EQ(symlink("sub", (root + "/link_to_sub").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (root + "/dangling").c_str()), 0);

  DirEnum dir;
  ASSERT_EQ(zub_dir_enum_open(dir, root.c_str()), 1);
  std::map<std::string, DirItem> items;
  DirItem item;
  while (zub_dir_enum_next(dir, item)) items[item.name] = item;
  // The walk returns 0 both at the end and on an error, and only errno tells them apart; it is
  // read before the close can change it.
  EXPECT_EQ(errno, 0) << "the end, not an error";
  zub_dir_enum_close(dir);
  zub_dir_enum_close(dir);  // a second close is harmless
  EXPECT_EQ(zub_dir_enum_fd(dir), -1);

  ASSERT_EQ(items.size(), 4u) << "never . or ..";
  EXPECT_EQ(items["sub"].kind, DIR_ITEM_DIR);
  EXPECT_EQ(items["five.bin"].kind, DIR_ITEM_FILE);
  EXPECT_EQ(items["five.bin"].size, 5);
  EXPECT_GT(items["five.bin"].write_time, 1600000000);
  EXPECT_EQ(items["link_to_sub"].kind, DIR_ITEM_LINK) << "a link to a directory is not a directory";
  EXPECT_EQ(items["dangling"].kind, DIR_ITEM_LINK);

  // Refusing a final link: a directory swapped for a link is never entered.
  EXPECT_EQ(zub_dir_enum_open_at(dir, AT_FDCWD, (root + "/link_to_sub").c_str(), 1), 0);
  // With both rules in force, a link may be turned down as a link or as something that is not a
  // directory.
  EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << errno;
  EXPECT_EQ(zub_dir_enum_open_at(dir, AT_FDCWD, (root + "/link_to_sub").c_str(), 0), 1);
  zub_dir_enum_close(dir);
  // Relative to an open directory.
  ASSERT_EQ(zub_dir_enum_open(dir, root.c_str()), 1);
  DirEnum child;
  // The name is looked up from the open descriptor, so dir has to stay open until child is opened.
  EXPECT_EQ(zub_dir_enum_open_at(child, zub_dir_enum_fd(dir), "sub", 1), 1);
  EXPECT_EQ(zub_dir_enum_next(child, item), 0) << "empty";
  zub_dir_enum_close(child);
  zub_dir_enum_close(dir);
  EXPECT_EQ(zub_dir_enum_open(dir, (root + "/five.bin").c_str()), 0);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(zub_dir_enum_open(dir, (root + "/missing").c_str()), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(zub_dir_enum_next(dir, item), 0) << "a failed open leaves it closed";

  // A path's own status says the same as its entry did, its last link not followed.
  for (const char* name : {"sub", "five.bin", "link_to_sub", "dangling"}) {
    DirItem own;
    // Following the last link would make "dangling" fail and "link_to_sub" report a directory.
    ASSERT_EQ(zub_dir_enum_stat((root + "/" + name).c_str(), own), 1) << name;
    EXPECT_EQ(own.name, nullptr);
    EXPECT_EQ(own.kind, items[name].kind) << name;
    EXPECT_EQ(own.size, items[name].size) << name;
    EXPECT_EQ(own.write_time, items[name].write_time) << name;
  }
  EXPECT_EQ(zub_dir_enum_stat((root + "/missing").c_str(), item), 0);

  std::string command = "rm -rf '" + root + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
