#include "launch/migrate.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>

#include "common/launcher_paths.h"
#include "common/limits.h"
#include "common/messages.h"
#include "common/startup_win32.h"
#include "common/wide_tree.h"
#include "common/win_text.h"

static DWORD attributes_of(const wchar_t* path) {
  wchar_t long_form[kLongGamePathUnits];
  return path[0] ? GetFileAttributesW(long_game_path(path, long_form)) : INVALID_FILE_ATTRIBUTES;
}

// Every file of source is in target with the same size. The shell's copy can skip a file it
// can't read and still report success (Wine does); a partial copy would then stand for the
// saves forever, since an existing target is never copied again.
static bool same_tree(const wchar_t* source, const wchar_t* target, int depth) {
  wchar_t pattern[kGamePathUnits];
  if (depth >= 64 || join_wide(pattern, kGamePathUnits, source, L"*") != 0) return false;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(pattern, &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool same = true;
  do {
    if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
    wchar_t from[kGamePathUnits], to[kGamePathUnits];
    WIN32_FILE_ATTRIBUTE_DATA copy;
    if (join_wide(from, kGamePathUnits, source, found.cFileName) != 0 ||
        join_wide(to, kGamePathUnits, target, found.cFileName) != 0 ||
        !GetFileAttributesExW(to, GetFileExInfoStandard, &copy)) {
      same = false;
    } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      same = (copy.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && same_tree(from, to, depth + 1);
    } else {
      same = !(copy.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
             copy.nFileSizeHigh == found.nFileSizeHigh && copy.nFileSizeLow == found.nFileSizeLow;
    }
  } while (same && FindNextFileW(find, &found));
  FindClose(find);
  return same;
}

// The shell's copy takes no long form: a tree with a path of MAX_PATH units or more, where
// it is or where it would land, is never handed to it, so it can't stop half-way down there.
static bool fits_shell_copy(const wchar_t* source, const wchar_t* target, int depth) {
  if (wcslen(source) >= MAX_PATH || wcslen(target) >= MAX_PATH) return false;
  wchar_t pattern[kGamePathUnits];
  if (depth >= 64 || join_wide(pattern, kGamePathUnits, source, L"*") != 0) return false;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(pattern, &found);
  if (find == INVALID_HANDLE_VALUE) return true;  // nothing listed: the copy itself decides
  bool fits = true;
  do {
    if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
    wchar_t from[kGamePathUnits], to[kGamePathUnits];
    fits = join_wide(from, kGamePathUnits, source, found.cFileName) == 0 &&
           join_wide(to, kGamePathUnits, target, found.cFileName) == 0 &&
           ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? fits_shell_copy(from, to, depth + 1)
                                                               : wcslen(from) < MAX_PATH && wcslen(to) < MAX_PATH);
  } while (fits && FindNextFileW(find, &found));
  FindClose(find);
  return fits;
}

// A list of one path for SHFileOperationW, ended by two terminators.
static bool double_terminated(wchar_t* out, size_t cap, const wchar_t* path) {
  size_t n = wcslen(path);
  if (n + 2 > cap) return false;
  wmemcpy(out, path, n);
  out[n] = 0;
  out[n + 1] = 0;
  return true;
}

static bool copy_folder(const wchar_t* source, const wchar_t* into) {
  wchar_t from[kGamePathUnits + 1], to[kGamePathUnits + 1];
  if (!double_terminated(from, kGamePathUnits + 1, source) ||
      !double_terminated(to, kGamePathUnits + 1, into))
    return false;
  SHFILEOPSTRUCTW op = {};
  op.wFunc = FO_COPY;
  op.pFrom = from;
  op.pTo = to;
  op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;
  ensure_com();
  return SHFileOperationW(&op) == 0 && !op.fAnyOperationsAborted;
}

// 0 copied or nothing to do, 1 after the message.
static int migrate_one(const wchar_t* game_folder, const wchar_t* name) {
  wchar_t source[kGamePathUnits], target[kGamePathUnits];
  if (join_wide(source, kGamePathUnits, game_folder, name) != 0 ||
      join_wide(target, kGamePathUnits, g_paths.saves_dir, name) != 0)
    return 0;
  DWORD a = attributes_of(source);
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) return 0;
  if (attributes_of(target) != INVALID_FILE_ATTRIBUTES) return 0;
  if (fits_shell_copy(source, target, 0) && copy_folder(source, g_paths.saves_dir) &&
      same_tree(source, target, 0))
    return 0;
  remove_wide_tree(target);
  wchar_t text[kMessageBytes];
  format_wide(text, kMessageBytes,
              L"The saves in\n%ls\ncould not be copied into\n%ls\nso the game was not started. "
              L"The originals are untouched.",
              source, g_paths.saves_dir);
  show_message(kErrorStyle, text);
  return 1;
}

int migrate_saves(const wchar_t* game_folder) {
  if (!is_portable() || g_paths.saves_dir[0] == 0) return 0;
  if (migrate_one(game_folder, L"UDATA") != 0) return 1;
  return migrate_one(game_folder, L"TDATA");
}
