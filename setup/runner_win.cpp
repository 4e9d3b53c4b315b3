// The build runner's Win32 part: pipe, job object, the child process and its output.
#include <windows.h>

#include <cstdarg>
#include <cstdlib>

#include "common/antivirus.h"
#include "common/fs.h"
#include "common/limits.h"
#include "common/text.h"
#include "common/wide_text.h"
#include "setup/kit.h"
#include "setup/progress.h"
#include "setup/runner.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 units are the Win32 wide units");

namespace {

// One child at a time: these buffers are process-wide.
char16_t g_command_line[kCommandLineUnits];
LineSplitter g_splitter;
char g_chunk[kChildLineBytes];
wchar_t g_folder[kWidePathUnits];
wchar_t g_application[kWidePathUnits];
// The system's error when the last child could not be started, 0 when it was.
unsigned long g_start_error = 0;

// One build script at a time: its reason for a failure, command line and environment.
char g_build_error[512];
KitCommand g_build_command;
BuildEnvironment g_build_environment;

// The job slot. cancel_child may run on another thread while run_child runs, so publishing,
// terminating, and closing and clearing happen under this lock, and cancel_child never sees a
// handle that run_child has closed. The process is kept too, for a child that had to run
// without a job.
SRWLOCK g_slot_lock = SRWLOCK_INIT;
HANDLE g_slot_job = nullptr;
HANDLE g_slot_process = nullptr;
bool g_slot_busy = false;
bool g_slot_cancelled = false;

void fail(char* error, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
void fail(char* error, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vformat_into(error, size, format, args);
  va_end(args);
}

HANDLE make_job() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  return job;
}

void terminate_slot_locked() {
  if (g_slot_job != nullptr) {
    TerminateJobObject(g_slot_job, 1);
  } else if (g_slot_process != nullptr) {
    TerminateProcess(g_slot_process, 1);
  }
}

void publish_job(HANDLE job) {
  AcquireSRWLockExclusive(&g_slot_lock);
  g_slot_job = job;
  g_slot_process = nullptr;
  g_slot_busy = true;
  g_slot_cancelled = false;
  ReleaseSRWLockExclusive(&g_slot_lock);
}

// The child is in its job now (or runs without one: job is then null and cancelling ends the
// process itself). A cancel that came while it was being started ends it here, since the job
// was still empty then; so does a flag raised when no child ran (cancel_child had nothing to
// end then).
void publish_process(HANDLE job, HANDLE process, volatile int32_t* cancel) {
  AcquireSRWLockExclusive(&g_slot_lock);
  if (g_slot_job != nullptr && g_slot_job != job) CloseHandle(g_slot_job);
  g_slot_job = job;
  g_slot_process = process;
  if (g_slot_cancelled || (cancel != nullptr && *cancel != 0)) terminate_slot_locked();
  ReleaseSRWLockExclusive(&g_slot_lock);
}

void terminate_slot() {
  AcquireSRWLockExclusive(&g_slot_lock);
  terminate_slot_locked();
  ReleaseSRWLockExclusive(&g_slot_lock);
}

// Closing the job ends whatever is still in it (kill on close).
void close_slot() {
  AcquireSRWLockExclusive(&g_slot_lock);
  if (g_slot_job != nullptr) CloseHandle(g_slot_job);
  g_slot_job = nullptr;
  g_slot_process = nullptr;
  g_slot_busy = false;
  g_slot_cancelled = false;
  ReleaseSRWLockExclusive(&g_slot_lock);
}

void read_to_end(HANDLE pipe, ChildLineFn on_line, void* context, volatile int32_t* cancel) {
  line_splitter_init(&g_splitter, on_line, context);
  DWORD got = 0;
  while (ReadFile(pipe, g_chunk, sizeof g_chunk, &got, nullptr) && got > 0) {
    line_splitter_feed(&g_splitter, g_chunk, got);
    if (cancel != nullptr && *cancel != 0) terminate_slot();  // reading goes on to the pipe's end
  }
  line_splitter_finish(&g_splitter);
}

void build_line(void* job, const char* line) { on_build_line(static_cast<SetupJob*>(job), line); }

// SystemRoot of the launcher's environment, C:\Windows when it is absent or does not fit.
void system_folder(char* out, size_t size) {
  wchar_t value[kPathUnits];
  DWORD n = GetEnvironmentVariableW(L"SystemRoot", value, kPathUnits);
  if (n == 0 || n >= kPathUnits) copy_wide(value, kPathUnits, L"C:\\Windows");
  if (wide_to_utf8(value, out, static_cast<int>(size)) != 0) out[0] = '\0';
}

}  // namespace

int run_child(const char* const* argv, const char* const* envp, const char* working_folder,
              ChildLineFn on_line, void* line_context, volatile int32_t* cancel, char* error,
              size_t error_size) {
  g_start_error = 0;
  // A cancel raised while no child ran: this one is never started.
  if (cancel != nullptr && *cancel != 0) {
    fail(error, error_size, "cancelled");
    return -1;
  }
  wchar_t given[kWidePathUnits];
  utf8_to_wide(working_folder, given, kWidePathUnits);
  process_path_wide(given, g_folder, kWidePathUnits, kProcessCurrentFolder);
  utf8_to_wide(argv[0], given, kWidePathUnits);
  process_path_wide(given, g_application, kWidePathUnits, kProcessProgram);
  if (build_command_line(argv, g_command_line, kCommandLineUnits) != 0) {
    fail(error, error_size, "out of memory");
    return -1;
  }
  char16_t* environment = build_environment_block(envp);
  if (environment == nullptr) {
    fail(error, error_size, "out of memory");
    return -1;
  }

  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) {
    fail(error, error_size, "couldn't make a pipe (error %lu)", GetLastError());
    free(environment);
    return -1;
  }
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;

  HANDLE job = make_job();  // without one the child still runs
  publish_job(job);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(g_application, reinterpret_cast<wchar_t*>(g_command_line), nullptr, nullptr,
                      TRUE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED,
                      environment, g_folder[0] ? g_folder : nullptr, &startup, &process)) {
    g_start_error = GetLastError();
    fail(error, error_size, "couldn't start %s (error %lu)", argv[0], g_start_error);
    CloseHandle(read_end);
    CloseHandle(write_end);
    close_slot();
    free(environment);
    return -1;
  }
  // A process that can't join the job (a system without nested jobs, when the launcher runs in
  // a job itself) runs without one: cancelling then ends the process itself, where ending
  // the job would end nothing.
  if (job != nullptr && !AssignProcessToJobObject(job, process.hProcess)) job = nullptr;
  publish_process(job, process.hProcess, cancel);
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  // Only the child and what it starts hold the write end now, so the pipe ends with them.
  CloseHandle(write_end);

  read_to_end(read_end, on_line, line_context, cancel);

  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  if (!GetExitCodeProcess(process.hProcess, &code)) code = 1;
  close_slot();
  CloseHandle(process.hProcess);
  CloseHandle(read_end);
  free(environment);
  return static_cast<int32_t>(code);
}

void cancel_child() {
  AcquireSRWLockExclusive(&g_slot_lock);
  if (g_slot_busy) {
    g_slot_cancelled = true;
    terminate_slot_locked();
  }
  ReleaseSRWLockExclusive(&g_slot_lock);
}

unsigned long child_start_error() { return g_start_error; }

int run_build_script(SetupJob* job, const char* const* run_args) {
  g_build_error[0] = '\0';
  const char* root = job->request->root;
  kit_command(&g_build_command, root, run_args);

  char home[kUtf8PathBytes];
  join_path(home, sizeof home, root, kBuildTmp);
  make_dirs(home);
  char system[780];
  system_folder(system, sizeof system);
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  build_environment(&g_build_environment, system, home, info.dwNumberOfProcessors);

  int result = run_child(g_build_command.argv, g_build_environment.list, root, build_line, job,
                         job->sink.cancel, g_build_error, sizeof g_build_error);
  if (result >= 0) return result;
  // The system refused the Python as infected: say so rather than give its number.
  antivirus_clause(g_build_error, sizeof g_build_error, g_start_error, false,
                   GuardedFile::tools_python, g_build_command.python);
  // Also a crashed child (its exception code reads negative): the text is then empty.
  job_fail(job, "%s", g_build_error);
  return -1;
}
