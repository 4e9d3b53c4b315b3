// Tools cleanup on a real file system (under Wine in the test command): what goes, what stays,
// what is counted, files that can't go, folder links, and paths too long for the long form.
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/file_retry.h"
#include "common/reparse.h"
#include "common/wide_text.h"
#include "setup/cleanup.h"
#include "setup/kit.h"
#include "common/sha256.h"
#include "setup/stamp.h"
#include "common/tree.h"

namespace fs = std::filesystem;

namespace {

std::string utf8(const fs::path& p) {
  char out[4096];
  wide_to_utf8(p.wstring().c_str(), out, sizeof out);
  return out;
}

// Under Wine: the host's name of a path, and a host program run to its end (Wine starts a
// host executable given by its host path). Empty text / false elsewhere.
std::string unix_path(const fs::path& p) {
  typedef char* (*UnixNameFn)(const wchar_t*);
  auto unix_name = reinterpret_cast<UnixNameFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_name == nullptr) return "";
  char* name = unix_name(p.wstring().c_str());
  std::string out = name ? name : "";
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

bool run_host(const std::string& command) {
  if (command.find("\"\"") != std::string::npos) return false;  // a path had no host name
  wchar_t wide[4096];
  utf8_to_wide(command.c_str(), wide, 4096);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!CreateProcessW(nullptr, wide, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

// A folder link at `link` to `target`: a junction where the system makes one; under Wine,
// which can't make junctions (FSCTL_SET_REPARSE_POINT fails), a host symbolic link made by
// /bin/ln, which Wine shows as a folder reparse point. Returns how, or "" when neither works.
struct MountPointBuffer {
  DWORD tag;
  WORD data_length, reserved;
  WORD substitute_offset, substitute_length, print_offset, print_length;
  WCHAR path[2048];
};

std::string make_folder_link(const fs::path& link, const fs::path& target) {
  fs::create_directory(link);
  HANDLE h = CreateFileW(link.wstring().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    std::wstring substitute = L"\\??\\" + target.wstring();
    std::wstring print = target.wstring();
    MountPointBuffer b = {};
    b.tag = IO_REPARSE_TAG_MOUNT_POINT;
    b.substitute_length = static_cast<WORD>(substitute.size() * 2);
    b.print_offset = static_cast<WORD>(b.substitute_length + 2);
    b.print_length = static_cast<WORD>(print.size() * 2);
    wmemcpy(b.path, substitute.c_str(), substitute.size() + 1);
    wmemcpy(b.path + substitute.size() + 1, print.c_str(), print.size() + 1);
    b.data_length = static_cast<WORD>(8 + b.print_offset + b.print_length + 2);
    DWORD got;
    BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, &b, b.data_length + 8, nullptr, 0, &got, nullptr);
    CloseHandle(h);
    if (ok) return "junction";
  }
  fs::remove(link);
  if (!run_host("/bin/ln -s \"" + unix_path(target) + "\" \"" + unix_path(link) + "\"")) return "";
  for (int i = 0; i < 50; ++i) {
    DWORD a = GetFileAttributesW(link.wstring().c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) return "host symbolic link";
    Sleep(20);
  }
  return "";
}

class ToolsCleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() /
            (L"tolv-cleanup-\u00e9-" + fs::path(::testing::UnitTest::GetInstance()->current_test_info()->name()).wstring());
    std::error_code ec;
    fs::remove_all(base_, ec);
    fs::create_directories(base_ / "root");
    SetCurrentDirectoryW(base_.wstring().c_str());
    root_ = utf8(base_ / "root");
  }
  void TearDown() override {
    SetCurrentDirectoryW(fs::temp_directory_path().wstring().c_str());
    // Under load Wine may still hold a folder of a link test for a moment.
    std::error_code ec;
    for (int attempt = 0; attempt < 50 && (fs::remove_all(base_, ec), fs::exists(base_)); ++attempt) Sleep(20);
  }
  fs::path at(const std::string& relative) { return base_ / "root" / fs::path(relative).make_preferred(); }
  void put(const std::string& relative, size_t size) {
    fs::create_directories(at(relative).parent_path());
    std::ofstream(at(relative), std::ios::binary) << std::string(size, 'b');
  }
  // A release after a build: what the cleanup removes, with sizes, and what it keeps.
  uint64_t lay_out_release() {
    put("tools/python/python.exe", 1000);
    SetFileAttributesW(at("tools/python/python.exe").wstring().c_str(), FILE_ATTRIBUTE_READONLY);
    put("tools/python/Lib/site-packages/zig/lib/std/a.zig", 234);
    SetFileAttributesW(at("tools/python/Lib").wstring().c_str(), FILE_ATTRIBUTE_READONLY);
    put("tools/python/hidden.txt", 5);
    SetFileAttributesW(at("tools/python/hidden.txt").wstring().c_str(),
                       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY);
    put("tools/TOOLS.txt", 59);
    put("build/generated/g.c", 300);
    put("build/work/w/x.o", 400);
    put("build/obj/o.obj", 500);
    fs::create_directories(at("build/obj/empty"));
    put("build/tmp/cache.bin", 10000);
    put("build/default.xbe", 64);
    put("engine/tolv_recomp.exe", 77);
    put("kit/kit.json", 2);
    put("build/build.log", 9);
    char digest[65];
    sha256_file(utf8(at("engine/tolv_recomp.exe")).c_str(), digest);
    std::ofstream(at("build/engine.sha256"), std::ios::binary) << "engine_sha256=" << digest << "\n";
    return 1000 + 234 + 5 + 59 + 300 + 400 + 500 + 64;
  }
  void expect_removed_and_kept(bool obj_gone) {
    for (const char* gone : {"tools", "build/generated", "build/work", "build/tmp", "build/default.xbe"})
      EXPECT_FALSE(fs::exists(at(gone))) << gone;
    EXPECT_EQ(fs::exists(at("build/obj")), !obj_gone);
    for (const char* kept : {"engine/tolv_recomp.exe", "kit/kit.json", "build/build.log", "build/engine.sha256"})
      EXPECT_TRUE(fs::exists(at(kept))) << kept;
  }
  fs::path base_;
  std::string root_;
};

}  // namespace

TEST_F(ToolsCleanup, NothingThere) {
  EXPECT_EQ(tools_size(root_.c_str()), 0u);
  EXPECT_EQ(delete_tools(root_.c_str()), 0);
  EXPECT_EQ(remove_tree(utf8(at("nothing")).c_str()), 0);
  EXPECT_EQ(tree_size(utf8(at("nothing")).c_str()), 0u);
  put("file.bin", 10);
  EXPECT_EQ(tree_size(utf8(at("file.bin")).c_str()), 0u);
}

TEST_F(ToolsCleanup, DeletesTheSixKeepsTheStampsAndCountsAllButTmp) {
  const uint64_t counted = lay_out_release();
  EXPECT_EQ(tools_size(root_.c_str()), counted);
  EXPECT_EQ(tree_size(utf8(at("build/tmp")).c_str()), 10000u);
  const bool matched = engine_matches(root_.c_str());
  EXPECT_TRUE(matched);
  EXPECT_EQ(delete_tools(root_.c_str()), 0);
  expect_removed_and_kept(true);
  EXPECT_EQ(engine_matches(root_.c_str()), matched);
  EXPECT_EQ(tools_size(root_.c_str()), 0u);
  EXPECT_EQ(delete_tools(root_.c_str()), 0);
}

TEST_F(ToolsCleanup, SingleFilesAndPathForms) {
  put("ro.txt", 3);
  SetFileAttributesW(at("ro.txt").wstring().c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(remove_tree(utf8(at("ro.txt")).c_str()), 0);
  EXPECT_FALSE(fs::exists(at("ro.txt")));
  // Forward slashes, a trailing separator and a path relative to the working folder.
  put("a/b/c.txt", 3);
  EXPECT_EQ(tree_size((root_ + "/a/").c_str()), 3u);
  EXPECT_EQ(remove_tree("root/a/"), 0);
  EXPECT_FALSE(fs::exists(at("a")));
}

// The held file is waited for 300 ms, not the product's 10 s (common/file_retry.h).
TEST_F(ToolsCleanup, FileHeldOpenStaysAndEverythingElseGoes) {
  const FileRetryTimings brief = {25, 100, 300};
  lay_out_release();
  put("build/obj/held.obj", 50);
  HANDLE held = CreateFileW(at("build/obj/held.obj").wstring().c_str(), GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(delete_tools(root_.c_str(), &brief), -1);
  expect_removed_and_kept(false);
  EXPECT_TRUE(fs::exists(at("build/obj/held.obj")));
  EXPECT_EQ(remove_tree(utf8(at("build/obj")).c_str(), &brief), -1);
  CloseHandle(held);
  EXPECT_EQ(delete_tools(root_.c_str()), 0);
  expect_removed_and_kept(true);
}

TEST_F(ToolsCleanup, FolderLinkIsNeverWalkedIntoAndItsTargetStays) {
  put("../outside/keep.txt", 123);
  put("build/work/w.o", 7);
  const std::string how = make_folder_link(at("build/work/link"), base_ / "outside");
  if (how.empty()) GTEST_SKIP() << "no folder link can be made here";
  RecordProperty("folder_link", how);
  printf("folder link made as: %s\n", how.c_str());
  EXPECT_EQ(tree_size(utf8(at("build/work")).c_str()), 7u + 123u);  // counts what lies behind
  const int result = delete_tools(root_.c_str());
  EXPECT_EQ(fs::file_size(base_ / "outside" / "keep.txt"), 123u);
  EXPECT_FALSE(fs::exists(at("build/work/w.o")));
  // Named directly, a link is removed as a link, never emptied.
  fs::create_directories(at("build/other"));
  ASSERT_EQ(make_folder_link(at("build/other/link"), base_ / "outside"), how);
  const int direct = remove_tree(utf8(at("build/other/link")).c_str());
  EXPECT_EQ(fs::file_size(base_ / "outside" / "keep.txt"), 123u);
  if (how == "junction") {
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(fs::exists(at("build/work")));
    EXPECT_EQ(direct, 0);
  } else {
    // Wine 8 can't remove a host link through Win32 at all (RemoveDirectoryW looks through it
    // and answers 145, DeleteFileW answers 5): the link stays and is reported as staying.
    EXPECT_EQ(result, -1);
    EXPECT_EQ(direct, -1);
    run_host("/bin/rm \"" + unix_path(at("build/work/link")) + "\" \"" +
             unix_path(at("build/other/link")) + "\"");
  }
}

// Only name surrogates are links. Cloud placeholders and the like are walked and removed as
// ordinary files and folders (Wine can't make them, so the decision is checked by its tags).
TEST(ReparsePoints, OnlyNameSurrogatesAreLinks) {
  const DWORD point = FILE_ATTRIBUTE_REPARSE_POINT;
  const DWORD folder = FILE_ATTRIBUTE_DIRECTORY;
  struct Case { DWORD attributes; DWORD tag; bool link; } cases[] = {
      {folder | point, IO_REPARSE_TAG_MOUNT_POINT, true},  // junction or mounted volume
      {folder | point, IO_REPARSE_TAG_SYMLINK, true},
      {point, IO_REPARSE_TAG_SYMLINK, true},                // file symbolic link
      {folder | point, 0x9000001A, false},                  // cloud placeholder folder
      {folder | point, 0x9000601A, false},                  // cloud placeholder, another flavour
      {point | FILE_ATTRIBUTE_OFFLINE, 0x9000001A, false},  // cloud file not yet downloaded
      {point, IO_REPARSE_TAG_DEDUP, false},
      {point, 0x8000001B, false},                           // app execution alias
      {folder | point, 0, true},                            // tag unknown: never walked into
      {folder, IO_REPARSE_TAG_SYMLINK, false},              // no reparse point at all
      {FILE_ATTRIBUTE_NORMAL, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_link_entry(c.attributes, c.tag), c.link) << std::hex << c.attributes << " " << c.tag;
    EXPECT_EQ(is_link_entry(c.attributes, c.tag),
              (c.attributes & point) && (c.tag == 0 || IsReparseTagNameSurrogate(c.tag)))
        << std::hex << c.tag;
  }
}

TEST_F(ToolsCleanup, EntryBeyondTheLongFormFailsAndIsNeverCut) {
  // Folders of 200 units each, nested until the deepest file's path exceeds the long form's room.
  std::wstring dir = L"\\\\?\\" + at("build/obj").wstring();
  CreateDirectoryW((L"\\\\?\\" + at("build").wstring()).c_str(), nullptr);
  CreateDirectoryW(dir.c_str(), nullptr);
  std::wstring shallow_file = dir + L"\\shallow.txt";
  std::vector<std::wstring> levels;
  auto clear = [&levels] {
    for (auto level = levels.rbegin(); level != levels.rend(); ++level) RemoveDirectoryW(level->c_str());
  };
  while (dir.size() < static_cast<size_t>(kWideTreeUnits)) {
    dir += L"\\" + std::wstring(200, L'd');
    if (!CreateDirectoryW(dir.c_str(), nullptr)) {
      // Wine stops at the host's own limit on a path (4,096 bytes on Linux), below the
      // long form's room: there no such entry can be made, nor left behind.
      const DWORD error = GetLastError();
      clear();
      DeleteFileW(shallow_file.c_str());
      GTEST_SKIP() << "this system makes no folder " << dir.size() << " units deep (error " << error << ")";
    }
    levels.push_back(dir);
  }
  std::wstring deep_file = dir + L"\\deep.txt";
  for (const std::wstring& f : {shallow_file, deep_file}) {
    HANDLE h = CreateFileW(f.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n;
    WriteFile(h, "12345", 5, &n, nullptr);
    CloseHandle(h);
  }
  EXPECT_EQ(tree_size(utf8(at("build/obj")).c_str()), 5u);  // the deep file can't be named
  EXPECT_EQ(delete_tools(root_.c_str()), -1);
  EXPECT_NE(GetFileAttributesW(deep_file.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(shallow_file.c_str()), INVALID_FILE_ATTRIBUTES);
  // The run time's own removal can't reach that deep either: clear it bottom up.
  DeleteFileW(deep_file.c_str());
  clear();
}
