// What a path the user gave names (Win32): the wide side of game_judge.cpp, which decides.
#include "gamefiles/game_source.h"

#include <windows.h>

#include <cwchar>

#include "common/launcher_paths.h"
#include "common/limits.h"
#include "common/online_files.h"
#include "common/reparse.h"
#include "common/wide_text.h"

namespace {

DWORD attributes_of(const wchar_t* path) {
  wchar_t long_form[kLongGamePathUnits];
  return (path && path[0]) ? GetFileAttributesW(long_game_path(path, long_form))
                           : INVALID_FILE_ATTRIBUTES;
}

// UTF-8 for the judge; empty when the path does not convert, which names nothing.
struct Utf8Path {
  char text[kUtf8PathBytes];
  explicit Utf8Path(const wchar_t* path) {
    if (path == nullptr || wide_to_utf8(path, text, sizeof text) != 0) text[0] = '\0';
  }
};

constexpr int kMostFolderLevels = 64;  // the game's own tree is a few levels deep

// path (kGamePathUnits, length units long) + backslash + name, in place; false when it does
// not fit.
bool append_name(wchar_t* path, size_t length, const wchar_t* name) {
  const size_t n = wcslen(name);
  const bool separator = length > 0 && path[length - 1] != L'\\' && path[length - 1] != L'/';
  if (length + (separator ? 1 : 0) + n >= kGamePathUnits) return false;
  if (separator) path[length++] = L'\\';
  wmemcpy(path + length, name, n + 1);
  return true;
}

// Walks the folder in path (a buffer of kGamePathUnits) for an online-only file, leaving its
// path there when one is found. Links are not followed; paths too long to form are passed over.
bool walk_for_online_only(wchar_t* path, int level) {
  const size_t length = wcslen(path);
  if (level > kMostFolderLevels || !append_name(path, length, L"*")) return false;
  WIN32_FIND_DATAW found;
  wchar_t long_form[kLongGamePathUnits];
  HANDLE find = FindFirstFileExW(long_game_path(path, long_form), FindExInfoBasic, &found,
                                 FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  path[length] = 0;
  if (find == INVALID_HANDLE_VALUE) return false;
  bool hit = false;
  do {
    const wchar_t* name = found.cFileName;
    if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0) continue;
    if (is_link_entry(found.dwFileAttributes, found.dwReserved0)) continue;
    if (!append_name(path, length, name)) continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      hit = walk_for_online_only(path, level + 1);
    else
      hit = is_online_only(found.dwFileAttributes);
    if (!hit) path[length] = 0;
  } while (!hit && FindNextFileW(find, &found));
  FindClose(find);
  return hit;
}

}  // namespace

bool file_is_online_only(const wchar_t* path) { return is_online_only(attributes_of(path)); }

bool find_online_only_file(const wchar_t* folder, wchar_t* out) {
  out[0] = 0;
  if (join_wide(out, kGamePathUnits, folder, L"default.xbe") == 0 && file_is_online_only(out))
    return true;
  if (join_wide(out, kGamePathUnits, folder, L"Media") == 0 && walk_for_online_only(out, 0))
    return true;
  out[0] = 0;
  return false;
}

bool folder_has_game(const wchar_t* folder) { return folder_has_game_utf8(Utf8Path(folder).text); }

int find_disc_image(const wchar_t* folder, wchar_t* out_image) {
  char image[kUtf8PathBytes];
  out_image[0] = 0;
  if (find_disc_image_utf8(Utf8Path(folder).text, image, sizeof image) != 1) return 0;
  return utf8_to_wide(image, out_image, kGamePathUnits) == 0 ? 1 : 0;
}

GameSource classify_game_source(const wchar_t* path, wchar_t* settled) {
  Utf8Path utf8(path);
  if (utf8.text[0] == '\0') {
    if (settled != path) copy_wide(settled, kGamePathUnits, path ? path : L"");
    return GameSource::kNothing;
  }
  char out[kUtf8PathBytes];
  GameSource source = settle_game_path(utf8.text, out, sizeof out);
  // What the judge settled comes from path, so it converts back and fits unless a separator
  // grew it (never: separators are one unit either way).
  if (utf8_to_wide(out, settled, kGamePathUnits) != 0) settled[0] = 0;
  return source;
}

int unpack_mark_path(const wchar_t* folder, wchar_t* out, size_t cap) {
  if (out == nullptr || cap == 0) return -1;
  out[0] = 0;
  char mark[kUtf8PathBytes];
  if (folder == nullptr || unpack_mark_path_utf8(Utf8Path(folder).text, mark, sizeof mark) != 0)
    return -1;
  // A mark that does not fit in cap is none: never a cut one.
  return utf8_to_wide(mark, out, static_cast<int>(cap)) == 0 ? 0 : -1;
}

bool unpack_unfinished(const wchar_t* folder) { return unpack_mark_present(Utf8Path(folder).text); }
