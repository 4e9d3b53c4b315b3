#include "launcher/user_folders.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cwchar>

#include "common/file_retry.h"
#include "common/launcher_paths.h"
#include "common/messages.h"
#include "common/startup.h"
#include "common/wide_text.h"

bool find_launcher_dir() {
  wchar_t* dir = g_paths.launcher_dir;
  DWORD n = GetModuleFileNameW(nullptr, dir, kPathUnits);
  // Where the system lets programs run from deeper folders, a cut name would be taken for the
  // release folder (and its engine called missing).
  if (n == 0 || n >= kPathUnits) {
    dir[0] = 0;
    show_message(kErrorStyle,
                 L"TOLV-PC.exe is in a folder whose path is too long. Move the TOLV-PC folder to "
                 L"a place with a shorter path, such as C:\\Games.");
    return false;
  }
  wchar_t* slash = wcsrchr(dir, L'\\');
  if (slash) *slash = 0;
  return true;
}

// A field under a folder that did not fit stays empty rather than naming a file at the root.
static void join_field(wchar_t* out, const wchar_t* base, const wchar_t* rest) {
  if (base[0] == 0 || join_wide(out, kPathUnits, base, rest) != 0) out[0] = 0;
}

static bool is_directory(const wchar_t* path) {
  DWORD a = path[0] ? GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// GetTempFileNameW creates a file with a fresh name: the cheapest honest test that files can
// be made here. Some implementations (Wine) return a number even when the file could not be
// made, so the probe must also exist. It is removed at once.
static bool folder_is_writable(const wchar_t* folder) {
  wchar_t probe[MAX_PATH];
  if (GetTempFileNameW(folder, L"tol", 0, probe) == 0) return false;
  if (GetFileAttributesW(probe) == INVALID_FILE_ATTRIBUTES) return false;
  delete_file_retrying(probe);  // just made: a scanner may be looking at it
  return true;
}

static int compute_portable(const wchar_t* candidate, bool make_folders) {
  LauncherPaths& p = g_paths;
  copy_wide(p.portable_dir, kPathUnits, candidate);
  join_field(p.games_dir, p.portable_dir, L"games");
  join_field(p.settings_file, p.portable_dir, L"settings.cfg");
  join_field(p.save_dir, p.portable_dir, L"cache");
  join_field(p.logs_dir, p.portable_dir, L"logs");
  join_field(p.last_run_log, p.logs_dir, L"last-run.log");
  join_field(p.saves_dir, p.portable_dir, L"saves");
  if (!make_folders) return 0;
  if (p.logs_dir[0]) make_folder_tree(p.logs_dir);
  if (p.saves_dir[0]) make_folder_tree(p.saves_dir);
  if (folder_is_writable(p.portable_dir)) return 0;
  wchar_t text[1024];
  format_wide(text, 1024,
              L"The portable folder can't be written to:\n\n%ls\n\nMake it writable, or remove "
              L"it to keep the settings, saves and logs in %%LOCALAPPDATA%%\\TOLV-PC instead.",
              p.portable_dir);
  show_message(kErrorStyle, text);
  return 1;
}

// The user folder and every file in it fit the folder set's 259 units under base: the
// longest name below it is last-run.log.
static bool user_base_fits(const wchar_t* base) {
  const size_t below = wcslen(L"\\TOLV-PC") + wcslen(L"\\last-run.log");
  return base[0] != 0 && wcslen(base) + below < kPathUnits;
}

// Local application data: the known folder, else %LOCALAPPDATA%, else the launcher folder. A
// base too long for the folder set is passed over like a missing one.
static void find_local_app_data(wchar_t* base) {
  base[0] = 0;
  PWSTR known = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known)) && known &&
      wcslen(known) < kPathUnits)
    copy_wide(base, kPathUnits, known);
  if (known) CoTaskMemFree(known);
  if (!user_base_fits(base)) {
    DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", base, kPathUnits);
    if (n == 0 || n >= kPathUnits) base[0] = 0;
    // Written by hand, it may use / where every path the launcher shows uses \.
    for (wchar_t* p = base; *p; ++p)
      if (*p == L'/') *p = L'\\';
  }
  if (!user_base_fits(base)) copy_wide(base, kPathUnits, g_paths.launcher_dir);
}

static void compute_per_user(bool make_folders) {
  LauncherPaths& p = g_paths;
  p.portable_dir[0] = 0;
  p.saves_dir[0] = 0;
  wchar_t base[kPathUnits];
  find_local_app_data(base);
  join_field(p.games_dir, base, L"TOLV-PC");
  if (make_folders && p.games_dir[0]) make_folder_tree(p.games_dir);
  join_field(p.settings_file, p.games_dir, L"settings");
  join_field(p.save_dir, p.games_dir, L"save");
  join_field(p.last_run_log, p.games_dir, L"last-run.log");
  join_field(p.logs_dir, p.games_dir, L"logs");
}

int compute_launcher_paths(bool make_folders) {
  wchar_t candidate[kPathUnits];
  join_wide(candidate, kPathUnits, g_paths.launcher_dir, L"portable");
  if (is_directory(candidate)) return compute_portable(candidate, make_folders);
  compute_per_user(make_folders);
  return 0;
}
