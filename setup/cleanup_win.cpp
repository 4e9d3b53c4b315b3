#include <windows.h>

#include <cwchar>

#include "common/fs.h"
#include "common/limits.h"
#include "common/text.h"
#include "common/tree.h"
#include "setup/cleanup.h"
#include "setup/kit.h"

namespace {

const char* const kCleanupEntries[] = {kToolsFolder, kBuildGenerated, kBuildWork,
                                       kBuildObj,    kBuildTmp,       kBuildXbe};

}  // namespace

int delete_tools(const char* root, const FileRetryTimings* timings) {
  int result = 0;
  for (const char* entry : kCleanupEntries) {
    char path[kUtf8PathBytes];
    join_path(path, sizeof path, root, entry);
    if (remove_tree(path, timings) != 0) result = -1;
  }
  return result;
}

uint64_t tools_size(const char* root) {
  uint64_t total = 0;
  char path[kUtf8PathBytes];
  for (const char* entry : kCleanupEntries) {
    if (entry == kBuildTmp || entry == kBuildXbe) continue;  // tmp is not counted; the file below
    join_path(path, sizeof path, root, entry);
    total += tree_size(path);
  }
  join_path(path, sizeof path, root, kBuildXbe);
  if (is_file(path)) total += file_size_or_zero(path);
  return total;
}
