#pragma once
// The setup pipeline: from a release's build kit and the user's game to a stamped engine.
#include "download/download.h"
#include "setup/setup_types.h"
#include "setup/tool_table.h"

// Runs one setup for a job the front end has filled (request, download_tools, sink). 0 when
// the engine was built and stamped; -1 with the reason in job->message and the log named in
// job->log_path. The build log stays open in job->log for the caller to close.
int run_setup(SetupJob* job);

// The same with another tool table (kToolCount rows) and other download waits: the tests'
// loopback server. run_setup passes tool_downloads and kDownloadTimings.
int run_setup_with(SetupJob* job, const ToolDownload* tools, const DownloadTimings* timings);

// From another thread, once the front end has raised the job's cancel flag: stops the
// kit's script and a blocked download, so run_setup returns at once.
void interrupt_setup();
