#pragma once
// The game files' check on Windows: the release's list, where a folder's remembered
// identities are kept, and the hashing of the files to check on worker threads behind the
// plain progress window ("Checking the game's files…", percent, Cancel).
#ifdef _WIN32
#include <windows.h>

#include <cstddef>

#include "gamefiles/game_files_check.h"

// The release's game-files.txt beside TOLV-PC.exe, read once: the list, or null when the
// release has none or it is broken; then why in problem ("game-files.txt line 3: ..."), which
// is empty otherwise.
const GameFilesList* release_game_files(char* problem, size_t problem_size);

// The record of a game folder's remembered identities, in the user folder (portable or per
// user), never in the game folder: "game-checks\game-files-<digest of the folder>.txt". 0 with
// its path in out (UTF-8) and the folder in folder_utf8; -1 when a path does not convert.
int remembered_record_path(const wchar_t* game, char* out, size_t size, char* folder_utf8,
                           size_t folder_size);
// Makes the record's folder and writes the record: 0 or -1.
int save_remembered_record(const GameFilesCheck* check, const wchar_t* game);

// Hashes the planned files (plan_hashing) below the game folder on a few worker threads while
// the progress window shows how far they are. 0 when done, 1 after a Cancel (nothing of the
// cancelled files is settled).
int hash_behind_window(GameFilesCheck* check, const wchar_t* game);

constexpr UINT kCheckProgressMessage = WM_APP + 10;  // a worker ended; the last one closes it
constexpr wchar_t kCheckWindowClass[] = L"TOLVCheckFiles";
#endif
