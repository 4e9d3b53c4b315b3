// The launcher's entry end to end: --version, --scale, portable and per-user folders, the
// game path on the command line and its messages.
#include "launcher_e2e.h"

#include <cstdlib>

#include "xbe_writer.h"

namespace e2e {
namespace {

using EntryTest = Release;

const std::vector<std::wstring> kOk = {L"OK"};

// The version the build put into the exe's version resource: the first line of VERSION.
std::string built_version() {
  std::string source = std::getenv("TOLV_SOURCE_DIR");
  if (!source.empty() && source[0] == '/') source = "Z:" + source;
  std::string text = read_file(fs::path(source) / "VERSION");
  return text.substr(0, text.find_first_of("\r\n"));
}

TEST_F(EntryTest, VersionFromFileElseFromTheExe) {
  write_file(release_ / L"VERSION", "1.4.2-test\r\nsecond line\n");
  Outcome o = run(L"--version");
  EXPECT_EQ(o.code, 0u);
  ASSERT_EQ(o.boxes.size(), 1u) << o.transcript_text;
  EXPECT_EQ(o.boxes[0].text, L"TOLV-PC 1.4.2-test");
  EXPECT_EQ(o.boxes[0].icon, MessageIcon::kInformation);
  EXPECT_EQ(o.boxes[0].buttons, kOk);

  // Without the file, or with an empty one, the exe's own version resource answers.
  ASSERT_FALSE(built_version().empty());
  const std::string answer = "message information [OK] TOLV-PC " + built_version();
  write_file(release_ / L"VERSION", "");
  o = run(L"--version");
  EXPECT_EQ(o.transcript, (std::vector<std::string>{answer, "press OK"}));
  fs::remove(release_ / L"VERSION");
  o = run(L"--version --scale 9");  // nothing after --version is looked at
  EXPECT_EQ(o.code, 0u);
  EXPECT_EQ(o.transcript, (std::vector<std::string>{answer, "press OK"}));
  EXPECT_FALSE(fs::exists(user_folder())) << "--version makes nothing";

  // Nor in portable mode: no logs, no saves, no probe.
  make_portable();
  o = run(L"--version");
  EXPECT_EQ(o.code, 0u);
  EXPECT_TRUE(fs::is_empty(release_ / L"portable"));
  EXPECT_FALSE(fs::exists(user_folder()));
}

// --help, -h and /? answer with the command line and do nothing else: no folder made, no
// setting read or written, no picker, whatever else the command line holds.
TEST_F(EntryTest, HelpShowsTheCommandLineAndDoesNothingElse) {
  make_portable();
  fs::create_directories(release_ / L"kit");
  write_file(release_ / L"kit" / L"kit.json", "{}");  // a setup would be due
  for (const wchar_t* arguments : {L"--help", L"-h", L"/?", L"--scale 2 --help", L"--choose -h --scale 9",
                                   L"C:\\nowhere /?"}) {
    Outcome o = run(arguments);
    EXPECT_EQ(o.code, 0u) << to_utf8(arguments);
    ASSERT_EQ(o.boxes.size(), 1u) << o.transcript_text;
    EXPECT_EQ(o.boxes[0].text.rfind(L"TOLV-PC.exe [--choose] [--fullscreen] [--scale N]\n"
                                    L"[--version] [GAME_FOLDER | default.xbe | IMAGE]\n\n", 0), 0u)
        << to_utf8(o.boxes[0].text);
    for (const wchar_t* option : {L"\n--choose: ", L"\n--fullscreen: ", L"\n--scale N: ", L"\n--version: ",
                                  L"\n--help, -h or /?: "})
      EXPECT_NE(o.boxes[0].text.find(option), std::wstring::npos) << to_utf8(option);
    EXPECT_EQ(o.boxes[0].icon, MessageIcon::kInformation);
    EXPECT_TRUE(fs::is_empty(release_ / L"portable")) << to_utf8(arguments);
    EXPECT_FALSE(fs::exists(user_folder()));
  }
  fs::remove_all(release_ / L"kit");
  Outcome o = run(L"--version --help");  // the first of the two answers
  EXPECT_EQ(o.transcript, (std::vector<std::string>{"message information [OK] TOLV-PC " + built_version(),
                                                    "press OK"}));
}

TEST_F(EntryTest, ScaleIsStoredBeforeTheVersionIsShown) {
  Outcome o = run(L"--scale 2 --version");
  EXPECT_EQ(o.code, 0u);
  EXPECT_EQ(o.transcript, (std::vector<std::string>{"message information [OK] TOLV-PC " + built_version(),
                                                    "press OK"}));
  EXPECT_EQ(read_file(settings_file()), "scale=2\n");
}

TEST_F(EntryTest, BadScaleEndsWithItsMessageAndLeavesSettingsAlone) {
  const std::string settings = "game_dir=C:\\somewhere\r\nscale=3\nnote=kept\n";
  for (const wchar_t* arguments : {L"--scale 0", L"--scale 7", L"--scale x", L"--scale 9 --version"}) {
    fs::create_directories(user_folder());
    write_file(settings_file(), settings);
    Outcome o = run(arguments);
    EXPECT_EQ(o.code, 1u) << to_utf8(arguments);
    ASSERT_EQ(o.boxes.size(), 1u) << o.transcript_text;
    EXPECT_EQ(o.boxes[0].text, L"--scale takes 1 to 6.");
    EXPECT_EQ(o.boxes[0].icon, MessageIcon::kError);
    EXPECT_EQ(read_file(settings_file()), settings) << to_utf8(arguments);
  }
}

TEST_F(EntryTest, PortableFolderSelectsPortableModeAndAFileDoesNot) {
  write_file(release_ / L"portable", "not a folder");
  Outcome o = run(L"--choose");  // the picker, closed
  EXPECT_EQ(o.code, 0u) << o.transcript_text;
  EXPECT_TRUE(fs::is_directory(user_folder()));
  EXPECT_FALSE(fs::exists(user_folder() / L"logs"));  // made by the first rotation only

  fs::remove(release_ / L"portable");
  make_portable();
  remove_tree(user_folder());
  o = run(L"--choose");
  EXPECT_EQ(o.code, 0u) << o.transcript_text;
  fs::path portable = release_ / L"portable";
  EXPECT_TRUE(fs::is_directory(portable / L"logs"));
  EXPECT_TRUE(fs::is_directory(portable / L"saves"));
  EXPECT_FALSE(fs::exists(portable / L"games"));
  EXPECT_FALSE(fs::exists(portable / L"cache"));
  EXPECT_FALSE(fs::exists(user_folder()));
  for (const auto& entry : fs::directory_iterator(portable))  // no probe file left
    EXPECT_TRUE(entry.is_directory()) << entry.path().string();
}

TEST_F(EntryTest, UnwritablePortableFolderStopsTheStart) {
  // An immutable folder takes no new files, not even from root.
  make_portable();
  if (!host_command("chattr +i {}", release_ / L"portable"))
    GTEST_SKIP() << "this file system can't make a folder immutable";
  Outcome o = run(L"--choose");
  host_command("chattr -i {}", release_ / L"portable");
  EXPECT_EQ(o.code, 1u);
  ASSERT_EQ(o.boxes.size(), 1u) << o.transcript_text;
  EXPECT_EQ(o.boxes[0].text, L"The portable folder can't be written to:\n\n" + (release_ / L"portable").wstring() +
                                 L"\n\nMake it writable, or remove it to keep the settings, saves and logs in "
                                 L"%LOCALAPPDATA%\\TOLV-PC instead.");
  EXPECT_EQ(o.boxes[0].icon, MessageIcon::kError);
}

TEST_F(EntryTest, PerUserFolderUnderANonAsciiProfile) {
  appdata_ = root_ / L"Users" / L"J\u00fcrgen \u014ctani" / L"AppData" / L"Local";
  fs::create_directories(appdata_);
  set_known_local_app_data(appdata_);
  fs::path game = make_game(L"Spiele \u00c4rger");
  Outcome o = run(quoted(game) + L" --scale 4");
  EXPECT_EQ(o.code, 0u) << o.transcript_text;
  std::string log = read_file(user_folder() / L"last-run.log");
  EXPECT_EQ(engine_line(log, "TOLV_GAME_DIR="), "TOLV_GAME_DIR=" + to_utf8(game.wstring()));
  EXPECT_EQ(engine_line(log, "TOLV_SETTINGS_FILE="),
            "TOLV_SETTINGS_FILE=" + to_utf8((user_folder() / L"settings").wstring()));
  EXPECT_EQ(engine_line(log, "TOLV_SAVE_DIR="), "TOLV_SAVE_DIR=" + to_utf8((user_folder() / L"save").wstring()));
  EXPECT_EQ(engine_line(log, "RECOMP_GL_SCALE="), "RECOMP_GL_SCALE=4");
  EXPECT_EQ(engine_line(log, "TOLV_USER_DIR"), "TOLV_USER_DIR is not set");
  EXPECT_TRUE(fs::is_directory(user_folder() / L"save"));
  EXPECT_EQ(read_file(user_folder() / L"settings"), "scale=4\ngame_dir=" + to_utf8(game.wstring()) + "\n");
}

TEST_F(EntryTest, LocalAppDataFallbacks) {
  // The known folder fails (its folder is missing): %LOCALAPPDATA% is used.
  set_known_local_app_data(root_ / L"missing");
  Outcome o = run(L"--choose");
  EXPECT_EQ(o.code, 0u);
  EXPECT_TRUE(fs::is_directory(user_folder()));
  // ... and without it, the launcher folder.
  base_env_.clear();
  unset_env_.push_back(L"LOCALAPPDATA");
  remove_tree(user_folder());
  o = run(L"--choose");
  EXPECT_EQ(o.code, 0u);
  EXPECT_FALSE(fs::exists(user_folder()));
  EXPECT_TRUE(fs::is_directory(release_ / L"TOLV-PC"));
}

// A known folder too long for the user folder's files is passed over like a missing one.
TEST_F(EntryTest, LocalAppDataTooLongFallsBack) {
  const fs::path first = root_ / std::wstring(150, L'k');
  const size_t rest = 253 - first.wstring().size() - 1;
  const fs::path deep = first / std::wstring(rest, L'k');
  ASSERT_EQ(deep.wstring().size(), 253u);
  fs::create_directories(deep);
  set_known_local_app_data(deep);
  Outcome o = run(L"--scale 2");
  EXPECT_EQ(o.code, 0u) << o.transcript_text;
  EXPECT_EQ(read_file(user_folder() / L"settings"), "scale=2\n");
}

// A path that can't be used is said at once, before a due setup does any work.
TEST_F(EntryTest, TooLongPathIsSaidBeforeTheSetup) {
  fs::create_directories(release_ / L"kit");
  write_file(release_ / L"kit" / L"kit.json", "{}");
  const struct {
    const char* what;
    std::wstring arguments;
  } cases[] = {
      {"absolute", L"\"C:\\" + std::wstring(600, L'a') + L"\""},
      {"relative, too long once made absolute", L"\"" + std::wstring(510, L'r') + L"\""},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.arguments, {}, {{L"TOLV_SETUP_ANSWER", L"no"}});
    EXPECT_EQ(o.code, 1u) << c.what;
    ASSERT_EQ(o.boxes.size(), 1u) << c.what << "\n" << o.transcript_text;
    EXPECT_EQ(o.boxes[0].text, L"That path is too long.") << c.what;
    EXPECT_FALSE(fs::exists(release_ / L"build")) << c.what;
    EXPECT_FALSE(fs::exists(release_ / L"tools")) << c.what;
  }
}

TEST_F(EntryTest, GamePathMessages) {
  fs::path empty = root_ / L"empty";
  fs::create_directories(empty);
  const std::wstring too_long = L"C:\\" + std::wstring(600, L'a');
  const struct {
    std::wstring arguments;
    std::wstring text;
  } cases[] = {
      // the path on a line of its own, with one kind of separator
      {L"\"" + root_.wstring() + L"/nowhere\"", L"That folder does not exist.\n\n" + (root_ / L"nowhere").wstring()},
      {quoted(root_ / L"missing.iso"), L"That folder does not exist.\n\n" + (root_ / L"missing.iso").wstring()},
      {quoted(empty), L"That folder has no default.xbe and Media in it. Pick the folder you extracted the game "
                      L"into (or the one with the disc image)."},
      {L"\"" + too_long + L"\"", L"That path is too long."},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.arguments);
    EXPECT_EQ(o.code, 1u) << to_utf8(c.arguments);
    ASSERT_EQ(o.boxes.size(), 1u) << o.transcript_text;
    EXPECT_EQ(o.boxes[0].text, c.text);
    EXPECT_EQ(o.boxes[0].icon, MessageIcon::kError);
  }
}

TEST_F(EntryTest, OtherBuildIsRefusedAndForgotten) {
  fs::path game = make_game(L"other build");
  fixtures::XbeSpec other = fixtures::supported_xbe();
  other.region_flags = 4;
  other.sections.back().raw_size += 0x1000;  // another build's layout
  std::vector<uint8_t> xbe = fixtures::build_xbe(other);
  write_file(game / L"default.xbe", std::string(xbe.begin(), xbe.end()));
  fs::create_directories(user_folder());
  write_file(settings_file(), "game_dir=" + to_utf8(game.wstring()) + "\nscale=2\n");
  Outcome o = run(quoted(game));
  EXPECT_EQ(o.code, 1u);
  ASSERT_EQ(o.boxes.size(), 1u) << o.transcript_text;
  const std::wstring& text = o.boxes[0].text;
  const std::wstring heading = L"These files won't work with TOLV-PC.\n\n";
  const std::wstring explanation =
      L"\n\nTOLV-PC is translated from one build of the game, address for address: the standalone US disc of Neon "
      L"Tide Runner (NTSC, 2002). It runs only that disc's files. The European and Japanese releases and the Apex "
      L"Circuit + TOLV combo discs are built differently, and the game would crash a few seconds in. Use the files "
      L"of a standalone US disc.";
  EXPECT_EQ(text.rfind(heading, 0), 0u) << to_utf8(text);
  ASSERT_GT(text.size(), heading.size() + explanation.size());
  EXPECT_EQ(text.substr(text.size() - explanation.size()), explanation);
  EXPECT_GT(text.size(), heading.size() + explanation.size() + 10) << "the build check's own words are missing";
  EXPECT_EQ(o.boxes[0].icon, MessageIcon::kWarning);
  EXPECT_EQ(read_file(settings_file()), "scale=2\ngame_dir=\n");
  EXPECT_FALSE(fs::exists(user_folder() / L"last-run.log"));  // the engine never ran

  // Given once on the command line, it leaves another remembered game alone.
  fs::path good = make_game(L"good game");
  const std::string remembered = "game_dir=" + to_utf8(good.wstring()) + "\n";
  write_file(settings_file(), remembered);
  o = run(quoted(game / L"default.xbe"));
  EXPECT_EQ(o.code, 1u);
  EXPECT_EQ(o.boxes.size(), 1u) << o.transcript_text;
  EXPECT_EQ(read_file(settings_file()), remembered);
  // The engine's own verdict (exit code 3) forgets the remembered game only when it ran on it.
  o = run(quoted(make_game(L"another")), {IDOK}, {{L"TOLV_STAND_IN_EXIT", L"3"}});
  EXPECT_EQ(o.code, 3u) << o.transcript_text;
  EXPECT_EQ(read_file(settings_file()), "game_dir=\n");
}

// A folder refused right after the picker brings the picker back, until it is cancelled.
TEST_F(EntryTest, ARefusedPickAsksAgain) {
  fs::path empty = root_ / L"empty";
  fs::create_directories(empty);
  fs::path game = make_game(L"the game");
  ChildProcess child = start(L"--choose");
  UiDriver ui(child);
  ASSERT_TRUE(ui.pick_folder(empty.wstring())) << ui.transcript_text();
  MessageBoxView refused = ui.answer(IDOK);
  EXPECT_EQ(refused.text, L"That folder has no default.xbe and Media in it. Pick the folder you extracted the game "
                          L"into (or the one with the disc image).");
  ASSERT_TRUE(ui.pick_folder(game.wstring())) << ui.transcript_text();
  Outcome o = finish(&child, ui);
  EXPECT_EQ(o.code, 0u) << o.transcript_text;
  EXPECT_EQ(engine_line(read_file(last_run_log()), "TOLV_GAME_DIR="), "TOLV_GAME_DIR=" + to_utf8(game.wstring()));

  child = start(L"--choose");
  UiDriver ui2(child);
  ASSERT_TRUE(ui2.pick_folder(empty.wstring())) << ui2.transcript_text();
  ui2.answer(IDOK);
  ASSERT_TRUE(ui2.cancel_picker()) << ui2.transcript_text();
  o = finish(&child, ui2);
  EXPECT_EQ(o.code, 0u) << o.transcript_text;  // closing the picker ends quietly
}

// A default.xbe that is there but can't be read is said with its path and Windows' reason;
// the engine never runs on it, and the remembered folder stays for when it can be read again.
TEST_F(EntryTest, UnreadableDefaultXbeStopsWithItsNameAndReason) {
  fs::path game = make_game(L"held game");
  fs::create_directories(user_folder());
  write_file(settings_file(), "game_dir=" + to_utf8(game.wstring()) + "\n");
  const fs::path xbe = game / L"default.xbe";
  // Held without sharing, as a program that locks it would.
  HANDLE holder = CreateFileW(xbe.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  Outcome o = run(L"");
  CloseHandle(holder);
  EXPECT_EQ(o.code, 1u);
  ASSERT_EQ(o.boxes.size(), 1u) << o.transcript_text;
  const std::wstring& text = o.boxes[0].text;
  const std::wstring head = L"TOLV-PC can't read the game's default.xbe:\n\n" + xbe.wstring() + L"\n\n";
  EXPECT_EQ(text.rfind(head, 0), 0u) << to_utf8(text);
  EXPECT_NE(text.find(L"(error 32)"), std::wstring::npos) << to_utf8(text);
  EXPECT_GT(text.size(), head.size() + 12) << "Windows' own words are missing";
  EXPECT_EQ(o.boxes[0].icon, MessageIcon::kError);
  EXPECT_FALSE(fs::exists(user_folder() / L"last-run.log"));  // the engine never ran
  EXPECT_EQ(read_file(settings_file()), "game_dir=" + to_utf8(game.wstring()) + "\n");
}

TEST_F(EntryTest, GamePathFormsThatPlay) {
  fs::path first = make_game(L"first");
  fs::path game = make_game(L"with space");
  const struct {
    std::wstring arguments;
  } cases[] = {
      {quoted(game)},
      {quoted(game / L"DEFAULT.XBE")},              // a default.xbe stands for its folder
      {quoted(first) + L" " + quoted(game)},        // the last path wins
      {L"--choose " + quoted(game)},                // a path beats --choose
      {L"--unknown -x " + quoted(game) + L" --scale"},  // unknown options and a last --scale are ignored
  };
  for (const auto& c : cases) {
    Outcome o = run(c.arguments);
    EXPECT_EQ(o.code, 0u) << to_utf8(c.arguments) << "\n" << o.transcript_text;
    std::string log = read_file(user_folder() / L"last-run.log");
    EXPECT_EQ(engine_line(log, "TOLV_GAME_DIR="), "TOLV_GAME_DIR=" + to_utf8(game.wstring())) << to_utf8(c.arguments);
  }
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// The exe carries our manifest (id 1) and icon (id 1), and runs with no DLL beside it.
TEST(Executable, CarriesManifestAndIcon) {
  std::string exe = TOLV_PC_EXE;
  if (!exe.empty() && exe[0] == '/') exe = "Z:" + exe;
  HMODULE module = LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(manifest, nullptr);
  const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, manifest)));
  std::string embedded(bytes, SizeofResource(module, manifest));
  std::string source = std::getenv("TOLV_SOURCE_DIR");
  if (!source.empty() && source[0] == '/') source = "Z:" + source;
  EXPECT_EQ(embedded, read_file(fs::path(source) / "resources" / "TOLV-PC.manifest"));
  for (const char* needle : {"name=\"TOLV.PC\" version=\"1.0.0.0\" processorArchitecture=\"amd64\"",
                             "<description>TOLV-PC</description>", "Microsoft.Windows.Common-Controls",
                             ">UTF-8</activeCodePage>", ">PerMonitorV2</dpiAwareness>",
                             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})
    EXPECT_NE(embedded.find(needle), std::string::npos) << needle;
  EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(1), RT_GROUP_ICON), nullptr);
  FreeLibrary(module);
}

}  // namespace
}  // namespace e2e
