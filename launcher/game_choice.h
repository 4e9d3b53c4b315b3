#pragma once
// Where the game's files are: the folder picker, the remembered folder in the settings file,
// and the choose-game callback the setup calls (Windows only).
// Game paths are wide text of at most 519 units (buffers of 520).
#ifdef _WIN32
#include <cstddef>

// What the entry hands the setup as SetupRequest::choose_context; fields in this order.
struct GameChoiceContext {
  const wchar_t* game_path;  // the command line's game path; may be null or empty
  int choose;                // nonzero for --choose
};

// The system's folder picker (common item dialog, else the older folder browser); needs the
// single-threaded apartment the entry opens. 1 when out (520 units) holds the folder, 0 when
// none was picked, -1 after saying so when the folder picked is too long for it (out empty).
// It opens at last_used (the folder last tried; may be null, and may be out), else at the
// remembered game_dir, or at the nearest parent of either that exists; with neither, at the
// user's Downloads folder.
int pick_game_folder(wchar_t* out, const wchar_t* last_used);

// The remembered game_dir (made absolute against the launcher folder in portable mode) when
// it passes folder_has_game, else empty text. out: 520 units.
void resolve_game_dir(wchar_t* out);

// resolve_game_dir for a caller that opens the picker when out comes back empty: a folder
// that is remembered but gone, or that no longer holds the game, is named first in an
// information box that says which, so that the picker does not come without a word.
void resolve_game_dir_before_picker(wchar_t* out);

// Empties game_dir when it names the folder whose files failed, so that the next start asks
// again; a game given once on the command line leaves another remembered game alone.
void forget_game_dir(const wchar_t* failed);

// Remembers the folder as game_dir: relative to the launcher folder when it lies under it in
// portable mode, so a moved portable installation keeps its game.
void store_game_dir(const wchar_t* folder);

// ChooseGameFn for the setup: 1 with the game folder or disc image as UTF-8 in out, 0 when
// there is none. context is a GameChoiceContext. A picked folder too long to use is said
// at once ("That path is too long.") rather than ending the setup without a word.
int choose_game_for_setup(void* context, char* out, size_t cap);
#endif
