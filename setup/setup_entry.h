#pragma once
// What the launcher's entry calls into the setup.
#include "setup/setup_types.h"

// Nonzero when the release ships a build kit and the engine beside it is not one that the kit
// builds or that the user accepted. root is the launcher folder as UTF-8.
int setup_due(const char* root);

// The setup's entry: runs the whole setup (window, or console when no window can be made)
// and returns a SetupOutcome.
int run_setup_window(SetupRequest* request);
