// Finding a disc image in a folder that holds no game files of its own (Win32).
#include <windows.h>

#include "common/win_text.h"
#include "gamefiles/disc_image.h"
#include "gamefiles/unpack.h"

namespace {

// base + a backslash (unless base ends in one or in '/') + rest, cut to cap units.
void join_wide_path(wchar_t* out, size_t cap, const wchar_t* base, const wchar_t* rest) {
  size_t n = wcslen(base);
  const wchar_t* sep = (n > 0 && (base[n - 1] == L'\\' || base[n - 1] == L'/')) ? L"" : L"\\";
  format_wide(out, cap, L"%ls%ls%ls", base, sep, rest);
}

bool ends_with_nocase(const wchar_t* name, const wchar_t* suffix) {
  size_t n = wcslen(name), m = wcslen(suffix);
  return n >= m && _wcsicmp(name + (n - m), suffix) == 0;
}

}  // namespace

int find_disc_image(const wchar_t* folder, wchar_t* out_image) {
  wchar_t pattern[520];
  join_wide_path(pattern, 520, folder, L"*");
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(pattern, &found);
  if (find == INVALID_HANDLE_VALUE) return 0;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if (!ends_with_nocase(found.cFileName, L".iso") && !ends_with_nocase(found.cFileName, L".xiso"))
      continue;
    join_wide_path(out_image, 520, folder, found.cFileName);
    char utf8[1040];
    wide_to_utf8(out_image, utf8, sizeof utf8);
    if (utf8[0] != '\0' && is_disc_image(utf8)) {
      FindClose(find);
      return 1;
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
  out_image[0] = 0;
  return 0;
}
