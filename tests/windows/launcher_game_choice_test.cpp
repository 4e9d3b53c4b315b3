// The game folder choice: the folder check, remembering a folder (relative to a portable
// launcher), and the choose-game callback the setup calls, with the folder picker driven
// from a second thread.
#include <gtest/gtest.h>

#include <objbase.h>
#include <shlobj.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "gamefiles/game_source.h"
#include "launcher/game_choice.h"
#include "common/launcher_paths.h"
#include "support/test_files.h"
#include "ui_driver.h"

namespace {

namespace fs = std::filesystem;

class GameChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / L"tolv-game-choice";
    std::error_code ignored;
    for (const auto& e : fs::recursive_directory_iterator(root_, ignored))  // a failed run's leftovers
      fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
    fs::create_directories(root_ / L"cwd");
    SetCurrentDirectoryW((root_ / L"cwd").c_str());
    launcher_ = root_ / L"L";
    fs::create_directories(launcher_);
    g_paths = {};
    wcscpy(g_paths.launcher_dir, launcher_.c_str());
    wcscpy(g_paths.settings_file, (root_ / L"settings").c_str());
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  }
  void TearDown() override {
    CoUninitialize();
    SetCurrentDirectoryW(fs::temp_directory_path().c_str());
    std::error_code ignored;
    if (!HasFailure()) fs::remove_all(root_, ignored);
  }
  void make_portable() { wcscpy(g_paths.portable_dir, (launcher_ / L"portable").c_str()); }
  fs::path make_game(const fs::path& folder) {
    fs::create_directories(folder / L"Media");
    write_file(folder / L"default.xbe", "xbe");
    return folder;
  }
  std::string settings() { return read_file(root_ / L"settings"); }
  std::string utf8(const fs::path& p) { return to_utf8(p.wstring()); }

  // Runs choose_game_for_setup while a second thread answers the folder picker (empty folder:
  // cancel; none expected: fails if one comes).
  int choose(const GameChoiceContext& context, std::string* out, const std::wstring* pick) {
    ChildProcess self;
    self.process = GetCurrentProcess();
    self.pid = GetCurrentProcessId();
    UiDriver ui(self);
    std::thread answer;
    if (pick) {
      answer = std::thread([&] {
        if (pick->empty()) ui.cancel_picker(10000);
        else ui.pick_folder(*pick, 10000);
      });
    }
    char buffer[4096] = "";
    int result = choose_game_for_setup(const_cast<GameChoiceContext*>(&context), buffer, sizeof buffer);
    if (answer.joinable()) answer.join();
    *out = buffer;
    picker_transcript_ = ui.transcript_text();
    return result;
  }

  fs::path root_, launcher_;
  std::string picker_transcript_;
};

TEST_F(GameChoice, FolderHasGame) {
  fs::path good = make_game(root_ / L"good");
  fs::path xbe_is_folder = root_ / L"xbe-folder";
  fs::create_directories(xbe_is_folder / L"default.xbe");
  fs::create_directories(xbe_is_folder / L"Media");
  fs::path media_is_file = root_ / L"media-file";
  fs::create_directories(media_is_file);
  write_file(media_is_file / L"default.xbe", "xbe");
  write_file(media_is_file / L"Media", "not a folder");
  EXPECT_TRUE(folder_has_game(good.c_str()));
  EXPECT_TRUE(folder_has_game((good.wstring() + L"\\").c_str()));
  EXPECT_FALSE(folder_has_game(xbe_is_folder.c_str()));
  EXPECT_FALSE(folder_has_game(media_is_file.c_str()));
  EXPECT_FALSE(folder_has_game(L""));
  EXPECT_FALSE(folder_has_game(nullptr));
}

TEST_F(GameChoice, PortableStoresUnderTheLauncherRelative) {
  make_portable();
  const struct {
    fs::path folder;
    std::string stored;
  } cases[] = {
      {launcher_ / L"portable" / L"games" / L"disc", "portable\\games\\disc"},
      // The launcher folder compared without regard to case.
      {root_ / L"l" / L"Games" / L"x", "Games\\x"},
      // A folder whose name only begins with the launcher folder's name.
      {root_ / L"L2" / L"game", utf8(root_ / L"L2" / L"game")},
      // The launcher folder itself.
      {launcher_, utf8(launcher_)},
  };
  for (const auto& c : cases) {
    store_game_dir(c.folder.c_str());
    EXPECT_EQ(settings(), "game_dir=" + c.stored + "\n") << utf8(c.folder);
  }

  // A relative value resolves against the launcher folder, also after the whole folder moved.
  store_game_dir((launcher_ / L"portable" / L"games" / L"disc").c_str());
  fs::path moved = root_ / L"moved";
  make_game(moved / L"portable" / L"games" / L"disc");
  wcscpy(g_paths.launcher_dir, moved.c_str());
  wchar_t out[520];
  resolve_game_dir(out);
  EXPECT_EQ(std::wstring(out), (moved / L"portable" / L"games" / L"disc").wstring());
}

TEST_F(GameChoice, PerUserStoresFullPathsAndResolvesNothingRelative) {
  fs::path game = make_game(launcher_ / L"games" / L"disc");
  store_game_dir(game.c_str());
  EXPECT_EQ(settings(), "game_dir=" + utf8(game) + "\n");
  wchar_t out[520];
  resolve_game_dir(out);
  EXPECT_EQ(std::wstring(out), game.wstring());

  make_game(launcher_ / L"rel");
  write_file(root_ / L"settings", "game_dir=rel\n");  // written by hand
  resolve_game_dir(out);
  EXPECT_EQ(std::wstring(out), L"");

  fs::remove_all(game / L"Media");  // a remembered folder that lost its game
  store_game_dir(game.c_str());
  resolve_game_dir(out);
  EXPECT_EQ(std::wstring(out), L"");
}

TEST_F(GameChoice, CallbackTurnsPathsIntoChoices) {
  fs::path game = make_game(root_ / L"game");
  fs::path image_folder = root_ / L"image only";
  fs::create_directories(image_folder);
  const char* fixtures = getenv("TOLV_FIXTURES_DIR");
  ASSERT_NE(fixtures, nullptr);
  std::string fixture = fixtures;
  if (!fixture.empty() && fixture[0] == '/') fixture = "Z:" + fixture;
  fs::copy_file(fs::path(fixture) / "xiso-small" / "image.iso", image_folder / L"Neon Tide.iso");
  // The fixture is read-only; its copy must not be, or the scratch folder can't be removed.
  fs::permissions(image_folder / L"Neon Tide.iso", fs::perms::owner_write, fs::perm_options::add);
  const std::wstring upper_xbe = (game / L"DEFAULT.XBE").wstring();
  const std::wstring image_path = image_folder.wstring();
  const std::wstring too_long = L"C:\\" + std::wstring(600, L'a');
  const struct {
    std::wstring path;
    int result;
    std::string choice;
  } cases[] = {
      {game.wstring(), 1, utf8(game)},
      {upper_xbe, 1, utf8(game)},  // a default.xbe stands for its folder
      {image_path, 1, utf8(image_folder / L"Neon Tide.iso")},  // the image, not the folder
      {too_long, 0, ""},
  };
  for (const auto& c : cases) {
    GameChoiceContext context = {c.path.c_str(), 0};
    std::string out;
    EXPECT_EQ(choose(context, &out, nullptr), c.result) << to_utf8(c.path);
    EXPECT_EQ(out, c.choice);
  }
}

TEST_F(GameChoice, CallbackAsksWithThePicker) {
  fs::path game = make_game(root_ / L"game");
  fs::path other = make_game(root_ / L"other");
  std::string out;
  const std::wstring cancel, pick_other = other.wstring();

  // Nothing remembered: the picker; cancelling it gives no choice.
  GameChoiceContext context = {nullptr, 0};
  EXPECT_EQ(choose(context, &out, &cancel), 0) << picker_transcript_;
  EXPECT_EQ(picker_transcript_, "picker cancel\n");

  // A remembered folder is used without asking...
  store_game_dir(game.c_str());
  EXPECT_EQ(choose(context, &out, nullptr), 1);
  EXPECT_EQ(out, utf8(game));

  // ... unless --choose is given: then the picker's folder.
  context.choose = 1;
  EXPECT_EQ(choose(context, &out, &pick_other), 1) << picker_transcript_;
  EXPECT_EQ(out, utf8(other));
  EXPECT_EQ(settings(), "game_dir=" + utf8(game) + "\n");  // the callback stores nothing
}

// With nothing remembered the picker opens at the user's Downloads, where a game's files
// usually arrive: a name typed into it is taken from there.
TEST_F(GameChoice, PickerOpensAtDownloadsWhenNothingIsRemembered) {
  PWSTR known = nullptr;
  ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &known)));
  const fs::path downloads = known;
  CoTaskMemFree(known);
  const std::wstring name = L"tolv-game-choice-" + std::to_wstring(GetCurrentProcessId());
  fs::path game = make_game(downloads / name);
  std::string out;
  GameChoiceContext context = {nullptr, 1};  // --choose: the picker, remembered or not
  const int result = choose(context, &out, &name);
  std::error_code ignored;
  fs::remove_all(game, ignored);
  EXPECT_EQ(result, 1) << picker_transcript_;
  EXPECT_EQ(out, utf8(game));
}

}  // namespace
