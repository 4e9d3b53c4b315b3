#pragma once
// Copying the saves that lie in the game folder into the portable saves folder (Windows).
#ifdef _WIN32

// Portable mode: copies UDATA and TDATA from the game folder into the saves folder, each
// once (an existing target is never touched). A copy counts only when every file arrived
// whole; a failed one is removed so the next start tries again. 0 to go on; 1 after the
// failure message.
int migrate_saves(const wchar_t* game_folder);
#endif
