#pragma once
// Removing and measuring folder trees by wide path (Windows only): the tools and build folders
// the setup deletes, a half-made save copy, a half-unpacked disc image. Trees are walked on the
// long form in one path buffer, so depth is bounded only by kWideTreeUnits; a path whose long
// form does not fit is never cut, it fails.
#ifdef _WIN32
#include <cstddef>
#include <cstdint>

// Every path the setup and the unpacks make (a folder and a name of up to 4,095 bytes of UTF-8)
// in its long form, and the terminator: what they make, they can remove.
constexpr int kWideTreeUnits = 4104;

struct FileRetryTimings;

// The first entry that stayed (in its ordinary form, without the long prefix), and Windows' error for it
// (0 when none stayed).
struct TreeFailure {
  wchar_t path[kWideTreeUnits];
  unsigned long error;
};

// Removes path and everything below it. Read-only (and hidden or system) entries are made
// normal first; a link given by name or met on the way (a symbolic link, junction or mount
// point) is removed as a link, never entered. Other reparse points (cloud placeholders) are
// ordinary files and folders. Each delete that another program blocks for a moment is tried
// again (common/file_retry.h), within one budget for the whole tree (timings null: the
// product's). 0 when nothing is left at path (or nothing was there), else -1, with the first
// entry that stayed in failure when one is given.
int remove_wide_tree(const wchar_t* path, TreeFailure* failure = nullptr,
                     const FileRetryTimings* timings = nullptr);

// Sum of the sizes of all files beneath the folder (what folder links point to counts too);
// 0 when there is no such folder. Folders that can't be listed count as empty.
uint64_t wide_tree_size(const wchar_t* path);

// The same by UTF-8 path, for the setup and its downloads. A path that does not convert names
// nothing this launcher made: there is nothing to remove or measure.
// Nothing is left at path afterwards (a folder with all it holds, a file, or nothing there):
// 0; else -1. A folder link is removed as a link; what it points to is never touched. Other
// reparse points (cloud placeholders) are ordinary files and folders. Held entries are waited
// for as remove_wide_tree says (timings null: the product's).
int remove_tree(const char* path, const FileRetryTimings* timings = nullptr);
// remove_tree; on -1, why holds "<first entry that stayed>: <Windows' text> (error N)".
int remove_tree_explained(const char* path, char* why, size_t size);

// Sum of the sizes of all files beneath the folder (what folder links point to counts too);
// 0 when there is no such folder. Folders that can't be listed count as empty.
uint64_t tree_size(const char* path);
#endif
