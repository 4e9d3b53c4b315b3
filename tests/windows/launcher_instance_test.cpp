// The one-launcher lock's name: every spelling of one folder gives one name, other folders
// other names.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include "launcher/single_instance.h"

namespace {

namespace fs = std::filesystem;

std::wstring lock_name(const std::wstring& folder) {
  wchar_t name[64];
  instance_lock_name(folder.c_str(), name, 64);
  return name;
}

TEST(InstanceLock, OneFolderOneNameHoweverSpelled) {
  const fs::path root = fs::temp_directory_path() / L"tolv-instance-test";
  std::error_code ignored;
  fs::remove_all(root, ignored);
  const fs::path folder = root / L"Release Folder" / L"portable";
  fs::create_directories(folder);
  fs::create_directories(root / L"Other" / L"portable");
  SetCurrentDirectoryW(root.c_str());

  const std::wstring name = lock_name(folder.wstring());
  EXPECT_EQ(name.rfind(L"Local\\TOLV-PC-", 0), 0u) << std::string(name.begin(), name.end());
  EXPECT_EQ(name.size(), wcslen(L"Local\\TOLV-PC-") + 16);

  wchar_t short_form[MAX_PATH] = L"";
  GetShortPathNameW(folder.c_str(), short_form, MAX_PATH);
  std::wstring upper = folder.wstring();
  for (wchar_t& c : upper) c = towupper(c);
  const std::wstring same[] = {
      folder.wstring() + L"\\",
      upper,
      (root / L"Release Folder" / L"." / L"x" / L".." / L"portable").wstring(),
      L"Release Folder\\portable",  // relative to the current folder
      short_form,
  };
  for (const std::wstring& spelling : same)
    EXPECT_EQ(lock_name(spelling), name) << std::string(spelling.begin(), spelling.end());

  EXPECT_NE(lock_name((root / L"Other" / L"portable").wstring()), name);
  EXPECT_NE(lock_name((root / L"Release Folder").wstring()), name);
  // A folder not made yet (a first start's user folder) has a name of its own too.
  EXPECT_NE(lock_name((root / L"not yet").wstring()), name);
  EXPECT_EQ(lock_name((root / L"not yet").wstring()), lock_name((root / L"NOT YET\\").wstring()));

  SetCurrentDirectoryW(fs::temp_directory_path().c_str());
  fs::remove_all(root, ignored);
}

}  // namespace
