#include "common/tree.h"

#include <windows.h>

#include <cwchar>

#include "common/file_retry.h"
#include "common/limits.h"
#include "common/text.h"
#include "common/reparse.h"
#include "common/wide_text.h"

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

// One removal of a walk: every call goes through the walk's retry budget, so a file that a
// scanner holds for a moment is waited for, and the first failure that stays is kept.
struct Removal {
  FileRetry retry;
  TreeFailure* failure;
};

struct EntryCall {
  const wchar_t* path;
  bool folder;
  bool reset_first;  // attributes made normal before the first try
};

unsigned long try_remove(void* context) {
  auto* call = static_cast<EntryCall*>(context);
  if (call->reset_first) SetFileAttributesW(call->path, FILE_ATTRIBUTE_NORMAL);
  if (call->folder ? RemoveDirectoryW(call->path) : DeleteFileW(call->path)) return 0;
  // The attributes are reset only when a link's first try fails, since on some systems they
  // would be set on what the link points to.
  if (!call->reset_first) {
    call->reset_first = true;
    SetFileAttributesW(call->path, FILE_ATTRIBUTE_NORMAL);
    if (call->folder ? RemoveDirectoryW(call->path) : DeleteFileW(call->path)) return 0;
  }
  return GetLastError();
}

bool remove_one(Removal* removal, const wchar_t* path, bool folder, bool reset_first,
                bool emptied_folder = false) {
  EntryCall call = {path, folder, reset_first};
  const unsigned long error = retry_file_call(&removal->retry, try_remove, &call, emptied_folder);
  if (error == 0) return true;
  TreeFailure* failure = removal->failure;
  if (failure != nullptr && failure->error == 0) {
    failure->error = error;
    // Said to the user in the form they know, without the long form's prefix.
    if (wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0)
      format_wide(failure->path, kWideTreeUnits, L"\\\\%ls", path + 8);
    else
      copy_wide(failure->path, kWideTreeUnits, wcsncmp(path, L"\\\\?\\", 4) == 0 ? path + 4 : path);
  }
  return false;
}

bool delete_tree(Removal* removal, wchar_t* dir, size_t length);

bool delete_entry(Removal* removal, wchar_t* path, size_t length, DWORD attributes, DWORD reparse_tag) {
  const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
  if (is_link_entry(attributes, reparse_tag)) return remove_one(removal, path, folder, false);
  if (folder) return delete_tree(removal, path, length);
  return remove_one(removal, path, false, true);
}

// Depth first, one path buffer for the whole walk: each level appends its entry's name and
// cuts it off again, so a deep tree costs only a find record per level.
bool delete_tree(Removal* removal, wchar_t* dir, size_t length) {
  size_t pattern_length;
  // A folder that can't be listed is not known to be empty.
  bool ok = append_name(dir, length, L"*", &pattern_length);
  if (ok) {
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
        if (!delete_entry(removal, dir, entry_length, found.dwFileAttributes, tag)) ok = false;
        dir[length] = 0;
      } while (FindNextFileW(find, &found));
      FindClose(find);
    }
  }
  dir[length] = 0;
  // A read-only folder keeps its entries (and, under Wine, its Unix write bit) locked. Its
  // entries all went: "not empty" then means a delete of one is still pending.
  return remove_one(removal, dir, true, true, ok) && ok;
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

int remove_wide_tree(const wchar_t* given, TreeFailure* failure, const FileRetryTimings* timings) {
  if (failure != nullptr) {
    failure->path[0] = 0;
    failure->error = 0;
  }
  wchar_t path[kWideTreeUnits];
  size_t length;
  if (!long_form(given, path, &length)) {
    if (attributes_of(given) == INVALID_FILE_ATTRIBUTES) return 0;
    if (failure != nullptr) {
      failure->error = ERROR_FILENAME_EXCED_RANGE;
      copy_wide(failure->path, kWideTreeUnits, given);
    }
    return -1;
  }
  const DWORD attributes = attributes_of(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  Removal removal = {{timings, 0}, failure};
  if (path_is_link(path, attributes)) {
    // A link given by name goes as a link: walking into it would empty its target.
    remove_one(&removal, path, attributes & FILE_ATTRIBUTE_DIRECTORY, false);
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    delete_tree(&removal, path, length);
  } else {
    remove_one(&removal, path, false, true);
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

int remove_tree(const char* path, const FileRetryTimings* timings) {
  wchar_t wide[kWidePathUnits];
  // A path that does not convert names nothing this launcher made.
  if (widen_path(path, wide, kWidePathUnits) != 0) return 0;
  return remove_wide_tree(wide, nullptr, timings);
}

int remove_tree_explained(const char* path, char* why, size_t size) {
  copy_text(why, size, "");
  wchar_t wide[kWidePathUnits];
  if (widen_path(path, wide, kWidePathUnits) != 0) return 0;
  static TreeFailure failure;  // 2 KB; one setup runs at a time
  if (remove_wide_tree(wide, &failure) == 0) return 0;
  char entry[kUtf8PathBytes];
  if (failure.error == 0 || wide_to_utf8(failure.path, entry, sizeof entry) != 0)
    copy_text(entry, sizeof entry, path);
  describe_file_error(why, size, entry, failure.error != 0 ? failure.error : ERROR_DIR_NOT_EMPTY);
  return -1;
}

uint64_t tree_size(const char* path) {
  wchar_t wide[kWidePathUnits];
  if (widen_path(path, wide, kWidePathUnits) != 0) return 0;
  return wide_tree_size(wide);
}
