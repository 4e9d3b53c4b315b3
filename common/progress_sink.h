#pragma once
// The record every progress report goes through: the setup's steps, its downloads and the
// tools archive's unpacking all report through one of these, so none of them needs the setup.
#include <cstdint>

// Every progress report of the setup: fractions of the whole setup (negative for none), a
// planned glide, and optional status and log texts (UTF-8). The return value is not read.
typedef int (*ProgressReportFn)(void* context, double from, double to, double seconds,
                                double span_seconds, const char* status, const char* log_line);

struct ProgressSink {
  ProgressReportFn report;
  volatile int32_t* cancel;  // 0 while the setup may go on; set to 1 (only) by the front end
  void* context;
};
