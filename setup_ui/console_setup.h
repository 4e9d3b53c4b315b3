#pragma once
// The setup on the console: answers from the environment, progress as lines on stdout.
#include "setup/setup_types.h"

// The console's ProgressSink report; context is its ProgressGlide.
int console_report(void* context, double from, double to, double seconds, double span_seconds,
                   const char* status, const char* log_line);

// Asks, builds and tidies up on the calling thread; returns a SetupOutcome.
int run_console_setup(SetupRequest* request);
