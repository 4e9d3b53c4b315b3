#include "launcher/single_instance.h"

#include <windows.h>

#include <cstdint>
#include <cwchar>

#include "common/limits.h"
#include "common/messages.h"
#include "common/wide_text.h"
#include "launch/launch.h"

namespace {

constexpr size_t kResolvedUnits = 1100;

// The path as the system resolves it: links, substituted drives and short names followed;
// without the long form's prefix and trailing backslashes. A folder that can't be opened
// keeps its full long-name form.
void resolve_folder(const wchar_t* folder, wchar_t* out, size_t cap) {
  out[0] = 0;
  wchar_t long_form[kLongGamePathUnits];
  HANDLE h = CreateFileW(long_game_path(folder, long_form), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  wchar_t resolved[kResolvedUnits] = L"";
  if (h != INVALID_HANDLE_VALUE) {
    DWORD n = GetFinalPathNameByHandleW(h, resolved, kResolvedUnits, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= kResolvedUnits) resolved[0] = 0;
    CloseHandle(h);
  }
  if (resolved[0] == 0) {
    wchar_t full[kResolvedUnits];
    DWORD n = GetFullPathNameW(folder, kResolvedUnits, full, nullptr);
    if (n == 0 || n >= kResolvedUnits) copy_wide(full, kResolvedUnits, folder);
    n = GetLongPathNameW(full, resolved, kResolvedUnits);
    if (n == 0 || n >= kResolvedUnits) copy_wide(resolved, kResolvedUnits, full);
  }
  ordinary_path_form(resolved, out, cap);  // fits: out has the room of resolved
  size_t n = wcslen(out);
  while (n > 0 && (out[n - 1] == L'\\' || out[n - 1] == L'/')) out[--n] = 0;
}

// File names compare without case the way the file system does: by the invariant upper case.
void fold_case(wchar_t* text) {
  const int n = static_cast<int>(wcslen(text));
  if (n > 0) LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text, n, text, n, nullptr, nullptr, 0);
}

uint64_t fnv1a(const wchar_t* text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (; *text; ++text) {
    const auto unit = static_cast<uint16_t>(*text);
    hash = (hash ^ (unit & 0xFF)) * 0x100000001b3ull;
    hash = (hash ^ (unit >> 8)) * 0x100000001b3ull;
  }
  return hash;
}

// The lock's holder publishes its process id here, for a later start to find its windows.
struct Owner {
  volatile LONG pid;
};

void owner_name(const wchar_t* lock_name, wchar_t* out, size_t cap) {
  format_wide(out, cap, L"%ls-owner", lock_name);
}

void publish_owner(const wchar_t* lock_name) {
  wchar_t name[96];
  owner_name(lock_name, name, 96);
  // Kept open with the lock for the life of the process.
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Owner), name);
  if (mapping == nullptr) return;
  auto* owner = static_cast<Owner*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(Owner)));
  if (owner != nullptr) InterlockedExchange(&owner->pid, static_cast<LONG>(GetCurrentProcessId()));
}

DWORD read_owner(const wchar_t* lock_name) {
  wchar_t name[96];
  owner_name(lock_name, name, 96);
  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, name);
  if (mapping == nullptr) return 0;
  DWORD pid = 0;
  if (auto* owner = static_cast<Owner*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(Owner)))) {
    pid = static_cast<DWORD>(owner->pid);
    UnmapViewOfFile(owner);
  }
  CloseHandle(mapping);
  return pid;
}

struct WindowSearch {
  DWORD pid;
  HWND found;
};

// The topmost visible window of the process that no other window owns: a message box, the
// folder picker, the unpack or the setup window.
BOOL CALLBACK find_top_window(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<WindowSearch*>(context);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != search->pid || !IsWindowVisible(window) || GetWindow(window, GW_OWNER) != nullptr) return TRUE;
  search->found = window;
  return FALSE;
}

bool bring_forward(DWORD pid) {
  if (pid == 0) return false;
  WindowSearch search = {pid, nullptr};
  EnumWindows(find_top_window, reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) return false;
  // The holder may keep the foreground for the windows it opens next.
  AllowSetForegroundWindow(pid);
  if (IsIconic(search.found)) ShowWindow(search.found, SW_RESTORE);
  SetForegroundWindow(search.found);
  return true;
}

// The game's lock beside the launchers' one: a named event that the lock's holder creates,
// sets while its engine runs, and hands to the engine, which inherits it. A mutex would not do:
// its ownership ends with its thread, so a killed launcher's would let the next start in while
// its engine still plays. The event exists as long as a handle to it does, the engine's too.
void game_lock_name(const wchar_t* lock_name, wchar_t* out, size_t cap) {
  format_wide(out, cap, L"%ls-game", lock_name);
}

bool game_runs_under(const wchar_t* lock_name) {
  wchar_t name[96];
  game_lock_name(lock_name, name, 96);
  HANDLE game = OpenEventW(SYNCHRONIZE, FALSE, name);
  if (game == nullptr) return false;
  const bool running = WaitForSingleObject(game, 0) == WAIT_OBJECT_0;
  CloseHandle(game);
  return running;
}

// A start a moment after another finds it before its first window: that window is waited for
// a little, so that it comes forward instead of a box it would cover.
constexpr DWORD kFirstWindowWaitMs = 3000;

bool bring_holder_forward(const wchar_t* lock_name) {
  for (DWORD waited = 0;; waited += 50) {
    if (game_runs_under(lock_name)) return false;
    if (bring_forward(read_owner(lock_name))) return true;
    if (waited >= kFirstWindowWaitMs) return false;
    Sleep(50);
  }
}

// Over every other window and in the foreground: a start never waits behind one.
void say_running(const wchar_t* text) { show_message(kInfoStyle | MB_TOPMOST, text); }

}  // namespace

void instance_lock_name(const wchar_t* folder, wchar_t* out, size_t cap) {
  wchar_t resolved[kResolvedUnits];
  resolve_folder(folder, resolved, kResolvedUnits);
  fold_case(resolved);
  format_wide(out, cap, L"Local\\TOLV-PC-%016llx", static_cast<unsigned long long>(fnv1a(resolved)));
}

bool take_instance_lock(const wchar_t* folder) {
  wchar_t name[64];
  instance_lock_name(folder, name, 64);
  HANDLE lock = CreateMutexW(nullptr, FALSE, name);
  if (lock == nullptr) return true;
  // Owned or abandoned (its last holder ended without letting go): ours now, held until the
  // process ends; unless the game of a launcher that was killed still runs.
  if (WaitForSingleObject(lock, 0) != WAIT_TIMEOUT) {
    wchar_t game_name[96];
    game_lock_name(name, game_name, 96);
    // Set, it is the game of a launcher that ended while its engine played. Reset, a program
    // the engine started still holds it: the game itself is over.
    HANDLE game = CreateEventW(nullptr, TRUE, FALSE, game_name);
    if (game != nullptr && GetLastError() == ERROR_ALREADY_EXISTS &&
        WaitForSingleObject(game, 0) == WAIT_OBJECT_0) {
      CloseHandle(game);
      ReleaseMutex(lock);
      CloseHandle(lock);
      say_running(L"The game is still running.\n\nSwitch to it, or wait until it ends before you "
                  L"start TOLV-PC again.");
      return false;
    }
    publish_owner(name);
    if (game != nullptr) set_game_running_event(game);
    return true;
  }
  CloseHandle(lock);
  if (!bring_holder_forward(name))
    say_running(L"TOLV-PC is already running.\n\nThe game may still be running too: switch to it, "
                L"or wait until it ends before you start TOLV-PC again.");
  return false;
}
