#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "common/fs.h"
#include "common/text.h"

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

TEST(JoinPath, SeparatorRules) {
  const std::string s(1, kPathSeparator);
  struct Case { const char* folder; const char* name; std::string want; } cases[] = {
      {"a", "b", "a" + s + "b"},
      {"a/", "b", "a" + s + "b"},
      {"a\\", "b", "a" + s + "b"},
      {"", "b", s + "b"},
      {"a", "kit/kit.json", "a" + s + "kit" + s + "kit.json"},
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
  // A file where a folder should be: make_dirs fails.
  std::string under_file = file + "/x";
  EXPECT_EQ(make_dirs(under_file.c_str()), -1);
  std::string too_long(5000, 'a');
  EXPECT_EQ(make_dirs(too_long.c_str()), -1);
  fs::remove_all(root);
}
