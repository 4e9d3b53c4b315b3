#pragma once
// The setup's entry, which the launcher calls when a build is due (setup_due, setup/stamp.h).
#include "setup/setup_types.h"

// The setup's entry: runs the whole setup (window, or console when no window can be made)
// and returns a SetupOutcome.
int run_setup_window(SetupRequest* request);
