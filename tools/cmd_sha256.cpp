#include <cstdio>

#include "setup/sha256.h"
#include "tools/commands.h"

// tolv-tool sha256 FILE: the digest the setup computes, printed like sha256sum's first field.
int cmd_sha256(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: tolv-tool sha256 FILE\n");
    return 2;
  }
  char digest[65];
  if (sha256_file(argv[1], digest) != 0) {
    fprintf(stderr, "sha256: couldn't open %s\n", argv[1]);
    return 1;
  }
  printf("%s\n", digest);
  return 0;
}
