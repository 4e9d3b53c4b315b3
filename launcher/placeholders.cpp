// Placeholders for parts of the launcher that are not built yet. Each block stands in for
// one function until the area that owns it lands; the owner deletes the block then.
#include <windows.h>

#include "gamefiles/game_check.h"
#include "gamefiles/unpack.h"
#include "setup/setup_entry.h"

// PLACEHOLDER(gamefiles/unpack_window.cpp): disc images can't be unpacked yet.
int unpack_disc_image(const wchar_t*, wchar_t* game_folder) {
  if (game_folder) game_folder[0] = 0;
  MessageBoxW(nullptr, L"Disc images can't be unpacked by this build yet.", L"TOLV-PC",
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  return 1;
}

// PLACEHOLDER(setup/setup_window.cpp): the setup can't run yet.
int run_setup_window(SetupRequest*) { return kSetupFailed; }
