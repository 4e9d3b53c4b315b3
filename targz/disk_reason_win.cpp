// Windows' own words for a failed file call of the disk sink: the error the system gave is
// kept the moment the call fails, on the writer's thread, before any other call can replace it.
#include <windows.h>

#include <cstring>

#include "common/file_retry.h"
#include "common/text.h"
#include "targz/disk_reason.h"

namespace {
thread_local unsigned long t_error = 0;
}

void note_disk_failure() { t_error = GetLastError(); }

void disk_failure_words(int error, char* out, size_t size) {
  if (t_error == 0) {
    copy_text(out, size, strerror(error));
    return;
  }
  describe_system_error(out, size, t_error);
  t_error = 0;
}
