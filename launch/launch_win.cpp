#include "launch/launch.h"

#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <cwchar>

#include "common/antivirus.h"
#include "common/file_retry.h"
#include "common/launcher_paths.h"
#include "common/limits.h"
#include "common/messages.h"
#include "common/show_in_folder.h"
#include "common/startup.h"
#include "common/wide_text.h"
#include "launch/exit_codes.h"
#include "launch/run_log_names.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "run-log names are UTF-16 units");

// The names of one rotation (33 KB, kept off the stack); one launch runs at a time.
static RunLogNames g_run_logs;

static bool is_plain_file(const wchar_t* path) {
  wchar_t long_form[kLongGamePathUnits];
  DWORD a = path[0] ? GetFileAttributesW(long_game_path(path, long_form)) : INVALID_FILE_ATTRIBUTES;
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// Lists up to most run logs; an empty one, which no run wrote, is removed instead (a kill or a
// full disk right after a log was opened leaves one).
static void list_run_logs(RunLogNames* list, size_t most, const FileRetryTimings* timings) {
  list->count = 0;
  wchar_t pattern[kGamePathUnits];
  if (join_wide(pattern, kGamePathUnits, g_paths.logs_dir, L"run-*.log") != 0) return;
  WIN32_FIND_DATAW found;
  wchar_t long_form[kLongGamePathUnits];
  HANDLE find = FindFirstFileW(long_game_path(pattern, long_form), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const auto* name = reinterpret_cast<const char16_t*>(found.cFileName);
    wchar_t path[kGamePathUnits];
    if (found.nFileSizeHigh == 0 && found.nFileSizeLow == 0 && is_run_log_name(name) &&
        join_wide(path, kGamePathUnits, g_paths.logs_dir, found.cFileName) == 0)
      delete_file_retrying(long_game_path(path, long_form), timings);
    else
      add_run_log_name(list, name);
  } while (list->count < most && FindNextFileW(find, &found));
  FindClose(find);
}

static bool is_empty_file(const wchar_t* path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  wchar_t long_form[kLongGamePathUnits];
  return GetFileAttributesExW(long_game_path(path, long_form), GetFileExInfoStandard, &data) &&
         data.nFileSizeHigh == 0 && data.nFileSizeLow == 0;
}

// The local time at which the run of the last-run log started: the log's creation time
// (set when the launch opens it), else its last write, else now.
static void run_log_started(SYSTEMTIME* local) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  wchar_t long_form[kLongGamePathUnits];
  FILETIME when = {};
  if (GetFileAttributesExW(long_game_path(g_paths.last_run_log, long_form), GetFileExInfoStandard, &data)) {
    when = data.ftCreationTime;
    if (when.dwLowDateTime == 0 && when.dwHighDateTime == 0) when = data.ftLastWriteTime;
  }
  SYSTEMTIME utc;
  if ((when.dwLowDateTime != 0 || when.dwHighDateTime != 0) && FileTimeToSystemTime(&when, &utc) &&
      SystemTimeToTzSpecificLocalTime(nullptr, &utc, local))
    return;
  GetLocalTime(local);
}

// In an order where a kill at any point leaves at most five run logs and none empty: the
// oldest go first, then the last-run log is moved in by one rename. An empty last-run log
// was written by no run: it goes rather than taking a place among the five.
void rotate_run_logs_with(const FileRetryTimings* timings) {
  if (g_paths.logs_dir[0] == 0 || !is_plain_file(g_paths.last_run_log)) return;
  make_folder_tree(g_paths.logs_dir);
  wchar_t long_from[kLongGamePathUnits], long_to[kLongGamePathUnits];
  const bool incoming = !is_empty_file(g_paths.last_run_log);
  if (!incoming) delete_file_retrying(long_game_path(g_paths.last_run_log, long_from), timings);
  SYSTEMTIME started;
  run_log_started(&started);
  wchar_t name[kGamePathUnits];
  format_wide(name, kGamePathUnits, L"%ls\\run-%04u%02u%02u-%02u%02u%02u.log", g_paths.logs_dir,
              started.wYear, started.wMonth, started.wDay, started.wHour, started.wMinute,
              started.wSecond);
  list_run_logs(&g_run_logs, incoming ? kRunLogsConsidered - 1 : kRunLogsConsidered, timings);
  const wchar_t* own_name = name + wcslen(g_paths.logs_dir) + 1;
  const bool stays = plan_run_log_rotation(
      &g_run_logs, incoming ? reinterpret_cast<const char16_t*>(own_name) : nullptr);
  for (size_t i = g_run_logs.keep; i < g_run_logs.count; ++i) {
    wchar_t path[kGamePathUnits];
    if (join_wide(path, kGamePathUnits, g_paths.logs_dir,
                  reinterpret_cast<const wchar_t*>(g_run_logs.names[i])) == 0)
      delete_file_retrying(long_game_path(path, long_to), timings);
  }
  if (!incoming) return;
  // The logs folder is at most 259 units, a run log's name below it may pass 260.
  long_game_path(g_paths.last_run_log, long_from);
  if (stays)
    move_file_retrying(long_from, long_game_path(name, long_to), MOVEFILE_REPLACE_EXISTING, timings);
  else
    delete_file_retrying(long_from, timings);
}

static void set_engine_environment(const wchar_t* game_folder, int scale, bool fullscreen) {
  wchar_t number[8];
  format_wide(number, 8, L"%d", scale);
  SetEnvironmentVariableW(L"RECOMP_GL_SCALE", scale > 0 ? number : nullptr);
  if (fullscreen) SetEnvironmentVariableW(L"RECOMP_FULLSCREEN", L"1");
  SetEnvironmentVariableW(L"TOLV_GAME_DIR", game_folder);
  SetEnvironmentVariableW(L"TOLV_SAVE_DIR", g_paths.save_dir);
  SetEnvironmentVariableW(L"TOLV_SETTINGS_FILE", g_paths.settings_file);
  if (is_portable()) SetEnvironmentVariableW(L"TOLV_USER_DIR", g_paths.saves_dir);
}

static char g_run_log_notes[4096];

void add_run_log_note(const char* line) {
  const size_t used = strlen(g_run_log_notes);
  const size_t n = strlen(line);
  if (used + n + 3 > sizeof g_run_log_notes) return;
  memcpy(g_run_log_notes + used, line, n);
  memcpy(g_run_log_notes + used + n, "\r\n", 3);
}

static HANDLE open_run_log() {
  if (g_paths.last_run_log[0] == 0) return INVALID_HANDLE_VALUE;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  wchar_t long_form[kLongGamePathUnits];
  // Only where the rotation left no log: one it could not move away (held by another
  // program, or the log of a run still going) is kept whole, and the engine runs uncaptured.
  HANDLE log = CreateFileW(long_game_path(g_paths.last_run_log, long_form), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  // Its creation time names it when the next start rotates it. NTFS hands a file made
  // moments after another of the same name was moved away that file's creation time (name
  // tunnelling), and a log replaced in place keeps its own: this run's start is set here.
  if (log != INVALID_HANDLE_VALUE) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    SetFileTime(log, &now, nullptr, nullptr);
    DWORD written = 0;
    if (g_run_log_notes[0] != '\0')
      WriteFile(log, g_run_log_notes, static_cast<DWORD>(strlen(g_run_log_notes)), &written, nullptr);
  }
  return log;
}

// "engine" "game": a backslash right before a closing quote would escape it, so trailing
// backslashes of the folder (a drive root such as D:\) are doubled.
static void format_command_line(wchar_t* out, size_t cap, const wchar_t* engine,
                                const wchar_t* game_folder) {
  size_t n = wcslen(game_folder);
  size_t trailing = 0;
  while (trailing < n && trailing < 8 && game_folder[n - 1 - trailing] == L'\\') ++trailing;
  format_wide(out, cap, L"\"%ls\" \"%ls%.*ls\"", engine, game_folder, static_cast<int>(trailing),
              L"\\\\\\\\\\\\\\\\");
}

static void report_wrong_files(const wchar_t* game_folder,
                               void (*forget_game)(const wchar_t* game_folder)) {
  if (forget_game) forget_game(game_folder);
  wchar_t text[kMessageBytes];
  format_wide(text, kMessageBytes, L"%hs.\n\n%hs\n\nThe log says what the files are:\n%ls",
              kWrongFilesHeading, kOneBuildExplanation, g_paths.last_run_log);
  show_message(kWarningStyle, text);
}

static void report_crash(DWORD code) {
  char exit[128];
  describe_exit_code(code, exit, sizeof exit);
  wchar_t text[kMessageBytes];
  format_wide(text, kMessageBytes,
              L"TOLV-PC stopped unexpectedly (exit %hs).\n\nThe log is at:\n%ls\n\nIf you report "
              L"the problem, please attach it.\n\nShow the log in its folder?",
              exit, g_paths.last_run_log);
  if (show_message(kWarningStyle | MB_YESNO, text) != IDYES) return;
  char log[kUtf8PathBytes];
  wide_to_utf8(g_paths.last_run_log, log, sizeof log);
  show_in_folder(log);
}

static bool engine_exists(wchar_t* engine) {
  if (join_wide(engine, kGamePathUnits, g_paths.launcher_dir, L"engine\\tolv_recomp.exe") == 0 &&
      is_plain_file(engine))
    return true;
  // A stamp beside it means the setup built this engine here: gone since, it was taken away.
  wchar_t stamp[kGamePathUnits];
  const bool built_here =
      join_wide(stamp, kGamePathUnits, g_paths.launcher_dir, L"build\\engine.sha256") == 0 &&
      is_plain_file(stamp);
  if (const char* removed = antivirus_engine_message(kErrorFileNotFound, built_here)) {
    wchar_t text[kMessageBytes];
    format_wide(text, kMessageBytes, L"%hs", removed);
    show_message(kErrorStyle, text);
    return false;
  }
  show_message(kErrorStyle,
               L"engine\\tolv_recomp.exe is missing. Unzip the whole download and keep the engine "
               L"folder beside TOLV-PC.exe.");
  return false;
}

// The engine's current folder in a form CreateProcessW takes (common/wide_text.h), into
// folder (kLongGamePathUnits). False, with the message that names it and the limit shown, when
// it has none: said before the launch touches anything.
static bool engine_folder(const wchar_t* game_folder, wchar_t* folder) {
  const wchar_t* wanted = is_portable() ? g_paths.logs_dir : game_folder;
  if (process_path_wide(wanted, folder, kLongGamePathUnits, kProcessCurrentFolder) == 0) return true;
  wchar_t text[kMessageBytes];
  format_wide(text, kMessageBytes,
              L"The game can't be started in this folder:\n\n%ls\n\nIts path is %u characters "
              L"long. Windows starts a program only in a folder of at most %u characters, and "
              L"this folder has no shorter name either. Move the game to a folder with a shorter "
              L"path (for example C:\\Games\\TOLV) and start TOLV-PC again.",
              wanted, static_cast<unsigned>(wcslen(wanted)), static_cast<unsigned>(kPathUnits - 2));
  show_message(kErrorStyle, text);
  return false;
}

static HANDLE g_game_running;

void set_game_running_event(void* event) { g_game_running = static_cast<HANDLE>(event); }

// What the engine inherits: its log and the game's lock, and only these (any other handle the
// launcher made inheritable, such as a setup child's pipe, stays here). An attribute list that
// can't be made leaves the start as it was, inheriting every inheritable handle.
struct InheritedHandles {
  HANDLE handles[2];
  DWORD count;
  alignas(8) unsigned char list[128];
  LPPROC_THREAD_ATTRIBUTE_LIST attributes;
};

static void list_inherited(InheritedHandles* inherit, HANDLE log) {
  inherit->count = 0;
  inherit->attributes = nullptr;
  if (log != INVALID_HANDLE_VALUE) inherit->handles[inherit->count++] = log;
  HANDLE game = nullptr;
  if (g_game_running != nullptr &&
      DuplicateHandle(GetCurrentProcess(), g_game_running, GetCurrentProcess(), &game, 0, TRUE,
                      DUPLICATE_SAME_ACCESS))
    inherit->handles[inherit->count++] = game;
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(inherit->list);
  if (inherit->count == 0 || size > sizeof inherit->list ||
      !InitializeProcThreadAttributeList(list, 1, 0, &size))
    return;
  if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit->handles,
                                inherit->count * sizeof(HANDLE), nullptr, nullptr))
    inherit->attributes = list;
  else
    DeleteProcThreadAttributeList(list);
}

// After the start: the launcher's copies of the log and of the lock's duplicate go.
static void close_inherited(InheritedHandles* inherit) {
  if (inherit->attributes != nullptr) DeleteProcThreadAttributeList(inherit->attributes);
  for (DWORD i = 0; i < inherit->count; ++i) CloseHandle(inherit->handles[i]);
}

// Starts the engine and waits for it; false (with the message shown) when it can't start.
static bool run_engine(const wchar_t* engine, const wchar_t* game_folder, const wchar_t* folder,
                       DWORD* code) {
  HANDLE log = open_run_log();
  STARTUPINFOEXW startup = {};
  if (log != INVALID_HANDLE_VALUE) {
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdOutput = log;
    startup.StartupInfo.hStdError = log;
  }
  InheritedHandles inherit;
  list_inherited(&inherit, log);
  startup.lpAttributeList = inherit.attributes;
  startup.StartupInfo.cb = inherit.attributes ? sizeof startup : sizeof startup.StartupInfo;
  wchar_t command[1560];
  format_command_line(command, 1560, engine, game_folder);
  wchar_t program[kLongGamePathUnits];
  process_path_wide(engine, program, kLongGamePathUnits, kProcessProgram);
  // Set before the engine exists and still set when a killed launcher has left it running.
  if (g_game_running != nullptr) SetEvent(g_game_running);
  PROCESS_INFORMATION process = {};
  const DWORD flags = CREATE_NO_WINDOW | (inherit.attributes ? EXTENDED_STARTUPINFO_PRESENT : 0);
  BOOL started = CreateProcessW(program[0] ? program : engine, command, nullptr, nullptr, TRUE,
                                flags, nullptr, folder, &startup.StartupInfo, &process);
  DWORD error = GetLastError();
  close_inherited(&inherit);
  if (!started && g_game_running != nullptr) ResetEvent(g_game_running);
  if (!started) {
    wchar_t text[kMessageBytes];
    format_wide(text, kMessageBytes, L"Could not start the engine (error %lu).",
                static_cast<unsigned long>(error));
    char engine_utf8[kUtf8GamePathBytes], blocked[kMessageBytes];
    wchar_t blocked_wide[kMessageBytes];
    if (const char* quarantined = antivirus_engine_message(error, false))
      format_wide(text, kMessageBytes, L"%hs", quarantined);
    else if (wide_to_utf8(engine, engine_utf8, sizeof engine_utf8) == 0 &&
             policy_engine_message(blocked, sizeof blocked, error, engine_utf8) == 0 &&
             utf8_to_wide(blocked, blocked_wide, kMessageBytes) == 0)
      copy_wide(text, kMessageBytes, blocked_wide);
    show_message(kErrorStyle, text);
    return false;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  // Ended: a start from now on brings this launcher's message forward instead.
  if (g_game_running != nullptr) ResetEvent(g_game_running);
  *code = 1;
  GetExitCodeProcess(process.hProcess, code);
  CloseHandle(process.hProcess);
  return true;
}

uint32_t launch_engine(const wchar_t* game_folder, int scale, bool fullscreen,
                       void (*forget_game)(const wchar_t* game_folder)) {
  wchar_t engine[kGamePathUnits], folder[kLongGamePathUnits];
  if (!engine_exists(engine)) return 1;
  if (!engine_folder(game_folder, folder)) {
    // The next start asks for the game again instead of meeting the same folder.
    if (forget_game && !is_portable()) forget_game(game_folder);
    return 1;
  }
  if (g_paths.save_dir[0]) make_folder_tree(g_paths.save_dir);
  rotate_run_logs();
  set_engine_environment(game_folder, scale, fullscreen);
  DWORD code = 0;
  if (!run_engine(engine, game_folder, folder, &code)) return 1;
  if (code == 3) report_wrong_files(game_folder, forget_game);
  else if (code != 0) report_crash(code);
  return code;
}
