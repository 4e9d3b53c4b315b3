#include "launch/migrate.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <initializer_list>

#include "common/file_retry.h"
#include "common/launcher_paths.h"
#include "common/limits.h"
#include "common/messages.h"
#include "common/startup.h"
#include "common/tree.h"
#include "common/tree_walk.h"
#include "common/wide_text.h"

static DWORD attributes_of(const wchar_t* path) {
  wchar_t long_form[kLongGamePathUnits];
  return path[0] ? GetFileAttributesW(long_game_path(path, long_form)) : INVALID_FILE_ATTRIBUTES;
}

constexpr int kMostFolderLevels = 64;

// A walk of a source tree beside the place of its copy. Both walks enter folder links, as
// the shell's copy does; the first entry that fails either check ends the walk.
struct CopyWalk {
  size_t source_length;  // of the paths as given, which the shell's copy gets
  size_t target_length;
  wchar_t to[kWideTreeUnits];  // the long form of the target, then of an entry's copy
  size_t to_length;
  bool ok;  // what the last check found
};

// The shell's copy takes no long form: a tree with a path of MAX_PATH units or more, where
// it is or where it would land, is never handed to it, so it can't stop half-way down there.
static TreeWalkAction check_shell_copy_fits(const TreeWalkEntry* entry, void* context) {
  auto* walk = static_cast<CopyWalk*>(context);
  if (entry->step == kTreeWalkLeave) return kTreeWalkNext;  // nothing listed: the copy itself decides
  const size_t below = entry->length - entry->root_length;
  walk->ok = entry->step != kTreeWalkTooLong && walk->source_length + below < MAX_PATH &&
             walk->target_length + below < MAX_PATH &&
             !(entry->step == kTreeWalkEnter && entry->depth >= kMostFolderLevels);
  return walk->ok ? kTreeWalkNext : kTreeWalkStop;
}

// Every file of source is in target with the same size. The shell's copy can skip a file it
// can't read and still report success (Wine does); a partial copy would then stand for the
// saves forever, since an existing target is never copied again.
static TreeWalkAction check_copy_same(const TreeWalkEntry* entry, void* context) {
  auto* walk = static_cast<CopyWalk*>(context);
  walk->ok = false;
  if (entry->step == kTreeWalkTooLong) return kTreeWalkStop;
  if (entry->step == kTreeWalkLeave || entry->depth == 0) {
    walk->ok = entry->step == kTreeWalkEnter || entry->listed;
    return walk->ok ? kTreeWalkNext : kTreeWalkStop;
  }
  const size_t below = entry->length - entry->root_length;
  WIN32_FILE_ATTRIBUTE_DATA copy;
  if (walk->to_length + below >= kWideTreeUnits) return kTreeWalkStop;
  wmemcpy(walk->to + walk->to_length, entry->path + entry->root_length, below + 1);
  if (!GetFileAttributesExW(walk->to, GetFileExInfoStandard, &copy)) return kTreeWalkStop;
  const bool copy_is_folder = copy.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  if (entry->step == kTreeWalkEnter)
    walk->ok = copy_is_folder && entry->depth < kMostFolderLevels;
  else
    walk->ok = !copy_is_folder && ((uint64_t{copy.nFileSizeHigh} << 32) | copy.nFileSizeLow) == entry->size;
  return walk->ok ? kTreeWalkNext : kTreeWalkStop;
}

static bool walk_beside(const wchar_t* source, const wchar_t* target, TreeVisit check) {
  CopyWalk walk = {wcslen(source), wcslen(target), {}, 0, false};
  if (!tree_walk_root(target, walk.to, &walk.to_length)) return false;
  return walk_wide_tree(source, kTreeWalkIntoLinks, check, &walk) == 0 && walk.ok;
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

// The folder beside the target that a copy lands in first ("UDATA.copying"); only a whole,
// checked copy is renamed to the target, so a copy stopped half-way (a kill, a crash, a full
// disk) never stands for the saves.
static int copying_folder(const wchar_t* name, wchar_t* out) {
  wchar_t folder_name[32];
  format_wide(folder_name, 32, L"%ls.copying", name);
  return join_wide(out, kGamePathUnits, g_paths.saves_dir, folder_name);
}

// 0 copied or nothing to do, 1 after the message.
static int migrate_one(const wchar_t* game_folder, const wchar_t* name) {
  wchar_t source[kGamePathUnits], target[kGamePathUnits], copying[kGamePathUnits], landing[kGamePathUnits];
  if (join_wide(source, kGamePathUnits, game_folder, name) != 0 ||
      join_wide(target, kGamePathUnits, g_paths.saves_dir, name) != 0 || copying_folder(name, copying) != 0 ||
      join_wide(landing, kGamePathUnits, copying, name) != 0)
    return 0;
  DWORD a = attributes_of(source);
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) return 0;
  if (attributes_of(target) != INVALID_FILE_ATTRIBUTES) return 0;
  wchar_t long_form[kLongGamePathUnits], long_target[kLongGamePathUnits];
  remove_wide_tree(copying);
  unsigned long error = 0;
  if (make_folder_tree(copying) == 0 && walk_beside(source, landing, check_shell_copy_fits) &&
      copy_folder(source, copying) && walk_beside(source, landing, check_copy_same) &&
      (error = move_file_retrying(long_game_path(landing, long_form), long_game_path(target, long_target), 0)) == 0) {
    remove_wide_tree(copying);
    return 0;
  }
  remove_wide_tree(copying);
  wchar_t text[kMessageBytes];
  int n = format_wide(text, kMessageBytes,
                      L"The saves in\n%ls\ncould not be copied into\n%ls\nso the game was not started. "
                      L"The originals are untouched.",
                      source, g_paths.saves_dir);
  if (error != 0) {
    char reason[560];
    describe_system_error(reason, sizeof reason, error);
    format_wide(text + n, kMessageBytes - n, L"\n\n%ls could not be renamed to %ls: %hs.", landing,
                name, reason);
  }
  show_message(kErrorStyle, text);
  return 1;
}

void remove_unfinished_save_copies() {
  if (!is_portable() || g_paths.saves_dir[0] == 0) return;
  for (const wchar_t* name : {L"UDATA", L"TDATA"}) {
    wchar_t copying[kGamePathUnits];
    if (copying_folder(name, copying) == 0) remove_wide_tree(copying);
  }
}

int migrate_saves(const wchar_t* game_folder) {
  if (!is_portable() || g_paths.saves_dir[0] == 0) return 0;
  if (migrate_one(game_folder, L"UDATA") != 0) return 1;
  return migrate_one(game_folder, L"TDATA");
}
