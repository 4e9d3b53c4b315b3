#pragma once
// The launcher's last step: starting the engine, with its run logs (Windows).
#ifdef _WIN32
#include <cstdint>

// Moves the last-run log to run-YYYYMMDD-HHMMSS.log and keeps the five newest run logs.
void rotate_run_logs();

// Starts engine\tolv_recomp.exe on the game folder with the launcher's variables, captures
// its output in the last-run log and waits for it. scale: 0 for none, else 1 to 6. Returns
// the engine's exit code (after the exit-3 or crash message), or 1 when it can't run.
// forget_game (may be null) gets the game folder when the engine says the files won't work,
// before the message: the entry empties the remembered folder with it when it is that one,
// so the next start asks again.
uint32_t launch_engine(const wchar_t* game_folder, int scale, bool fullscreen,
                       void (*forget_game)(const wchar_t* game_folder));
#endif
