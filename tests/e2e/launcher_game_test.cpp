// Choosing the game through the folder picker, remembering it, and copying old saves into a
// portable installation, end to end.
#include "launcher_e2e.h"

namespace e2e {
namespace {

using GameTest = Release;

TEST_F(GameTest, PickerWhenNothingIsRememberedThenRemembered) {
  fs::path game = make_game(L"picked game");
  ChildProcess child = start(L"");
  UiDriver ui(child);
  ASSERT_TRUE(ui.cancel_picker());
  Outcome o = finish(&child, ui);
  EXPECT_EQ(o.code, 0u);  // closing the picker ends quietly
  EXPECT_EQ(o.transcript, std::vector<std::string>{"picker cancel"});

  child = start(L"");
  UiDriver ui2(child);
  ASSERT_TRUE(ui2.pick_folder(game.wstring()));
  o = finish(&child, ui2);
  EXPECT_EQ(o.code, 0u) << o.transcript_text;
  EXPECT_EQ(read_file(settings_file()), "game_dir=" + to_utf8(game.wstring()) + "\n");

  // Remembered: no picker; --choose asks again anyway.
  o = run(L"");
  EXPECT_EQ(o.code, 0u);
  EXPECT_TRUE(o.transcript.empty()) << o.transcript_text;
  o = run(L"--choose");
  EXPECT_EQ(o.transcript, std::vector<std::string>{"picker cancel"});
  EXPECT_EQ(o.code, 0u);

  // A remembered folder that lost its game, or that is gone: said (and named) before the
  // picker; --choose asks without a word.
  const std::string pick_them = "\n\nPick the folder that contains ";
  fs::remove(game / L"default.xbe");
  o = run(L"");
  EXPECT_EQ(o.transcript,
            (std::vector<std::string>{"message information [OK] The game's folder that TOLV-PC remembered no longer "
                                      "contains the game's files (default.xbe and Media):\n\n" +
                                          to_utf8(game.wstring()) + pick_them + "them (or a disc image).",
                                      "press OK", "picker cancel"}));
  o = run(L"--choose");
  EXPECT_EQ(o.transcript, std::vector<std::string>{"picker cancel"});
  remove_tree(game);
  o = run(L"");
  EXPECT_EQ(o.transcript,
            (std::vector<std::string>{"message information [OK] The game's folder that TOLV-PC remembered is no longer "
                                      "there:\n\n" + to_utf8(game.wstring()) + pick_them +
                                          "the game's files (or a disc image).",
                                      "press OK", "picker cancel"}));
  EXPECT_EQ(o.code, 0u);
}

// The picker opens where the player last was: the remembered folder's nearest parent that is
// still there, then the folder just refused. A name typed into it is taken from the folder it
// shows, which tells where it opened.
TEST_F(GameTest, PickerOpensAtTheFolderLastUsed) {
  fs::path games = root_ / L"games";
  fs::path inner = make_game(L"games\\picked\\inner");
  fs::create_directories(user_folder());
  write_file(settings_file(), "game_dir=" + to_utf8((games / L"gone" / L"deeper").wstring()) + "\n");
  ChildProcess child = start(L"");
  UiDriver ui(child);
  ui.answer(IDOK);                         // the remembered folder is gone
  ASSERT_TRUE(ui.pick_folder(L"picked"));  // from games, its nearest parent still there
  MessageBoxView refused = ui.answer(IDOK);
  EXPECT_EQ(refused.text.rfind(L"That folder has no default.xbe and Media in it.", 0), 0u) << to_utf8(refused.text);
  ASSERT_TRUE(ui.pick_folder(L"inner"));  // from games\picked, the folder just refused
  Outcome o = finish(&child, ui);
  EXPECT_EQ(o.code, 0u) << o.transcript_text;
  EXPECT_EQ(read_file(settings_file()), "game_dir=" + to_utf8(inner.wstring()) + "\n") << o.transcript_text;
}

TEST_F(GameTest, PortableReleaseKeepsItsGameWhenMoved) {
  make_portable();
  fs::path game = release_ / L"portable" / L"games" / L"disc";
  fs::create_directories(game.parent_path());
  fs::rename(make_game(L"disc"), game);
  Outcome o = run(quoted(game));
  EXPECT_EQ(o.code, 0u) << o.transcript_text;
  EXPECT_EQ(read_file(settings_file()), "game_dir=portable\\games\\disc\n");

  fs::path moved = root_ / L"elsewhere";
  fs::rename(release_, moved);
  release_ = moved;
  o = run(L"");
  EXPECT_EQ(o.code, 0u) << o.transcript_text;
  std::string log = read_file(release_ / L"portable" / L"logs" / L"last-run.log");
  EXPECT_EQ(engine_line(log, "TOLV_GAME_DIR="),
            "TOLV_GAME_DIR=" + to_utf8((release_ / L"portable" / L"games" / L"disc").wstring()));
}

TEST_F(GameTest, SavesAreCopiedOnceIntoAPortableRelease) {
  make_portable();
  fs::path game = make_game(L"game");
  fs::create_directories(game / L"UDATA" / L"4e540001");
  write_file(game / L"UDATA" / L"4e540001" / L"save.dat", "slot 1");
  fs::create_directories(game / L"TDATA" / L"4e540001");
  write_file(game / L"TDATA" / L"4e540001" / L"cache.bin", "cache");
  fs::path saves = release_ / L"portable" / L"saves";

  Outcome o = run(quoted(game));
  EXPECT_EQ(o.code, 0u) << o.transcript_text;
  EXPECT_EQ(read_file(saves / L"UDATA" / L"4e540001" / L"save.dat"), "slot 1");
  EXPECT_EQ(read_file(saves / L"TDATA" / L"4e540001" / L"cache.bin"), "cache");
  EXPECT_EQ(read_file(game / L"UDATA" / L"4e540001" / L"save.dat"), "slot 1");  // sources stay

  // Once only: a target that exists is never touched again.
  write_file(saves / L"UDATA" / L"4e540001" / L"save.dat", "played since");
  write_file(game / L"UDATA" / L"new.dat", "new");
  o = run(quoted(game));
  EXPECT_EQ(o.code, 0u) << o.transcript_text;
  EXPECT_EQ(read_file(saves / L"UDATA" / L"4e540001" / L"save.dat"), "played since");
  EXPECT_FALSE(fs::exists(saves / L"UDATA" / L"new.dat"));
}

TEST_F(GameTest, SaveFilesThatAreNotFoldersAreLeft) {
  make_portable();
  fs::path game = make_game(L"game");
  write_file(game / L"UDATA", "a file");
  Outcome o = run(quoted(game));
  EXPECT_EQ(o.code, 0u) << o.transcript_text;
  EXPECT_FALSE(fs::exists(release_ / L"portable" / L"saves" / L"UDATA"));

  // Per-user mode never migrates.
  remove_tree(release_ / L"portable");
  fs::remove(game / L"UDATA");
  fs::create_directories(game / L"UDATA");
  o = run(quoted(game));
  EXPECT_EQ(o.code, 0u) << o.transcript_text;
  EXPECT_FALSE(fs::exists(user_folder() / L"saves"));
  EXPECT_FALSE(fs::exists(user_folder() / L"UDATA"));
}

TEST_F(GameTest, FailedCopyStopsAndIsTriedAgain) {
  make_portable();
  fs::path game = make_game(L"game");
  fs::create_directories(game / L"UDATA");
  write_file(game / L"UDATA" / L"save.dat", "slot 1");
  fs::create_directories(game / L"TDATA");
  write_file(game / L"TDATA" / L"a.bin", "a");
  write_file(game / L"TDATA" / L"locked.bin", "locked");
  // Copied with their attributes: the partial copy must still go.
  fs::create_directories(game / L"TDATA" / L"kept");
  write_file(game / L"TDATA" / L"kept" / L"ro.bin", "read-only");
  write_file(game / L"TDATA" / L"ro.bin", "read-only");
  for (const wchar_t* name : {L"kept\\ro.bin", L"kept", L"ro.bin"})
    SetFileAttributesW((game / L"TDATA" / name).c_str(), FILE_ATTRIBUTE_READONLY);
  fs::path saves = release_ / L"portable" / L"saves";
  // Held without sharing: the copy of TDATA can't read it.
  HANDLE held = CreateFileW((game / L"TDATA" / L"locked.bin").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Outcome o = run(quoted(game));
  CloseHandle(held);
  EXPECT_EQ(o.code, 1u);
  ASSERT_EQ(o.boxes.size(), 1u) << o.transcript_text;
  EXPECT_EQ(o.boxes[0].text, L"The saves in\n" + (game / L"TDATA").wstring() + L"\ncould not be copied into\n" +
                                 saves.wstring() + L"\nso the game was not started. The originals are untouched.");
  EXPECT_EQ(o.boxes[0].icon, MessageIcon::kError);
  EXPECT_EQ(read_file(saves / L"UDATA" / L"save.dat"), "slot 1");
  EXPECT_FALSE(fs::exists(saves / L"TDATA"));  // no partial copy stays
  EXPECT_EQ(read_file(game / L"TDATA" / L"locked.bin"), "locked");
  EXPECT_FALSE(fs::exists(release_ / L"portable" / L"logs" / L"last-run.log"));  // the engine never ran

  o = run(quoted(game));
  EXPECT_EQ(o.code, 0u) << o.transcript_text;
  EXPECT_EQ(read_file(saves / L"TDATA" / L"locked.bin"), "locked");
}

// Removes a tree by its long form (\\?\...), however deep.
void remove_long_tree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring child = folder + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) remove_long_tree(child);
      else DeleteFileW(child.c_str());
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  RemoveDirectoryW(folder.c_str());
}

// The shell's copy can't take a path of 260 units or more: such saves are refused whole, with
// the same message, before anything is copied.
TEST_F(GameTest, SavesTooDeepForTheShellCopyAreNotCopiedAtAll) {
  make_portable();
  fs::path game = make_game(L"game");
  fs::path deep = game / L"UDATA";
  while (deep.wstring().size() < 300) deep /= L"a_deep_folder_of_saves";
  fs::create_directories(deep);
  write_file(deep / L"save.dat", "slot 1");
  fs::path saves = release_ / L"portable" / L"saves";
  Outcome o = run(quoted(game));
  EXPECT_EQ(o.code, 1u);
  ASSERT_EQ(o.boxes.size(), 1u) << o.transcript_text;
  EXPECT_EQ(o.boxes[0].text, L"The saves in\n" + (game / L"UDATA").wstring() + L"\ncould not be copied into\n" +
                                 saves.wstring() + L"\nso the game was not started. The originals are untouched.");
  EXPECT_FALSE(fs::exists(saves / L"UDATA"));
  EXPECT_EQ(read_file(deep / L"save.dat"), "slot 1");
  // The C++ library's removal stops at 260 units; the long form takes it all the way down.
  remove_long_tree(L"\\\\?\\" + (game / L"UDATA").wstring());
}

}  // namespace
}  // namespace e2e
