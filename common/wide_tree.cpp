#include "common/wide_tree.h"

#include <windows.h>

#include <cwchar>

#include "common/launcher_paths.h"
#include "common/limits.h"
#include "common/reparse.h"
#include "common/win_text.h"

namespace {

constexpr int kMaxDepth = 64;

DWORD attributes_of(const wchar_t* path) {
  return path[0] ? GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
}

// folder is in the long form already, so the names joined below it are too.
void remove_below(const wchar_t* folder, int depth) {
  wchar_t pattern[kLongGamePathUnits];
  if (depth >= kMaxDepth || join_wide(pattern, kLongGamePathUnits, folder, L"*") != 0) return;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(pattern, &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
    wchar_t child[kLongGamePathUnits];
    if (join_wide(child, kLongGamePathUnits, folder, found.cFileName) != 0) continue;
    DWORD a = found.dwFileAttributes;
    if (a & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(child, a & ~FILE_ATTRIBUTE_READONLY);
    if ((a & FILE_ATTRIBUTE_DIRECTORY) && !is_link_entry(a, found.dwReserved0))
      remove_below(child, depth + 1);
    if (a & FILE_ATTRIBUTE_DIRECTORY) RemoveDirectoryW(child);
    else DeleteFileW(child);
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

}  // namespace

int remove_wide_tree(const wchar_t* given) {
  wchar_t long_form[kLongGamePathUnits];
  const wchar_t* path = long_game_path(given, long_form);
  DWORD a = attributes_of(path);
  if (a == INVALID_FILE_ATTRIBUTES) return 0;
  // A read-only folder keeps its entries (and, under Wine, its Unix write bit) locked.
  if (a & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path, a & ~FILE_ATTRIBUTE_READONLY);
  if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileW(path);
  } else {
    if (!path_is_link(path, a)) remove_below(path, 0);
    RemoveDirectoryW(path);
  }
  return attributes_of(path) == INVALID_FILE_ATTRIBUTES ? 0 : -1;
}
