#pragma once
// The launcher's last step: starting the engine, with its run logs (Windows).
#ifdef _WIN32
#include <cstdint>

struct FileRetryTimings;

// Moves the last-run log to run-YYYYMMDD-HHMMSS.log and keeps the five newest run logs; a
// held log is waited for with the product's timings (launch_engine rotates with this).
void rotate_run_logs();
// The same with the waits given (common/file_retry.h): rotate_run_logs passes the product's,
// a test build of the launcher shorter ones.
void rotate_run_logs_with(const FileRetryTimings* timings);

// A line the launcher itself puts at the top of this run's log, before the engine's output
// (what it found wrong with the release's game-files list, what the game files' check read).
// Lines that no longer fit in the notes' 4 KiB are dropped.
void add_run_log_note(const char* line);

// An event (a HANDLE; may be null) that is set while the engine runs and that the engine
// inherits, so that it lives as long as the game, whatever ends the launcher: the launcher's
// lock against a second start while the game plays (launcher/single_instance.h). The engine
// inherits exactly this and its log, nothing else of the launcher's.
void set_game_running_event(void* event);

// Starts engine\tolv_recomp.exe on the game folder with the launcher's variables, captures
// its output in the last-run log and waits for it. scale: 0 for none, else 1 to 6. Returns
// the engine's exit code (after the exit-3 or crash message), or 1 when it can't run.
// forget_game (may be null) gets the game folder when the engine says the files won't work,
// before the message: the entry empties the remembered folder with it when it is that one,
// so the next start asks again.
uint32_t launch_engine(const wchar_t* game_folder, int scale, bool fullscreen,
                       void (*forget_game)(const wchar_t* game_folder));
#endif
