#include "launcher/settings.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "common/file_retry.h"
#include "common/fs.h"
#include "common/launcher_paths.h"
#include "common/limits.h"
#include "common/messages.h"
#include "common/wide_text.h"
#include "launcher/settings_format.h"

// The settings file in the long form: at most 259 units itself, its ".tmp" beside it may not be.
static const wchar_t* settings_path(wchar_t* long_form) {
  return long_game_path(g_paths.settings_file, long_form);
}

bool read_setting(const char* key, char* out, size_t cap) {
  if (g_paths.settings_file[0] == 0) return false;
  wchar_t path[kLongGamePathUnits];
  FILE* in = _wfopen(settings_path(path), L"rb");
  if (in == nullptr) return false;
  bool found = scan_setting(in, key, out, cap);
  fclose(in);
  return found;
}

static bool settings_file_absent(const wchar_t* path) {
  if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) return false;
  DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The settings with one key set, from the old file when there is one.
struct SettingsCopy {
  FILE* in;
  const char* key;
  const char* value;
};

static bool fill_settings(void* context, FILE* out) {
  auto* copy = static_cast<SettingsCopy*>(context);
  // Flushed here: a close may not report the write a full disk refused (Wine's run time
  // doesn't), and an emptied file would replace the player's settings.
  bool ok = copy_settings_with(copy->in, out, copy->key, copy->value) && fflush(out) == 0;
  if (copy->in != nullptr) {
    if (ferror(copy->in)) ok = false;
    fclose(copy->in);  // before the new file takes its place
    copy->in = nullptr;
  }
  return ok;
}

// A game folder that couldn't be remembered is said, once per run: the player would otherwise
// meet it only at the next start, asked again for a folder already given. Other keys stay
// silent (a scale is given again on the command line).
static void say_game_not_saved(const char* key, const char* value, unsigned long error) {
  static bool said = false;
  if (said || strcmp(key, "game_dir") != 0 || value[0] == '\0') return;
  said = true;
  char reason[560];
  describe_system_error(reason, sizeof reason, error);
  wchar_t why[560], text[kMessageBytes];
  utf8_to_wide(reason, why, 560);
  format_wide(text, kMessageBytes,
              L"TOLV-PC couldn't remember the game's folder: %ls couldn't be written: %ls.\n\n"
              L"The game starts now, but the next start will ask for its folder again. To have it "
              L"remembered, make room on that disk, close a program that holds the file, or let "
              L"TOLV-PC write to that folder.",
              g_paths.settings_file, why);
  show_message(kWarningStyle, text);
}

static bool write_setting_file(const char* key, const char* value, unsigned long* error) {
  wchar_t path[kLongGamePathUnits];
  const wchar_t* file = settings_path(path);
  FILE* in = _wfopen(file, L"rb");
  // Only a file that is not there is absent: one that can't be read (held without sharing,
  // locked by another program) keeps the user's other lines, so nothing is written.
  if (in == nullptr) *error = GetLastError();
  if (in == nullptr && !settings_file_absent(file)) return false;
  // The temporary file is unique per writer: the engine is told this file too, and a leftover
  // of a killed writer must not be mistaken for a file in progress. A short write does not
  // replace the file: the old settings are worth more than the new key.
  SettingsCopy copy{in, key, value};
  const bool ok = write_file_whole(file, fill_settings, &copy) == 0;
  *error = GetLastError();
  if (copy.in != nullptr) fclose(copy.in);  // the temporary file could not be made
  return ok;
}

bool write_setting(const char* key, const char* value) {
  if (g_paths.settings_file[0] == 0) return false;
  unsigned long error = 0;
  if (write_setting_file(key, value, &error)) return true;
  say_game_not_saved(key, value, error);
  return false;
}

// "<settings file name>.<digits>.tmp", or the ".tmp" of earlier versions. The listing's
// pattern also matches 8.3 short names, so each name is checked here.
static bool is_leftover_name(const wchar_t* name, const wchar_t* base) {
  const size_t n = wcslen(base);
  if (_wcsnicmp(name, base, n) != 0 || name[n] != L'.') return false;
  const wchar_t* digits = name + n + 1;
  const wchar_t* rest = digits;
  while (*rest >= L'0' && *rest <= L'9') ++rest;
  if (rest != digits) {
    if (*rest != L'.') return false;
    ++rest;
  }
  return _wcsicmp(rest, L"tmp") == 0;
}

void remove_settings_leftovers() {
  if (g_paths.settings_file[0] == 0) return;
  const wchar_t* slash = wcsrchr(g_paths.settings_file, L'\\');
  if (slash == nullptr) return;
  wchar_t folder[kPathUnits], pattern[kGamePathUnits];
  copy_wide(folder, static_cast<size_t>(slash - g_paths.settings_file) + 1, g_paths.settings_file);
  if (format_wide(pattern, kGamePathUnits, L"%ls.*tmp", g_paths.settings_file) <= 0) return;
  wchar_t long_form[kLongGamePathUnits];
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(long_game_path(pattern, long_form), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    wchar_t path[kGamePathUnits];
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && is_leftover_name(found.cFileName, slash + 1) &&
        join_wide(path, kGamePathUnits, folder, found.cFileName) == 0)
      delete_file_retrying(long_game_path(path, long_form));
  } while (FindNextFileW(find, &found));
  FindClose(find);
}
