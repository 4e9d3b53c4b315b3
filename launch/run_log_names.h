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
  size_t keep;  // after plan_run_log_rotation: names[keep..count) are to be deleted
};

// Records name (cut to 259 units) when it is a run log and fewer than 64 are recorded.
void add_run_log_name(RunLogNames* list, const char16_t* name);

// Greatest first, by unit-wise comparison; the date-time names thereby go newest first.
void order_run_logs(RunLogNames* list);

// The rotation's plan, made before anything is moved or deleted, so that a kill at any point
// leaves at most five run logs: the names listed (at most 63 when a log comes in, so that 64
// take part with it) are ordered newest first, and those from list->keep on go first. incoming
// (null: none) is the name the last-run log is to get; it ranks with the others without being
// in the list, and a listed file of the same name, which the move replaces, is dropped from it.
// Returns whether incoming ranks among the five that stay; when not, the last-run log goes
// instead of being moved.
bool plan_run_log_rotation(RunLogNames* list, const char16_t* incoming);
