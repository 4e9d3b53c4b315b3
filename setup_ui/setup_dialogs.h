#pragma once
// The setup where its window can't open and no console would show the console's questions
// (TOLV-PC.exe is a GUI program): the window's questions as message boxes with the same texts
// and buttons, and the build behind a plain progress window with Cancel (Windows only).
#include "setup/setup_types.h"

// Runs the whole setup so; why (UTF-8) says why the usual window couldn't open and is the
// progress window's first line. Returns a SetupOutcome.
int run_dialog_setup(SetupRequest* request, const char* why);
