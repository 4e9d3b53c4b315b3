/*
 * Deletes a fixed table of files and folders under a root, and sums their sizes from that same
 * table. A deletion can be resumed because it keeps no record of how far it got: the mark only
 * says that one is due, and finish_pending_cleanup then runs delete_tools over the whole table
 * again.
 */
#include <windows.h>

#include <cwchar>

#include "common/fs.h"
#include "common/limits.h"
#include "common/text.h"
#include "common/tree.h"
#include "setup/cleanup.h"
#include "setup/kill_points.h"
#include "setup/kit.h"
#include "setup/runner.h"

namespace {

const char* const kCleanupEntries[] = {kToolsFolder, kBuildGenerated, kBuildWork,
                                       kBuildObj,    kBuildTmp,       kBuildXbe};

bool anything_to_delete(const char* root) {
  for (const char* entry : kCleanupEntries) {
    char path[kUtf8PathBytes];
    join_path(path, sizeof path, root, entry);
    if (is_file(path) || is_dir(path)) return true;
  }
  return false;
}

}  // namespace

int delete_tools(const char* root, const FileRetryTimings* timings) {
  char mark[kUtf8PathBytes], folder[kUtf8PathBytes];
  join_path(mark, sizeof mark, root, kCleanupMark);
  // With no entry left, only the mark can remain, as after a kill between the last removal and the
  // mark's own.
  if (!anything_to_delete(root)) return remove_tree(mark);
  // Written before anything goes: a kill from here on leaves the mark, and the next start
  // goes on. Without it (a build folder that can't be written) the cleanup still runs.
  join_path(folder, sizeof folder, root, kBuildFolder);
  if (make_dirs(folder) == 0) write_text_file(mark, "a tools cleanup the player asked for\n");
  setup_point("cleanup marked");
  char named[kUtf8PathBytes];
  // Must come before the loop: Windows won't delete the program file of a running process.
  end_stray_tools_processes(root, named, sizeof named);
  int result = 0;
  for (const char* entry : kCleanupEntries) {
    char path[kUtf8PathBytes];
    join_path(path, sizeof path, root, entry);
    if (remove_tree(path, timings) != 0) result = -1;
    setup_point("cleanup entry");
  }
  // A failed removal here doesn't change the result; the next finish_pending_cleanup finds the
  // mark and retries.
  if (result == 0) remove_tree(mark);
  return result;
}

void finish_pending_cleanup(const char* root, const FileRetryTimings* timings) {
  char mark[kUtf8PathBytes];
  join_path(mark, sizeof mark, root, kCleanupMark);
  if (is_file(mark)) delete_tools(root, timings);
}

uint64_t tools_size(const char* root) {
  uint64_t total = 0;
  char path[kUtf8PathBytes];
  for (const char* entry : kCleanupEntries) {
    // Compares pointers, not text, so the table must hold these very constants.
    if (entry == kBuildTmp || entry == kBuildXbe) continue;  // tmp is not counted; the file below
    join_path(path, sizeof path, root, entry);
    total += tree_size(path);
  }
  join_path(path, sizeof path, root, kBuildXbe);
  if (is_file(path)) total += file_size_or_zero(path);
  return total;
}
