// run_setup for the test build of the launcher (TOLV-PC-loopback.exe): the tool table comes
// from the file named by TOLV_TEST_TOOL_TABLE (three lines "URL SHA256 SIZE", in the table's
// order, pointing at a loopback server) and the waits between tries are short. Linked ahead of
// the setup library, it stands in for the product's run_setup; nothing else differs.
#include <cstdio>
#include <cstdlib>

#include "common/fs.h"
#include "download/download.h"
#include "setup/pipeline.h"
#include "setup/progress.h"
#include "setup/tool_table.h"

namespace {
char urls[kToolCount][2048];
char digests[kToolCount][65];
ToolDownload table[kToolCount];
// Short waits between tries and short time-outs; the stall rule, the ceiling and the check of
// an offline PC are the product's.
const DownloadTimings kShortWaits = {{1, 1, 1}, 10000, 10000, 10000, 10000,
                                     kDownloadTimings.stall_ms, kDownloadTimings.stall_bytes,
                                     kDownloadTimings.unsized_ceiling,
                                     kDownloadTimings.offline_check_steps};
}  // namespace

int run_setup(SetupJob* job) {
  const char* path = getenv("TOLV_TEST_TOOL_TABLE");
  FILE* file = path ? open_utf8(path, "rb") : nullptr;
  if (file == nullptr) return job_fail(job, "no test tool table (TOLV_TEST_TOOL_TABLE)");
  for (int i = 0; i < kToolCount; ++i) {
    unsigned long long size = 0;
    if (fscanf(file, "%2047s %64s %llu", urls[i], digests[i], &size) != 3) {
      fclose(file);
      return job_fail(job, "a bad test tool table: %s", path);
    }
    table[i] = ToolDownload{tool_downloads[i].file_name, urls[i], digests[i], size};
  }
  fclose(file);
  return run_setup_with(job, table, &kShortWaits);
}
