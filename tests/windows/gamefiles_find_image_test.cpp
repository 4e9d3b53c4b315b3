// find_disc_image passes over files named like images that are not, and folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gamefiles/game_source.h"
#include "native/gamefiles_scratch.h"
#include "xdvdfs_writer.h"
#include "xbe_writer.h"

using namespace fixtures;

TEST(FindDiscImage, TakesTheFirstRealImage) {
  Scratch scratch("find_image");
  const std::string dir = scratch.path("pick");
  std::filesystem::create_directories(dir + "/d.iso");
  write_bytes(dir + "/a.txt", {'h', 'i'});
  write_bytes(dir + "/b.iso", {0x50, 0x4B, 0x03, 0x04});
  const std::wstring wdir = std::filesystem::path(dir).wstring();
  wchar_t out[520] = L"junk";
  EXPECT_EQ(find_disc_image(wdir.c_str(), out), 0);

  write_xdvdfs(dir + "/c.XISO", dir_node("", {file_node("default.xbe", "x")}));
  ASSERT_EQ(find_disc_image(wdir.c_str(), out), 1);
  EXPECT_EQ(std::wstring(out), wdir + L"\\c.XISO");
  const std::wstring with_slash = wdir + L"\\";
  ASSERT_EQ(find_disc_image(with_slash.c_str(), out), 1);
  EXPECT_EQ(std::wstring(out), wdir + L"\\c.XISO");
  EXPECT_EQ(find_disc_image(L"Z:\\no\\such\\folder", out), 0);
}
