#pragma once
// Copying the saves that lie in the game folder into the portable saves folder (Windows).
#ifdef _WIN32

// Portable mode: copies UDATA and TDATA from the game folder into the saves folder, each
// once (an existing target is never touched). A copy lands in a folder beside the target
// and is renamed into place only when every file arrived whole; a failed one is removed so
// the next start tries again. 0 to go on; 1 after the failure message.
int migrate_saves(const wchar_t* game_folder);

// Removes the folders that copies stopped half-way left beside the saves (portable mode only).
// At start, under the one-launcher lock, so no copy is running.
void remove_unfinished_save_copies();
#endif
