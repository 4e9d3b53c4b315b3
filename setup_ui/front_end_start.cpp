// What the setup starts with: which front end, and whether an earlier start's engine waits
// for its question. Portable.
#include <cstring>

#include "common/fs.h"
#include "common/key_value.h"
#include "common/limits.h"
#include "common/text.h"
#include "setup/kit.h"
#include "setup/stamp.h"
#include "setup_ui/front_end.h"

bool built_engine_unanswered(const char* root, char* digest, char* log_path, size_t log_size) {
  digest[0] = '\0';
  log_path[0] = '\0';
  char path[kUtf8PathBytes], expected[128], stamped[128], accepted[128], engine[65];
  join_path(path, sizeof path, root, kKitExpected);
  if (!read_key_value(path, "engine_sha256", expected, sizeof expected) || expected[0] == '\0')
    return false;
  join_path(path, sizeof path, root, kEngineStamp);
  if (!read_key_value(path, "engine_sha256", stamped, sizeof stamped)) return false;
  if (!read_key_value(path, "accepted", accepted, sizeof accepted)) accepted[0] = '\0';
  if (!engine_digest(root, engine, kIdentitySettleSeconds * kFileTicksPerSecond)) return false;
  // The stamp is the last build's: the engine on disk is that build's, and nobody took it.
  if (strcmp(stamped, engine) != 0 || strcmp(expected, engine) == 0 || strcmp(accepted, engine) == 0)
    return false;
  memcpy(digest, engine, sizeof engine);
  join_path(path, sizeof path, root, kBuildLog);
  if (is_file(path)) copy_text(log_path, log_size, path);
  return true;
}

SetupFrontEnd pick_setup_front_end(bool answer_given, bool assistive, bool window_failed,
                                   bool has_console) {
  if (answer_given) return SetupFrontEnd::console;
  if (assistive) return SetupFrontEnd::dialogs;
  if (!window_failed) return SetupFrontEnd::window;
  return has_console ? SetupFrontEnd::console : SetupFrontEnd::dialogs;
}
