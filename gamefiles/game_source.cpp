// Telling what a path the user gave names (Win32).
#include "gamefiles/game_source.h"

#include <windows.h>

#include <cwchar>

#include "common/launcher_paths.h"
#include "common/limits.h"
#include "common/online_files.h"
#include "common/reparse.h"
#include "common/win_text.h"
#include "gamefiles/disc_image.h"

namespace {

// Null and empty paths give the same INVALID_FILE_ATTRIBUTES as a missing one, so callers have a
// single value to test for.
DWORD attributes_of(const wchar_t* path) {
  wchar_t long_form[kLongGamePathUnits];
  return (path && path[0]) ? GetFileAttributesW(long_game_path(path, long_form))
                           : INVALID_FILE_ATTRIBUTES;
}

// The comparison is needed because INVALID_FILE_ATTRIBUTES has every bit set, the directory bit
// included: without it a missing path would pass as a folder.
bool is_existing_dir(const wchar_t* path) {
  DWORD a = attributes_of(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool ends_with_nocase(const wchar_t* name, const wchar_t* suffix) {
  // The length test keeps name + (n - m) inside the name when the suffix is the longer of the two.
  size_t n = wcslen(name), m = wcslen(suffix);
  return n >= m && _wcsicmp(name + (n - m), suffix) == 0;
}

const wchar_t* last_separator(const wchar_t* path) {
  const wchar_t* slash = wcsrchr(path, L'\\');
  const wchar_t* other = wcsrchr(path, L'/');
  // Both pointers are into the same string, so the greater one is the later separator: C:\a/b
  // gives the slash before b. Null when there is neither.
  return (other && (!slash || other > slash)) ? other : slash;
}

constexpr int kMostFolderLevels = 64;  // the game's own tree is a few levels deep

// path (kGamePathUnits, length units long) + backslash + name, in place; false when it does
// not fit.
bool append_name(wchar_t* path, size_t length, const wchar_t* name) {
  const size_t n = wcslen(name);
  const bool separator = length > 0 && path[length - 1] != L'\\' && path[length - 1] != L'/';
  // One unit is kept for the terminator. With 520 units, a length of 510, a separator and 8 more
  // make 519 and fit; 9 more are refused, with path untouched.
  if (length + (separator ? 1 : 0) + n >= kGamePathUnits) return false;
  if (separator) path[length++] = L'\\';
  wmemcpy(path + length, name, n + 1);
  return true;
}

// Walks the folder in path (a buffer of kGamePathUnits) for an online-only file, leaving its
// path there when one is found. Links are not followed; paths too long to form are passed over.
bool walk_for_online_only(wchar_t* path, int level) {
  // One buffer serves the whole recursion: each level remembers where its folder ends, appends an
  // entry there and cuts back to it. The level limit bounds the stack, as each level holds its own
  // find data and long path.
  const size_t length = wcslen(path);
  if (level > kMostFolderLevels || !append_name(path, length, L"*")) return false;
  WIN32_FIND_DATAW found;
  wchar_t long_form[kLongGamePathUnits];
  HANDLE find = FindFirstFileExW(long_game_path(path, long_form), FindExInfoBasic, &found,
                                 FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  // Takes the \* off before the handle is tested, so a failed listing also leaves just the
  // folder's path.
  path[length] = 0;
  if (find == INVALID_HANDLE_VALUE) return false;
  bool hit = false;
  do {
    const wchar_t* name = found.cFileName;
    if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0) continue;
    // A junction could lead out of the folder or back to a parent. dwReserved0 holds the reparse
    // tag when the entry is a reparse point.
    if (is_link_entry(found.dwFileAttributes, found.dwReserved0)) continue;
    if (!append_name(path, length, name)) continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      hit = walk_for_online_only(path, level + 1);
    else
      hit = is_online_only(found.dwFileAttributes);
    // After a hit no level cuts the path, so the full path set by the deepest call reaches the
    // caller.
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
  // out is the walk's working buffer: it goes in as the Media folder and comes back as the file
  // found.
  if (join_wide(out, kGamePathUnits, folder, L"Media") == 0 && walk_for_online_only(out, 0))
    return true;
  out[0] = 0;
  return false;
}

bool folder_has_game(const wchar_t* folder) {
  if (folder == nullptr || folder[0] == 0) return false;
  wchar_t path[kGamePathUnits];
  // A path that does not fit counts as no game, here and for Media below.
  if (join_wide(path, kGamePathUnits, folder, L"default.xbe") != 0) return false;
  DWORD a = attributes_of(path);
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) return false;
  if (join_wide(path, kGamePathUnits, folder, L"Media") != 0) return false;
  return is_existing_dir(path);
}

// Read out_image only after a 1: candidates are written into it before they are judged, and a
// folder that cannot be listed leaves it untouched.
int find_disc_image(const wchar_t* folder, wchar_t* out_image) {
  wchar_t pattern[kGamePathUnits];
  join_wide_cut(pattern, kGamePathUnits, folder, L"*");
  WIN32_FIND_DATAW found;
  wchar_t long_form[kLongGamePathUnits];
  HANDLE find = FindFirstFileW(long_game_path(pattern, long_form), &found);
  if (find == INVALID_HANDLE_VALUE) return 0;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    // Both endings are needed: the last four units of game.xiso are "xiso", which do not match
    // ".iso".
    if (!ends_with_nocase(found.cFileName, L".iso") && !ends_with_nocase(found.cFileName, L".xiso"))
      continue;
    join_wide_cut(out_image, kGamePathUnits, folder, found.cFileName);
    char utf8[kUtf8GamePathBytes];
    wide_to_utf8(out_image, utf8, sizeof utf8);
    // The ending only picks candidates; is_disc_image decides, and the first one it accepts in
    // listing order wins.
    if (utf8[0] != '\0' && is_disc_image(utf8)) {
      FindClose(find);
      return 1;
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
  out_image[0] = 0;
  return 0;
}

GameSource classify_game_source(const wchar_t* path, wchar_t* settled) {
  // With settled and path the same buffer the copy is skipped. The attributes must be read before
  // settled is changed, as that would change path too.
  if (settled != path) copy_wide(settled, kGamePathUnits, path);
  DWORD a = attributes_of(path);
  if (a == INVALID_FILE_ATTRIBUTES) return GameSource::kNothing;
  if (a & FILE_ATTRIBUTE_DIRECTORY) {
    if (folder_has_game(settled)) return GameSource::kGameFolder;
    // A separate buffer, because settled is the folder still being searched while candidates are
    // written.
    wchar_t image[kGamePathUnits];
    if (find_disc_image(settled, image) != 1) return GameSource::kNothing;
    copy_wide(settled, kGamePathUnits, image);
    return GameSource::kFolderWithImage;
  }
  const wchar_t* slash = last_separator(settled);
  // An existing file of another name is called a disc image by elimination; its contents are not
  // looked at here.
  if (_wcsicmp(slash ? slash + 1 : settled, L"default.xbe") != 0) return GameSource::kDiscImage;
  if (slash) {
    // A drive's root keeps its backslash: E: alone is the current folder of drive E.
    size_t cut = static_cast<size_t>(slash - settled);
    // C:\Games\default.xbe has its slash at 8 and becomes C:\Games; E:\default.xbe has it at 2 and
    // keeps three units, E:\.
    bool root = cut == 0 || (cut == 2 && settled[1] == L':');
    settled[root ? cut + 1 : cut] = 0;
  }
  return GameSource::kDefaultXbe;
}

int unpack_mark_path(const wchar_t* folder, wchar_t* out, size_t cap) {
  if (out == nullptr || cap == 0) return -1;
  out[0] = 0;
  if (folder == nullptr) return -1;
  size_t n = wcslen(folder);
  while (n > 0 && (folder[n - 1] == L'\\' || folder[n - 1] == L'/')) --n;
  // A drive or a share's root is never an unpack's folder, and has nothing beside it.
  if (n == 0 || folder[n - 1] == L':') return -1;
  // Any length but the expected one means the text was cut or failed, and a cut path could name
  // some other file.
  if (format_wide(out, cap, L"%.*ls.unpacking", static_cast<int>(n), folder) !=
      static_cast<int>(n + wcslen(L".unpacking"))) {
    out[0] = 0;
    return -1;
  }
  return 0;
}

// Only the mark's presence counts, not its contents. A folder that can have no mark is reported as
// not unfinished.
bool unpack_unfinished(const wchar_t* folder) {
  wchar_t mark[kUnpackMarkUnits];
  return unpack_mark_path(folder, mark, kUnpackMarkUnits) == 0 &&
         attributes_of(mark) != INVALID_FILE_ATTRIBUTES;
}
