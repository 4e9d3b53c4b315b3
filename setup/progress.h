#pragma once
// The build script's output lines and the setup's two shared reporting operations. Every line
// goes to the build log; step lines move the progress, done lines carry the build's result,
// error lines its failure text. All reports go through the job's ProgressSink.
#include "setup/setup_types.h"

// Calls sink->report when the sink has one.
void sink_report(const ProgressSink* sink, double from, double to, double seconds,
                 double span_seconds, const char* status, const char* log_line);

// One output line of the build script (no line end, at most 4095 bytes).
void on_build_line(SetupJob* job, const char* line);

// Writes the line to the build log (when open) and reports it as a log line.
void job_log(SetupJob* job, const char* line);

// Writes the line to the build log only, when open, at once (for lines reported otherwise).
void log_to_file(SetupJob* job, const char* line);

// Formats the failure into job->message (2048 bytes), logs and reports it like job_log.
// Returns -1, so that a failing step can end with `return job_fail(...)`.
int job_fail(SetupJob* job, const char* format, ...) __attribute__((format(printf, 2, 3)));
