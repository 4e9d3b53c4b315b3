// The product's rotation, alone in its file so that a test build of the launcher can link its
// own rotate_run_logs ahead of this library (tests/e2e/CMakeLists.txt).
#include "common/file_retry.h"
#include "launch/launch.h"

void rotate_run_logs() { rotate_run_logs_with(&kFileRetryTimings); }
