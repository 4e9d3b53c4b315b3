/*
 * Holds the process's one folder set and joins wide paths. Both joins take their separator from
 * the same helper and differ in what they do with a result that is too long.
 */
#include "common/launcher_paths.h"

#include <windows.h>

#include <cwchar>

#include "common/wide_text.h"

LauncherPaths g_paths;

bool is_portable() { return g_paths.portable_dir[0] != 0; }

static const wchar_t* separator_after(const wchar_t* base) {
  // An empty base gets the backslash too: with "x" it gives "\x".
  size_t n = wcslen(base);
  return (n > 0 && (base[n - 1] == L'\\' || base[n - 1] == L'/')) ? L"" : L"\\";
}

int join_wide(wchar_t* out, size_t cap, const wchar_t* base, const wchar_t* rest) {
  if (out == nullptr || cap == 0) return -1;
  const wchar_t* sep = separator_after(base);
  // cap counts the terminator: "C:\a" joined with "b" takes 6 units, so cap 6 is refused and cap 7
  // holds it.
  if (wcslen(base) + wcslen(sep) + wcslen(rest) >= cap) {
    out[0] = 0;
    return -1;
  }
  format_wide(out, cap, L"%ls%ls%ls", base, sep, rest);
  return 0;
}

void join_wide_cut(wchar_t* out, size_t cap, const wchar_t* base, const wchar_t* rest) {
  if (out == nullptr || cap == 0) return;
  format_wide(out, cap, L"%ls%ls%ls", base, separator_after(base), rest);
}

bool is_launcher_entry_name(const wchar_t* name) {
  static const wchar_t* const kEntries[] = {
      L"settings", L"settings.tmp", L"settings.cfg", L"settings.cfg.tmp", L"save", L"saves",
      L"cache",    L"logs",         L"last-run.log", L"games",            L"tools", L"build",
      L"game-checks",
  };
  for (const wchar_t* entry : kEntries)
    if (CompareStringOrdinal(name, -1, entry, -1, TRUE) == CSTR_EQUAL) return true;
  return false;
}
