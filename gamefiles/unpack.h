#pragma once
// Win32: finding a disc image in a folder, and unpacking one behind the progress window.
#ifdef _WIN32
#include <cwchar>

// 1 and the image's full path in out_image (520 units) when folder holds an Xbox disc image
// named *.iso or *.xiso; else 0.
int find_disc_image(const wchar_t* folder, wchar_t* out_image);

// Judges, confirms and unpacks the image; 0 with the folder that now holds the game's files
// in game_folder (520 units), or 1 after telling the user why it stopped (or a decline).
int unpack_disc_image(const wchar_t* image, wchar_t* game_folder);
#endif
