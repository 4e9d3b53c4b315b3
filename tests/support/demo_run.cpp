// The demo's hands: runs TOLV-PC.exe three times on a sample release and answers its windows
// through the UI driver, printing what each run showed and how it ended.
//   demo_run TOLV-PC.exe GAME_FOLDER PAUSE_MS
// PAUSE_MS: how long each window stays up before it is answered (so a person can see it).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ui_driver.h"

namespace {

DWORD pause_ms = 0;

// A crashing engine must end with its exception code, not wait on Wine's crash dialog.
void no_crash_dialog() {
  HKEY key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug", 0,
                      nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  const wchar_t on[] = L"1";
  RegSetValueExW(key, L"Auto", 0, REG_SZ, reinterpret_cast<const BYTE*>(on), sizeof on);
  RegCloseKey(key);
}

void show(const char* title, const std::wstring& exe, const std::wstring& arguments,
          const std::wstring& game, const wchar_t* engine_exit) {
  printf("\n== %s\n   TOLV-PC.exe %s\n", title, to_utf8(arguments).c_str());
  ProcessSpec spec{exe, arguments, L"", {{L"TOLV_STAND_IN_EXIT", engine_exit}}, {}};
  ChildProcess child;
  if (!start_process(spec, &child)) {
    printf("   could not start TOLV-PC.exe (error %lu)\n", GetLastError());
    return;
  }
  UiDriver ui(child);
  for (;;) {
    FoundWindow w = ui.wait_window(30000);
    if (w.kind == WindowKind::kNone) break;
    Sleep(pause_ms);
    if (w.kind == WindowKind::kFolderPicker) {
      ui.pick_folder(game);
    } else if (w.kind == WindowKind::kMessageBox) {
      MessageBoxView box = ui.read_message_box(w.hwnd);
      // Yes would open the file manager; the demo prints the log instead.
      int id = box.button_ids.empty() ? IDOK : box.button_ids.back();
      ui.answer(id);
    } else {
      break;
    }
  }
  DWORD code = wait_exit(&child, 60000);
  for (const auto& line : ui.transcript()) {
    std::string shown = line;
    for (size_t at = 0; (at = shown.find('\n', at)) != std::string::npos; at += 6) shown.replace(at, 1, "\n     ");
    printf("   %s\n", shown.c_str());
  }
  if (ui.transcript().empty()) printf("   (no window)\n");
  printf("   exit code %lu\n", static_cast<unsigned long>(code));
  fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: demo_run TOLV-PC.exe GAME_FOLDER PAUSE_MS\n");
    return 2;
  }
  pause_ms = static_cast<DWORD>(_wtoi(argv[3]));
  no_crash_dialog();
  std::wstring exe = argv[1], game = argv[2];
  show("The version", exe, L"--version", game, L"0");
  show("First start: nothing remembered, so the folder picker asks for the game", exe, L"", game, L"0");
  show("Next start: the remembered game plays at once, and this time the engine crashes", exe, L"--scale 2",
       game, L"crash");
  return 0;
}
