// The product's run_setup: the published tool table and the real waits. On its own so that a
// test program can link its own run_setup (a loopback table) in place of this one.
#include "setup/pipeline.h"

int run_setup(SetupJob* job) { return run_setup_with(job, tool_downloads, &kDownloadTimings); }
