// Deep trees: a disc image and a tools archive unpacked into folders more than 300 units
// down, then (on Windows) the tools tree measured and removed. Wine takes long paths in any
// form, so this shows that the long form every file call now gets breaks nothing; the rules
// of the form itself are the table in common_test.
#include <gtest/gtest.h>

#include <string>

#include "common/fs.h"
#include "common/long_path.h"
#include "gamefiles/extract.h"
#include "gamefiles_scratch.h"
#include "targz/targz.h"
#include "xdvdfs_writer.h"
#ifdef _WIN32
#include "setup/cleanup.h"
#include "common/tree.h"
#endif

using namespace fixtures;

namespace {

std::string deep_folder(const Scratch& scratch, const char* leaf) {
  std::string path = scratch.path(leaf);
  while (path.size() < 320) path += "/a folder name of some length";
  return path;
}

int64_t size_of(const std::string& path) {
  int fd = open_read_fd(path.c_str());
  if (fd < 0) return -1;
  int64_t size = file_size_fd(fd);
  close_fd(fd);
  return size;
}

}  // namespace

TEST(LongPaths, DiscImageUnpacksIntoADeepFolder) {
  Scratch scratch("long-paths-image");
  std::string image = scratch.path("game.iso");
  TreeNode root = dir_node("", {file_node("default.xbe", std::string(3000, 'x')),
                                dir_node("Media", {dir_node("Sub folder", {pattern_file("clip.bik", 70000)})})});
  write_xdvdfs(image, root);
  std::string target = deep_folder(scratch, "unpacked");
  char error[512] = "";
  ASSERT_EQ(extract_image(image.c_str(), target.c_str(), nullptr, nullptr, error, sizeof error), 0)
      << error;
  EXPECT_EQ(size_of(target + "/default.xbe"), 3000);
  EXPECT_EQ(size_of(target + "/Media/Sub folder/clip.bik"), 70000);
#ifdef _WIN32
  // The scratch folder's own removal stops at 260 units.
  EXPECT_EQ(remove_tree(scratch.path("unpacked").c_str()), 0);
#endif
}

TEST(LongPaths, ToolsArchiveUnpacksAndGoesInADeepFolder) {
  Scratch scratch("long-paths-tools");
  std::string archive = TOLV_TARGZ_FIXTURES "/ustar.tar.gz";
#ifdef _WIN32
  if (archive[0] == '/') archive = "Z:" + archive;  // the build host's root under Wine
#endif
  std::string tools = deep_folder(scratch, "tools");
  ASSERT_EQ(make_dirs(tools.c_str()), 0);
  char message[512] = "";
  ASSERT_EQ(unpack_tar_gz(archive.c_str(), tools.c_str(), message, sizeof message), 0) << message;
#ifdef _WIN32
  EXPECT_GT(tree_size(tools.c_str()), 0u);
  EXPECT_EQ(remove_tree(tools.c_str()), 0);
  EXPECT_FALSE(is_dir(tools.c_str()));
  EXPECT_EQ(remove_tree(scratch.path("tools").c_str()), 0);
#endif
}

// What CreateProcessW takes in the ordinary form: the system keeps a current folder with its
// final backslash in 260 units, a program below 260; a long form is never taken as it is.
TEST(LongPaths, WhatTheSystemStartsAProgramWith) {
  const std::string folder_258 = "C:\\" + std::string(255, 'f');
  const struct {
    std::string path;
    ProcessPathRole role;
    bool fits;
  } cases[] = {
      {folder_258, kProcessCurrentFolder, true},
      {folder_258 + "\\", kProcessCurrentFolder, true},
      {folder_258 + "g", kProcessCurrentFolder, false},  // 259 and the backslash make 260
      {folder_258 + "g\\", kProcessCurrentFolder, false},
      {folder_258 + "g", kProcessProgram, true},
      {folder_258 + "gh", kProcessProgram, false},
      {"\\\\?\\C:\\Games", kProcessCurrentFolder, false},
      {"\\\\?\\UNC\\nas\\share\\tolv.exe", kProcessProgram, false},
      {"\\\\nas\\share\\game", kProcessCurrentFolder, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(process_path_fits(c.path.c_str(), c.role), c.fits) << c.path.size() << " " << c.role;
    const std::wstring wide(c.path.begin(), c.path.end());
    EXPECT_EQ(process_path_fits(wide.c_str(), c.role), c.fits) << c.path.size() << " " << c.role;
  }
}
