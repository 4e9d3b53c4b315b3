#pragma once
// Measuring and deleting the build tools and the code generated from the user's game, and
// the two general tree operations other parts use. Windows only: the trees are walked on
// "\\?\" long forms, and a path whose long form does not fit is never cut, it fails.
#include <cstddef>
#include <cstdint>

// Nothing is left at path afterwards (a folder with all it holds, a file, or nothing there):
// 0; else -1. A folder link is removed as a link; what it points to is never touched. Other
// reparse points (cloud placeholders) are ordinary files and folders.
int remove_tree(const char* path);
// remove_tree; on -1, why holds "<first entry that stayed>: <Windows' text> (error N)".
int remove_tree_explained(const char* path, char* why, size_t size);

// Sum of the sizes of all files beneath the folder (what folder links point to counts too);
// 0 when there is no such folder. Folders that can't be listed count as empty.
uint64_t tree_size(const char* path);

// Removes tools, build/generated, build/work, build/obj, build/tmp and build/default.xbe
// under root, trying every one; 0 when all are gone, -1 when anything stayed.
int delete_tools(const char* root);

// What delete_tools would free, less build/tmp.
uint64_t tools_size(const char* root);
