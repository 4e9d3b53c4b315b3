#include "common/tree_walk.h"

#include <windows.h>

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

struct Visit {
  TreeWalkStep step;
  size_t length;
  int depth;
  const wchar_t* name;
  const WIN32_FIND_DATAW* found;  // null for the root
  bool failed;
  bool listed;
};

TreeWalkAction call(Walk* walk, const Visit& v) {
  TreeWalkEntry entry = {v.step, walk->path, v.length, walk->root_length, v.name, v.depth, 0, 0, 0,
                         v.failed, v.listed};
  if (v.found != nullptr) {
    entry.attributes = v.found->dwFileAttributes;
    entry.reparse_tag = (v.found->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? v.found->dwReserved0 : 0;
    entry.size = (uint64_t{v.found->nFileSizeHigh} << 32) | v.found->nFileSizeLow;
  }
  return walk->visit(&entry, walk->context);
}

TreeWalkAction walk_entry(Walk* walk, size_t length, int depth, const WIN32_FIND_DATAW* found);

// Lists the folder in walk->path[0..length), visits its entries, then the folder's Leave;
// returns kTreeWalkStop when a visit stopped the walk, else what the Leave returned.
TreeWalkAction walk_folder(Walk* walk, size_t length, int depth, const WIN32_FIND_DATAW* own) {
  bool failed = false;
  bool listed = false;
  size_t pattern_length;
  if (!append_name(walk->path, length, L"*", &pattern_length)) {
    walk->path[length] = 0;
    const TreeWalkAction action = call(walk, {kTreeWalkTooLong, length, depth, nullptr, own, false, false});
    if (action == kTreeWalkStop) return action;
    failed = action == kTreeWalkFailed;
  } else {
    // The basic listing without short names, fetched in large batches: every start walks the
    // game's media for online-only files.
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileExW(walk->path, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
    walk->path[length] = 0;
    listed = find != INVALID_HANDLE_VALUE;
    if (listed) {
      do {
        if (is_dot_entry(found.cFileName)) continue;
        const TreeWalkAction action = walk_entry(walk, length, depth + 1, &found);
        walk->path[length] = 0;
        if (action == kTreeWalkStop) {
          FindClose(find);
          return action;
        }
        if (action == kTreeWalkFailed) failed = true;
      } while (FindNextFileW(find, &found));
      FindClose(find);
    }
  }
  const wchar_t* name = own != nullptr ? own->cFileName : L"";
  return call(walk, {kTreeWalkLeave, length, depth, name, own, failed, listed});
}

TreeWalkAction walk_entry(Walk* walk, size_t length, int depth, const WIN32_FIND_DATAW* found) {
  size_t entry_length;
  if (!append_name(walk->path, length, found->cFileName, &entry_length)) {
    walk->path[length] = 0;
    return call(walk, {kTreeWalkTooLong, length, depth, found->cFileName, found, false, false});
  }
  const DWORD attributes = found->dwFileAttributes;
  const DWORD tag = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? found->dwReserved0 : 0;
  const bool enter = (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                     ((walk->flags & kTreeWalkIntoLinks) || !is_link_entry(attributes, tag));
  if (!enter) return call(walk, {kTreeWalkFile, entry_length, depth, found->cFileName, found, false, false});
  const TreeWalkAction before = call(walk, {kTreeWalkEnter, entry_length, depth, found->cFileName, found, false, false});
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
