#include "launcher/settings.h"

#include <windows.h>

#include <cstdio>

#include "common/launcher_paths.h"
#include "common/win_text.h"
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

bool write_setting(const char* key, const char* value) {
  if (g_paths.settings_file[0] == 0) return false;
  wchar_t path[kLongGamePathUnits], temp[kLongGamePathUnits];
  const wchar_t* file = settings_path(path);
  if (format_wide(temp, kLongGamePathUnits, L"%ls.tmp", file) != static_cast<int>(wcslen(file)) + 4)
    return false;  // a cut name could be another file
  FILE* in = _wfopen(file, L"rb");
  // Only a file that is not there is absent: one that can't be read (held without sharing,
  // locked by another program) keeps the user's other lines, so nothing is written.
  if (in == nullptr && !settings_file_absent(file)) return false;
  FILE* out = _wfopen(temp, L"wb");
  if (out == nullptr) {
    if (in) fclose(in);
    return false;
  }
  bool ok = copy_settings_with(in, out, key, value);
  if (in && ferror(in)) ok = false;
  if (in) fclose(in);
  if (fclose(out) != 0) ok = false;
  // A short write must not replace the file: the old settings are worth more than the new key.
  if (!ok) {
    DeleteFileW(temp);
    return false;
  }
  return MoveFileExW(temp, file, MOVEFILE_REPLACE_EXISTING) != 0;
}
