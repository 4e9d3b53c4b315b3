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

static bool is_folder(const wchar_t* path) {
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The folder itself when it exists, else its nearest existing parent; empty when none is left
// (a drive or share that is gone, a relative name).
static void nearest_existing_folder(const wchar_t* folder, wchar_t* out) {
  copy_wide(out, kGamePathUnits, folder ? folder : L"");
  for (;;) {
    size_t n = wcslen(out);
    while (n > 3 && (out[n - 1] == L'\\' || out[n - 1] == L'/')) out[--n] = 0;
    if (n == 0 || is_folder(out)) return;
    wchar_t* cut = wcsrchr(out, L'\\');
    wchar_t* slash = wcsrchr(out, L'/');
    if (slash && (!cut || slash > cut)) cut = slash;
    const bool drive_root = cut == out + 2 && out[1] == L':';
    // Nothing above: a bare name, a drive's root, "\\server".
    if (cut == nullptr || cut <= out + 1 || (drive_root && n == 3)) {
      out[0] = 0;
      return;
    }
    cut[drive_root ? 1 : 0] = 0;  // "C:\x" goes to "C:\", not to "C:" (a current folder)
  }
}

static void remembered_game_dir(wchar_t* out);

// Where the picker opens: the folder last used (last_used, else the remembered one) or its
// nearest existing parent; else the user's Downloads, where a game's files usually arrive.
// out may be left empty: the dialog's own choice then.
static void picker_start(const wchar_t* last_used, wchar_t* out) {
  wchar_t last[kGamePathUnits];
  if (last_used && last_used[0]) copy_wide(last, kGamePathUnits, last_used);
  else remembered_game_dir(last);
  nearest_existing_folder(last, out);
  if (out[0]) return;
  PWSTR downloads = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &downloads)) && downloads &&
      is_folder(downloads))
    copy_wide(out, kGamePathUnits, downloads);
  CoTaskMemFree(downloads);
}

// The common item dialog: 1 with a folder, 0 without one, -1 with one too long to use,
// kDialogMissing when it can't be made.
static int pick_with_item_dialog(const wchar_t* start, wchar_t* out) {
  IFileOpenDialog* dialog = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IFileOpenDialog, reinterpret_cast<void**>(&dialog))))
    return kDialogMissing;
  FILEOPENDIALOGOPTIONS options = 0;
  if (SUCCEEDED(dialog->GetOptions(&options)))
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  dialog->SetTitle(
      L"Where is Neon Tide Runner? Pick the folder that contains default.xbe (or a disc image)");
  IShellItem* folder = nullptr;
  if (start[0] && SUCCEEDED(SHCreateItemFromParsingName(start, nullptr, IID_IShellItem,
                                                        reinterpret_cast<void**>(&folder)))) {
    dialog->SetFolder(folder);
    folder->Release();
  }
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

// The older browser selects the start folder once it is up (its data: the path).
static int CALLBACK select_start(HWND window, UINT message, LPARAM, LPARAM data) {
  if (message == BFFM_INITIALIZED && data != 0)
    SendMessageW(window, BFFM_SETSELECTIONW, TRUE, data);
  return 0;
}

static bool pick_with_folder_browser(const wchar_t* start, wchar_t* out) {
  BROWSEINFOW info = {};
  info.lpszTitle = L"Where is Neon Tide Runner? Pick the folder that contains default.xbe.";
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  // It takes paths of MAX_PATH units only.
  if (start[0] && wcslen(start) < MAX_PATH) {
    info.lpfn = select_start;
    info.lParam = reinterpret_cast<LPARAM>(start);
  }
  PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
  if (list == nullptr) return false;
  wchar_t path[MAX_PATH];
  bool ok = SHGetPathFromIDListW(list, path) != 0;
  CoTaskMemFree(list);
  if (ok) copy_wide(out, kGamePathUnits, path);
  return ok;
}

int pick_game_folder(wchar_t* out, const wchar_t* last_used) {
  ensure_com();
  wchar_t start[kGamePathUnits];
  picker_start(last_used, start);  // before out is cleared: last_used may be out
  out[0] = 0;
  int picked = pick_with_item_dialog(start, out);
  if (picked < 0 && picked != kDialogMissing) show_message(kErrorStyle, L"That path is too long.");
  if (picked != kDialogMissing) return picked;
  return pick_with_folder_browser(start, out) ? 1 : 0;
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

void resolve_game_dir_before_picker(wchar_t* out) {
  remembered_game_dir(out);
  if (out[0] == 0 || folder_has_game(out)) return;
  wchar_t text[kMessageBytes];
  format_wide(text, kMessageBytes,
              is_folder(out)
                  ? L"The game's folder that TOLV-PC remembered no longer contains the game's "
                    L"files (default.xbe and Media):\n\n%ls\n\nPick the folder that contains "
                    L"them (or a disc image)."
                  : L"The game's folder that TOLV-PC remembered is no longer there:\n\n%ls\n\n"
                    L"Pick the folder that contains the game's files (or a disc image).",
              out);
  show_message(kInfoStyle, text);
  out[0] = 0;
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
    resolve_game_dir_before_picker(choice);
  }
  if (choice[0] == 0) {
    if (pick_game_folder(choice, nullptr) != 1) return 0;
  }
  // A folder that lacks the game but holds a disc image stands for the image; nothing is
  // unpacked here, the setup reads default.xbe out of the image itself.
  classify_game_source(choice, choice);
  if (out && cap) wide_to_utf8(choice, out, static_cast<int>(cap));
  return 1;
}
