#include <cstdio>

#include "tools/commands.h"

// PLACEHOLDER: replaced when its area lands.
int cmd_sha256(int, char** argv) {
  fprintf(stderr, "%s: not built yet\n", argv[0]);
  return 2;
}
