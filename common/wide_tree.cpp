#include "common/wide_tree.h"

#include <windows.h>

#include <cwchar>

#include "common/reparse.h"
#include "common/win_text.h"

namespace {

DWORD attributes_of(const wchar_t* path) {
  return path[0] ? GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
}

// The long form of the path, without a trailing backslash (children are appended to it);
// false when the path does not convert or does not fit (a cut path would name something else).
bool long_form(const wchar_t* path, wchar_t* out, size_t* length) {
  if (long_path_wide(path, out, kWideTreeUnits) != 0 || out[0] == 0) return false;
  size_t n = wcslen(out);
  while (n > 0 && out[n - 1] == L'\\' && out[n > 1 ? n - 2 : 0] != L':') out[--n] = 0;
  *length = n;
  return true;
}

bool is_dot_entry(const wchar_t* name) {
  return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0;
}

// Appends "\name" to the path held in path[0..length); false when it does not fit.
bool append_name(wchar_t* path, size_t length, const wchar_t* name, size_t* new_length) {
  size_t n = wcslen(name);
  if (length + 1 + n >= static_cast<size_t>(kWideTreeUnits)) return false;
  path[length] = L'\\';
  wmemcpy(path + length + 1, name, n + 1);
  *new_length = length + 1 + n;
  return true;
}

// Removes a link (file or folder) as itself. The attributes are reset only when the first
// try fails, since on some systems they would be set on what the link points to.
bool remove_link(const wchar_t* path, bool folder) {
  if (folder ? RemoveDirectoryW(path) : DeleteFileW(path)) return true;
  SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
  return folder ? RemoveDirectoryW(path) != 0 : DeleteFileW(path) != 0;
}

bool delete_tree(wchar_t* dir, size_t length);

bool delete_entry(wchar_t* path, size_t length, DWORD attributes, DWORD reparse_tag) {
  const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
  if (is_link_entry(attributes, reparse_tag)) return remove_link(path, folder);
  if (folder) return delete_tree(path, length);
  SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
  return DeleteFileW(path) != 0;
}

// Depth first, one path buffer for the whole walk: each level appends its entry's name and
// cuts it off again, so a deep tree costs only a find record per level.
bool delete_tree(wchar_t* dir, size_t length) {
  bool ok = true;
  size_t pattern_length;
  if (append_name(dir, length, L"*", &pattern_length)) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(dir, &found);
    dir[length] = 0;
    if (find != INVALID_HANDLE_VALUE) {
      do {
        if (is_dot_entry(found.cFileName)) continue;
        size_t entry_length;
        if (!append_name(dir, length, found.cFileName, &entry_length)) {
          ok = false;
          continue;
        }
        const DWORD tag = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? found.dwReserved0 : 0;
        if (!delete_entry(dir, entry_length, found.dwFileAttributes, tag)) ok = false;
        dir[length] = 0;
      } while (FindNextFileW(find, &found));
      FindClose(find);
    }
  }
  dir[length] = 0;
  // A read-only folder keeps its entries (and, under Wine, its Unix write bit) locked.
  SetFileAttributesW(dir, FILE_ATTRIBUTE_NORMAL);
  if (!RemoveDirectoryW(dir)) ok = false;
  return ok;
}

uint64_t size_of_tree(wchar_t* dir, size_t length) {
  uint64_t total = 0;
  size_t pattern_length;
  if (!append_name(dir, length, L"*", &pattern_length)) return 0;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(dir, &found);
  dir[length] = 0;
  if (find == INVALID_HANDLE_VALUE) return 0;
  do {
    if (is_dot_entry(found.cFileName)) continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      size_t entry_length;
      if (append_name(dir, length, found.cFileName, &entry_length))
        total += size_of_tree(dir, entry_length);
      dir[length] = 0;
    } else {
      total += (uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return total;
}

}  // namespace

int remove_wide_tree(const wchar_t* given) {
  wchar_t path[kWideTreeUnits];
  size_t length;
  if (!long_form(given, path, &length)) return attributes_of(given) == INVALID_FILE_ATTRIBUTES ? 0 : -1;
  const DWORD attributes = attributes_of(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  if (path_is_link(path, attributes)) {
    // A link given by name goes as a link: walking into it would empty its target.
    remove_link(path, attributes & FILE_ATTRIBUTE_DIRECTORY);
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    delete_tree(path, length);
  } else {
    SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path);
  }
  return attributes_of(path) == INVALID_FILE_ATTRIBUTES ? 0 : -1;
}

uint64_t wide_tree_size(const wchar_t* given) {
  wchar_t path[kWideTreeUnits];
  size_t length;
  if (!long_form(given, path, &length)) return 0;
  const DWORD attributes = attributes_of(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return 0;
  return size_of_tree(path, length);
}
