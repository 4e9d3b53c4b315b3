#pragma once
// What a path the user gave names: a folder with the game's files, its default.xbe, a disc
// image, or a folder that holds one (Windows only). Game paths are wide text of at most 519
// units (buffers of kGamePathUnits).
#ifdef _WIN32
#include <cstddef>

// The folder holds a default.xbe that is not a folder, and a Media folder.
bool folder_has_game(const wchar_t* folder);

// 1 and the image's full path in out_image (520 units) when folder holds an Xbox disc image
// named *.iso or *.xiso; else 0.
int find_disc_image(const wchar_t* folder, wchar_t* out_image);

// True when path's last component is default.xbe (any case).
bool names_default_xbe(const wchar_t* path);
// Cuts path at its last backslash or slash.
void cut_to_folder(wchar_t* path);
#endif
