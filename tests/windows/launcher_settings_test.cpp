// The settings file through the launcher's own calls under Wine: a round trip with a UTF-8
// path value and a hand-edited long line, and writes that must change nothing.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/launcher_paths.h"
#include "launcher/settings.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / L"tolv-settings-test";
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    fs::create_directories(root_);
    SetCurrentDirectoryW(root_.c_str());
    g_paths = {};
    file_ = root_ / L"J\u00fcrgen" / L"settings";
    fs::create_directories(file_.parent_path());
    wcscpy(g_paths.settings_file, file_.c_str());
  }
  void TearDown() override {
    SetCurrentDirectoryW(fs::temp_directory_path().c_str());
    std::error_code ignored;
    if (!HasFailure()) fs::remove_all(root_, ignored);
  }
  // The temporary file a write of this process goes through.
  fs::path temp() const { return file_.wstring() + L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp"; }
  fs::path root_, file_;
};

TEST_F(SettingsFile, RoundTrip) {
  char value[1040];
  EXPECT_FALSE(read_setting("scale", value, sizeof value));
  EXPECT_TRUE(write_setting("scale", "3"));
  const std::string long_line = "note=" + std::string(3000, 'n') + "\r\n";
  {
    std::ofstream out(file_, std::ios::binary | std::ios::app);
    out << long_line;
  }
  EXPECT_TRUE(write_setting("game_dir", "C:\\Spiele\\J\xC3\xBCrgen"));
  EXPECT_TRUE(write_setting("scale", "5"));
  EXPECT_EQ(read_file(file_), long_line + "game_dir=C:\\Spiele\\J\xC3\xBCrgen\nscale=5\n");
  ASSERT_TRUE(read_setting("game_dir", value, sizeof value));
  EXPECT_STREQ(value, "C:\\Spiele\\J\xC3\xBCrgen");
  char small[64];
  ASSERT_TRUE(read_setting("scale", small, sizeof small));
  EXPECT_STREQ(small, "5");
  EXPECT_FALSE(fs::exists(temp()));
}

TEST_F(SettingsFile, WriteThatCantMakeItsTemporaryFileChangesNothing) {
  ASSERT_TRUE(write_setting("scale", "2"));
  fs::create_directories(temp());  // where the temporary file would go
  EXPECT_FALSE(write_setting("scale", "4"));
  EXPECT_EQ(read_file(file_), "scale=2\n");
  char value[64];
  ASSERT_TRUE(read_setting("scale", value, sizeof value));
  EXPECT_STREQ(value, "2");
}

// A settings file that is there but can't be read is not a missing one: replacing it would
// keep only the new key and lose the user's other lines.
TEST_F(SettingsFile, WriteOverAFileThatCantBeReadChangesNothing) {
  ASSERT_TRUE(write_setting("game_dir", "C:\\Games\\Neon"));
  ASSERT_TRUE(write_setting("scale", "2"));
  for (DWORD share : {DWORD{0}, DWORD{FILE_SHARE_DELETE}}) {
    HANDLE held = CreateFileW(file_.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(write_setting("scale", "4")) << share;
    CloseHandle(held);
    EXPECT_EQ(read_file(file_), "game_dir=C:\\Games\\Neon\nscale=2\n") << share;
    EXPECT_FALSE(fs::exists(temp())) << share;
  }
}

// What writers stopped half-way left beside the settings file goes at the next start; files
// that only look alike stay.
TEST_F(SettingsFile, LeftoversOfStoppedWritersGo) {
  ASSERT_TRUE(write_setting("scale", "2"));
  const fs::path folder = file_.parent_path();
  for (const wchar_t* name : {L"settings.4242.tmp", L"settings.tmp", L"SETTINGS.17.TMP", L"settings.notes.tmp",
                              L"settings.12x.tmp", L"settings.4242.tmp.keep", L"other.4242.tmp"})
    write_file(folder / name, "x");
  remove_settings_leftovers();
  std::vector<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().wstring());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"other.4242.tmp", L"settings", L"settings.12x.tmp",
                                              L"settings.4242.tmp.keep", L"settings.notes.tmp"}));
  EXPECT_EQ(read_file(file_), "scale=2\n");
}

}  // namespace
