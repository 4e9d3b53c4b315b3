#pragma once
// What a path the user gave names: a folder with the game's files, its default.xbe, a disc
// image, or a folder that holds one (Windows only). Game paths are wide text of at most 519
// units (buffers of kGamePathUnits).
#ifdef _WIN32
#include <cstddef>

#include "common/limits.h"
#include "gamefiles/game_judge.h"

// The folder holds a default.xbe that is not a folder, and a Media folder.
bool folder_has_game(const wchar_t* folder);

// 1 and the full path in out_image (520 units) of the disc image in folder to go on with
// (find_disc_image_utf8 in gamefiles/game_judge.h); else 0.
int find_disc_image(const wchar_t* folder, wchar_t* out_image);

// The first file of the game's folder whose data is not on this PC (common/online_files.h):
// default.xbe, then the files below Media. True with its path in out (kGamePathUnits).
bool find_online_only_file(const wchar_t* folder, wchar_t* out);

// find_online_only_file and, with a check, the comparison of the game folder with the list in
// the same walk: every file's name, size and identity noted in check (note_seen_file).
struct GameFilesCheck;
bool scan_game_folder(const wchar_t* folder, wchar_t* out, GameFilesCheck* check);

// The file at path is one whose data Windows must fetch before it can be read.
bool file_is_online_only(const wchar_t* path);

// settle_game_path on wide text, for the entry and the setup's choose-game callback alike.
// settled (kGamePathUnits) receives the folder to play from, or the image to unpack; it may be
// path itself.
GameSource classify_game_source(const wchar_t* path, wchar_t* settled);

// An unpack marks its folder from before the first byte is written until the result check
// passes, with a file beside it (unpack_mark_path_utf8 in gamefiles/game_judge.h). A folder
// with the mark holds a stopped unpack (a cancel, a full disk, a crash) and is never played
// from.
constexpr size_t kUnpackMarkUnits = kGamePathUnits + 16;
// The mark's path in wide text: 0 with it in out, -1 with out empty when the folder can have
// none (a drive's root, or a mark that does not fit in cap).
int unpack_mark_path(const wchar_t* folder, wchar_t* out, size_t cap);
bool unpack_unfinished(const wchar_t* folder);
#endif
