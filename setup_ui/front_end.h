#pragma once
// What the setup's three front ends (the window, the message boxes, the console) share: the
// screens with the operations that don't depend on the front end, the job's start and the
// worker's work. Portable: the console builds natively on it.
#include <cstddef>
#include <cstdint>

#include "common/progress_sink.h"
#include "setup/setup_types.h"
#include "setup_ui/setup_screens.h"

struct SetupWork {
  SetupScreens screens;
  SetupScreenOps ops;  // context: this record
  SetupJob* job;
  int (*pipeline)(SetupJob* job);  // run_setup, or a test's
  volatile int32_t cancel_flag;    // the job's cancel: 0 to 1 only, written by the front end
  int32_t done;                    // set (release) by the worker once result is
  int result;                      // run_setup's, once done
};

// True when the engine beside the kit is the one the last build stamped, differs from the
// release's and nobody accepted it: its mismatch question went unanswered. digest (65 bytes)
// gets its digest, log_path the build log's path when that log is still there (else empty).
bool built_engine_unanswered(const char* root, char* digest, char* log_path, size_t log_size);

// Starts the screens for request on job (on that question when built_engine_unanswered), with the stamp, the tools' size and their removal
// done here; start_worker and cancel_build are the front end's, called with work as context
// (a null cancel_build only raises the cancel flag).
void start_setup_work(SetupWork* work, SetupRequest* request, SetupJob* job, bool tools_ready,
                      int (*start_worker)(void* context, char* reason, size_t reason_size),
                      void (*cancel_build)(void* context));

// The job for the screens' request (tools downloaded unless they were ready), its reports to
// report with context; the cancel flag, done and result cleared.
void prepare_setup_job(SetupWork* work, ProgressReportFn report, void* context);

// The worker's work, on whichever thread: the pipeline, then its log closed, then the result
// kept and done set. Returns the result.
int run_setup_work(SetupWork* work);

// Windows' front ends' Cancel (front_end_win.cpp): the flag for the pipeline, and from this
// thread the child process and a blocked download, so the worker returns at once.
void cancel_setup_work(SetupWork* work);

// Which front end runs the setup. The answer in the environment means a script: the console.
// A screen reader or high contrast wants the system's own dialogs, whose texts and states are
// read and drawn in the system's colours. Else the window; where it couldn't open, the console
// when someone would see it, else the dialogs.
enum class SetupFrontEnd { console, window, dialogs };
SetupFrontEnd pick_setup_front_end(bool answer_given, bool assistive, bool window_failed,
                                   bool has_console);
