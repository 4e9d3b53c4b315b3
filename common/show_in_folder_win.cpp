/*
 * Turns a UTF-8 path into an Explorer command line, selecting the file when it exists and
 * otherwise opening the folder before the last separator.
 */
#include "common/show_in_folder.h"

#include <windows.h>
#include <shellapi.h>

#include <cstring>

#include "common/fs.h"
#include "common/startup.h"
#include "common/text.h"
#include "common/wide_text.h"

void show_in_folder(const char* path) {
  if (path == nullptr || path[0] == '\0') return;
  wchar_t wide[kWidePathUnits], parameters[kWidePathUnits + 16];
  if (is_file(path)) {
    if (utf8_to_wide(path, wide, kWidePathUnits) != 0) return;
    // The 16 spare units cover the eight of the switch and the two quotes; the quotes keep a path
    // with spaces in one piece.
    format_wide(parameters, kWidePathUnits + 16, L"/select,\"%ls\"", wide);
  } else {
    // The folder the file would be in.
    char folder[kWidePathUnits];
    copy_text(folder, sizeof folder, path);
    char* cut = strrchr(folder, '\\');
    char* slash = strrchr(folder, '/');
    if (slash > cut) cut = slash;
    if (cut == nullptr) return;
    *cut = '\0';
    if (!is_dir(folder) || utf8_to_wide(folder, wide, kWidePathUnits) != 0) return;
    format_wide(parameters, kWidePathUnits + 16, L"\"%ls\"", wide);
  }
  ensure_com();
  ShellExecuteW(nullptr, L"open", L"explorer.exe", parameters, nullptr, SW_SHOWNORMAL);
}
