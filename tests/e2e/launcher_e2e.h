#pragma once
// A scratch release for end-to-end runs of the real TOLV-PC.exe: the exe, the stand-in engine
// as engine\tolv_recomp.exe, a user's local application data, game folders, all inside one
// folder of the test's own (also its working folder). Runs talk to the launcher only through
// the UI driver, its exit code and the files it leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/test_files.h"
#include "ui_driver.h"

namespace e2e {

namespace fs = std::filesystem;

using Env = std::vector<std::pair<std::wstring, std::wstring>>;

struct Outcome {
  DWORD code = 0;
  std::vector<MessageBoxView> boxes;  // every message box, in order
  std::vector<std::string> transcript;
  std::string transcript_text;
};

class Release : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs TOLV-PC.exe with the arguments (already quoted as needed). answers: the buttons
  // pressed on the message boxes in order; any further box is answered with its first button.
  Outcome run(const std::wstring& arguments, std::vector<int> answers = {}, const Env& env = {});
  // Starts it for a test that drives the UI itself.
  ChildProcess start(const std::wstring& arguments, const Env& env = {});
  // Answers what is left and waits for the end.
  Outcome finish(ChildProcess* child, UiDriver& ui, std::vector<int> answers = {});

  // A folder with a default.xbe of the supported build and Media, under the scratch folder.
  fs::path make_game(const std::wstring& name);
  void make_portable();

  fs::path settings_file() const;  // of the current mode
  fs::path user_folder() const { return appdata_ / L"TOLV-PC"; }
  fs::path logs_folder() const;
  fs::path last_run_log() const;

  // Points the user's known local application data at folder (which need not exist: then
  // the known-folder call fails and %LOCALAPPDATA% is used). Restored after the test.
  void set_known_local_app_data(const fs::path& folder);
  // Runs a command of the host's shell (Wine starts Unix programs) with {} replaced by the
  // host's name of path; true when it ended with 0.
  bool host_command(const std::string& command, const fs::path& path);

  fs::path root_, release_, appdata_;
  Env base_env_;
  std::vector<std::wstring> unset_env_;
  std::wstring saved_known_folder_;
};

// Build paths arrive as Unix paths; Wine shows the host's root as drive Z:.
fs::path windows_path(const char* built);
// remove_all that waits out handles Wine closes a moment after a process has ended.
void remove_tree(const fs::path& path);
std::wstring quoted(const fs::path& path);
// Lines of the file as "KEY=value" or "KEY is not set" entries the stand-in engine wrote.
std::string engine_line(const std::string& log, const std::string& prefix);

}  // namespace e2e
