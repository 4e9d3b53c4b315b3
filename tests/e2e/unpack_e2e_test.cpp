// The real TOLV-PC.exe given a disc image: the question, the unpack window followed to its
// end, play from the unpacked folder; declining, stopping, and images turned away.
#include <cstring>

#include "compressed_image_writer.h"
#include "costly_images.h"
#include "gamefiles/game_check.h"
#include "launcher_e2e.h"
#include "ui_driver_unpack.h"
#include "unpack_images.h"
#include "xbe_writer.h"
#include "xdvdfs_writer.h"

namespace e2e {
namespace {

using namespace fixtures;
class UnpackTest : public Release {
 protected:
  // Agrees to unpack (question: the box that asked), lets the unpack window run to its end, and
  // returns what the run left after it.
  Outcome unpack_through(ChildProcess* child, UiDriver& ui, MessageBoxView* question) {
    *question = ui.answer(IDOK);
    FoundWindow window = wait_unpack_window(ui);
    if (window.hwnd) follow_unpack_window(ui, window.hwnd);
    return finish(child, ui);
  }
};

constexpr uint64_t kMiB = 1 << 20;
const std::wstring kFirstLabel = L"Unpacking the disc image... (this happens once)";

TreeNode game_tree() {
  return dir_node("", {file_node("default.xbe", build_xbe(supported_xbe())),
                       dir_node("Media", {pattern_file("intro.bik", 40 * kMiB),
                                          dir_node("Levels", {pattern_file("level1.dat", 3 * kMiB)})})});
}

std::wstring question_for(const fs::path& target) {
  return L"TOLV-PC will unpack your disc image once, into:\n\n" + target.wstring() +
         L"\n\nIt takes a minute or two and needs about as much free space as the image. Go ahead?";
}

std::wstring widen(const char* text) {
  std::wstring out;
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  out.resize(n > 0 ? n - 1 : 0);
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
  return out;
}

// The game with a 256 MiB movie, so the window stays up long enough to be watched.
void write_game(const fs::path& image) {
  TreeNode root = game_tree();
  root.children[1].children.push_back(file_node("movie.bik", "placeholder"));
  make_sparse_file(image.string(), write_xdvdfs(image.string(), root), "Media/movie.bik", 256u << 20);
}

// A game whose first file in extraction order ("Audio" sorts before "default.xbe") is 1 GiB:
// long enough to be stopped, and a stop leaves no default.xbe.
constexpr uint32_t kBigSize = 1u << 30;
void write_long_game(const fs::path& image) {
  TreeNode root = game_tree();
  root.children.push_back(dir_node("Audio", {file_node("big.bin", "placeholder")}));
  make_sparse_file(image.string(), write_xdvdfs(image.string(), root), "Audio/big.bin", kBigSize);
}

std::vector<uint8_t> read_bytes(const fs::path& path) {
  const std::string text = read_file(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Each state seen pairs the label with the bar; the bar only moves forward.
void expect_label_follows_bar(const std::vector<UnpackSample>& seen, const std::string& transcript) {
  ASSERT_FALSE(seen.empty()) << transcript;
  int last = 0;
  for (const UnpackSample& s : seen) {
    if (s.label == kFirstLabel) {
      EXPECT_EQ(s.position, 0) << transcript;
      continue;
    }
    EXPECT_EQ(s.label, L"Unpacking the disc image... " + std::to_wstring(s.position) + L"%") << transcript;
    EXPECT_GE(s.position, last) << transcript;
    last = s.position;
  }
}

// A picked image file, and a picked folder that holds only an image, both play from the
// unpacked folder; the next start uses that folder without asking.
TEST_F(UnpackTest, PlaysFromTheUnpackedFolder) {
  const fs::path images = root_ / L"images";
  fs::create_directories(images);
  write_game(images / L"Game.Disc1.iso");
  const fs::path target = user_folder() / L"Game.Disc1";
  const struct {
    const char* what;
    std::wstring arguments;
  } cases[] = {{"image file", quoted(images / L"Game.Disc1.iso")}, {"folder with an image", quoted(images)}};
  for (const auto& c : cases) {
    // The last case's launcher and engine have ended, but Wine may still hold a file of theirs
    // for a moment: a folder left half removed would send the unpack to "NAME (2)".
    if (fs::exists(target)) remove_tree(target);
    ChildProcess child = start(c.arguments);
    UiDriver ui(child);
    MessageBoxView question = ui.answer(IDOK);
    EXPECT_EQ(question.text, question_for(target)) << c.what;
    EXPECT_EQ(question.icon, MessageIcon::kInformation) << c.what;
    FoundWindow window = wait_unpack_window(ui);
    std::vector<UnpackSample> seen;
    if (window.hwnd) seen = follow_unpack_window(ui, window.hwnd);
    Outcome o = finish(&child, ui);
    EXPECT_EQ(o.code, 0u) << c.what << "\n" << o.transcript_text;
    EXPECT_TRUE(o.boxes.empty()) << o.transcript_text;
    expect_label_follows_bar(seen, o.transcript_text);
    EXPECT_EQ(fs::file_size(target / L"Media" / L"intro.bik"), 40 * kMiB) << c.what;
    EXPECT_EQ(fs::file_size(target / L"Media" / L"movie.bik"), 256 * kMiB) << c.what;
    EXPECT_EQ(engine_line(read_file(last_run_log()), "TOLV_GAME_DIR="), "TOLV_GAME_DIR=" + to_utf8(target.wstring()))
        << c.what;
  }

  Outcome again = run(quoted(images / L"Game.Disc1.iso"));
  EXPECT_EQ(again.code, 0u) << again.transcript_text;
  EXPECT_TRUE(again.transcript.empty()) << "no question, no window:\n" << again.transcript_text;
}

// Another game's image listed first (the system lists by name here) does not stand in the way
// of the supported one beside it.
TEST_F(UnpackTest, TheSupportedImageAmongSeveralIsTaken) {
  const fs::path images = root_ / L"images";
  fs::create_directories(images);
  XbeSpec other = supported_xbe();
  other.title_id = 0x41420007, other.title_name = u"Apex Circuit", other.base_address = 0;
  write_xdvdfs((images / L"Apex Circuit.iso").string(),
               dir_node("", {file_node("default.xbe", build_xbe(other)), dir_node("Media", {})}));
  write_xdvdfs((images / L"Neon Tide Runner.iso").string(), game_tree());
  const fs::path target = user_folder() / L"Neon Tide Runner";
  ChildProcess child = start(quoted(images));
  UiDriver ui(child);
  MessageBoxView question;
  Outcome o = unpack_through(&child, ui, &question);
  EXPECT_EQ(o.code, 0u) << o.transcript_text;
  EXPECT_TRUE(o.boxes.empty()) << o.transcript_text;
  EXPECT_EQ(question.text, question_for(target));
  EXPECT_EQ(engine_line(read_file(last_run_log()), "TOLV_GAME_DIR="), "TOLV_GAME_DIR=" + to_utf8(target.wstring()));
  EXPECT_FALSE(fs::exists(user_folder() / L"Apex Circuit"));
}

// A hard-disk-ready folder (a loader default.xbe beside the image in two parts, game.1.cci
// and game.2.cci, no Media) picked in the folder picker: the image is unpacked into one folder
// and played from.
TEST_F(UnpackTest, AHardDiskReadyFolderPickedIsUnpacked) {
  const fs::path ready = root_ / L"hard-disk-ready";
  fs::create_directories(ready);
  const std::vector<uint8_t> loader = build_xbe(supported_xbe());
  write_file(ready / L"default.xbe", std::string(loader.begin(), loader.end()));
  const fs::path plain = root_ / L"plain.iso";
  write_xdvdfs(plain.string(), game_tree());
  std::vector<uint8_t> image = read_bytes(plain);
  image.resize((image.size() + 2047) / 2048 * 2048);
  fs::remove(plain);
  CompressedOptions two_parts{CompressedFormat::cci, {}, image.size() / 3, {}};
  ASSERT_EQ(write_compressed_files((ready / L"game").string(), write_compressed(image, two_parts)).size(), 2u);
  const fs::path target = user_folder() / L"game";
  ChildProcess child = start(L"");
  UiDriver ui(child);
  ASSERT_TRUE(ui.pick_folder(ready.wstring())) << ui.transcript_text();
  MessageBoxView question;
  Outcome o = unpack_through(&child, ui, &question);
  EXPECT_EQ(o.code, 0u) << o.transcript_text;
  EXPECT_TRUE(o.boxes.empty()) << o.transcript_text;
  EXPECT_EQ(question.text, question_for(target));
  EXPECT_EQ(fs::file_size(target / L"Media" / L"intro.bik"), 40 * kMiB);
  EXPECT_EQ(engine_line(read_file(last_run_log()), "TOLV_GAME_DIR="), "TOLV_GAME_DIR=" + to_utf8(target.wstring()));
  EXPECT_EQ(read_file(settings_file()), "game_dir=" + to_utf8(target.wstring()) + "\n");
}

// A compressed image on the command line unpacks and plays like the plain one: a CCI in two
// parts (named by its second part) and a whole CSO, each into one folder named after the
// image; a damaged one is turned away with the block and the file named.
TEST_F(UnpackTest, CompressedImagesUnpackAndPlay) {
  const fs::path plain = root_ / L"plain.iso";
  write_xdvdfs(plain.string(), game_tree());
  std::vector<uint8_t> image = read_bytes(plain);
  image.resize((image.size() + 2047) / 2048 * 2048);
  CompressedOptions two_parts{CompressedFormat::cci, {}, image.size() / 3, {}};
  write_compressed_files((root_ / L"Game").string(), write_compressed(image, two_parts));
  write_compressed_files((root_ / L"Other").string(), write_compressed(image, {CompressedFormat::cso, {}, 0, {}}));
  const struct {
    const wchar_t* file;
    const wchar_t* folder;
  } cases[] = {{L"Game.2.cci", L"Game"}, {L"Other.cso", L"Other"}};
  for (const auto& c : cases) {
    const fs::path target = user_folder() / c.folder;
    ChildProcess child = start(quoted(root_ / c.file));
    UiDriver ui(child);
    MessageBoxView question = ui.answer(IDOK);
    EXPECT_EQ(question.text, question_for(target));
    FoundWindow window = wait_unpack_window(ui);
    if (window.hwnd) follow_unpack_window(ui, window.hwnd);
    Outcome o = finish(&child, ui);
    EXPECT_EQ(o.code, 0u) << o.transcript_text;
    EXPECT_TRUE(o.boxes.empty()) << o.transcript_text;
    EXPECT_EQ(read_bytes(target / L"Media" / L"Levels" / L"level1.dat"), pattern_bytes("level1.dat", 0, 3 * kMiB));
    EXPECT_EQ(engine_line(read_file(last_run_log()), "TOLV_GAME_DIR="), "TOLV_GAME_DIR=" + to_utf8(target.wstring()));
  }

  CompressedImage damaged = write_compressed(image, {CompressedFormat::cci, {}, 0, {}});
  put_le(damaged.parts[0], index_offset(damaged.parts[0], CompressedFormat::cci) + 4 * 33, 0x7FFFFFF0, 4);
  write_compressed_files((root_ / L"Damaged").string(), damaged);
  Outcome o = run(quoted(root_ / L"Damaged.cci"));
  EXPECT_EQ(o.code, 1u) << o.transcript_text;
  ASSERT_EQ(o.boxes.size(), 1u) << o.transcript_text;
  EXPECT_EQ(o.boxes[0].text, L"These files won't work with TOLV-PC.\n\nThat disc image cannot be read: block 32's data "
                             L"lies past the end of Damaged.cci (damaged or incomplete image?).");
  EXPECT_FALSE(fs::exists(user_folder() / L"Damaged"));
}

TEST_F(UnpackTest, DecliningEndsWithNothingWritten) {
  write_xdvdfs((root_ / L"Game.iso").string(), game_tree());
  Outcome o = run(quoted(root_ / L"Game.iso"), {IDCANCEL});
  EXPECT_EQ(o.code, 1u) << o.transcript_text;
  ASSERT_EQ(o.boxes.size(), 1u) << o.transcript_text;
  EXPECT_EQ(o.boxes[0].text, question_for(user_folder() / L"Game"));
  EXPECT_FALSE(fs::exists(user_folder() / L"Game"));
}

// Cancel and the close box end the launcher with 1 and no message; the window says
// "Cancelling…" while what was written goes, with its mark, and the next start asks again.
TEST_F(UnpackTest, StoppedByTheUser) {
  write_long_game(root_ / L"Long.iso");
  const fs::path target = user_folder() / L"Long";
  const struct {
    const char* what;
    bool cancel_button;
  } cases[] = {{"Cancel", true}, {"close box", false}};
  for (const auto& c : cases) {
    // The last case's launcher and engine have ended, but Wine may still hold a file of theirs
    // for a moment: a folder left half removed would send the unpack to "NAME (2)".
    if (fs::exists(target)) remove_tree(target);
    ChildProcess child = start(quoted(root_ / L"Long.iso"));
    UiDriver ui(child);
    ui.answer(IDOK);
    FoundWindow window = wait_unpack_window(ui);
    std::wstring label_after_stop = L"(no window)";
    if (window.hwnd) {
      // Sent, not posted: once it returns the window has taken the stop. It may be gone by the
      // time the label is read (empty then), but it never says it is still unpacking.
      ui.note(c.cancel_button ? "unpack cancel" : "unpack close");
      if (c.cancel_button)
        SendMessageW(window.hwnd, WM_COMMAND, MAKEWPARAM(2, BN_CLICKED), 0);
      else
        SendMessageW(window.hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      label_after_stop = unpack_label(window.hwnd);
      follow_unpack_window(ui, window.hwnd);
    }
    Outcome o = finish(&child, ui);
    EXPECT_NE(window.hwnd, nullptr) << c.what << "\n" << o.transcript_text;
    EXPECT_EQ(o.code, 1u) << c.what << "\n" << o.transcript_text;
    EXPECT_TRUE(o.boxes.empty()) << c.what << "\n" << o.transcript_text;
    EXPECT_TRUE(label_after_stop == L"Cancelling\u2026" || label_after_stop.empty())
        << c.what << ": " << to_utf8(label_after_stop);
    EXPECT_FALSE(fs::exists(target)) << c.what;
    EXPECT_FALSE(fs::exists(user_folder() / L"Long.unpacking")) << c.what;
  }

  Outcome next = run(quoted(root_ / L"Long.iso"), {IDCANCEL});
  EXPECT_EQ(next.code, 1u);
  ASSERT_EQ(next.boxes.size(), 1u) << next.transcript_text;
  EXPECT_EQ(next.boxes[0].text, question_for(target));
}

// Among thousands of small files (less than the 8 MiB between progress reports in all), a
// Cancel after the first report still stops the unpack at the next file: the launcher ends
// with 1 and leaves nothing.
TEST_F(UnpackTest, StoppedAmongManySmallFiles) {
  TreeNode root = many_files_tree(7, 1000, 1024);
  root.children.push_back(file_node("default.xbe", build_xbe(supported_xbe())));
  root.children.push_back(dir_node("Media", {}));
  write_xdvdfs((root_ / L"Small.iso").string(), root);
  const fs::path target = user_folder() / L"Small";
  ChildProcess child = start(quoted(root_ / L"Small.iso"));
  UiDriver ui(child);
  ui.answer(IDOK);
  FoundWindow window = wait_unpack_window(ui);
  bool reported = false;
  if (window.hwnd) {
    // The first report names a percent; the next would come 8 MiB later, past the last file.
    for (int i = 0; i < 2000 && !reported; ++i, Sleep(5)) {
      const std::wstring label = unpack_label(window.hwnd);
      reported = label != kFirstLabel && label.rfind(L"Unpacking the disc image... ", 0) == 0;
    }
    ui.note("unpack cancel");
    SendMessageW(window.hwnd, WM_COMMAND, MAKEWPARAM(2, BN_CLICKED), 0);
    follow_unpack_window(ui, window.hwnd);
  }
  Outcome o = finish(&child, ui);
  EXPECT_NE(window.hwnd, nullptr) << o.transcript_text;
  EXPECT_TRUE(reported) << o.transcript_text;
  EXPECT_EQ(o.code, 1u) << o.transcript_text;
  EXPECT_TRUE(o.boxes.empty()) << o.transcript_text;
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(user_folder() / L"Small.unpacking"));
}

// A real disc's default.xbe and Media come first, so a stop usually leaves a folder that looks
// whole. Its mark keeps it from being played, however it is named, until an unpack finishes.
TEST_F(UnpackTest, AnUnfinishedUnpackIsNeverPlayed) {
  write_xdvdfs((root_ / L"Game.iso").string(), game_tree());
  const fs::path target = user_folder() / L"Game";
  fs::create_directories(target / L"Media");
  const std::vector<uint8_t> xbe = build_xbe(supported_xbe());
  write_file(target / L"default.xbe", std::string(xbe.begin(), xbe.end()));
  write_file(user_folder() / L"Game.unpacking", "");
  const std::wstring refused =
      L"Unpacking the disc image into that folder did not finish. Pick the disc image again to unpack it once "
      L"more.";

  Outcome direct = run(quoted(target));
  EXPECT_EQ(direct.code, 1u);
  ASSERT_EQ(direct.boxes.size(), 1u) << direct.transcript_text;
  EXPECT_EQ(direct.boxes[0].text, refused);
  EXPECT_EQ(direct.boxes[0].icon, MessageIcon::kError);

  write_file(settings_file(), "scale=2\ngame_dir=" + to_utf8(target.wstring()) + "\n");
  Outcome remembered = run(L"");
  EXPECT_EQ(remembered.code, 1u);
  ASSERT_EQ(remembered.boxes.size(), 1u) << remembered.transcript_text;
  EXPECT_EQ(remembered.boxes[0].text, refused);
  EXPECT_EQ(read_file(settings_file()), "scale=2\ngame_dir=\n") << "the next start asks again";
  EXPECT_FALSE(fs::exists(last_run_log())) << "the engine never ran";

  Outcome image = run(quoted(root_ / L"Game.iso"), {IDOK});
  EXPECT_EQ(image.code, 0u) << image.transcript_text;
  ASSERT_GE(image.boxes.size(), 1u) << image.transcript_text;
  EXPECT_EQ(image.boxes[0].text, question_for(target));
  EXPECT_EQ(fs::file_size(target / L"Media" / L"intro.bik"), 40 * kMiB);
  EXPECT_FALSE(fs::exists(user_folder() / L"Game.unpacking"));
}

// An image named after one of the launcher's own entries in the user folder unpacks beside
// them: the engine gets its save folder and the game's as two folders, and the settings file
// stays a file.
TEST_F(UnpackTest, LauncherFoldersAreNeverAGamesFolder) {
  const fs::path images = root_ / L"images";
  fs::create_directories(images);
  for (const wchar_t* name : {L"save", L"Settings"}) {
    write_xdvdfs((images / (std::wstring(name) + L".iso")).string(), game_tree());
    ChildProcess child = start(quoted(images / (std::wstring(name) + L".iso")));
    UiDriver ui(child);
    const fs::path target = user_folder() / (L"_" + std::wstring(name));
    MessageBoxView question = ui.answer(IDOK);
    EXPECT_EQ(question.text, question_for(target)) << to_utf8(name);
    FoundWindow window = wait_unpack_window(ui);
    if (window.hwnd) follow_unpack_window(ui, window.hwnd);
    Outcome o = finish(&child, ui);
    EXPECT_EQ(o.code, 0u) << to_utf8(name) << "\n" << o.transcript_text;
    EXPECT_EQ(fs::file_size(target / L"Media" / L"intro.bik"), 40 * kMiB) << to_utf8(name);
    const std::string log = read_file(last_run_log());
    EXPECT_EQ(engine_line(log, "TOLV_GAME_DIR="), "TOLV_GAME_DIR=" + to_utf8(target.wstring())) << to_utf8(name);
    EXPECT_EQ(engine_line(log, "TOLV_SAVE_DIR="), "TOLV_SAVE_DIR=" + to_utf8((user_folder() / L"save").wstring()));
  }
  EXPECT_TRUE(fs::is_empty(user_folder() / L"save")) << "no game files among the saves";
  EXPECT_TRUE(fs::is_regular_file(settings_file()));
  EXPECT_FALSE(fs::exists(user_folder() / L"settings.unpacking"));
}

// An archive named .iso is told apart from an image; only another build gets the one-build
// explanation.
TEST_F(UnpackTest, WrongFilesAreTurnedAway) {
  write_file(root_ / L"Game.iso", std::string("PK\x03\x04rest of a zip archive", 24));
  XbeSpec other = supported_xbe();
  other.sections[3].raw_size += 0x1000;
  const std::vector<uint8_t> other_xbe = build_xbe(other);
  write_xdvdfs((root_ / L"Other.iso").string(), dir_node("", {file_node("default.xbe", other_xbe), dir_node("Media", {})}));
  char other_message[512];
  ASSERT_EQ(check_xbe_build(other_xbe.data(), other_xbe.size(), other_message, sizeof other_message), 3);
  const std::wstring heading = widen("These files won't work with TOLV-PC");
  const struct {
    const wchar_t* image;
    std::wstring text;
  } cases[] = {
      {L"Game.iso", heading + L".\n\nThat file is a zip archive, not a disc image: unpack it first, then pick the .iso "
                              L"that comes out of it (or the folder of the game's files)."},
      {L"Other.iso",
       heading + L".\n\n" + widen(other_message) +
           L"\n\nTOLV-PC is translated from one build of the game, address for address: the standalone US disc of "
           L"Neon Tide Runner (NTSC, 2002). It runs only that disc's files. The European and Japanese releases and "
           L"the Apex Circuit + TOLV combo discs are built differently, and the game would crash a few seconds in. "
           L"Use the files of a standalone US disc."},
  };
  for (const auto& c : cases) {
    Outcome o = run(quoted(root_ / c.image));
    EXPECT_EQ(o.code, 1u) << to_utf8(c.image);
    ASSERT_EQ(o.boxes.size(), 1u) << o.transcript_text;
    EXPECT_EQ(o.boxes[0].text, c.text);
    EXPECT_EQ(o.boxes[0].icon, MessageIcon::kWarning);
  }
  EXPECT_FALSE(fs::exists(user_folder() / L"Game"));
  EXPECT_FALSE(fs::exists(user_folder() / L"Other"));
}

// A small image whose directory names the same 1 MiB 2,000 times, beside a default.xbe that
// passes the check: the unpack refuses it before writing anything, and says why.
TEST_F(UnpackTest, AnImageThatClaimsMoreThanItHoldsIsRefused) {
  write_shared_extent((root_ / L"Shared.iso").string(), 2000, 1 << 20,
                      {file_node("default.xbe", build_xbe(supported_xbe())), dir_node("Media", {})});
  const fs::path target = user_folder() / L"Shared";
  ChildProcess child = start(quoted(root_ / L"Shared.iso"));
  UiDriver ui(child);
  MessageBoxView question;
  Outcome o = unpack_through(&child, ui, &question);
  EXPECT_EQ(question.text, question_for(target));
  EXPECT_EQ(o.code, 1u) << o.transcript_text;
  ASSERT_EQ(o.boxes.size(), 1u) << o.transcript_text;  // after the question
  EXPECT_EQ(o.boxes[0].text, L"The disc image could not be unpacked:\n\nThe disc image's files overlap one another "
                             L"(damaged image?).");
  EXPECT_EQ(o.boxes[0].icon, MessageIcon::kError);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(user_folder() / L"Shared.unpacking"));
}

// A device, a pipe or a console named as the game is never read and never taken for a
// missing folder: one warning says what it is, and nothing is unpacked.
TEST_F(UnpackTest, DevicesPipesAndConsolesAreNotGames) {
  const std::wstring text = widen("These files won't work with TOLV-PC") +
                            L".\n\nThat is not a file or folder TOLV-PC can read: it is a device, a pipe or a console.";
  for (const wchar_t* game : {L"CON", L"NUL", L"Z:\\dev\\zero", L"\\\\.\\pipe\\tolv-no-such-pipe",
                              L"C:\\users\\com1.iso"}) {
    Outcome o = run(quoted(game));
    EXPECT_EQ(o.code, 1u) << to_utf8(game) << "\n" << o.transcript_text;
    ASSERT_EQ(o.boxes.size(), 1u) << to_utf8(game) << "\n" << o.transcript_text;
    EXPECT_EQ(o.boxes[0].text, text) << to_utf8(game);
    EXPECT_EQ(o.boxes[0].icon, MessageIcon::kWarning) << to_utf8(game);
  }
  EXPECT_FALSE(fs::exists(user_folder() / L"CON"));
  EXPECT_FALSE(fs::exists(user_folder() / L"_CON"));
}

}  // namespace
}  // namespace e2e
