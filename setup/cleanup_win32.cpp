/*
 * Deletes and measures folder trees named by UTF-8 paths. Each tree call widens its path into a
 * local buffer and leaves the walking to remove_wide_tree or wide_tree_size. delete_tools and
 * tools_size build on those calls and share one table of entries under a root.
 */
#include <windows.h>

#include <cwchar>

#include "common/file_retry.h"
#include "common/fs.h"
#include "common/limits.h"
#include "common/text.h"
#include "common/wide_tree.h"
#include "common/win_text.h"
#include "setup/cleanup.h"
#include "setup/kit.h"

namespace {

// A folder added here is deleted and counted with no other change; a single file also needs its
// own step in tools_size, as kBuildXbe has.
const char* const kCleanupEntries[] = {kToolsFolder, kBuildGenerated, kBuildWork,
                                       kBuildObj,    kBuildTmp,       kBuildXbe};

}  // namespace

int remove_tree(const char* path) {
  wchar_t wide[kWidePathUnits];
  // A path that does not convert names nothing this launcher made.
  if (widen_path(path, wide, kWidePathUnits) != 0) return 0;
  return remove_wide_tree(wide);
}

int remove_tree_explained(const char* path, char* why, size_t size) {
  copy_text(why, size, "");
  wchar_t wide[kWidePathUnits];
  if (widen_path(path, wide, kWidePathUnits) != 0) return 0;
  static TreeFailure failure;  // 2 KB; one setup runs at a time
  if (remove_wide_tree(wide, &failure) == 0) return 0;
  char entry[kUtf8PathBytes];
  // With no recorded error, or a recorded path that does not convert, the message names the path
  // the caller passed.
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

int delete_tools(const char* root) {
  int result = 0;
  for (const char* entry : kCleanupEntries) {
    char path[kUtf8PathBytes];
    join_path(path, sizeof path, root, entry);
    if (remove_tree(path) != 0) result = -1;
  }
  return result;
}

uint64_t tools_size(const char* root) {
  uint64_t total = 0;
  char path[kUtf8PathBytes];
  for (const char* entry : kCleanupEntries) {
    // Compares pointers, not text: the table is filled from these same constants.
    if (entry == kBuildTmp || entry == kBuildXbe) continue;  // tmp is not counted; the file below
    join_path(path, sizeof path, root, entry);
    total += tree_size(path);
  }
  join_path(path, sizeof path, root, kBuildXbe);
  if (is_file(path)) total += file_size_or_zero(path);
  return total;
}
