#pragma once
// The launcher's last steps: copying old saves, starting the engine, its run logs (Windows).
#ifdef _WIN32
#include <cstdint>

// Portable mode: copies UDATA and TDATA from the game folder into the saves folder, each
// once (an existing target is never touched). A copy counts only when every file arrived
// whole; a failed one is removed so the next start tries again. 0 to go on; 1 after the
// failure message.
int migrate_saves(const wchar_t* game_folder);

// Moves the last-run log to run-YYYYMMDD-HHMMSS.log and keeps the five newest run logs.
void rotate_run_logs();

// Starts engine\tolv_recomp.exe on the game folder with the launcher's variables, captures
// its output in the last-run log and waits for it. scale: 0 for none, else 1 to 6. Returns
// the engine's exit code (after the exit-3 or crash message), or 1 when it can't run.
// forget_game (may be null) runs when the engine says the files won't work, before the
// message: the entry empties the remembered folder with it, so the next start asks again.
uint32_t launch_engine(const wchar_t* game_folder, int scale, bool fullscreen,
                       void (*forget_game)());
#endif
