/*
 * Gives each test a fresh folder tree holding a copied launcher and engine, runs the launcher
 * there and gathers what it showed. SetUp prepares the paths and environment that start passes to
 * the child process; finish then answers its windows and collects the exit code and transcript,
 * and run chains the two. The path helpers look at the disk on each call, so they follow a test
 * that changes mode midway. The Local AppData value in the user's registry lies outside that tree:
 * SetUp saves it before changing it and TearDown writes it back, so tests running at once under
 * one user would overwrite each other's value.
 */
#include "launcher_e2e.h"

#include <fstream>
#include <sstream>

#include "xbe_writer.h"

namespace e2e {

// "/build/a.exe" becomes "Z:\build\a.exe"; a path that already has a drive only gets its slashes
// turned.
fs::path windows_path(const char* built) {
  std::string p = built;
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  for (char& c : p)
    if (c == '/') c = '\\';
  return fs::path(p);
}

namespace {

// Works only while a test is running, since current_test_info is null otherwise. Parameterized
// tests have slashes in their names, which would turn into nested folders, so "A/B.C/0" becomes
// "A_B.C_0".
std::wstring test_name() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  return std::wstring(name.begin(), name.end());
}

constexpr wchar_t kShellFolders[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// RRF_NOEXPAND keeps variables such as %USERPROFILE% as written, so that restoring puts back the
// same text and not one expanded path. A missing or unreadable value yields the usual Windows
// default.
std::wstring read_known_folder_value() {
  wchar_t value[1024] = L"";
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, kShellFolders, L"Local AppData", RRF_RT_REG_EXPAND_SZ | RRF_RT_REG_SZ | RRF_NOEXPAND,
                   nullptr, value, &size) != ERROR_SUCCESS)
    return L"%USERPROFILE%\\AppData\\Local";
  return value;
}

void write_known_folder_value(const std::wstring& value) {
  HKEY key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  // The size is in bytes and counts the terminating null, as registry strings require.
  RegSetValueExW(key, L"Local AppData", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

}  // namespace

void Release::set_known_local_app_data(const fs::path& folder) { write_known_folder_value(folder.wstring()); }

namespace {

// Only Wine's kernel32 exports this function. On real Windows the lookup gives null and the result
// is empty, which makes host_command return false.
std::string host_name(const fs::path& path) {
  using UnixName = char* (*)(const wchar_t*);
  auto unix_name = reinterpret_cast<UnixName>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
  char* name = unix_name ? unix_name(path.c_str()) : nullptr;
  if (name == nullptr) return {};
  std::string result = name;
  // Wine allocates the name on the process heap and the caller must free it, hence the copy first.
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

}  // namespace

bool Release::host_command(const std::string& command, const fs::path& path) {
  fs::path done = root_ / L"host-command-done";
  // A marker left by an earlier command would end the wait below at once and pass off its old exit
  // code as this one's.
  fs::remove(done);
  std::string target = host_name(path), marker = host_name(done);
  if (target.empty() || marker.empty()) return false;
  std::string line = command;
  // The command must contain {}, otherwise find returns npos and replace throws. Only the first {}
  // is replaced.
  line.replace(line.find("{}"), 2, "'" + target + "'");
  line += " >/dev/null 2>&1; echo $? > '" + marker + "'";
  ProcessSpec spec;
  spec.exe = L"Z:\\bin\\sh";
  spec.arguments = L"-c \"" + std::wstring(line.begin(), line.end()) + L"\"";
  ChildProcess child;
  if (!start_process(spec, &child)) return false;
  CloseHandle(child.process);
  // A Unix process's handle is never signalled under Wine: wait for its marker instead.
  for (int i = 0; i < 500 && !fs::exists(done); ++i) Sleep(20);
  // The shell creates the marker before echo writes into it, so existing does not yet mean filled.
  Sleep(20);
  return read_file(done) == "0\n";
}

// A crashing engine must end with its exception code, not wait on the crash dialog.
static void no_crash_dialog() {
  HKEY key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug", 0, nullptr,
                      0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  const wchar_t on[] = L"1";
  RegSetValueExW(key, L"Auto", 0, REG_SZ, reinterpret_cast<const BYTE*>(on), sizeof on);
  RegCloseKey(key);
}

void Release::SetUp() {
  no_crash_dialog();
  root_ = fs::temp_directory_path() / L"tolv-e2e" / test_name();
  remove_tree(root_);
  fs::create_directories(root_ / L"cwd");
  // Every run works inside its own scratch folder.
  SetCurrentDirectoryW((root_ / L"cwd").c_str());
  release_ = root_ / L"release";
  appdata_ = root_ / L"Local AppData";
  fs::create_directories(release_ / L"engine");
  fs::create_directories(appdata_);
  fs::copy_file(windows_path(TOLV_PC_EXE), release_ / L"TOLV-PC.exe");
  fs::copy_file(windows_path(STAND_IN_ENGINE_EXE), release_ / L"engine" / L"tolv_recomp.exe");
  base_env_ = {{L"LOCALAPPDATA", appdata_.wstring()}};
  // Must come before the next line, or the scratch folder would be saved as the user's own value.
  saved_known_folder_ = read_known_folder_value();
  set_known_local_app_data(appdata_);
}

void Release::TearDown() {
  write_known_folder_value(saved_known_folder_);
  // Windows won't delete a folder that is a process's current directory, so step out before
  // removing the tree.
  SetCurrentDirectoryW(fs::temp_directory_path().c_str());
  if (!HasFailure()) remove_tree(root_);
  std::error_code ec;
  fs::remove(root_.parent_path(), ec);  // only when empty
}

ChildProcess Release::start(const std::wstring& arguments, const Env& env) {
  ProcessSpec spec;
  spec.exe = (release_ / L"TOLV-PC.exe").wstring();
  spec.arguments = arguments;
  spec.folder = (root_ / L"cwd").wstring();
  spec.set_env = base_env_;
  // Later entries come from the test itself, after the defaults from SetUp.
  spec.set_env.insert(spec.set_env.end(), env.begin(), env.end());
  spec.unset_env = unset_env_;
  // The user's own engine settings must not leak into a test unless it sets them.
  for (const wchar_t* name : {L"RECOMP_GL_SCALE", L"RECOMP_FULLSCREEN", L"TOLV_STAND_IN_EXIT", L"TOLV_STAND_IN_SLEEP_MS",
                              L"TOLV_STAND_IN_UNTIL"}) {
    bool given = false;
    for (const auto& e : spec.set_env) given = given || e.first == name;
    if (!given) spec.unset_env.push_back(name);
  }
  ChildProcess child;
  EXPECT_TRUE(start_process(spec, &child)) << "could not start TOLV-PC.exe";
  return child;
}

Outcome Release::finish(ChildProcess* child, UiDriver& ui, std::vector<int> answers) {
  Outcome outcome;
  for (int id : answers) {
    MessageBoxView box = ui.answer(id);
    // No box came for this answer, so the remaining ones are dropped.
    if (box.hwnd == nullptr) break;
    outcome.boxes.push_back(box);
  }
  // Ends when no window turns up, or when one is neither a picker nor a message box.
  for (;;) {
    FoundWindow w = ui.wait_window(20000);
    if (w.kind == WindowKind::kNone) break;
    if (w.kind == WindowKind::kFolderPicker) {
      ui.cancel_picker();
      continue;
    }
    if (w.kind != WindowKind::kMessageBox) break;
    MessageBoxView view = ui.read_message_box(w.hwnd);
    // The box is read first to learn its first button; IDOK stands in when it lists none.
    outcome.boxes.push_back(ui.answer(view.button_ids.empty() ? IDOK : view.button_ids[0]));
  }
  outcome.code = wait_exit(child);
  outcome.transcript = ui.transcript();
  outcome.transcript_text = ui.transcript_text();
  return outcome;
}

Outcome Release::run(const std::wstring& arguments, std::vector<int> answers, const Env& env) {
  ChildProcess child = start(arguments, env);
  UiDriver ui(child);
  return finish(&child, ui, std::move(answers));
}

fs::path Release::make_game(const std::wstring& name) {
  fs::path game = root_ / name;
  fs::create_directories(game / L"Media");
  std::vector<uint8_t> xbe = fixtures::build_xbe(fixtures::supported_xbe());
  write_file(game / L"default.xbe", std::string(xbe.begin(), xbe.end()));
  return game;
}

void Release::make_portable() { fs::create_directories(release_ / L"portable"); }

// A plain file named "portable" does not count as portable mode.
fs::path Release::settings_file() const {
  return fs::is_directory(release_ / L"portable") ? release_ / L"portable" / L"settings.cfg"
                                                  : user_folder() / L"settings";
}

fs::path Release::logs_folder() const {
  return fs::is_directory(release_ / L"portable") ? release_ / L"portable" / L"logs"
                                                  : user_folder() / L"logs";
}

// Per-user mode keeps this file directly in the user folder, not under logs.
fs::path Release::last_run_log() const {
  return fs::is_directory(release_ / L"portable") ? logs_folder() / L"last-run.log"
                                                  : user_folder() / L"last-run.log";
}

// Retries up to 50 times with 20 ms pauses, about a second in all. A missing path is no error and
// returns at once.
void remove_tree(const fs::path& path) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::error_code error;
    fs::remove_all(path, error);
    if (!error) return;
    // Tests leave read-only entries behind, which remove_all won't delete.
    for (auto it = fs::recursive_directory_iterator(path, error); !error && it != fs::end(it); it.increment(error))
      SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    Sleep(20);
  }
  // Last try, without an error code: it throws if the tree still can't be removed.
  fs::remove_all(path);
}

std::wstring quoted(const fs::path& path) { return L"\"" + path.wstring() + L"\""; }

// Returns the first line that starts with prefix, without its line ending, or an empty string. For
// "A=" in "BA=1\r\nA=2\r\n" the match inside "BA=1" is passed over and "A=2" is returned.
std::string engine_line(const std::string& log, const std::string& prefix) {
  size_t at = 0;
  while ((at = log.find(prefix, at)) != std::string::npos) {
    if (at == 0 || log[at - 1] == '\n') {
      size_t end = log.find_first_of("\r\n", at);
      return log.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
    // Without this step find would return the same mid-line match forever.
    ++at;
  }
  return {};
}

}  // namespace e2e
