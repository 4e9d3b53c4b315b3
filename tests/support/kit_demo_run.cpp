// The kit variant of the demo's hands: a release that ships a build kit instead of an engine.
// Serves the build tools (python.tar.gz around the stand-in Python, two wheels) from loopback
// servers, starts the launcher's loopback build (TOLV-PC.exe) with no arguments, answers the
// setup window (Yes, then Delete), the folder picker (the folder holding a disc image) and the
// unpack question, then starts it a second time, printing what happened.
//   kit_demo_run RELEASE DISC_FOLDER STAND_IN_ENGINE STAND_IN_PYTHON PAUSE_MS
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "test_files.h"
#include "tools_release.h"
#include "ui_driver.h"

namespace {

std::string read_all(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_all(const std::wstring& path, const std::string& bytes) {
  std::ofstream(path.c_str(), std::ios::binary) << bytes;
}

bool wait_file(const std::wstring& path, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    Sleep(100);
  }
  return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: kit_demo_run RELEASE DISC_FOLDER STAND_IN_ENGINE STAND_IN_PYTHON PAUSE_MS\n");
    return 2;
  }
  std::wstring release = argv[1], disc = argv[2];
  DWORD pause = static_cast<DWORD>(_wtoi(argv[5]));
  std::string engine = read_all(argv[3]);
  std::string engine_sha = fixtures::sha256_text(engine);
  write_all(release + L"\\kit\\expected.txt", "engine_sha256=" + engine_sha + "\n");
  // The kit's script, for the stand-in Python: a few steps that move the bar, the engine.
  write_all(release + L"\\kit\\build_engine.py",
            "print step 3 12 Reading the game's code\nsleep 1500\n"
            "print step 4 9 Translating the code\nsleep 2000\n"
            "print step 3 5 Compiling\nsleep 1500\nprint step 2 2 Linking the engine\n"
            "file engine/tolv_recomp.exe " + stand_in_escaped(engine) + "\nprint done " + engine_sha +
            " ok " + engine_sha + " demo\n");

  fixtures::ToolFiles files = fixtures::make_tool_files(read_all(argv[4]), 2 << 20);
  std::vector<std::unique_ptr<LoopbackServer>> servers;
  const char* paths[3] = {"/python.tar.gz", "/capstone-5.0.9-py3-none-win_amd64.whl",
                          "/ziglang-0.13.0-py3-none-win_amd64.whl"};
  std::string table;
  for (int i = 0; i < 3; ++i) {
    servers.push_back(std::make_unique<LoopbackServer>(std::vector<Reply>{Reply::kOk}, files.body[i], 16, 600));
    table += servers.back()->url(paths[i]) + " " + files.sha256[i] + " " + std::to_string(files.body[i].size()) + "\n";
    printf("   serving %s (%zu bytes) at %s\n", paths[i] + 1, files.body[i].size(), servers.back()->url(paths[i]).c_str());
  }
  std::wstring table_file = release + L"\\..\\tools-table.txt";
  write_all(table_file, table);

  printf("\n== first start: TOLV-PC.exe (no arguments)\n");
  std::wstring exe = release + L"\\TOLV-PC.exe";
  ProcessSpec spec{exe, L"", L"", {{L"TOLV_TEST_TOOL_TABLE", table_file}, {L"TOLV_STAND_IN_EXIT", L"0"}},
                   {L"TOLV_SETUP_ANSWER", L"TOLV_SETUP_ONLY"}};
  ChildProcess child;
  if (!start_process(spec, &child)) return 1;
  UiDriver ui(child);
  HWND window = wait_setup_window(child.pid, 30000);
  if (window == nullptr) {
    printf("   no setup window\n");
    return 1;
  }
  Sleep(1000 + pause);
  printf("   setup window: \"No matching binary detected. Download tools now and build?\" -> Yes\n");
  click_at(window, 294, 176);
  ui.pick_folder(disc);
  printf("   folder picker -> %s\n", to_utf8(disc).c_str());
  if (!wait_file(release + L"\\build\\engine.sha256", 120)) printf("   the build did not end\n");
  Sleep(1500 + pause);
  printf("   setup window: \"The engine is built. Delete the tools ...?\" -> Delete\n");
  click_at(window, 294, 208);
  MessageBoxView box = ui.answer(IDOK, 30000);
  if (box.hwnd) printf("   message: %s -> OK\n", to_utf8(box.text).c_str());
  printf("   exit code %lu\n", wait_exit(&child, 120000));

  printf("\n== second start: TOLV-PC.exe (no arguments)\n");
  ChildProcess again;
  if (!start_process(spec, &again)) return 1;
  printf("   exit code %lu (no setup: straight to the engine)\n", wait_exit(&again, 60000));
  return 0;
}
