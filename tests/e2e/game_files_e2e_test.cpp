// The real TOLV-PC.exe in a release that ships game-files.txt: a folder given or picked with a
// damaged Media file is named before the engine runs (and Yes starts it anyway); a cancelled
// check starts and remembers nothing; an image with a damaged file fails its unpack and leaves
// nothing; a good copy is read once, then never.
#include <chrono>
#include <fstream>
#include <thread>

#include "common/sha256.h"
#include "tests/support/test_files.h"
#include "launcher_e2e.h"
#include "ui_driver_unpack.h"
#include "xbe_writer.h"
#include "xdvdfs_writer.h"

namespace e2e {
namespace {

using namespace fixtures;
using GameFilesTest = Release;

std::string xbe_bytes() {
  std::vector<uint8_t> xbe = build_xbe(supported_xbe());
  return std::string(xbe.begin(), xbe.end());
}

// The disc's files: relative path, contents.
std::vector<std::pair<std::string, std::string>> disc_files() {
  std::string level(3 << 20, '\0');
  for (size_t i = 0; i < level.size(); ++i) level[i] = static_cast<char>(i * 7 + i / 4096);
  return {{"default.xbe", xbe_bytes()},
          {"Media/intro.bik", std::string(200000, 'i')},
          {"Media/Levels/level1.dat", level}};
}

class WithList : public Release {
 protected:
  void SetUp() override {
    Release::SetUp();
    std::string list = "# the disc's files\n";
    for (auto& [path, bytes] : disc_files())
      list += digest_of(bytes) + " " + std::to_string(bytes.size()) + " " + path + "\n";
    write_file(release_ / L"game-files.txt", list);
  }
  fs::path write_game(const std::wstring& name) {
    fs::path game = root_ / name;
    for (auto& [path, bytes] : disc_files()) write_file_making_folders(game / path, bytes);
    return game;
  }
  // An image of the disc's files (as disc_files gives them, maybe changed).
  static void write_image(const fs::path& image, const std::vector<std::pair<std::string, std::string>>& files) {
    TreeNode root = dir_node("", {file_node("default.xbe", files[0].second),
                                  dir_node("Media", {file_node("intro.bik", files[1].second),
                                                     dir_node("Levels", {file_node("level1.dat", files[2].second)})})});
    write_xdvdfs(image.string(), root);
  }
  // Agrees to unpack the image and follows the unpack window to its end.
  Outcome unpack(const fs::path& image) {
    ChildProcess child = start(quoted(image));
    UiDriver ui(child);
    ui.answer(IDOK);
    FoundWindow window = wait_unpack_window(ui);
    if (window.hwnd) follow_unpack_window(ui, window.hwnd);
    return finish(&child, ui);
  }
  std::string log_line() { return engine_line(read_file(last_run_log()), "game files: "); }
};

TEST_F(WithList, ADamagedMediaFileIsNamedAndYesStartsTheEngine) {
  const fs::path game = write_game(L"Game");
  {
    std::fstream f(game / L"Media" / L"Levels" / L"level1.dat", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(1 << 20);
    f.put('!');
  }
  Outcome o = run(quoted(game), {IDYES});
  ASSERT_EQ(o.boxes.size(), 1u) << o.transcript_text;
  EXPECT_EQ(o.boxes[0].text,
            L"One of the game's files is not as on the disc:\n\nMedia\\Levels\\level1.dat is damaged: "
            L"its contents differ from the disc's\n\nThe game may crash or misbehave with these files. "
            L"Copy the game from the disc again, or unpack its disc image again.\n\nStart the game anyway?");
  EXPECT_EQ(o.boxes[0].icon, MessageIcon::kWarning);
  EXPECT_EQ(o.code, 0u) << o.transcript_text;
  EXPECT_EQ(engine_line(read_file(last_run_log()), "TOLV_GAME_DIR="), "TOLV_GAME_DIR=" + to_utf8(game.wstring()));
  EXPECT_EQ(log_line(), "game files: 3 listed, 3 read, 1 not as on the disc");

  // No does not start it, and nothing is remembered of the answer: the next start asks again.
  fs::remove(game / L"Media" / L"intro.bik");
  Outcome no = run(quoted(game), {IDNO});
  ASSERT_EQ(no.boxes.size(), 1u) << no.transcript_text;
  EXPECT_NE(no.boxes[0].text.find(L"Some of the game's files are not as on the disc:\n\nMedia\\intro.bik is missing\n"),
            std::wstring::npos);
  EXPECT_EQ(no.code, 0u);
}

// The same through the folder picker: the folder the player picks is checked before it is
// taken, and Yes starts the engine on it.
TEST_F(WithList, APickedFolderWithADamagedMediaFileIsNamedAndYesStartsTheEngine) {
  const fs::path game = write_game(L"Picked");
  {
    std::fstream f(game / L"Media" / L"intro.bik", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(1000);
    f.put('!');
  }
  ChildProcess child = start(L"");
  UiDriver ui(child);
  ASSERT_TRUE(ui.pick_folder(game.wstring())) << ui.transcript_text();
  MessageBoxView box = ui.answer(IDYES);
  EXPECT_EQ(box.text,
            L"One of the game's files is not as on the disc:\n\nMedia\\intro.bik is damaged: its contents "
            L"differ from the disc's\n\nThe game may crash or misbehave with these files. Copy the game from "
            L"the disc again, or unpack its disc image again.\n\nStart the game anyway?");
  Outcome o = finish(&child, ui);
  EXPECT_EQ(o.code, 0u) << o.transcript_text;
  EXPECT_EQ(engine_line(read_file(last_run_log()), "TOLV_GAME_DIR="), "TOLV_GAME_DIR=" + to_utf8(game.wstring()));
}

// A Cancel of the one-time check starts nothing and remembers nothing: neither the files'
// identities nor the folder, so the next start checks it all again. A listed file of 3 GiB
// (sparse: it costs no disk) keeps the check running long enough to be caught.
TEST_F(WithList, ACancelledCheckStartsNothingAndRemembersNothing) {
  const fs::path game = write_game(L"Game");
  std::string list = read_file(release_ / L"game-files.txt");
  list += std::string(64, '0') + " 3221225472 Media/big.bin\n";
  write_file(release_ / L"game-files.txt", list);
  { std::ofstream(game / L"Media" / L"big.bin", std::ios::binary); }
  fs::resize_file(game / L"Media" / L"big.bin", 3221225472ull);
  for (int round = 0; round < 2; ++round) {
    ChildProcess child = start(quoted(game));
    UiDriver ui(child);
    HWND window = nullptr;
    for (DWORD waited = 0; window == nullptr && waited < 15000; waited += 10) {
      window = FindWindowW(L"TOLVCheckFiles", nullptr);
      if (window == nullptr) Sleep(10);
    }
    ASSERT_NE(window, nullptr) << "round " << round << ": no check window";
    ui.note("check cancel");
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(2, BN_CLICKED), 0);
    Outcome o = finish(&child, ui);
    EXPECT_EQ(o.code, 0u) << o.transcript_text;
    EXPECT_TRUE(o.boxes.empty()) << o.transcript_text;
    EXPECT_TRUE(!fs::exists(last_run_log()) || engine_line(read_file(last_run_log()), "TOLV_GAME_DIR=").empty())
        << "the engine ran";
    EXPECT_TRUE(!fs::exists(user_folder() / L"game-checks") || fs::is_empty(user_folder() / L"game-checks"))
        << "round " << round << ": identities were remembered";
    EXPECT_TRUE(!fs::exists(settings_file()) || read_file(settings_file()).find("game_dir=") == std::string::npos)
        << "round " << round << ": the folder was remembered";
  }
}

TEST_F(WithList, AGoodCopyIsReadOnceAndNeverAgain) {
  const fs::path game = write_game(L"Game");
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // identities settle first
  const auto before = fs::last_write_time(game / L"Media" / L"intro.bik");
  Outcome first = run(quoted(game));
  EXPECT_EQ(first.code, 0u) << first.transcript_text;
  EXPECT_TRUE(first.boxes.empty()) << first.transcript_text;
  EXPECT_EQ(log_line(), "game files: 3 listed, 3 read, 0 not as on the disc");
  Outcome second = run(quoted(game));
  EXPECT_EQ(second.code, 0u) << second.transcript_text;
  EXPECT_TRUE(second.transcript.empty()) << "no window, no box:\n" << second.transcript_text;
  EXPECT_EQ(log_line(), "game files: 3 listed, 0 read, 0 not as on the disc");
  // Nothing of the player's was written: the game folder holds the disc's files alone.
  size_t entries = 0;
  for (auto& e : fs::recursive_directory_iterator(game)) entries += e.is_regular_file();
  EXPECT_EQ(entries, disc_files().size());
  EXPECT_EQ(fs::last_write_time(game / L"Media" / L"intro.bik"), before);
}

TEST_F(WithList, ABrokenListIsSaidInTheRunLogAndTheGameStarts) {
  write_file(release_ / L"game-files.txt", "# a list\n" + std::string(64, 'a') + " 12 /abs\n");
  const fs::path game = write_game(L"Game");
  Outcome o = run(quoted(game));
  EXPECT_EQ(o.code, 0u) << o.transcript_text;
  EXPECT_TRUE(o.boxes.empty()) << o.transcript_text;
  EXPECT_EQ(engine_line(read_file(last_run_log()), "game-files.txt "),
            "game-files.txt line 2: the path is absolute");
}

TEST_F(WithList, AnImageWithADamagedFileFailsItsUnpackAndLeavesNothing) {
  auto files = disc_files();
  files[1].second[100000] = '!';
  write_image(root_ / L"Game.iso", files);
  Outcome o = unpack(root_ / L"Game.iso");
  EXPECT_EQ(o.code, 1u) << o.transcript_text;
  ASSERT_EQ(o.boxes.size(), 1u) << o.transcript_text;
  EXPECT_EQ(o.boxes[0].text,
            L"The disc image could not be unpacked:\n\nMedia\\intro.bik in the disc image is damaged: its "
            L"contents differ from the disc's. Unpacking the image again would not help: make the image "
            L"again from the disc, or get another copy of it.");
  EXPECT_EQ(o.code, 1u);
  EXPECT_FALSE(fs::exists(user_folder() / L"Game")) << "nothing of the unpack is left";
  EXPECT_FALSE(fs::exists(user_folder() / L"Game.unpacking"));
}

TEST_F(WithList, AGoodImageUnpacksCheckedAndItsFirstStartReadsNothing) {
  auto files = disc_files();
  write_image(root_ / L"Game.iso", files);
  Outcome o = unpack(root_ / L"Game.iso");
  EXPECT_EQ(o.code, 0u) << o.transcript_text;
  EXPECT_TRUE(o.boxes.empty()) << o.transcript_text;
  EXPECT_EQ(log_line(), "game files: 3 listed, 0 read, 0 not as on the disc");
}

}  // namespace
}  // namespace e2e
