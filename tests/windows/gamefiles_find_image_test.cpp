// What a path the user gave names: find_disc_image passes over files named like images that
// are not, and folders; classify_game_source settles a path the same way for every caller.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gamefiles/game_source.h"
#include "native/gamefiles_scratch.h"
#include "xdvdfs_writer.h"
#include "xbe_writer.h"

using namespace fixtures;

// The folder first holds only decoys: a text file, a folder called d.iso and a b.iso of four
// bytes, so the answer must be 0. The decoys stay when a real image joins them, so the second half
// shows that it is picked from among them.
TEST(FindDiscImage, TakesTheFirstRealImage) {
  Scratch scratch("find_image");
  const std::string dir = scratch.path("pick");
  std::filesystem::create_directories(dir + "/d.iso");
  write_bytes(dir + "/a.txt", {'h', 'i'});
  write_bytes(dir + "/b.iso", {0x50, 0x4B, 0x03, 0x04});
  const std::wstring wdir = std::filesystem::path(dir).wstring();
  wchar_t out[520] = L"junk";
  EXPECT_EQ(find_disc_image(wdir.c_str(), out), 0);

  // The capital extension makes the search match names without regard to case.
  write_xdvdfs(dir + "/c.XISO", dir_node("", {file_node("default.xbe", "x")}));
  // The image's path comes back with backslashes only, whatever the folder was given with.
  const std::wstring image = std::filesystem::path(dir).make_preferred().wstring() + L"\\c.XISO";
  ASSERT_EQ(find_disc_image(wdir.c_str(), out), 1);
  EXPECT_EQ(std::wstring(out), image);
  // A separator already at the end must not be doubled in the path that comes back.
  const std::wstring with_slash = wdir + L"\\";
  ASSERT_EQ(find_disc_image(with_slash.c_str(), out), 1);
  EXPECT_EQ(std::wstring(out), image);
  EXPECT_EQ(find_disc_image(L"Z:\\no\\such\\folder", out), 0);
}

// Builds one folder or file for each kind, then classifies each path twice: into a separate buffer
// and over the path itself.
TEST(ClassifyGameSource, EachKindSettlesToWhatIsPlayedOrUnpacked) {
  Scratch scratch("classify");
  namespace fs = std::filesystem;
  // The settled paths are compared as exact text, so the root gets backslashes before the cases
  // are built from it.
  const fs::path root = fs::path(scratch.path()).make_preferred();
  auto make_game = [](const fs::path& folder) {
    fs::create_directories(folder / "Media");
    write_bytes((folder / "default.xbe").string(), {'x'});
  };
  make_game(root / "game");
  make_game(root / "game and image");
  // Both a game and an image are here; the case below expects the game folder to win.
  write_xdvdfs((root / "game and image" / "disc.iso").string(), dir_node("", {file_node("default.xbe", "x")}));
  fs::create_directories(root / "image only");
  write_xdvdfs((root / "image only" / "disc.iso").string(), dir_node("", {file_node("default.xbe", "x")}));
  fs::create_directories(root / "empty");
  write_bytes((root / "file.zip").string(), {0x50, 0x4B, 0x03, 0x04});

  const struct {
    fs::path path;
    GameSource kind;
    fs::path settled;
  } cases[] = {
      {root / "game", GameSource::kGameFolder, root / "game"},
      {root / "game and image", GameSource::kGameFolder, root / "game and image"},
      {root / "game" / "DEFAULT.XBE", GameSource::kDefaultXbe, root / "game"},
      {root / "image only", GameSource::kFolderWithImage, root / "image only" / "disc.iso"},
      {root / "image only" / "disc.iso", GameSource::kDiscImage, root / "image only" / "disc.iso"},
      {root / "file.zip", GameSource::kDiscImage, root / "file.zip"},  // judged when unpacked
      {root / "empty", GameSource::kNothing, root / "empty"},
      {root / "missing", GameSource::kNothing, root / "missing"},
  };
  for (const auto& c : cases) {
    // Starting from junk shows that the buffer is written for kNothing too, where the path itself
    // is expected back.
    wchar_t settled[520] = L"junk";
    EXPECT_EQ(classify_game_source(c.path.c_str(), settled), c.kind) << c.path;
    EXPECT_EQ(std::wstring(settled), c.settled.wstring()) << c.path;
    wchar_t in_place[520];  // settled may be the path itself
    wcscpy(in_place, c.path.c_str());
    // Input and output share one buffer here, so a result written before the path is fully read
    // would spoil the answer.
    EXPECT_EQ(classify_game_source(in_place, in_place), c.kind) << c.path;
    EXPECT_EQ(std::wstring(in_place), c.settled.wstring()) << c.path;
  }
}

// A default.xbe at a drive's root stands for the root itself, not for the drive's current
// folder ("C:").
TEST(ClassifyGameSource, DefaultXbeAtADrivesRoot) {
  const wchar_t* path = L"C:\\default.xbe";
  FILE* f = _wfopen(path, L"wb");
  ASSERT_NE(f, nullptr);
  fclose(f);
  wchar_t settled[520];
  GameSource kind = classify_game_source(path, settled);
  // Removed before the checks, so a failed one leaves no file at the drive's root.
  _wremove(path);
  EXPECT_EQ(kind, GameSource::kDefaultXbe);
  // Cutting at the last backslash would leave "C:", so a root has to keep its backslash.
  EXPECT_STREQ(settled, L"C:\\");
}

// The mark's name is the folder's with a trailing separator dropped and ".unpacking" added:
// "C:/games/Neon/" gives "C:/games/Neon.unpacking", its forward slashes kept. A root or empty path
// has no name to add to, so it gives -1 and an empty mark in place of the junk.
TEST(UnpackMark, BesideTheFolderAndNeverForARoot) {
  const struct {
    const wchar_t* folder;
    int result;
    const wchar_t* mark;
  } cases[] = {
      {L"C:\\games\\Neon", 0, L"C:\\games\\Neon.unpacking"},
      {L"C:\\games\\Neon\\", 0, L"C:\\games\\Neon.unpacking"},
      {L"C:/games/Neon/", 0, L"C:/games/Neon.unpacking"},
      {L"C:\\", -1, L""},
      {L"C:", -1, L""},
      {L"", -1, L""},
  };
  for (const auto& c : cases) {
    wchar_t mark[kUnpackMarkUnits] = L"junk";
    EXPECT_EQ(unpack_mark_path(c.folder, mark, kUnpackMarkUnits), c.result) << c.folder;
    EXPECT_STREQ(mark, c.mark) << c.folder;
  }
  // Three units of "C:\" plus kUnpackMarkUnits letters overflow the buffer even before the suffix.
  const std::wstring deep = L"C:\\" + std::wstring(kUnpackMarkUnits, L'a');
  wchar_t mark[kUnpackMarkUnits];
  EXPECT_EQ(unpack_mark_path(deep.c_str(), mark, kUnpackMarkUnits), -1);  // never cut
  EXPECT_STREQ(mark, L"");
}
