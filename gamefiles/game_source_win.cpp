// What a path the user gave names (Win32): the wide side of game_judge.cpp, which decides.
#include "gamefiles/game_source.h"

#include <windows.h>

#include <cwchar>

#include "common/launcher_paths.h"
#include "common/limits.h"
#include "common/online_files.h"
#include "common/reparse.h"
#include "common/tree_walk.h"
#include "common/wide_text.h"
#include "gamefiles/disc_image.h"
#include "gamefiles/game_files_check.h"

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

// A device, a pipe or a console (CON, NUL, \\.\pipe\..., Wine's Z:\dev\zero) is neither a
// folder nor a file. Opened for no access at all, which reads nothing and never waits.
bool names_no_file(const wchar_t* path, const char* utf8) {
  if (path_names_device(utf8)) return true;
  if (attributes_of(path) != INVALID_FILE_ATTRIBUTES) return false;
  wchar_t long_form[kLongGamePathUnits];
  HANDLE file = CreateFileW(long_game_path(path, long_form), 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(file);
  CloseHandle(file);
  return type != FILE_TYPE_DISK;
}

constexpr int kMostFolderLevels = 64;  // the game's own tree is a few levels deep

// The scan of a folder (out, kGamePathUnits, its path as given) for an online-only file; the
// walk runs on the long form, and out gets the file's path in the form given. Paths the
// caller's buffer can't hold are passed over.
struct OnlineScan {
  wchar_t* out;
  size_t length;  // of the folder in out
};

TreeWalkAction look_for_online_only(const TreeWalkEntry* entry, void* context) {
  auto* scan = static_cast<OnlineScan*>(context);
  const size_t below = entry->length - entry->root_length;
  const size_t length = scan->length + below;
  if (entry->step == kTreeWalkEnter) {
    // A folder leaves room for "\*" below it, or is not listed.
    const bool listed = entry->depth <= kMostFolderLevels && length + 2 < kGamePathUnits;
    return listed ? kTreeWalkNext : kTreeWalkSkip;
  }
  // Links are not followed.
  if (entry->step != kTreeWalkFile || is_link_entry(entry->attributes, entry->reparse_tag) ||
      length >= kGamePathUnits || !is_online_only(entry->attributes))
    return kTreeWalkNext;
  wmemcpy(scan->out + scan->length, entry->path + entry->root_length, below + 1);
  return kTreeWalkStop;
}

// Walks the folder in path (a buffer of kGamePathUnits) for an online-only file, leaving its
// path there when one is found.
bool walk_for_online_only(wchar_t* path) {
  OnlineScan scan = {path, wcslen(path)};
  return walk_wide_tree(path, 0, look_for_online_only, &scan) == 1;
}

// The walk with a list: the whole game folder, every file compared with the list, and the
// first online-only file below Media kept; it never stops early.
struct ListScan {
  OnlineScan online;   // out holds the game folder; the first online-only file once found
  bool found_online;
  GameFilesCheck* check;
  uint64_t volume;     // of the game folder (from its default.xbe): the listing has no volume
};

bool below_media(const TreeWalkEntry* entry) {
  const wchar_t* below = entry->path + entry->root_length;  // "\Media\..."
  return entry->length - entry->root_length > 7 && _wcsnicmp(below, L"\\Media\\", 7) == 0;
}

TreeWalkAction compare_with_list(const TreeWalkEntry* entry, void* context) {
  auto* scan = static_cast<ListScan*>(context);
  if (entry->step != kTreeWalkFile)
    return entry->step == kTreeWalkEnter && entry->depth > kMostFolderLevels ? kTreeWalkSkip
                                                                             : kTreeWalkNext;
  if (is_link_entry(entry->attributes, entry->reparse_tag)) return kTreeWalkNext;
  if (!scan->found_online && below_media(entry) && is_online_only(entry->attributes)) {
    OnlineScan* online = &scan->online;
    const size_t below = entry->length - entry->root_length;
    if (online->length + below < kGamePathUnits) {
      wmemcpy(online->out + online->length, entry->path + entry->root_length, below + 1);
      scan->found_online = true;
    }
  }
  char relative[kUtf8PathBytes];
  const int n = WideCharToMultiByte(CP_UTF8, 0, entry->path + entry->root_length + 1,
                                    static_cast<int>(entry->length - entry->root_length - 1),
                                    relative, sizeof relative, nullptr, nullptr);
  if (n <= 0) return kTreeWalkNext;
  FileState seen = {scan->volume, {entry->file_id, 0}, entry->size, entry->write_time,
                    entry->change_time};
  note_seen_file(scan->check, relative, static_cast<size_t>(n), seen);
  return kTreeWalkNext;
}

}  // namespace

bool file_is_online_only(const wchar_t* path) { return is_online_only(attributes_of(path)); }

bool find_online_only_file(const wchar_t* folder, wchar_t* out) {
  out[0] = 0;
  if (join_wide(out, kGamePathUnits, folder, L"default.xbe") == 0 && file_is_online_only(out))
    return true;
  if (join_wide(out, kGamePathUnits, folder, L"Media") == 0 && walk_for_online_only(out))
    return true;
  out[0] = 0;
  return false;
}

bool scan_game_folder(const wchar_t* folder, wchar_t* out, GameFilesCheck* check) {
  if (check == nullptr) return find_online_only_file(folder, out);
  out[0] = 0;
  if (join_wide(out, kGamePathUnits, folder, L"default.xbe") == 0 && file_is_online_only(out))
    return true;
  ListScan scan = {{out, 0}, false, check, 0};
  FileIdentity volume;
  char xbe[kUtf8PathBytes];
  if (wide_to_utf8(out, xbe, sizeof xbe) == 0 && file_identity_at(xbe, &volume) == 0)
    scan.volume = volume.volume;
  copy_wide(out, kGamePathUnits, folder);
  scan.online.length = wcslen(out);
  walk_wide_tree(folder, kTreeWalkFileIds, compare_with_list, &scan);
  if (scan.found_online) return true;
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
  // Not taken for a folder that does not exist: the image's judge, whose reader opens only
  // files, says what it is.
  if (names_no_file(path, utf8.text)) {
    if (settled != path) copy_wide(settled, kGamePathUnits, path);
    return GameSource::kDiscImage;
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
