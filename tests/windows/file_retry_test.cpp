// Renames, replaces and deletes of what the launcher and the setup write, while a second
// program holds the file for a few seconds as a scanner does right after a file is written:
// each waits the holder out; held too long, the failure names the file and Windows' error.
// The holders of one test hold together, and whatever still holds at the end is ended.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "common/file_retry.h"
#include "common/fs.h"
#include "common/launcher_paths.h"
#include "common/tree.h"
#include "launch/launch.h"
#include "launcher/settings.h"
#include "setup/cleanup.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;

constexpr DWORD kHoldMs = 4000;
constexpr DWORD kHeldTooLongMs = 120000;  // longer than any test runs

std::wstring built_path(const char* built) {
  std::string p = built;
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  for (char& c : p)
    if (c == '/') c = '\\';
  return std::wstring(p.begin(), p.end());
}

std::string utf8(const fs::path& path) {
  char out[4096];
  return WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, out, sizeof out, nullptr, nullptr) > 0 ? out : "";
}

// Another program holding path without delete sharing. hold() returns once it does (a
// delete-sharing open of the file then fails), so the call under test meets the held file.
class Holder {
 public:
  // A holder that could not open the file at its first moment (seen once on a loaded machine,
  // the file just written) is started again: what is under test is the call that meets it.
  bool hold(const fs::path& path, DWORD ms) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (start_holding(path, ms)) return true;
      if (process_ != nullptr) {
        GetExitCodeProcess(process_, &last_exit_);
        CloseHandle(process_);
        process_ = nullptr;
      }
      Sleep(100);
    }
    return false;
  }
  DWORD last_exit() const { return last_exit_; }
  // Ended, not waited out: a holder that is still holding has done its part.
  ~Holder() {
    if (process_ == nullptr) return;
    if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) TerminateProcess(process_, 0);
    WaitForSingleObject(process_, 20000);
    CloseHandle(process_);
  }

 private:
  bool start_holding(const fs::path& path, DWORD ms) {
    std::wstring command = L"\"" + built_path(FILE_HOLDER_EXE) + L"\" \"" + path.wstring() + L"\" " + std::to_wstring(ms);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
      return false;
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    for (int i = 0; i < 500; ++i) {
      HANDLE probe = CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      if (probe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION) return true;
      if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
      if (WaitForSingleObject(process_, 10) == WAIT_OBJECT_0) return false;
    }
    return false;
  }

  HANDLE process_ = nullptr;
  DWORD last_exit_ = 0;
};

class HeldFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / L"tolv-file-retry-test";
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    fs::create_directories(root_);
    SetCurrentDirectoryW(root_.c_str());
    g_paths = {};
  }
  void TearDown() override {
    SetCurrentDirectoryW(fs::temp_directory_path().c_str());
    std::error_code ignored;
    if (!HasFailure()) fs::remove_all(root_, ignored);
  }
  fs::path root_;
};

// Every kind of call the launcher and the setup make on a file they wrote, each meeting a
// holder that lets go after about four seconds. The calls run side by side, each started as
// soon as its holder holds, so the six holds overlap.
TEST_F(HeldFiles, EachCallWaitsTheHolderOut) {
  const fs::path part = root_ / L"downloads" / L"python.tar.gz.part";
  const fs::path settings = root_ / L"user" / L"settings";
  const fs::path stamp = root_ / L"build" / L"engine.sha256";
  const fs::path tools = root_ / L"tools";
  const fs::path logs = root_ / L"user" / L"logs";
  const fs::path mark = root_ / L"games" / L"Game.unpacking";
  wcscpy(g_paths.settings_file, settings.c_str());
  wcscpy(g_paths.logs_dir, logs.c_str());
  wcscpy(g_paths.last_run_log, (root_ / L"user" / L"last-run.log").c_str());

  const struct {
    const char* what;
    fs::path held;
    std::function<void()> setup;
    std::function<bool()> call;
    std::function<bool()> done;
  } cases[] = {
      {"a download moved into place", part, [&] { write_file_making_folders(part, "archive"); },
       [&] {
         char message[512] = "";
         return move_into_place(utf8(part).c_str(), utf8(part.parent_path() / L"python.tar.gz").c_str(), message,
                                sizeof message) == 0;
       },
       [&] { return read_file(part.parent_path() / L"python.tar.gz") == "archive" && !fs::exists(part); }},
      {"a setting written", settings, [&] { write_file_making_folders(settings, "game_dir=C:\\Game\n"); },
       [&] { return write_setting("scale", "4"); },
       [&] { return read_file(settings) == "game_dir=C:\\Game\nscale=4\n"; }},
      {"a stamp written", stamp, [&] { write_file_making_folders(stamp, "engine_sha256=old\n"); },
       [&] { return write_text_file(utf8(stamp).c_str(), "engine_sha256=new\n") == 0; },
       [&] { return read_file(stamp) == "engine_sha256=new\n"; }},
      {"a tree removed", tools / L"python" / L"python.exe",
       [&] { write_file_making_folders(tools / L"python" / L"python.exe", "MZ"); },
       [&] { return remove_tree(utf8(tools).c_str()) == 0; }, [&] { return !fs::exists(tools); }},
      {"a run log rotated", g_paths.last_run_log, [&] { write_file_making_folders(g_paths.last_run_log, "run"); },
       [&] {
         rotate_run_logs();
         return true;
       },
       [&] { return !fs::exists(g_paths.last_run_log) && !fs::is_empty(logs); }},
      {"an unpack mark deleted", mark, [&] { write_file_making_folders(mark, ""); },
       [&] { return delete_file_retrying(mark.c_str()) == 0; }, [&] { return !fs::exists(mark); }},
  };
  constexpr size_t kCases = sizeof cases / sizeof cases[0];
  Holder holders[kCases];
  std::thread calls[kCases];
  bool answered[kCases] = {};
  for (size_t i = 0; i < kCases; ++i) {
    cases[i].setup();
    if (!holders[i].hold(cases[i].held, kHoldMs)) {
      ADD_FAILURE() << cases[i].what << ", holder's exit code " << holders[i].last_exit();
      break;
    }
    calls[i] = std::thread([&, i] { answered[i] = cases[i].call(); });
  }
  for (size_t i = 0; i < kCases; ++i) {
    if (!calls[i].joinable()) continue;
    calls[i].join();
    EXPECT_TRUE(answered[i]) << cases[i].what;
    EXPECT_TRUE(cases[i].done()) << cases[i].what;
  }
  // No temporary file of a write stays behind.
  for (const auto& entry : fs::recursive_directory_iterator(root_))
    EXPECT_NE(entry.path().extension(), L".tmp") << entry.path();
}

// Held longer than the calls wait: the message names the file, Windows' error number and text.
TEST_F(HeldFiles, HeldTooLongSaysWhichFileAndWhy) {
  const FileRetryTimings brief = {25, 100, 300};
  const fs::path part = root_ / L"python.tar.gz.part", dest = root_ / L"python.tar.gz";
  write_file(part, "archive");
  const fs::path held_in_tree = root_ / L"tools" / L"python" / L"python.exe";
  write_file_making_folders(held_in_tree, "MZ");

  // Both hold for as long as the test runs: the holders end with it.
  Holder holder, tree_holder;
  ASSERT_TRUE(holder.hold(part, kHeldTooLongMs));
  ASSERT_TRUE(tree_holder.hold(held_in_tree, kHeldTooLongMs));
  char message[1024] = "";
  ASSERT_EQ(move_into_place(utf8(part).c_str(), utf8(dest).c_str(), message, sizeof message, &brief), -1);
  const std::string text = message;
  const std::string start = "couldn't move " + utf8(dest) + " into place: ";
  EXPECT_EQ(text.rfind(start, 0), 0u) << text;
  const bool sharing = text.find("(error 32)") != std::string::npos;
  const bool denied = text.find("(error 5)") != std::string::npos;
  EXPECT_TRUE(sharing || denied) << text;
  EXPECT_GT(text.size(), start.size() + strlen(" (error 32)")) << "Windows' own text: " << text;
  EXPECT_EQ(text.find("Windows error"), std::string::npos) << text;
  EXPECT_TRUE(fs::exists(part));

  TreeFailure failure;
  EXPECT_EQ(remove_wide_tree((root_ / L"tools").c_str(), &failure, &brief), -1);
  EXPECT_EQ(fs::path(failure.path), held_in_tree);
  EXPECT_TRUE(failure.error == 32 || failure.error == 5) << failure.error;
}

// Refusals the place itself explains are not waited out: a folder where the file should go,
// a file the user made read-only. (Wine lets a move replace a read-only file, which Windows
// refuses; the delete shows the rule on both.)
TEST_F(HeldFiles, RefusalsThePlaceExplainsAreFinal) {
  const fs::path file = root_ / L"new.txt", folder = root_ / L"folder", read_only = root_ / L"kept.txt";
  write_file(file, "new");
  fs::create_directories(folder);
  write_file(read_only, "kept");
  SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(delete_file_retrying(read_only.c_str()), kErrorFileReadOnly);
  EXPECT_EQ(read_file(read_only), "kept");
  SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_NORMAL);

  EXPECT_EQ(move_file_retrying(file.c_str(), folder.c_str(), MOVEFILE_REPLACE_EXISTING),
            static_cast<unsigned long>(ERROR_ALREADY_EXISTS));
  char message[1024] = "";
  EXPECT_EQ(move_into_place(utf8(file).c_str(), utf8(folder).c_str(), message, sizeof message), -1);
  EXPECT_EQ(std::string(message).rfind("couldn't move " + utf8(folder) + " into place: ", 0), 0u) << message;
  EXPECT_NE(std::string(message).find("(error 183)"), std::string::npos) << message;
  EXPECT_EQ(read_file(file), "new");
}

}  // namespace
