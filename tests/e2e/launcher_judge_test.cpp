// The launcher and tolv-tool check judge the same paths alike: the tool's verdict and message
// are what TOLV-PC.exe shows in its message box, word for word.
#include <fstream>
#include <sstream>

#include "judge_cases.h"
#include "launcher_e2e.h"

namespace e2e {
namespace {

using JudgeTest = Release;

// A tool that can't be started, or doesn't end within 20 seconds, leaves code at kStillRunning.
struct ToolOutput {
  DWORD code = kStillRunning;
  std::string out;
};

// tolv-tool.exe check PATH with its standard output in a file.
ToolOutput run_check(const fs::path& scratch, const std::string& path) {
  const fs::path out_file = scratch / L"check-output.txt";
  // The TRUE makes the handle inheritable; without it the child couldn't write to the file.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileW(out_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  ToolOutput result;
  if (out == INVALID_HANDLE_VALUE) return result;
  // Each byte of the path becomes one wide character, which holds for ASCII paths only. The quotes
  // keep a path with spaces as one argument.
  std::wstring line = L"\"" + windows_path(TOLV_TOOL_EXE).wstring() + L"\" check \"" +
                      std::wstring(path.begin(), path.end()) + L"\"";
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  // Both streams share one handle and so one file position: neither overwrites the other.
  start.hStdOutput = out;
  start.hStdError = out;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into its command line, hence the mutable line.data().
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                     scratch.c_str(), &start, &process)) {
    if (WaitForSingleObject(process.hProcess, 20000) == WAIT_OBJECT_0)
      GetExitCodeProcess(process.hProcess, &result.code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(out);
  std::ifstream in(out_file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // Only the \r goes, so "a\r\nb" becomes "a\nb", and the search resumes at the \n left behind.
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
    text.erase(at, 1);
  result.out = text;
  return result;
}

TEST_F(JudgeTest, ToolSaysWhatTheLauncherSays) {
  for (const fixtures::JudgeCase& c : fixtures::make_judge_cases((root_ / L"cases").string())) {
    SCOPED_TRACE(c.what);
    ToolOutput tool = run_check(root_, c.path);
    EXPECT_EQ(tool.code, static_cast<DWORD>(c.verdict));
    const std::string first = "verdict " + std::to_string(c.verdict) +
                              (c.verdict == 0 ? " (the supported build)\n" : "\n");
    // Must stop here on a mismatch: substr below throws if the output is shorter than first.
    ASSERT_EQ(tool.out.rfind(first, 0), 0u) << tool.out;
    std::string message = tool.out.substr(first.size());
    if (!message.empty() && message.back() == '\n') message.pop_back();
    EXPECT_EQ(message.rfind(c.opening, 0), 0u) << message;

    Outcome o = run(L"\"" + std::wstring(c.path.begin(), c.path.end()) + L"\"");
    if (c.verdict == 0) {
      EXPECT_EQ(o.code, 0u) << o.transcript_text;  // the stand-in engine ran
      EXPECT_TRUE(o.boxes.empty()) << o.transcript_text;
      EXPECT_EQ(message, "");
      continue;
    }
    // The launcher ends with 1 for every refused path, while the tool's exit code is the verdict
    // itself.
    EXPECT_EQ(o.code, 1u) << o.transcript_text;
    ASSERT_FALSE(o.boxes.empty()) << o.transcript_text;
    EXPECT_EQ(to_utf8(o.boxes[0].text), message);
    // The icon follows from the message's opening, not from the verdict's number.
    const bool wrong_files = message.rfind("These files won't work with TOLV-PC.", 0) == 0;
    EXPECT_EQ(o.boxes[0].icon, wrong_files ? MessageIcon::kWarning : MessageIcon::kError);
  }
}

}  // namespace
}  // namespace e2e
