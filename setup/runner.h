#pragma once
// The build runner: one child process at a time, started with an exact command line and a
// fixed environment, held in a job object that ends everything it started, read line by line
// through one pipe for its output and errors. run_child knows nothing of the build;
// run_build_script makes the build script's command line and environment for a SetupJob.
#include <cstddef>
#include <cstdint>

#include "setup/setup_types.h"

// One output line of the child (no line end, at most 4095 bytes, terminated).
typedef void (*ChildLineFn)(void* context, const char* line);

// --- Windows only -------------------------------------------------------------------------

// argv and envp are null-terminated UTF-8 lists; argv[0] is the program and the application
// name; envp entries are NAME=value (at most 63 used). Returns the child's exit code read as
// a signed 32-bit number (a crash reads negative), or -1 when the child was not run, with the
// reason in error. Returns only after the child ended and its output was read to the end.
// When *cancel becomes nonzero the child and all it started are ended at the next chunk; when
// it is nonzero already, no child is started ("cancelled"). The child is made suspended inside
// a job object that ends it, and all it starts, when the launcher ends in any way, a kill
// included; a child that can't be put in one is ended before it runs (-1, "couldn't put %s in
// a job object (error %lu)"), and so is one whose job can't be made.
int run_child(const char* const* argv, const char* const* envp, const char* working_folder,
              ChildLineFn on_line, void* line_context, volatile int32_t* cancel, char* error,
              size_t error_size);

// Runs kit/build_engine.py with the tools' Python, the run's own arguments (at most 14), the
// ten-variable environment and on_build_line for each line. Returns the exit code, or -1
// after job_fail with the reason (also for a crashed child, whose reason is empty).
int run_build_script(SetupJob* job, const char* const* run_args);

// The system's error code when the last run_child could not start its child, else 0.
unsigned long child_start_error();

// Ends every process whose program lies in root's tools folder, which none should while no
// setup runs (the single-instance lock keeps other launchers of this user away): a child that
// a killed launcher left, suspended or outside a job, holds its files. Returns how many were
// ended; the first one that could not be is named in named (empty when none).
int end_stray_tools_processes(const char* root, char* named, size_t named_size);

// Ends the running child and every process it started (exit code 1); nothing when none runs.
// Safe from any thread.
void cancel_child();

// --- Portable pieces (tested natively) ----------------------------------------------------

inline constexpr size_t kCommandLineUnits = 32768;  // 32767 characters and the terminator
inline constexpr int kMaxEnvironmentEntries = 63;
inline constexpr size_t kChildLineBytes = 4096;      // a delivered line has at most 4095

// UTF-16 copy of UTF-8 text in a new allocation (free with free()); invalid bytes become
// U+FFFD. Null only when the allocation fails.
char16_t* utf16_copy(const char* text);

// Appends one argument by the Windows quoting rule, so that the child's run time splits the
// line back into the same argument. Units that don't fit in cap-1 are dropped; the line stays
// terminated. Returns the new length.
size_t append_argument(char16_t* line, size_t length, size_t cap, const char16_t* argument);

// The whole command line: the arguments in order, one blank between them. -1 when a UTF-16
// copy can't be allocated (the line is then empty), else 0.
int build_command_line(const char* const* argv, char16_t* line, size_t cap);

// Order of environment entries: whole NAME=value text, ordinal, case-insensitive (A-Z folded
// to a-z, as _wcsicmp does in the C locale).
int compare_environment(const char16_t* a, const char16_t* b);

// The environment block: the first 63 entries in UTF-16, sorted, each followed by a zero
// unit, the whole followed by one more, in a zeroed allocation (free with free()). Null when
// an allocation fails.
char16_t* build_environment_block(const char* const* envp);

// The ten variables the build script gets, in the order they are made; list is
// null-terminated and points into entries.
struct BuildEnvironment {
  char entries[10][4200];
  const char* list[11];
};
void build_environment(BuildEnvironment* env, const char* system_folder, const char* home_folder,
                       unsigned long processors);

// Splits the child's output into lines: LF ends a line (handed on without it, an empty line
// as an empty string), CR is dropped wherever it stands, 4095 held bytes are handed on as a
// line of their own before the next byte is added.
struct LineSplitter {
  char line[kChildLineBytes];
  size_t length;
  ChildLineFn on_line;
  void* context;
};
void line_splitter_init(LineSplitter* splitter, ChildLineFn on_line, void* context);
void line_splitter_feed(LineSplitter* splitter, const char* data, size_t size);
// After the output ended: bytes still held are handed on as a last line.
void line_splitter_finish(LineSplitter* splitter);
