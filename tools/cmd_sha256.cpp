#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/sha256.h"
#include "tools/commands.h"

// tolv-tool sha256 FILE: the digest the setup computes, printed like sha256sum's first field.
int cmd_sha256(int, char** argv) {
  char digest[65];
  errno = 0;
  if (sha256_file(argv[1], digest) != 0) {
    const int error = errno;
    fprintf(stderr, "sha256: couldn't read %s: %s\n", argv[1], error ? strerror(error) : "read error");
    return 1;
  }
  printf("%s\n", digest);
  return 0;
}
