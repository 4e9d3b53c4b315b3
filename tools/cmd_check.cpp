// check PATH: the verdict number and the exact message the launcher would give for a game
// folder, a default.xbe or a disc image.
#include <cstdio>

#include "common/limits.h"
#include "gamefiles/game_judge.h"
#include "tools/commands.h"

int cmd_check(int, char** argv) {
  char message[kMessageBytes] = "";
  int verdict = judge_game_path(argv[1], message, sizeof message);
  printf("verdict %d%s\n", verdict, verdict == kXbeSupported ? " (the supported build)" : "");
  if (message[0]) printf("%s\n", message);
  return verdict;
}
