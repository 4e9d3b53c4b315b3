// The kill-point build of the launcher (TOLV-PC-kill.exe, with the loopback tool table): when
// TOLV_TEST_KILL_AT names one of the setup's points ("child made", "engine built", "cleanup
// marked", "cleanup entry"), optionally followed by "#N" for its Nth passage, the launcher
// ends itself there as a kill would (no clean-up of any kind, exit code 137), so that a test
// can show what the next start makes of it. Without the variable it is the loopback build.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "setup/kill_points.h"

namespace {

char g_point[64];
int g_passage = 1;
int g_seen = 0;

void kill_here(const char* point) {
  if (strcmp(point, g_point) != 0 || ++g_seen != g_passage) return;
  TerminateProcess(GetCurrentProcess(), 137);
}

bool arm() {
  const char* given = getenv("TOLV_TEST_KILL_AT");
  if (given == nullptr || given[0] == '\0') return false;
  strncpy(g_point, given, sizeof g_point - 1);
  if (char* hash = strchr(g_point, '#')) {
    *hash = '\0';
    g_passage = atoi(hash + 1);
  }
  g_setup_point = kill_here;
  return true;
}

const bool g_armed = arm();

}  // namespace
