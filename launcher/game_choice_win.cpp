#include "launcher/game_choice.h"

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cwchar>

#include "common/launcher_paths.h"
#include "common/limits.h"
#include "common/messages.h"
#include "common/startup.h"
#include "common/wide_text.h"
#include "gamefiles/game_source.h"
#include "launcher/settings.h"

constexpr int kDialogMissing = -2;

// The common item dialog: 1 with a folder, 0 without one, -1 with one too long to use,
// kDialogMissing when it can't be made.
static int pick_with_item_dialog(wchar_t* out) {
  IFileOpenDialog* dialog = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IFileOpenDialog, reinterpret_cast<void**>(&dialog))))
    return kDialogMissing;
  FILEOPENDIALOGOPTIONS options = 0;
  if (SUCCEEDED(dialog->GetOptions(&options)))
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  dialog->SetTitle(
      L"Where is Neon Tide Runner? Pick the folder that contains default.xbe (or a disc image)");
  int result = 0;
  IShellItem* item = nullptr;
  if (SUCCEEDED(dialog->Show(nullptr)) && SUCCEEDED(dialog->GetResult(&item))) {
    PWSTR path = nullptr;
    if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path) {
      // A cut path would name another folder.
      if (wcslen(path) < kGamePathUnits) {
        copy_wide(out, kGamePathUnits, path);
        result = 1;
      } else {
        result = -1;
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

int pick_game_folder(wchar_t* out) {
  ensure_com();
  out[0] = 0;
  int picked = pick_with_item_dialog(out);
  if (picked < 0 && picked != kDialogMissing) show_message(kErrorStyle, L"That path is too long.");
  if (picked != kDialogMissing) return picked;
  return pick_with_folder_browser(out) ? 1 : 0;
}

static bool is_relative(const wchar_t* path) {
  return path[0] != L'\\' && path[0] != L'/' && !(path[0] && path[1] == L':');
}

// game_dir as stored, made absolute against the launcher folder in portable mode; empty when
// there is none.
static void remembered_game_dir(wchar_t* out) {
  out[0] = 0;
  char value[kUtf8GamePathBytes];
  if (!read_setting("game_dir", value, sizeof value)) return;
  utf8_to_wide(value, out, kGamePathUnits);
  if (is_portable() && out[0] && is_relative(out)) {
    wchar_t relative[kGamePathUnits];
    copy_wide(relative, kGamePathUnits, out);
    join_wide(out, kGamePathUnits, g_paths.launcher_dir, relative);
  }
}

void resolve_game_dir(wchar_t* out) {
  remembered_game_dir(out);
  if (!folder_has_game(out)) out[0] = 0;
}

// Two spellings of one folder: made absolute (which also turns / into \ and drops . and ..),
// without trailing separators, compared as the file system does.
static bool same_folder(const wchar_t* a, const wchar_t* b) {
  wchar_t full_a[kGamePathUnits], full_b[kGamePathUnits];
  DWORD na = GetFullPathNameW(a, kGamePathUnits, full_a, nullptr);
  DWORD nb = GetFullPathNameW(b, kGamePathUnits, full_b, nullptr);
  if (na == 0 || na >= kGamePathUnits || nb == 0 || nb >= kGamePathUnits) return false;
  while (na > 3 && full_a[na - 1] == L'\\') full_a[--na] = 0;
  while (nb > 3 && full_b[nb - 1] == L'\\') full_b[--nb] = 0;
  return CompareStringOrdinal(full_a, -1, full_b, -1, TRUE) == CSTR_EQUAL;
}

void forget_game_dir(const wchar_t* failed) {
  wchar_t remembered[kGamePathUnits];
  remembered_game_dir(remembered);
  if (remembered[0] != 0 && failed != nullptr && failed[0] != 0 && same_folder(remembered, failed))
    write_setting("game_dir", "");
}

void store_game_dir(const wchar_t* folder) {
  const wchar_t* value = folder;
  size_t n = wcslen(g_paths.launcher_dir);
  if (is_portable() && n > 0 && _wcsnicmp(folder, g_paths.launcher_dir, n) == 0 &&
      folder[n] == L'\\')
    value = folder + n + 1;
  char utf8[kUtf8GamePathBytes];
  wide_to_utf8(value, utf8, sizeof utf8);
  write_setting("game_dir", utf8);
}

int choose_game_for_setup(void* context, char* out, size_t cap) {
  const GameChoiceContext* ctx = static_cast<const GameChoiceContext*>(context);
  wchar_t choice[kGamePathUnits] = L"";
  if (ctx && ctx->game_path && ctx->game_path[0]) {
    DWORD n = GetFullPathNameW(ctx->game_path, kGamePathUnits, choice, nullptr);
    if (n == 0 || n > kGamePathUnits - 1) return 0;
  } else if (!(ctx && ctx->choose)) {
    resolve_game_dir(choice);
  }
  if (choice[0] == 0) {
    if (pick_game_folder(choice) != 1) return 0;
  }
  // A folder that lacks the game but holds a disc image stands for the image; nothing is
  // unpacked here, the setup reads default.xbe out of the image itself.
  classify_game_source(choice, choice);
  if (out && cap) wide_to_utf8(choice, out, static_cast<int>(cap));
  return 1;
}
