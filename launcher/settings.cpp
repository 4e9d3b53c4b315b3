#include "launcher/settings.h"

#include <windows.h>

#include <cstdio>

#include "common/launcher_paths.h"
#include "common/win_text.h"
#include "launcher/settings_format.h"

bool read_setting(const char* key, char* out, size_t cap) {
  if (g_paths.settings_file[0] == 0) return false;
  FILE* in = _wfopen(g_paths.settings_file, L"rb");
  if (in == nullptr) return false;
  bool found = scan_setting(in, key, out, cap);
  fclose(in);
  return found;
}

static bool settings_file_absent() {
  if (GetFileAttributesW(g_paths.settings_file) != INVALID_FILE_ATTRIBUTES) return false;
  DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool write_setting(const char* key, const char* value) {
  if (g_paths.settings_file[0] == 0) return false;
  wchar_t temp[kPathUnits];
  if (format_wide(temp, kPathUnits, L"%ls.tmp", g_paths.settings_file) !=
      static_cast<int>(wcslen(g_paths.settings_file)) + 4)
    return false;  // a cut name could be another file
  FILE* in = _wfopen(g_paths.settings_file, L"rb");
  // Only a file that is not there is absent: one that can't be read (held without sharing,
  // locked by another program) keeps the user's other lines, so nothing is written.
  if (in == nullptr && !settings_file_absent()) return false;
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
  return MoveFileExW(temp, g_paths.settings_file, MOVEFILE_REPLACE_EXISTING) != 0;
}
