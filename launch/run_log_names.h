#pragma once
// Which files of the logs folder are run logs, and which of them a rotation keeps.
// Portable: names are UTF-16 units (wchar_t on Windows), ordered as wcscmp orders them.
#include <cstddef>

#include "common/limits.h"

constexpr size_t kRunLogsConsidered = 64;  // names taken from one listing
constexpr size_t kRunLogsKept = 5;         // older run logs that stay
constexpr size_t kRunLogNameUnits = kPathUnits;

// The listing's pattern run-*.log also returns names such as run-3.logold whose 8.3 short
// name matches; only a name that itself begins with "run-" and ends in ".log" (ASCII case
// ignored, as the pattern does) is a run log.
bool is_run_log_name(const char16_t* name);

struct RunLogNames {
  char16_t names[kRunLogsConsidered][kRunLogNameUnits];
  size_t count;
};

// Records name (cut to 259 units) when it is a run log and fewer than 64 are recorded.
void add_run_log_name(RunLogNames* list, const char16_t* name);

// Greatest first, by unit-wise comparison; the date-time names thereby go newest first.
void order_run_logs(RunLogNames* list);
