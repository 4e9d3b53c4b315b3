// Stand-in for the tools' Python in the build runner's and the setup's tests. It insists on the
// fixed head of the command line the launcher gives the tools' Python
//   -E -s -u -X utf8 SCRIPT --root ROOT [own arguments...]
// and then follows SCRIPT, an instruction file written by the test, one instruction a line:
//   record FILE      write what it received to FILE: "argv" and each argument (UTF-8) on a
//                    line, "command line" and the raw line, "env" and each variable
//   print TEXT       TEXT and a line feed on standard output (escapes: \r \n \t \\ \xHH)
//   write TEXT       TEXT only, no line feed added
//   error TEXT       TEXT and a line feed on standard error
//   repeat N TEXT    TEXT, N times, no line feed added
//   chatty TEXT      TEXT and a line feed, again and again until the process is ended
//   sleep MS
//   spawn SCRIPT2    start another stand-in on SCRIPT2 (same root) that shares the output
//                    and lives on after this one
//   pid FILE         write this process's id to FILE
//   file PATH TEXT   write TEXT to PATH, making its folders (e.g. engine/tolv_recomp.exe)
//   exit N           end with exit code N (the end of the script ends with 0)
//   stop-if-arg ARG  end with 0 here when ARG is one of the arguments (the install run's
//                    --install-only: the rest is the build run's)
//   crash            end with an access violation
// Relative paths are relative to the working folder. A wrong head ends with code 9.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string to_utf8(const std::wstring& w) {
  if (w.empty()) return "";
  int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring to_wide(const std::string& s) {
  if (s.empty()) return L"";
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char c = text[++i];
    if (c == 'n') out += '\n';
    else if (c == 'r') out += '\r';
    else if (c == 't') out += '\t';
    else if (c == 'x' && i + 2 < text.size()) {
      out += static_cast<char>(strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else out += c;
  }
  return out;
}

void put(DWORD which, const std::string& bytes) {
  DWORD done;
  WriteFile(GetStdHandle(which), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::wstring w = to_wide(path);
  for (size_t i = 1; i < w.size(); ++i)
    if (w[i] == L'\\' || w[i] == L'/') CreateDirectoryW(w.substr(0, i).c_str(), nullptr);
  FILE* f = _wfopen(w.c_str(), L"wb");
  if (f == nullptr) return false;
  fwrite(bytes.data(), 1, bytes.size(), f);
  return fclose(f) == 0;
}

void record(const std::string& path, int argc, wchar_t** argv) {
  std::string text = "argv\n";
  for (int i = 0; i < argc; ++i) text += to_utf8(argv[i]) + "\n";
  text += "command line\n" + to_utf8(GetCommandLineW()) + "\n";
  text += "env\n";
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; *p; p += wcslen(p) + 1) text += to_utf8(p) + "\n";
  FreeEnvironmentStringsW(block);
  write_file(path, text);
}

void spawn(const std::string& script, const std::wstring& root) {
  wchar_t self[4096];
  GetModuleFileNameW(nullptr, self, 4096);
  std::wstring line = L"\"" + std::wstring(self) + L"\" -E -s -u -X utf8 \"" + to_wide(script) +
                      L"\" --root \"" + root + L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi;
  if (CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  } else {
    put(STD_ERROR_HANDLE, "stand-in python: spawn failed\n");
  }
}

int follow(const std::string& script_path, const std::wstring& root, int argc, wchar_t** argv) {
  FILE* f = _wfopen(to_wide(script_path).c_str(), L"rb");
  if (f == nullptr) {
    put(STD_ERROR_HANDLE, "stand-in python: can't open " + script_path + "\n");
    return 8;
  }
  std::string all;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) all.append(buffer, n);
  fclose(f);
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t blank = line.find(' ');
    std::string word = line.substr(0, blank);
    std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (word == "record") record(rest, argc, argv);
    else if (word == "print") put(STD_OUTPUT_HANDLE, unescape(rest) + "\n");
    else if (word == "write") put(STD_OUTPUT_HANDLE, unescape(rest));
    else if (word == "error") put(STD_ERROR_HANDLE, unescape(rest) + "\n");
    else if (word == "repeat") {
      size_t space = rest.find(' ');
      long count = atol(rest.substr(0, space).c_str());
      std::string text = space == std::string::npos ? "" : unescape(rest.substr(space + 1));
      std::string bytes;
      for (long i = 0; i < count; ++i) bytes += text;
      put(STD_OUTPUT_HANDLE, bytes);
    } else if (word == "chatty") {
      std::string text = unescape(rest) + "\n";
      for (;;) put(STD_OUTPUT_HANDLE, text);
    } else if (word == "sleep") Sleep(static_cast<DWORD>(atol(rest.c_str())));
    else if (word == "spawn") spawn(rest, root);
    else if (word == "pid") write_file(rest, std::to_string(GetCurrentProcessId()));
    else if (word == "file") {
      size_t space = rest.find(' ');
      write_file(rest.substr(0, space), space == std::string::npos ? "" : unescape(rest.substr(space + 1)));
    } else if (word == "stop-if-arg") {
      for (int i = 1; i < argc; ++i)
        if (to_utf8(argv[i]) == rest) return 0;
    } else if (word == "exit") ExitProcess(static_cast<UINT>(atol(rest.c_str())));
    else if (word == "crash") *static_cast<volatile int*>(nullptr) = 1;
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const wchar_t* head[] = {L"-E", L"-s", L"-u", L"-X", L"utf8"};
  bool ok = argc >= 9 && wcscmp(argv[7], L"--root") == 0;
  for (int i = 0; ok && i < 5; ++i) ok = wcscmp(argv[1 + i], head[i]) == 0;
  if (!ok) {
    put(STD_ERROR_HANDLE, "stand-in python: unexpected command line\n");
    return 9;
  }
  return follow(to_utf8(argv[6]), argv[8], argc, argv);
}
