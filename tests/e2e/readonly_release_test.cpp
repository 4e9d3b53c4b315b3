// A kit release in a folder the player can't write to (as under Program Files): the setup says
// so before its question, in an error box or on the console, and no failure names a build log
// that isn't there.
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher_e2e.h"
#include "setup/kit.h"

namespace e2e {
namespace {

class ReadOnlyRelease : public Release {
 protected:
  void SetUp() override {
    Release::SetUp();
    fs::create_directories(release_ / L"kit");
    write_file(release_ / L"kit" / L"kit.json", "{}");  // no stamp yet: a setup is due
    unset_env_.push_back(L"TOLV_SETUP_ANSWER");
  }
  void TearDown() override {
    for (const fs::path& folder : locked_) unlock(folder);
    Release::TearDown();
  }

  // Makes folder refuse new files to this test's user: immutable (root, whom modes don't stop),
  // else without write modes. False when a file can still be made there.
  bool lock(const fs::path& folder) {
    if (!host_command("chattr +i {}", folder)) host_command("chmod a-w {}", folder);
    locked_.push_back(folder);
    const fs::path probe = folder / L"can-i-write";
    HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return true;
    CloseHandle(file);
    DeleteFileW(probe.c_str());
    return false;
  }
  void unlock(const fs::path& folder) {
    host_command("chattr -i {}", folder);
    host_command("chmod u+w {}", folder);
  }

  // The launcher with its standard output and error in a file, as from a console; the answer
  // to the setup's question in the environment. Returns the exit code; out gets the text.
  DWORD run_on_console(const std::wstring& arguments, const wchar_t* answer, std::string* out,
                       std::vector<MessageBoxView>* boxes) {
    ProcessSpec spec;
    spec.exe = (release_ / L"TOLV-PC.exe").wstring();
    spec.arguments = arguments;
    spec.folder = (root_ / L"cwd").wstring();
    spec.set_env = base_env_;
    spec.set_env.emplace_back(L"TOLV_SETUP_ANSWER", answer);
    spec.output_file = (root_ / L"out.txt").wstring();
    ChildProcess child;
    EXPECT_TRUE(start_process(spec, &child));
    UiDriver ui(child);
    for (FoundWindow w; (w = ui.wait_window(3000)).kind == WindowKind::kMessageBox;)
      boxes->push_back(ui.answer(IDOK));
    const DWORD code = wait_exit(&child, 60000);
    *out = read_file(root_ / L"out.txt");
    return code;
  }

  // Every name under the release that the write check would have left behind.
  std::vector<std::string> leftovers() {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(release_))
      if (entry.path().filename().wstring().rfind(L"tolv-write-check-", 0) == 0)
        found.push_back(entry.path().string());
    return found;
  }

  std::wstring refusal(const std::wstring& where) const {
    return L"The release folder can't be written to:\n\n" + release_.wstring() +
           L"\n\nThe setup builds the engine there, once, but Windows refused a new file" + where +
           L": Access denied (error 5).\n\nMove the TOLV-PC folder to a folder of your own, such "
           L"as C:\\Games, and start it from there, or start TOLV-PC once as administrator.";
  }

  std::vector<fs::path> locked_;
};

std::string crlf(const std::wstring& text) {
  std::string out;
  for (char c : to_utf8(text)) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// Whichever folder the setup writes refuses: one error box that names the release and says
// what to do, no question, no folders made, nothing left behind.
TEST_F(ReadOnlyRelease, AFolderTheSetupWritesRefusesBeforeTheQuestion) {
  struct Case {
    const wchar_t* folder;  // under the release; empty: the release folder itself
    const wchar_t* where;
  };
  const Case cases[] = {
      {L"", L""},
      {L"build", L" in its build folder"},
      {L"tools", L" in its tools folder"},
      {L"engine", L" in its engine folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_utf8(c.folder));
    const fs::path folder = release_ / c.folder;
    fs::create_directories(folder);
    if (!lock(folder)) GTEST_SKIP() << "this test's user can write to any folder";
    Outcome o = run(L"");
    EXPECT_EQ(o.code, 1u) << o.transcript_text;
    ASSERT_EQ(o.boxes.size(), 1u) << o.transcript_text;
    EXPECT_EQ(o.boxes[0].text, refusal(c.where));
    EXPECT_EQ(o.boxes[0].icon, MessageIcon::kError);
    EXPECT_EQ(o.boxes[0].buttons, std::vector<std::wstring>{L"OK"});
    EXPECT_FALSE(fs::exists(release_ / L"tools" / L"downloads"));
    EXPECT_TRUE(leftovers().empty());
    unlock(folder);
  }
}

// The console says the same, in place of its question.
TEST_F(ReadOnlyRelease, TheConsoleSaysTheSame) {
  if (!lock(release_)) GTEST_SKIP() << "this test's user can write to any folder";
  std::string out;
  std::vector<MessageBoxView> boxes;
  EXPECT_EQ(run_on_console(L"", L"yes", &out, &boxes), 1u) << out;
  EXPECT_TRUE(boxes.empty()) << to_utf8(boxes.empty() ? L"" : boxes[0].text);
  EXPECT_EQ(out, crlf(refusal(L"") + L"\n"));
}

// A release that takes files still asks, and the check leaves nothing there.
TEST_F(ReadOnlyRelease, AWritableReleaseStillAsks) {
  std::string out;
  std::vector<MessageBoxView> boxes;
  EXPECT_EQ(run_on_console(L"", L"no", &out, &boxes), 0u) << out;
  EXPECT_EQ(out, "No matching binary detected. Download tools now and build?\r\nNo.\r\n");
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(leftovers().empty());
}

// No build log could be made (a file stands where the build folder goes): the failure says
// why and names no log.
TEST_F(ReadOnlyRelease, AFailureNamesNoLogThatIsNotThere) {
  write_file(release_ / L"build", "not a folder");
  fs::create_directories(release_ / L"tools" / L"python");
  write_file(release_ / L"tools" / L"TOOLS.txt", std::string("tools=") + kToolsVersion + "\n");
  write_file(release_ / L"tools" / L"python" / L"python.exe", "never run");
  const fs::path game = make_game(L"game");
  std::string out;
  std::vector<MessageBoxView> boxes;
  EXPECT_NE(run_on_console(quoted(game), L"yes", &out, &boxes), 0u) << out;
  EXPECT_NE(out.find("\r\nThe engine couldn't be built: couldn't copy " +
                     to_utf8((game / L"default.xbe").wstring()) + "\r\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("The whole log is in"), std::string::npos) << out;
}

}  // namespace
}  // namespace e2e
