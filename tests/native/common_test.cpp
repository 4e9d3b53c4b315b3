#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/file_retry.h"
#include "common/fs.h"
#include "common/key_value.h"
#include "common/long_path.h"
#include "common/online_files.h"
#include "common/text.h"
#include "tests/support/test_files.h"
#ifdef _WIN32
#include <windows.h>

#include "common/tree_walk.h"
#include "common/wide_text.h"
#endif

namespace fs = std::filesystem;

TEST(FormatInto, CutsAndTerminates) {
  char buf[6];
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(format_into(buf, sizeof buf, "%s-%d", "abcd", 42), 5);
  EXPECT_STREQ(buf, "abcd-");
  EXPECT_EQ(format_into(nullptr, 0, "%d", 1), 0);
  char one[1] = {'x'};
  format_into(one, 1, "abc");
  EXPECT_EQ(one[0], '\0');
}

// A path too long for its room loses its middle, never its ends, and never half a character.
TEST(FitPath, CutsTheMiddleOnCharacterBoundaries) {
  const std::string e = "\xC3\xA9";  // a two-byte character
  const std::string deep = "C:\\" + std::string(100, 'a') + "\\" + e + e + e + "\\file.bin";
  char out[40];
  for (size_t size : {sizeof out, size_t{21}}) {
    fit_path(out, size, deep.c_str());
    const std::string got = out;
    EXPECT_LT(got.size(), size);
    EXPECT_EQ(got.rfind("C:\\", 0), 0u) << size;
    EXPECT_EQ(got.substr(got.size() - 4), ".bin") << size;
    EXPECT_NE(got.find("\xE2\x80\xA6"), std::string::npos) << size;
    for (size_t i = 0; i < got.size(); ++i) {  // no lone continuation byte after the cut
      if ((static_cast<unsigned char>(got[i]) & 0xC0) == 0x80) {
        EXPECT_TRUE(i > 0 && static_cast<unsigned char>(got[i - 1]) >= 0x80) << size;
      }
    }
  }
  fit_path(out, sizeof out, "C:\\short");
  EXPECT_STREQ(out, "C:\\short");
}

TEST(JoinPath, SeparatorRules) {
  const std::string s(1, kPathSeparator);
  struct Case { const char* folder; const char* name; std::string want; } cases[] = {
      {"a", "b", "a" + s + "b"},
      {"a/", "b", "a" + s + "b"},
      {"a\\", "b", "a" + s + "b"},
      {"", "b", s + "b"},
      {"a", "kit/kit.json", "a" + s + "kit" + s + "kit.json"},
      {"a/b\\", "c\\d/e", "a" + s + "b" + s + "c" + s + "d" + s + "e"},
  };
  for (const auto& c : cases) {
    char buf[64];
    join_path(buf, sizeof buf, c.folder, c.name);
    EXPECT_EQ(buf, c.want) << c.folder << " + " << c.name;
  }
  char small[4];
  join_path(small, sizeof small, "abc", "def");
  EXPECT_EQ(strlen(small), 3u);
}

// The folders above a path, in the order they are made, for each separator choice.
TEST(ForEachParent, PrefixesInOrder) {
  struct Case {
    const char* path;
    size_t start;
    const char* separators;
    std::vector<std::string> want;
  } cases[] = {
      {"a/b\\c/d", 1, "/\\", {"a", "a/b", "a/b\\c"}},
      {"a/b\\c/d", 1, "/", {"a", "a/b\\c"}},
      {"C:\\x\\y", 1, "\\", {"C:\\x"}},  // never the drive alone
      {"/r/s/", 1, "/", {"/r", "/r/s"}},     // not the root; a final separator counts
      {"\\\\?\\C:\\g\\h", 7, "\\", {"\\\\?\\C:\\g"}},
      {"x", 1, "/", {}},
      {"", 1, "/", {}},
  };
  for (const auto& c : cases) {
    std::string path = c.path;
    std::vector<std::string> seen;
    for_each_parent(
        path.data(), c.start, c.separators,
        +[](void* context, const char* prefix) {
          static_cast<std::vector<std::string>*>(context)->push_back(prefix);
        },
        &seen);
    EXPECT_EQ(seen, c.want) << c.path;
    EXPECT_EQ(path, c.path) << "restored";
  }
}

// One scan for the records the launcher writes (long lines skipped) and the settings a user
// may edit (long lines kept): the same rows both ways.
TEST(KeyValue, LongLinesSkippedOrKept) {
  const std::string lf = "\n";
  const std::string long_value(9000, 'v'), fits(8188, 'w');  // "k=" + fits: 8190 bytes
  struct Case {
    std::string text;
    bool skip_found;
    std::string skip_value;
    bool keep_found;
    std::string keep_value;
  } cases[] = {
      {"k=v\r\n", true, "v", true, "v"},
      {"a=1\nk=v", true, "v", true, "v"},  // the very end, without a line feed
      {std::string("k=a\0b\r\n", 7), true, std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"k=" + fits + lf, true, fits.substr(0, 63), true, fits.substr(0, 63)},
      {"k=" + fits + "\r\n", false, "", true, fits.substr(0, 63)},  // the CR makes 8191 bytes
      {"k=" + long_value + "\nk=after", true, "after", true, "after"},
      {"k=before\nk=" + long_value + "\r\r\n", true, "before", true, long_value.substr(0, 63)},
      {"k=ab" + std::string(9000, '\r') + lf, false, "", true, "ab"},
      {"n=" + std::string(8188, 'n') + "k=tail\n", false, "", false, ""},  // no line of its own
  };
  for (const auto& c : cases) {
    for (const LongLine way : {LongLine::kSkip, LongLine::kKeep}) {
      const bool keep = way == LongLine::kKeep;
      const bool found = keep ? c.keep_found : c.skip_found;
      const std::string& value = keep ? c.keep_value : c.skip_value;
      FILE* f = scratch_stream();
      ASSERT_NE(f, nullptr);
      fwrite(c.text.data(), 1, c.text.size(), f);
      rewind(f);
      char out[64] = "untouched";
      const std::string what = c.text.substr(0, 12) + (keep ? " kept" : " skipped");
      EXPECT_EQ(scan_key_value(f, "k", way, out, sizeof out), found) << what;
      if (found) {
        EXPECT_EQ(std::string(out, value.size() + 1), value + '\0') << what;
      } else {
        EXPECT_STREQ(out, "untouched") << what;
      }
      fclose(f);
    }
  }
}

TEST(Files, MakeDirsWriteAndTest) {
  fs::path root = fs::temp_directory_path() / "tolv_common_test";
  fs::remove_all(root);
  std::string deep = (root / "a" / "b" / "c").string();
  EXPECT_EQ(make_dirs(deep.c_str()), 0);
  EXPECT_TRUE(is_dir(deep.c_str()));
  std::string file = (root / "a" / "f.txt").string();
  EXPECT_EQ(write_text_file(file.c_str(), "hello\n"), 0);
  EXPECT_TRUE(is_file(file.c_str()));
  EXPECT_FALSE(is_dir(file.c_str()));
  // A write replaces the file whole, and one that can't land (a folder stands there) changes
  // nothing; neither leaves its temporary file.
  EXPECT_EQ(write_text_file(file.c_str(), "bye\n"), 0);
  std::string folder_there = (root / "a" / "b").string();
  EXPECT_EQ(write_text_file(folder_there.c_str(), "x"), -1);
  EXPECT_TRUE(is_dir(folder_there.c_str()));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root / "a")) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"b", "f.txt"}));
  FILE* in = open_utf8(file.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  char back[8] = {};
  EXPECT_EQ(fread(back, 1, sizeof back, in), 4u);
  fclose(in);
  EXPECT_STREQ(back, "bye\n");
  // A file where a folder should be: make_dirs fails.
  std::string under_file = file + "/x";
  EXPECT_EQ(make_dirs(under_file.c_str()), -1);
  std::string too_long(5000, 'a');
  EXPECT_EQ(make_dirs(too_long.c_str()), -1);
  fs::remove_all(root);
}

// Which failures are tried again, and for how long: a scanner's hold (sharing, lock, access
// denied while a delete is pending) is waited out, anything else fails at once.
TEST(FileRetry, WhichErrorsAndHowLong) {
  const struct {
    unsigned long error;
    bool emptied_folder, transient;
  } errors[] = {
      {kErrorAccessDenied, false, true},      {kErrorSharingViolation, false, true},
      {kErrorLockViolation, false, true},     {kErrorDeletePending, false, true},
      {kErrorDirNotEmpty, true, true},        {kErrorDirNotEmpty, false, false},
      {2, false, false} /* not found */,      {3, false, false} /* path not found */,
      {112, false, false} /* disk full */,    {kErrorFileReadOnly, false, false},
      {183, false, false} /* already exists */, {0, false, false},
  };
  for (const auto& e : errors)
    EXPECT_EQ(file_error_is_transient(e.error, e.emptied_folder), e.transient) << e.error << " " << e.emptied_folder;

  // Growing waits that add up to the whole budget, each at most the longest.
  const struct {
    FileRetryTimings timings;
    std::vector<unsigned> waits;
  } plans[] = {
      {kFileRetryTimings,
       {25, 50, 100, 200, 400, 800, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 425}},
      {{25, 100, 300}, {25, 50, 100, 100, 25}},
      {{500, 500, 200}, {200}},
  };
  for (const auto& plan : plans) {
    std::vector<unsigned> waits;
    unsigned waited = 0;
    for (unsigned failures = 1; failures < 100; ++failures) {
      const unsigned wait = file_retry_wait_ms(plan.timings, failures, waited);
      if (wait == 0) break;
      waits.push_back(wait);
      waited += wait;
    }
    EXPECT_EQ(waits, plan.waits) << plan.timings.total_ms;
    EXPECT_EQ(waited, plan.timings.total_ms);
  }
  EXPECT_EQ(file_retry_wait_ms(kFileRetryTimings, 0, 0), 0u);
  EXPECT_EQ(file_retry_wait_ms(kFileRetryTimings, 3, 10000), 0u);
  EXPECT_EQ(file_retry_wait_ms(kFileRetryTimings, 3, 20000), 0u);
}

// The long form of a path, as a table: the same rules for UTF-8 and wide text.
struct LongPathCase {
  const char* path;
  const char* want;
  int result;
};

const LongPathCase kLongPathCases[] = {
    // drive paths: separators, "." and "..", the root never left
    {"C:\\games\\tolv", "\\\\?\\C:\\games\\tolv", kLongPathDone},
    {"c:/games/tolv", "\\\\?\\c:\\games\\tolv", kLongPathDone},
    {"C:\\a\\\\b//c", "\\\\?\\C:\\a\\b\\c", kLongPathDone},
    {"C:\\a\\.\\b\\..\\c", "\\\\?\\C:\\a\\c", kLongPathDone},
    {"C:\\a\\..\\..\\..\\b", "\\\\?\\C:\\b", kLongPathDone},
    {"C:\\", "\\\\?\\C:\\", kLongPathDone},
    {"C:/..", "\\\\?\\C:\\", kLongPathDone},
    // trailing separators: kept once, as GetFullPathNameW keeps them
    {"C:\\games\\", "\\\\?\\C:\\games\\", kLongPathDone},
    {"C:\\games\\\\//", "\\\\?\\C:\\games\\", kLongPathDone},
    // dots and spaces Win32 drops: one dot inside, all trailing ones at the end
    {"C:\\a.\\b. . ", "\\\\?\\C:\\a\\b", kLongPathDone},
    {"C:\\a\\b. \\", "\\\\?\\C:\\a\\b. \\", kLongPathDone},
    {"C:\\a\\...\\b", "\\\\?\\C:\\a\\...\\b", kLongPathDone},
    {"C:\\a\\.hidden", "\\\\?\\C:\\a\\.hidden", kLongPathDone},
    // shares: the share is the root
    {"\\\\server\\share\\dir\\file.txt", "\\\\?\\UNC\\server\\share\\dir\\file.txt", kLongPathDone},
    {"//server/share/a/../../b", "\\\\?\\UNC\\server\\share\\b", kLongPathDone},
    {"\\\\server\\share", "\\\\?\\UNC\\server\\share\\", kLongPathDone},
    {"\\\\server", "\\\\server", kLongPathDone},
    {"\\\\server\\", "\\\\server\\", kLongPathDone},
    // already long, or a device: as they are
    {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\a\\..\\b", kLongPathDone},
    {"\\\\?\\UNC\\s\\x", "\\\\?\\UNC\\s\\x", kLongPathDone},
    {"\\\\.\\pipe\\x", "\\\\.\\pipe\\x", kLongPathDone},
    {"\\??\\C:\\x", "\\??\\C:\\x", kLongPathDone},
    {"C:\\dir\\CON", "C:\\dir\\CON", kLongPathDone},
    {"C:\\dir\\nul.txt", "C:\\dir\\nul.txt", kLongPathDone},
    {"C:\\dir\\com1 .log", "C:\\dir\\com1 .log", kLongPathDone},
    {"C:\\dir\\LPT\xC2\xB9", "C:\\dir\\LPT\xC2\xB9", kLongPathDone},
    {"C:\\dir\\CONSOLE", "\\\\?\\C:\\dir\\CONSOLE", kLongPathDone},
    {"C:\\dir\\COM10", "\\\\?\\C:\\dir\\COM10", kLongPathDone},
    {"C:\\CON\\x", "\\\\?\\C:\\CON\\x", kLongPathDone},
    // relative: unchanged, for the caller to resolve
    {"games\\tolv", "games\\tolv", kLongPathRelative},
    {"..\\a/b", "..\\a/b", kLongPathRelative},
    {"C:games", "C:games", kLongPathRelative},
    {"\\games", "\\games", kLongPathRelative},
    {"", "", kLongPathRelative},
    // names that are not ASCII pass through
    {"D:\\Spiele\\\xC3\x9C" "ber", "\\\\?\\D:\\Spiele\\\xC3\x9C" "ber", kLongPathDone},
};

// The cases' text hold one- and two-byte UTF-8 sequences only.
std::wstring wide_of(const char* utf8) {
  std::wstring out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8); *p; ++p) {
    if (*p >= 0xC0 && p[1]) {
      out += static_cast<wchar_t>(((p[0] & 0x1F) << 6) | (p[1] & 0x3F));
      ++p;
    } else {
      out += static_cast<wchar_t>(*p);
    }
  }
  return out;
}

TEST(LongPath, TableUtf8AndWide) {
  for (const auto& c : kLongPathCases) {
    char out[128];
    EXPECT_EQ(long_path_form(c.path, out, sizeof out), c.result) << c.path;
    EXPECT_STREQ(out, c.want) << c.path;
    wchar_t wout[128];
    EXPECT_EQ(long_path_form(wide_of(c.path).c_str(), wout, 128), c.result) << c.path;
    EXPECT_EQ(std::wstring(wout), wide_of(c.want)) << c.path;
  }
}

TEST(LongPath, FailsWhenItDoesNotFitAndNeverWritesPastTheEnd) {
  // "C:\abc" is 6 units, its long form 10 plus the terminator.
  for (size_t cap = 1; cap <= 12; ++cap) {
    char out[16];
    memset(out, 'x', sizeof out);
    int result = long_path_form("C:\\abc", out, cap);
    EXPECT_EQ(result, cap >= 11 ? kLongPathDone : kLongPathFailed) << cap;
    EXPECT_EQ(out[cap], 'x') << cap;
    if (result == kLongPathFailed) {
      EXPECT_EQ(out[0], '\0') << cap;
    }
  }
  std::string deep = "C:";
  while (deep.size() < 4090) deep += "\\segment";
  std::string out(4200, 'x');
  EXPECT_EQ(long_path_form(deep.c_str(), out.data(), out.size()), kLongPathDone);
  EXPECT_EQ(strlen(out.c_str()), deep.size() + 4);
}

// What CreateProcessW gets: the ordinary form, normalised; a program past 259 units keeps
// the long form (its ordinary one would not start), a current folder never does.
TEST(LongPath, ProgramAndCurrentFolderForms) {
  const std::string deep_folder = "C:\\" + std::string(250, 'd');
  const std::string deep_program = deep_folder + "\\engine\\tolv_recomp.exe";  // 277 units
  struct Case {
    std::string path;
    ProcessPathRole role;
    std::string want;
    int result;
  } cases[] = {
      {"C:/Games/./TOLV/../TOLV-PC/engine/tolv_recomp.exe", kProcessProgram,
       "C:\\Games\\TOLV-PC\\engine\\tolv_recomp.exe", kLongPathDone},
      {"C:\\Games\\TOLV\\", kProcessCurrentFolder, "C:\\Games\\TOLV\\", kLongPathDone},
      {"//nas/share/tolv", kProcessCurrentFolder, "\\\\nas\\share\\tolv", kLongPathDone},
      {"\\\\?\\D:\\tools\\python.exe", kProcessProgram, "D:\\tools\\python.exe", kLongPathDone},
      {"\\\\?\\UNC\\nas\\share\\python.exe", kProcessProgram, "\\\\nas\\share\\python.exe",
       kLongPathDone},
      {"\\\\.\\pipe\\x", kProcessProgram, "\\\\.\\pipe\\x", kLongPathDone},
      {"tools\\python.exe", kProcessProgram, "tools\\python.exe", kLongPathRelative},
      {deep_program, kProcessProgram, "\\\\?\\" + deep_program, kLongPathDone},
      {"\\\\?\\" + deep_program, kProcessProgram, "\\\\?\\" + deep_program, kLongPathDone},
      {deep_program, kProcessCurrentFolder, deep_program, kLongPathDone},
      // 259 units is still an ordinary path
      {"C:\\" + std::string(256, 'p'), kProcessProgram, "C:\\" + std::string(256, 'p'), kLongPathDone},
  };
  for (const auto& c : cases) {
    char out[600];
    EXPECT_EQ(process_path_form(c.path.c_str(), out, sizeof out, c.role), c.result) << c.path;
    EXPECT_EQ(std::string(out), c.want) << c.path;
    wchar_t wout[600];
    EXPECT_EQ(process_path_form(wide_of(c.path.c_str()).c_str(), wout, 600, c.role), c.result);
    EXPECT_EQ(std::wstring(wout), wide_of(c.want.c_str())) << c.path;
  }
}

// The form shown to the user, and where a long form's root ends (what folder making keeps).
TEST(LongPath, OrdinaryFormAndRootOfALongOne) {
  struct Case {
    const char* path;
    const char* ordinary;
    size_t root;
  } cases[] = {
      {"\\\\?\\C:\\x", "C:\\x", 6},
      {"\\\\?\\C:\\", "C:\\", 6},
      {"\\\\?\\UNC\\server\\share\\x", "\\\\server\\share\\x", 20},
      {"\\\\?\\unc\\server\\share", "\\\\server\\share", 20},
      {"\\\\?\\UNC\\server", "\\\\server", 0},
      // already ordinary, or a form with no other: as it is
      {"C:\\x", "C:\\x", 0},
      {"\\\\server\\share\\x", "\\\\server\\share\\x", 0},
      {"\\\\.\\C:\\x", "\\\\.\\C:\\x", 0},
      {"\\??\\C:\\x", "\\??\\C:\\x", 0},
      {"\\\\?\\Volume{1}\\x", "\\\\?\\Volume{1}\\x", 0},
      {"\\\\?\\", "\\\\?\\", 0},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    char out[64];
    EXPECT_EQ(ordinary_path_form(c.path, out, sizeof out), kLongPathDone) << c.path;
    EXPECT_STREQ(out, c.ordinary) << c.path;
    EXPECT_EQ(long_path_root_length(c.path), c.root) << c.path;
    wchar_t wout[64];
    const std::wstring wide = wide_of(c.path);
    EXPECT_EQ(ordinary_path_form(wide.c_str(), wout, 64), kLongPathDone) << c.path;
    EXPECT_EQ(std::wstring(wout), wide_of(c.ordinary)) << c.path;
    EXPECT_EQ(long_path_root_length(wide.c_str()), c.root) << c.path;
    std::wstring in_place = wide + L'\0';  // out may be the path itself
    EXPECT_EQ(ordinary_path_form(in_place.data(), in_place.data(), in_place.size()), kLongPathDone);
    EXPECT_EQ(std::wstring(in_place.c_str()), wide_of(c.ordinary)) << c.path;
  }
  // The terminator must fit: "C:\x" needs 5 units, whatever the prefix it lost.
  for (size_t cap = 1; cap <= 6; ++cap) {
    char out[8];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(ordinary_path_form("\\\\?\\C:\\x", out, cap), cap >= 5 ? kLongPathDone : kLongPathFailed);
    EXPECT_STREQ(out, cap >= 5 ? "C:\\x" : "") << cap;
    EXPECT_EQ(out[cap], 'x') << cap;
  }
  char none[1] = {'x'};
  EXPECT_EQ(ordinary_path_form("\\\\?\\UNC\\s\\x", none, 0), kLongPathFailed);
  EXPECT_EQ(none[0], 'x');
}

#ifdef _WIN32
// The Win32 side: relative paths resolved against the current folder, bytes that are not
// UTF-8 refused rather than folded into U+FFFD.
TEST(LongPath, WidePathsForFileCalls) {
  wchar_t current[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, current), 0u);
  wchar_t want[kWidePathUnits], out[kWidePathUnits];
  std::wstring joined = std::wstring(current) + L"\\sub\\x.txt";
  ASSERT_EQ(long_path_form(joined.c_str(), want, kWidePathUnits), kLongPathDone);
  EXPECT_EQ(widen_path("sub/./x.txt", out, kWidePathUnits), 0);
  EXPECT_STREQ(out, want);
  EXPECT_EQ(widen_path("C:\\a/b", out, kWidePathUnits), 0);
  EXPECT_STREQ(out, L"\\\\?\\C:\\a\\b");
  EXPECT_EQ(widen_path("C:\\a\\\xFF", out, kWidePathUnits), -1);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(widen_path("", out, kWidePathUnits), -1);
  EXPECT_EQ(long_path_wide(L"C:\\abc", out, 8), -1);
  EXPECT_EQ(out[0], 0);
}
#endif

#ifdef _WIN32
// The C++ library's own walk stops at 260 units, in any form of the path.
void remove_long(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName, child = path + L"\\" + name;
      if (name == L"." || name == L"..") continue;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) remove_long(child);
      else DeleteFileW(child.c_str());
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  RemoveDirectoryW(path.c_str());
}
#endif

void remove_deep(const fs::path& root) {
#ifdef _WIN32
  remove_long(L"\\\\?\\" + root.wstring());
#else
  fs::remove_all(root);
#endif
}

// A tree far past 260 units through every helper here.
TEST(Files, DeepTreeBeyondTheOldLimit) {
  fs::path root = fs::temp_directory_path() / "tolv_common_deep";
  remove_deep(root);
  std::string deep = root.string();
  while (deep.size() < 600) deep += std::string(1, kPathSeparator) + "a_rather_long_folder_name";
  ASSERT_EQ(make_dirs(deep.c_str()), 0);
  std::string file = deep + kPathSeparator + "f.bin";
  int fd = open_write_fd(file.c_str());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write_fd(fd, "12345", 5), 5);
  EXPECT_EQ(close_write_fd(fd), 0);
  EXPECT_TRUE(is_file(file.c_str()));
  fd = open_read_fd(file.c_str());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(file_size_fd(fd), 5);
  char buf[8] = {};
  EXPECT_EQ(read_at_fd(fd, buf, sizeof buf, 1), 4);
  close_fd(fd);
  EXPECT_STREQ(buf, "2345");
  EXPECT_GT(free_space(deep.c_str()), 0);
  EXPECT_EQ(make_dir((deep + kPathSeparator + "x").c_str()), 0);
  std::string text = deep + "/./x/../t.txt";
  EXPECT_EQ(write_text_file(text.c_str(), "t"), 0);
  FILE* f = open_utf8((deep + kPathSeparator + "t.txt").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(fgetc(f), 't');
  fclose(f);
  remove_deep(root);
}

#ifdef _WIN32
// One entry per level, so that the order does not hang on the listing's: a folder's Enter, its
// entries, its Leave; a skipped folder is not listed, a stop ends the walk at once.
struct WalkLog {
  std::vector<std::wstring> steps;
  std::wstring skip = L"-", stop = L"-";  // "-" names no entry
};

TreeWalkAction log_step(const TreeWalkEntry* entry, void* context) {
  auto* log = static_cast<WalkLog*>(context);
  static const wchar_t* const kNames[] = {L"file", L"enter", L"leave", L"too long"};
  const std::wstring below = entry->path + entry->root_length;
  log->steps.push_back(std::wstring(kNames[entry->step]) + L" " + std::to_wstring(entry->depth) + L" " +
                       below + (entry->failed ? L" failed" : L""));
  if (below == log->stop) return kTreeWalkStop;
  if (entry->step == kTreeWalkEnter && below == log->skip) return kTreeWalkSkip;
  return entry->step == kTreeWalkFile ? kTreeWalkFailed : kTreeWalkNext;
}

TEST(TreeWalk, OrderSkipAndStopPastTheOldLimit) {
  fs::path root = fs::temp_directory_path() / "tolv_common_walk";
  remove_deep(root);
  const std::wstring name(150, L'n');
  const std::wstring a = L"\\" + name, b = a + L"\\" + name;  // 300 units below the root
  ASSERT_EQ(make_dirs((root.string() + "/" + std::string(150, 'n') + "/" + std::string(150, 'n')).c_str()), 0);
  const std::string file = root.string() + "/" + std::string(150, 'n') + "/" + std::string(150, 'n') + "/f";
  ASSERT_EQ(write_text_file(file.c_str(), "12345"), 0);
  WalkLog log;
  EXPECT_EQ(walk_wide_tree(root.wstring().c_str(), 0, log_step, &log), 0);
  EXPECT_EQ(log.steps, (std::vector<std::wstring>{L"enter 0 ", L"enter 1 " + a, L"enter 2 " + b, L"file 3 " + b + L"\\f",
                                                    L"leave 2 " + b + L" failed", L"leave 1 " + a, L"leave 0 "}));
  log = {{}, a, L"-"};
  EXPECT_EQ(walk_wide_tree(root.wstring().c_str(), 0, log_step, &log), 0);
  EXPECT_EQ(log.steps, (std::vector<std::wstring>{L"enter 0 ", L"enter 1 " + a, L"leave 0 "}));
  log = {{}, L"-", b};
  EXPECT_EQ(walk_wide_tree(root.wstring().c_str(), 0, log_step, &log), 1);
  EXPECT_EQ(log.steps, (std::vector<std::wstring>{L"enter 0 ", L"enter 1 " + a, L"enter 2 " + b}));
  EXPECT_EQ(walk_wide_tree((L"C:\\" + std::wstring(kWideTreeUnits, L'x')).c_str(), 0, log_step, &log), -1);
  remove_deep(root);
}

// The listing with file ids visits what the plain one does, in the same steps, with sizes,
// ids and times, also when a folder's entries come after a folder walked in between (each
// level keeps its own batch).
struct IdLog {
  std::vector<std::wstring> steps;
  bool ids_known = true;
};

TreeWalkAction log_with_ids(const TreeWalkEntry* entry, void* context) {
  auto* log = static_cast<IdLog*>(context);
  const std::wstring below = entry->path + entry->root_length;
  log->steps.push_back(std::to_wstring(entry->step) + L" " + below + L" " + std::to_wstring(entry->size));
  if (entry->step == kTreeWalkFile && (entry->file_id == 0 || entry->change_time == 0 || entry->write_time == 0))
    log->ids_known = false;
  return kTreeWalkNext;
}

TEST(TreeWalk, TheListingWithIdsWalksAsThePlainOne) {
  fs::path root = fs::temp_directory_path() / "tolv_common_walk_ids";
  remove_deep(root);
  for (const char* folder : {"a/x/y", "b", "c"}) fs::create_directories(root / folder);
  for (const char* file : {"a/1", "a/x/2", "a/x/y/3", "a/z", "b/4", "c/5", "top"})
    ASSERT_EQ(write_text_file((root / file).string().c_str(), file), 0);
  IdLog plain, ids;
  EXPECT_EQ(walk_wide_tree(root.wstring().c_str(), 0, log_with_ids, &plain), 0);
  EXPECT_EQ(walk_wide_tree(root.wstring().c_str(), kTreeWalkFileIds, log_with_ids, &ids), 0);
  std::sort(plain.steps.begin(), plain.steps.end());
  std::sort(ids.steps.begin(), ids.steps.end());
  EXPECT_EQ(ids.steps, plain.steps);
  EXPECT_EQ(ids.steps.size(), 7u + 2 * 6u);  // seven files; six folders, the root with them
  EXPECT_TRUE(ids.ids_known);
  remove_deep(root);
}
#endif

// Which files Windows has to fetch before they can be read (Wine makes no such files).
TEST(OnlineFiles, OnlyFilesWhoseDataIsElsewhere) {
  struct Case {
    const char* what;
    uint32_t attributes;
    bool online_only;
  } cases[] = {
      {"a plain file", 0x20, false},
      {"a normal file", 0x80, false},
      {"read-only, hidden, system", 0x7, false},
      {"a cloud file kept on this PC (reparse point, pinned)", 0x400 | 0x80000, false},
      {"a cloud file that was downloaded (reparse point, unpinned)", 0x400 | 0x100000, false},
      {"an online-only cloud file", 0x400 | 0x400000, true},
      {"online only, unpinned", 0x400 | 0x100000 | 0x400000, true},
      {"recall on open", 0x400 | 0x40000, true},
      {"moved to offline storage", 0x1000, true},
      {"offline and read-only", 0x1000 | 0x1, true},
      {"an online-only folder (its files say for themselves)", 0x10 | 0x400 | 0x400000, false},
      {"a folder whose listing is elsewhere", 0x10 | 0x40000, false},
      {"no attributes to be had", 0xFFFFFFFFu, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_online_only(c.attributes), c.online_only) << c.what;
}
