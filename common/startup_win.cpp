/*
 * Starts COM and the common controls on first use, splits a command line through a function looked
 * up at run time, and creates folder trees. Unlocked flags make each start happen once, whatever
 * its result. release_ui undoes only the COM start, so it belongs after the last use of COM.
 */
#ifdef _WIN32
#include "common/startup.h"

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <cwchar>

#include "common/fs.h"
#include "common/wide_text.h"

namespace {
bool g_com_tried = false;
bool g_com_entered = false;  // CoInitializeEx succeeded (S_OK or S_FALSE): one CoUninitialize owed
bool g_controls_done = false;

bool is_folder(const wchar_t* path) {
  DWORD a = GetFileAttributesW(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Where the folders below the root begin in a long form: after "\\?\C:\" or after
// "\\?\UNC\server\share\"; 0 for any other form (only the whole path is created then).
size_t root_end(const wchar_t* path) {
  const size_t root = long_path_root_length(path);
  return root > 0 && path[root] == L'\\' ? root + 1 : 0;
}

// The result is dropped because a parent that already exists fails too; make_folder_tree judges
// the final folder alone.
void create_folder(void*, const wchar_t* path) { CreateDirectoryW(path, nullptr); }
}  // namespace

void ensure_com() {
  if (g_com_tried) return;
  g_com_tried = true;
  // A thread already in a multithreaded apartment gets RPC_E_CHANGED_MODE, which leaves the flag
  // false and no CoUninitialize owed.
  g_com_entered = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
}

void ensure_common_controls() {
  if (g_controls_done) return;
  g_controls_done = true;
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
}

void release_ui() {
  if (g_com_entered) CoUninitialize();
  // g_com_tried stays set, so a later ensure_com does not enter again.
  g_com_entered = false;
}

wchar_t** split_command_line(const wchar_t* line, int* argc) {
  using Split = wchar_t** (WINAPI*)(const wchar_t*, int*);
  HMODULE module = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  FARPROC split = module ? GetProcAddress(module, "CommandLineToArgvW") : nullptr;
  if (split == nullptr) {
    module = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    split = module ? GetProcAddress(module, "CommandLineToArgvW") : nullptr;
  }
  if (split == nullptr) return nullptr;
  return reinterpret_cast<Split>(reinterpret_cast<void*>(split))(line, argc);
}

int make_folder_tree(const wchar_t* path) {
  wchar_t full[kWidePathUnits];
  if (long_path_wide(path, full, kWidePathUnits) != 0) return -1;
  if (is_folder(full)) return 0;
  size_t start = root_end(full);
  if (start > 0) for_each_parent(full, start, L"\\", create_folder, nullptr);
  CreateDirectoryW(full, nullptr);
  // Looking again counts a folder another process made meanwhile as success, and a file of that
  // name as failure.
  return is_folder(full) ? 0 : -1;
}
#endif
