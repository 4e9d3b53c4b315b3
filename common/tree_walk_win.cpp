#include "common/tree_walk.h"

#include <windows.h>

#include <cstdlib>
#include <cwchar>

#include "common/reparse.h"
#include "common/wide_text.h"

namespace {

struct Walk {
  wchar_t path[kWideTreeUnits];
  size_t root_length;
  unsigned flags;
  TreeVisit visit;
  void* context;
};

// Appends "\name" to the path held in path[0..length); false when it does not fit.
bool append_name(wchar_t* path, size_t length, const wchar_t* name, size_t* new_length) {
  size_t n = wcslen(name);
  if (length + 1 + n >= static_cast<size_t>(kWideTreeUnits)) return false;
  path[length] = L'\\';
  wmemcpy(path + length + 1, name, n + 1);
  *new_length = length + 1 + n;
  return true;
}

bool is_dot_entry(const wchar_t* name) { return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0; }

// One entry of a listing, from either kind of listing.
struct Listed {
  wchar_t name[MAX_PATH + 1];
  DWORD attributes;
  DWORD reparse_tag;  // 0 unless a reparse point
  uint64_t size;
  int64_t write_time;
  int64_t change_time;
  uint64_t file_id;
};

void listed_from_find(const WIN32_FIND_DATAW& found, Listed* out) {
  const size_t units = wcsnlen(found.cFileName, MAX_PATH);
  wmemcpy(out->name, found.cFileName, units);
  out->name[units] = 0;
  out->attributes = found.dwFileAttributes;
  out->reparse_tag = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? found.dwReserved0 : 0;
  out->size = (uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
  out->write_time = static_cast<int64_t>((uint64_t{found.ftLastWriteTime.dwHighDateTime} << 32) |
                                         found.ftLastWriteTime.dwLowDateTime);
  out->change_time = 0;
  out->file_id = 0;
}

// false for a name that does not fit (never on a sound volume: names are at most 255 units).
bool listed_from_ids(const FILE_ID_BOTH_DIR_INFO& info, Listed* out) {
  const size_t units = info.FileNameLength / sizeof(wchar_t);
  if (units > MAX_PATH) return false;
  wmemcpy(out->name, info.FileName, units);
  out->name[units] = 0;
  out->attributes = info.FileAttributes;
  // For a reparse point the listing carries its tag where extended attributes' size would be.
  out->reparse_tag = (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? info.EaSize : 0;
  out->size = static_cast<uint64_t>(info.EndOfFile.QuadPart);
  out->write_time = info.LastWriteTime.QuadPart;
  out->change_time = info.ChangeTime.QuadPart;
  out->file_id = static_cast<uint64_t>(info.FileId.QuadPart);
  return true;
}

struct Visit {
  TreeWalkStep step;
  size_t length;
  int depth;
  const wchar_t* name;
  const Listed* found;  // null for the root
  bool failed;
  bool listed;
};

TreeWalkAction call(Walk* walk, const Visit& v) {
  TreeWalkEntry entry = {v.step, walk->path, v.length, walk->root_length, v.name, v.depth, 0, 0, 0,
                         0, 0, 0, v.failed, v.listed};
  if (v.found != nullptr) {
    entry.attributes = v.found->attributes;
    entry.reparse_tag = v.found->reparse_tag;
    entry.size = v.found->size;
    entry.write_time = v.found->write_time;
    entry.change_time = v.found->change_time;
    entry.file_id = v.found->file_id;
  }
  return walk->visit(&entry, walk->context);
}

TreeWalkAction walk_entry(Walk* walk, size_t length, int depth, const Listed* found);

// Visits the entries of the folder in walk->path[0..length) (its listing pattern already cut
// off): kTreeWalkStop when a visit stopped the walk, else kTreeWalkFailed or kTreeWalkNext.
TreeWalkAction visit_found(Walk* walk, size_t length, int depth, const Listed* found, bool* failed) {
  if (is_dot_entry(found->name)) return kTreeWalkNext;
  const TreeWalkAction action = walk_entry(walk, length, depth + 1, found);
  walk->path[length] = 0;
  if (action == kTreeWalkFailed) *failed = true;
  return action;
}

// The listing through the folder's own handle, in batches of 64 KiB: file ids and change
// times come with the names. false when the folder can't be opened for listing.
bool list_with_ids(Walk* walk, size_t length, int depth, bool* failed, bool* stopped) {
  HANDLE folder = CreateFileW(walk->path, FILE_LIST_DIRECTORY,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  // One batch per level: the visit of a folder's entry lists that folder before the batch
  // it came from is done with.
  constexpr DWORD kBatchBytes = 64 * 1024;
  auto* batch = static_cast<uint8_t*>(malloc(kBatchBytes));
  Listed listed;
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  while (batch != nullptr && !*stopped && GetFileInformationByHandleEx(folder, kind, batch, kBatchBytes)) {
    kind = FileIdBothDirectoryInfo;
    for (size_t at = 0;;) {
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(batch + at);
      if (listed_from_ids(*info, &listed) &&
          visit_found(walk, length, depth, &listed, failed) == kTreeWalkStop) {
        *stopped = true;
        break;
      }
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }
  free(batch);
  CloseHandle(folder);
  return batch != nullptr;
}

// Lists the folder in walk->path[0..length), visits its entries, then the folder's Leave;
// returns kTreeWalkStop when a visit stopped the walk, else what the Leave returned.
TreeWalkAction walk_folder(Walk* walk, size_t length, int depth, const Listed* own) {
  bool failed = false;
  bool listed = false;
  size_t pattern_length;
  if (!append_name(walk->path, length, L"*", &pattern_length)) {
    walk->path[length] = 0;
    const TreeWalkAction action = call(walk, {kTreeWalkTooLong, length, depth, nullptr, own, false, false});
    if (action == kTreeWalkStop) return action;
    failed = action == kTreeWalkFailed;
  } else if (walk->flags & kTreeWalkFileIds) {
    walk->path[length] = 0;
    bool stopped = false;
    listed = list_with_ids(walk, length, depth, &failed, &stopped);
    if (stopped) return kTreeWalkStop;
  } else {
    // The basic listing without short names, fetched in large batches: every start walks the
    // game's media for online-only files.
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileExW(walk->path, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
    walk->path[length] = 0;
    listed = find != INVALID_HANDLE_VALUE;
    if (listed) {
      Listed entry;
      do {
        listed_from_find(found, &entry);
        if (visit_found(walk, length, depth, &entry, &failed) == kTreeWalkStop) {
          FindClose(find);
          return kTreeWalkStop;
        }
      } while (FindNextFileW(find, &found));
      FindClose(find);
    }
  }
  const wchar_t* name = own != nullptr ? own->name : L"";
  return call(walk, {kTreeWalkLeave, length, depth, name, own, failed, listed});
}

TreeWalkAction walk_entry(Walk* walk, size_t length, int depth, const Listed* found) {
  size_t entry_length;
  if (!append_name(walk->path, length, found->name, &entry_length)) {
    walk->path[length] = 0;
    return call(walk, {kTreeWalkTooLong, length, depth, found->name, found, false, false});
  }
  const DWORD attributes = found->attributes;
  const DWORD tag = found->reparse_tag;
  const bool enter = (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                     ((walk->flags & kTreeWalkIntoLinks) || !is_link_entry(attributes, tag));
  if (!enter) return call(walk, {kTreeWalkFile, entry_length, depth, found->name, found, false, false});
  const TreeWalkAction before = call(walk, {kTreeWalkEnter, entry_length, depth, found->name, found, false, false});
  if (before == kTreeWalkStop) return before;
  if (before == kTreeWalkSkip) return kTreeWalkNext;
  const TreeWalkAction after = walk_folder(walk, entry_length, depth, found);
  if (after == kTreeWalkStop) return after;
  return before == kTreeWalkFailed || after == kTreeWalkFailed ? kTreeWalkFailed : kTreeWalkNext;
}

}  // namespace

bool tree_walk_root(const wchar_t* path, wchar_t* out, size_t* length) {
  if (long_path_wide(path, out, kWideTreeUnits) != 0 || out[0] == 0) return false;
  size_t n = wcslen(out);
  while (n > 0 && out[n - 1] == L'\\' && out[n > 1 ? n - 2 : 0] != L':') out[--n] = 0;
  *length = n;
  return true;
}

int walk_wide_tree(const wchar_t* root, unsigned flags, TreeVisit visit, void* context) {
  Walk walk;
  size_t length;
  if (!tree_walk_root(root, walk.path, &length)) return -1;
  walk.root_length = length;
  walk.flags = flags;
  walk.visit = visit;
  walk.context = context;
  const TreeWalkAction before = call(&walk, {kTreeWalkEnter, length, 0, L"", nullptr, false, false});
  if (before == kTreeWalkStop) return 1;
  if (before == kTreeWalkSkip) return 0;
  return walk_folder(&walk, length, 0, nullptr) == kTreeWalkStop ? 1 : 0;
}
