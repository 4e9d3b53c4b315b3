// The build runner's Win32 part: pipe, job object, the child process and its output.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdarg>
#include <cstdlib>
#include <cwchar>

#include "common/antivirus.h"
#include "common/fs.h"
#include "common/limits.h"
#include "common/text.h"
#include "common/wide_text.h"
#include "setup/kill_points.h"
#include "setup/kit.h"
#include "setup/progress.h"
#include "setup/runner.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 units are the Win32 wide units");

SetupPointFn g_setup_point = nullptr;

namespace {

// One child at a time: these buffers are process-wide.
char16_t g_command_line[kCommandLineUnits];
LineSplitter g_splitter;
char g_chunk[kChildLineBytes];
wchar_t g_folder[kWidePathUnits];
wchar_t g_application[kWidePathUnits];
// The system's error when the last child could not be started, 0 when it was.
unsigned long g_start_error = 0;
// Stands for the start's error when the child was made but could not join its job, whose
// own error is then in g_join_error.
constexpr DWORD kNoJobForChild = 0xE0000001u;
DWORD g_join_error = 0;

// One build script at a time: its reason for a failure, command line and environment.
char g_build_error[512];
KitCommand g_build_command;
BuildEnvironment g_build_environment;

// The job slot. cancel_child may run on another thread while run_child runs, so publishing,
// terminating, and closing and clearing happen under this lock, and cancel_child never sees a
// handle that run_child has closed.
SRWLOCK g_slot_lock = SRWLOCK_INIT;
HANDLE g_slot_job = nullptr;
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
  if (g_slot_job != nullptr) TerminateJobObject(g_slot_job, 1);
}

void publish_job(HANDLE job) {
  AcquireSRWLockExclusive(&g_slot_lock);
  g_slot_job = job;
  g_slot_busy = true;
  g_slot_cancelled = false;
  ReleaseSRWLockExclusive(&g_slot_lock);
}

// The child is in its job now. A cancel that came while it was being started ends it here,
// since the job was still empty then; so does a flag raised when no child ran (cancel_child
// had nothing to end then).
void publish_process(volatile int32_t* cancel) {
  AcquireSRWLockExclusive(&g_slot_lock);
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

// The child is made inside its job, suspended: a launcher killed at any moment after this
// closes the job's last handle, and the job ends the child before it has run at all.
// PROC_THREAD_ATTRIBUTE_JOB_LIST does that in one call (Windows 10 and later, Wine 8);
// where the system refuses the attribute, the child is made suspended, put in the job, and
// ended when it can't join, so that it never runs outside one. A kill in that short gap
// leaves a suspended child, which the next setup ends (end_stray_tools_processes).
bool create_child(HANDLE job, void* environment, STARTUPINFOW* startup, bool in_job,
                  PROCESS_INFORMATION* process) {
  alignas(8) static unsigned char attributes[256];
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes);
  HANDLE jobs[1] = {job};  // read by CreateProcessW through the list
  STARTUPINFOEXW extended = {};
  extended.StartupInfo = *startup;
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
  STARTUPINFOW* given = startup;
  if (in_job) {
    SIZE_T needed = 0, size = sizeof attributes;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &needed);
    if (needed == 0 || needed > size || !InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return false;
    }
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, jobs, sizeof jobs, nullptr,
                                   nullptr)) {
      const DWORD why = GetLastError();
      DeleteProcThreadAttributeList(list);
      SetLastError(why);
      return false;
    }
    extended.StartupInfo.cb = sizeof extended;
    extended.lpAttributeList = list;
    given = &extended.StartupInfo;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  const BOOL made = CreateProcessW(g_application, reinterpret_cast<wchar_t*>(g_command_line), nullptr,
                                   nullptr, TRUE, flags, environment, g_folder[0] ? g_folder : nullptr,
                                   given, process);
  const DWORD why = GetLastError();
  if (in_job) DeleteProcThreadAttributeList(list);
  SetLastError(why);
  return made != 0;
}

// The errors of a system that doesn't know the job list; any other failure is the child's own.
bool job_list_refused(DWORD error) {
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_PARAMETER || error == ERROR_CALL_NOT_IMPLEMENTED;
}

bool start_in_job(HANDLE job, void* environment, STARTUPINFOW* startup, PROCESS_INFORMATION* process) {
  if (create_child(job, environment, startup, true, process)) {
    setup_point("child made");
    return true;
  }
  if (!job_list_refused(GetLastError()) || !create_child(job, environment, startup, false, process))
    return false;
  setup_point("child made");
  if (AssignProcessToJobObject(job, process->hProcess)) return true;
  g_join_error = GetLastError();
  TerminateProcess(process->hProcess, 1);
  WaitForSingleObject(process->hProcess, 5000);
  CloseHandle(process->hThread);
  CloseHandle(process->hProcess);
  SetLastError(kNoJobForChild);
  return false;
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
  g_folder[0] = 0;
  // A folder the system can't start a program in (too long, with no short name) fails here
  // rather than running the child in the launcher's own folder.
  if (working_folder != nullptr && working_folder[0] != '\0' &&
      process_path_wide(given, g_folder, kWidePathUnits, kProcessCurrentFolder) != 0) {
    fail(error, error_size,
         "the folder %s is too long to run a program in (at most 258 characters, and it has no "
         "short name)",
         working_folder);
    return -1;
  }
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

  // Without a job nothing would end the child when the launcher is killed: it isn't started.
  HANDLE job = make_job();
  if (job == nullptr) {
    fail(error, error_size, "couldn't make a job object for %s (error %lu)", argv[0], GetLastError());
    CloseHandle(read_end);
    CloseHandle(write_end);
    free(environment);
    return -1;
  }
  publish_job(job);
  PROCESS_INFORMATION process = {};
  if (!start_in_job(job, environment, &startup, &process)) {
    g_start_error = GetLastError();
    if (g_start_error == kNoJobForChild) {
      g_start_error = g_join_error;
      fail(error, error_size, "couldn't put %s in a job object (error %lu)", argv[0], g_start_error);
    } else {
      fail(error, error_size, "couldn't start %s (error %lu)", argv[0], g_start_error);
    }
    CloseHandle(read_end);
    CloseHandle(write_end);
    close_slot();
    free(environment);
    return -1;
  }
  publish_process(cancel);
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

namespace {

// The program of process, when this launcher may end it: false for one it can't open.
bool program_of(HANDLE process, wchar_t* out, DWORD units) {
  return QueryFullProcessImageNameW(process, 0, out, &units) != 0;
}

bool under_folder(const wchar_t* path, const wchar_t* folder) {
  const size_t n = wcslen(folder);
  return n > 0 && _wcsnicmp(path, folder, n) == 0 && (path[n] == L'\\' || path[n] == L'/');
}

}  // namespace

int end_stray_tools_processes(const char* root, char* named, size_t named_size) {
  if (named_size > 0) named[0] = '\0';
  char tools[kUtf8PathBytes];
  join_path(tools, sizeof tools, root, kToolsFolder);
  wchar_t folder[kWidePathUnits], program[kWidePathUnits];
  if (utf8_to_wide(tools, folder, kWidePathUnits) != 0) return 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  int ended = 0;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) continue;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE,
                                 FALSE, entry.th32ProcessID);
    if (process == nullptr) continue;  // another user's, or gone: nothing this setup started
    if (program_of(process, program, kWidePathUnits) && under_folder(program, folder)) {
      if (TerminateProcess(process, 1) && WaitForSingleObject(process, 5000) == WAIT_OBJECT_0) {
        ++ended;
      } else if (named_size > 0 && named[0] == '\0') {
        if (wide_to_utf8(program, named, static_cast<int>(named_size)) != 0) named[0] = '\0';
      }
    }
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return ended;
}
