// A game folder the settings file can't take: the player is told at once, with the reason,
// instead of being asked for the folder again at the next start without a word.
#include <windows.h>

#include <gtest/gtest.h>

#include "launcher_e2e.h"

namespace e2e {
namespace {

class SettingsE2e : public Release {};

TEST_F(SettingsE2e, AGameFolderThatCantBeRememberedIsSaid) {
  make_portable();
  const fs::path game = make_game(L"Neon Tide Runner");
  write_file(settings_file(), "scale=2\n");
  // Held without sharing, as a scanner or a sync tool may hold it.
  HANDLE held = CreateFileW(settings_file().wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const Outcome run = this->run(quoted(game), {IDOK});
  CloseHandle(held);
  ASSERT_EQ(run.boxes.size(), 1u) << run.transcript_text;
  const std::wstring& text = run.boxes[0].text;
  EXPECT_EQ(text.rfind(L"TOLV-PC couldn't remember the game's folder: " + settings_file().wstring() +
                           L" couldn't be written: ",
                       0),
            0u)
      << run.transcript_text;
  EXPECT_NE(text.find(L" (error 32).\n\nThe game starts now, but the next start will ask for its folder again."),
            std::wstring::npos)
      << run.transcript_text;
  EXPECT_EQ(run.boxes[0].icon, MessageIcon::kWarning);
  EXPECT_EQ(run.code, 0u) << run.transcript_text;
  EXPECT_NE(engine_line(read_file(last_run_log()), "TOLV_GAME_DIR="), "") << run.transcript_text;
  EXPECT_EQ(read_file(settings_file()), "scale=2\n");  // the player's other settings stay
}

}  // namespace
}  // namespace e2e
