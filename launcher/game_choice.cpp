/*
 * Settles which game folder or disc image the setup works on, and keeps the chosen folder in the
 * game_dir setting. choose_game_for_setup takes the first source that applies: the command line's
 * path, the remembered folder, then a dialog. Whatever comes out passes through settle_choice
 * before it is converted to UTF-8. Paths travel in caller-owned buffers of kGamePathUnits, where
 * empty text means no choice yet.
 */
#include "launcher/game_choice.h"

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cwchar>

#include "common/startup_win32.h"
#include "common/win_text.h"
#include "gamefiles/unpack.h"
#include "launcher/paths.h"
#include "launcher/settings.h"

static DWORD attributes_of(const wchar_t* path) {
  // Null or empty text reads as a missing path, so callers need no check of their own.
  return (path && path[0]) ? GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
}

static bool is_existing_dir(const wchar_t* path) {
  DWORD a = attributes_of(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool folder_has_game(const wchar_t* folder) {
  if (folder == nullptr || folder[0] == 0) return false;
  wchar_t path[kGamePathUnits];
  if (join_wide(path, kGamePathUnits, folder, L"default.xbe") != 0) return false;
  DWORD a = attributes_of(path);
  // A folder named default.xbe doesn't count; the game needs that file and a Media folder beside
  // it.
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) return false;
  if (join_wide(path, kGamePathUnits, folder, L"Media") != 0) return false;
  return is_existing_dir(path);
}

// The common item dialog. Returns 1 with a folder, 0 without one, -1 when it can't be made.
static int pick_with_item_dialog(wchar_t* out) {
  IFileOpenDialog* dialog = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IFileOpenDialog, reinterpret_cast<void**>(&dialog))))
    return -1;
  FILEOPENDIALOGOPTIONS options = 0;
  if (SUCCEEDED(dialog->GetOptions(&options)))
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  dialog->SetTitle(
      L"Where is Neon Tide Runner? Pick the folder that contains default.xbe (or a disc image)");
  int result = 0;
  IShellItem* item = nullptr;
  // Cancelling makes Show fail, which leaves result at 0 and out untouched.
  if (SUCCEEDED(dialog->Show(nullptr)) && SUCCEEDED(dialog->GetResult(&item))) {
    PWSTR path = nullptr;
    if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path) {
      // A path that does not fit is no answer: a cut one would name another folder.
      if (wcslen(path) < kGamePathUnits) {
        copy_wide(out, kGamePathUnits, path);
        result = 1;
      }
      CoTaskMemFree(path);
    }
    item->Release();
  }
  dialog->Release();
  return result;
}

static bool pick_with_folder_browser(wchar_t* out) {
  BROWSEINFOW info = {};
  info.lpszTitle = L"Where is Neon Tide Runner? Pick the folder that contains default.xbe.";
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
  if (list == nullptr) return false;
  wchar_t path[MAX_PATH];
  bool ok = SHGetPathFromIDListW(list, path) != 0;
  CoTaskMemFree(list);
  if (ok) copy_wide(out, kGamePathUnits, path);
  return ok;
}

bool pick_game_folder(wchar_t* out) {
  ensure_com();
  out[0] = 0;
  int picked = pick_with_item_dialog(out);
  // Only -1 goes on to the older browser; a cancelled dialog is an answer and must not open a
  // second one.
  if (picked >= 0) return picked == 1;
  return pick_with_folder_browser(out);
}

static bool is_relative(const wchar_t* path) {
  // "C:x" counts as not relative, but empty text does count as relative, so callers test for it
  // first.
  return path[0] != L'\\' && path[0] != L'/' && !(path[0] && path[1] == L':');
}

void resolve_game_dir(wchar_t* out) {
  out[0] = 0;
  char value[1040];
  if (!read_setting("game_dir", value, sizeof value)) return;
  utf8_to_wide(value, out, kGamePathUnits);
  // Without the out[0] test an empty setting would be joined into the launcher folder itself.
  if (is_portable() && out[0] && is_relative(out)) {
    wchar_t relative[kGamePathUnits];
    copy_wide(relative, kGamePathUnits, out);
    join_wide(out, kGamePathUnits, g_paths.launcher_dir, relative);
  }
  // A join that didn't fit left out empty, which fails here too.
  if (!folder_has_game(out)) out[0] = 0;
}

void store_game_dir(const wchar_t* folder) {
  const wchar_t* value = folder;
  size_t n = wcslen(g_paths.launcher_dir);
  // The separator test keeps a sibling out: with launcher_dir "C:\Neon", "C:\NeonGames" matches
  // the first 7 units but has 'G' next, so it is stored whole. "C:\Neon\game" is stored as "game".
  if (is_portable() && n > 0 && _wcsnicmp(folder, g_paths.launcher_dir, n) == 0 &&
      folder[n] == L'\\')
    value = folder + n + 1;
  char utf8[1040];
  wide_to_utf8(value, utf8, sizeof utf8);
  write_setting("game_dir", utf8);
}

static const wchar_t* last_separator(const wchar_t* path) {
  const wchar_t* slash = wcsrchr(path, L'\\');
  const wchar_t* other = wcsrchr(path, L'/');
  // Both kinds may be mixed in one path, so the later one wins: "D:\a/b" splits before "b".
  return (other && (!slash || other > slash)) ? other : slash;
}

bool names_default_xbe(const wchar_t* path) {
  const wchar_t* slash = last_separator(path);
  return _wcsicmp(slash ? slash + 1 : path, L"default.xbe") == 0;
}

void cut_to_folder(wchar_t* path) {
  const wchar_t* slash = last_separator(path);
  if (slash) path[slash - path] = 0;
}

// A folder that lacks the game but holds a disc image stands for the image; a path to
// default.xbe stands for its folder.
static void settle_choice(wchar_t* choice) {
  DWORD a = attributes_of(choice);
  // A missing path also enters this branch and stays as it is, because is_existing_dir refuses it.
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) {
    wchar_t image[kGamePathUnits];
    if (is_existing_dir(choice) && !folder_has_game(choice) && find_disc_image(choice, image) == 1)
      copy_wide(choice, kGamePathUnits, image);
  } else if (names_default_xbe(choice)) {
    cut_to_folder(choice);
  }
}

int choose_game_for_setup(void* context, char* out, size_t cap) {
  const GameChoiceContext* ctx = static_cast<const GameChoiceContext*>(context);
  wchar_t choice[kGamePathUnits] = L"";
  if (ctx && ctx->game_path && ctx->game_path[0]) {
    DWORD n = GetFullPathNameW(ctx->game_path, kGamePathUnits, choice, nullptr);
    // On success n excludes the terminator, so 519 is the longest that fits; a larger n is the
    // size needed. Either failure ends the choice without opening the picker.
    if (n == 0 || n > kGamePathUnits - 1) return 0;
  } else if (!(ctx && ctx->choose)) {
    // Skipped for a nonzero choose, so choice stays empty and the picker opens even when a good
    // folder is remembered.
    resolve_game_dir(choice);
  }
  if (choice[0] == 0 && !pick_game_folder(choice)) return 0;
  settle_choice(choice);
  if (out && cap) wide_to_utf8(choice, out, static_cast<int>(cap));
  return 1;
}
