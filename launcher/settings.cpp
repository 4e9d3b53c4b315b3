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

bool write_setting(const char* key, const char* value) {
  if (g_paths.settings_file[0] == 0) return false;
  wchar_t temp[kPathUnits];
  if (format_wide(temp, kPathUnits, L"%ls.tmp", g_paths.settings_file) !=
      static_cast<int>(wcslen(g_paths.settings_file)) + 4)
    return false;  // a cut name could be another file
  FILE* out = _wfopen(temp, L"wb");
  if (out == nullptr) return false;
  FILE* in = _wfopen(g_paths.settings_file, L"rb");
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
