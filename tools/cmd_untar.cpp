#include <cstdio>

#include "common/text.h"
#include "targz/targz.h"
#include "tools/commands.h"

// untar ARCHIVE DIR: unpacks a .tar.gz exactly as the setup unpacks the tools' Python.
int cmd_untar(int, char** argv) {
  char message[kMessageSize] = "";  // a long path and its reason, whole
  if (unpack_tar_gz(argv[1], argv[2], message, sizeof message) != 0)
    return tool_error_sentence(argv[0], message);
  return 0;
}
