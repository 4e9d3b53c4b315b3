// rotate_run_logs for a test build of the launcher (TOLV-PC-brief-retry.exe): a held last-run
// log is waited for 300 ms instead of the product's 10 s, so that an end-to-end run can meet a
// log held by someone else without waiting the whole budget. Linked ahead of the launch
// library, it stands in for the product's rotate_run_logs; nothing else differs.
#include "common/file_retry.h"
#include "launch/launch.h"

namespace {
const FileRetryTimings kBriefRetry = {25, 100, 300};
}  // namespace

void rotate_run_logs() { rotate_run_logs_with(&kBriefRetry); }
