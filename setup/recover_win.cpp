// What a start finishes before it asks whether a build is due: the pieces a kill (or a full
// disk) can leave of the setup's own writes. Quiet: nothing here is the player's to act on.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "common/file_retry.h"
#include "common/fs.h"
#include "common/limits.h"
#include "common/text.h"
#include "common/tree.h"
#include "setup/cleanup.h"
#include "setup/kit.h"
#include "setup/stamp.h"

namespace {

// A held file at a start is waited for briefly: the mark stays, and the next start goes on.
constexpr FileRetryTimings kStartCleanupTimings = {25, 250, 1000};

// The build folder's files written whole through a temporary "<name>.<process id>.tmp".
const char* const kWrittenWhole[] = {"engine.sha256", "engine.identity", "tools-cleanup.pending"};

// name is "<one of kWrittenWhole>.<digits>.tmp" of another process than this one.
bool is_leftover_temporary(const char* name) {
  for (const char* file : kWrittenWhole) {
    const size_t n = strlen(file);
    if (strncmp(name, file, n) != 0 || name[n] != '.') continue;
    char* end = nullptr;
    const unsigned long pid = strtoul(name + n + 1, &end, 10);
    if (end == name + n + 1 || strcmp(end, ".tmp") != 0) continue;
    return pid != GetCurrentProcessId();
  }
  return false;
}

struct Leftovers {
  char names[8][kUtf8PathBytes];
  int count;
};

int collect_leftover(void* context, const char* name, bool is_folder) {
  auto* found = static_cast<Leftovers*>(context);
  if (is_folder || !is_leftover_temporary(name)) return 0;
  copy_text(found->names[found->count], sizeof found->names[0], name);
  return ++found->count == 8 ? 1 : 0;  // the rest at the next start
}

// Removed, never completed: each file's own rule makes it again from what it stands for
// (the stamp from the build log, the identity from the engine, the mark from its cleanup).
void remove_leftover_temporaries(const char* root) {
  char folder[kUtf8PathBytes], path[kUtf8PathBytes];
  join_path(folder, sizeof folder, root, kBuildFolder);
  Leftovers found = {};
  list_folder(folder, collect_leftover, &found);
  for (int i = 0; i < found.count; ++i) {
    join_path(path, sizeof path, folder, found.names[i]);
    remove_tree(path);
  }
}

}  // namespace

int setup_due(const char* root) {
  char path[kUtf8PathBytes];
  join_path(path, sizeof path, root, kKitMarker);
  if (!is_file(path)) return 0;
  remove_leftover_temporaries(root);
  finish_pending_cleanup(root, &kStartCleanupTimings);
  // Also where the release names the engine and so needs no stamp: the files stand as after a
  // setup that ended well.
  join_path(path, sizeof path, root, kEngineStamp);
  if (!is_file(path)) finish_engine_stamp(root);
  return build_due(root);
}
