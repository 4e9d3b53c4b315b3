#include <cstdio>

#include "common/text.h"
#include "targz/targz.h"
#include "tools/commands.h"

// untar ARCHIVE DIR: unpacks a .tar.gz exactly as the setup unpacks the tools' Python.
int cmd_untar(int, char** argv) {
  char message[kMessageSize] = "";  // a long path and its reason, whole
  if (unpack_tar_gz(argv[1], argv[2], message, sizeof message) == 0) return 0;
  // Printed whole: the unpack's texts are clauses already, and the shared line buffer is shorter.
  fprintf(stderr, "tolv-tool %s: %s\n", argv[0], message);
  return kToolFailed;
}
