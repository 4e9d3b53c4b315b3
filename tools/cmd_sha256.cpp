#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "common/sha256.h"
#include "tools/commands.h"

namespace {

// Standard input to its end, as bytes (a pipe can't be read at positions, as files are).
int sha256_stdin(char* digest) {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);  // text mode would drop carriage returns and stop at ^Z
#endif
  Sha256 ctx;
  sha256_init(&ctx, kSha256Auto);
  static unsigned char buffer[1 << 16];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, stdin)) > 0) sha256_update(&ctx, buffer, n);
  if (ferror(stdin)) return -1;
  sha256_final_text(&ctx, digest);
  return 0;
}

}  // namespace

// tolv-tool sha256 FILE: the digest the setup computes, printed like sha256sum's first field;
// "-" reads standard input.
int cmd_sha256(int, char** argv) {
  char digest[65];
  errno = 0;
  const bool from_stdin = strcmp(argv[1], "-") == 0;
  if ((from_stdin ? sha256_stdin(digest) : sha256_file(argv[1], digest)) != 0) {
    const int error = errno;
    return tool_error(argv[0], "couldn't read %s: %s", from_stdin ? "standard input" : argv[1],
                      error ? strerror(error) : "read error");
  }
  printf("%s\n", digest);
  return 0;
}
