#include "common/tree.h"

#include <windows.h>

#include <cwchar>

#include "common/file_retry.h"
#include "common/limits.h"
#include "common/text.h"
#include "common/reparse.h"
#include "common/tree_walk.h"
#include "common/wide_text.h"

namespace {

DWORD attributes_of(const wchar_t* path) {
  return path[0] ? GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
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
    ordinary_path_form(path, failure->path, kWideTreeUnits);
  }
  return false;
}

// Children before their folder. A link met on the way goes as a link; a file's attributes are
// made normal first.
TreeWalkAction remove_entry(const TreeWalkEntry* entry, void* context) {
  auto* removal = static_cast<Removal*>(context);
  switch (entry->step) {
    case kTreeWalkFile: {
      const bool link = is_link_entry(entry->attributes, entry->reparse_tag);
      const bool folder_link = link && (entry->attributes & FILE_ATTRIBUTE_DIRECTORY);
      return remove_one(removal, entry->path, folder_link, !link) ? kTreeWalkNext : kTreeWalkFailed;
    }
    case kTreeWalkLeave: {
      // A folder that can't be listed whole is not known to be empty. A read-only folder keeps
      // its entries (and, under Wine, its Unix write bit) locked. Its entries all went: "not
      // empty" then means a delete of one is still pending.
      const bool emptied = !entry->failed;
      return remove_one(removal, entry->path, true, true, emptied) && emptied ? kTreeWalkNext : kTreeWalkFailed;
    }
    case kTreeWalkTooLong:
      return kTreeWalkFailed;
    default:
      return kTreeWalkNext;
  }
}

TreeWalkAction count_size(const TreeWalkEntry* entry, void* context) {
  if (entry->step == kTreeWalkFile) *static_cast<uint64_t*>(context) += entry->size;
  return kTreeWalkNext;
}

}  // namespace

int remove_wide_tree(const wchar_t* given, TreeFailure* failure, const FileRetryTimings* timings) {
  if (failure != nullptr) {
    failure->path[0] = 0;
    failure->error = 0;
  }
  wchar_t path[kWideTreeUnits];
  size_t length;
  if (!tree_walk_root(given, path, &length)) {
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
    walk_wide_tree(path, 0, remove_entry, &removal);
  } else {
    remove_one(&removal, path, false, true);
  }
  return attributes_of(path) == INVALID_FILE_ATTRIBUTES ? 0 : -1;
}

uint64_t wide_tree_size(const wchar_t* given) {
  wchar_t path[kWideTreeUnits];
  size_t length;
  if (!tree_walk_root(given, path, &length)) return 0;
  const DWORD attributes = attributes_of(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return 0;
  // Folder links are entered: what they point to counts too.
  uint64_t total = 0;
  walk_wide_tree(path, kTreeWalkIntoLinks, count_size, &total);
  return total;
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
