// Which names a run-log rotation takes part in, and the order that decides what stays; the
// words for an engine's exit code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launch/exit_codes.h"
#include "launch/run_log_names.h"

namespace {

std::vector<std::u16string> recorded(const RunLogNames& list) {
  std::vector<std::u16string> names;
  for (size_t i = 0; i < list.count; ++i) names.emplace_back(list.names[i]);
  return names;
}

TEST(RunLogNames, OnlyRealRunLogNames) {
  struct Case { const char16_t* name; bool run_log; } cases[] = {
      {u"run-20261215-071500.log", true},
      {u"run-x.log", true},  // hand-made names take part like the others
      {u"RUN-1.LOG", true},  // the listing's pattern ignores case
      {u"run-.log", true},
      {u"run-3.logold", false},  // returned by the pattern through its 8.3 short name
      {u"run-3.log.bak", false},
      {u"run.log", false},
      {u"last-run.log", false},
      {u"xrun-1.log", false},
      {u"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_run_log_name(c.name), c.run_log) << std::string(c.name, c.name + std::u16string(c.name).size());
}

TEST(RunLogNames, NewestFirstByUnits) {
  static RunLogNames list;
  list.count = 0;
  for (const char16_t* name : {u"run-20260101-000000.log", u"run-x.log", u"run-3.logold",
                               u"run-20261215-071500.log", u"run-20261215-071459.log"})
    add_run_log_name(&list, name);
  order_run_logs(&list);
  EXPECT_EQ(recorded(list), (std::vector<std::u16string>{u"run-x.log", u"run-20261215-071500.log",
                                                         u"run-20261215-071459.log",
                                                         u"run-20260101-000000.log"}));
}

TEST(RunLogNames, AtMost64AreRecorded) {
  static RunLogNames list;
  list.count = 0;
  for (int i = 0; i < 70; ++i) {
    std::u16string name = u"run-" + std::u16string(1, static_cast<char16_t>(u'A' + i)) + u".log";
    add_run_log_name(&list, name.c_str());
  }
  EXPECT_EQ(list.count, kRunLogsConsidered);
  EXPECT_EQ(std::u16string(list.names[63]), u"run-" + std::u16string(1, u'A' + 63) + u".log");
}

TEST(RunLogNames, OrderingUsesUtf16Units) {
  // U+FF21 (one unit) sorts above a surrogate pair (U+1F600: D83D DE00) by units, though
  // not by code points: the ordering is the one wcscmp gives on Windows.
  static RunLogNames list;
  list.count = 0;
  add_run_log_name(&list, u"run-\U0001F600.log");
  add_run_log_name(&list, u"run-\uFF21.log");
  order_run_logs(&list);
  EXPECT_EQ(std::u16string(list.names[0]), u"run-\uFF21.log");
}

// What a rotation deletes before it moves the last-run log in: never more than five run logs
// afterwards, the incoming one ranked with the others.
TEST(RunLogNames, RotationPlanDeletesBeforeTheMove) {
  const std::vector<std::u16string> six = {u"run-1.log", u"run-2.log", u"run-3.log",
                                           u"run-4.log", u"run-5.log", u"run-6.log"};
  const struct {
    std::vector<std::u16string> listed;
    const char16_t* incoming;
    bool stays;
    std::vector<std::u16string> kept, deleted;
  } cases[] = {
      {six, u"run-7.log", true, {u"run-6.log", u"run-5.log", u"run-4.log", u"run-3.log"},
       {u"run-2.log", u"run-1.log"}},
      {six, nullptr, false, {u"run-6.log", u"run-5.log", u"run-4.log", u"run-3.log", u"run-2.log"},
       {u"run-1.log"}},
      // the same second as a listed log: that one is replaced by the move, not deleted
      {{u"run-1.log", u"run-2.log"}, u"run-2.log", true, {u"run-1.log"}, {}},
      // five names above it (a hand-made one among them): it goes instead of the move
      {{u"run-x.log", u"run-6.log", u"run-5.log", u"run-4.log", u"run-3.log", u"run-1.log"},
       u"run-2.log", false, {u"run-x.log", u"run-6.log", u"run-5.log", u"run-4.log", u"run-3.log"},
       {u"run-1.log"}},
      {{}, u"run-1.log", true, {}, {}},
  };
  for (const auto& c : cases) {
    static RunLogNames list;
    list.count = 0;
    for (const auto& name : c.listed) add_run_log_name(&list, name.c_str());
    EXPECT_EQ(plan_run_log_rotation(&list, c.incoming), c.stays);
    const std::vector<std::u16string> all = recorded(list);
    EXPECT_EQ(std::vector<std::u16string>(all.begin(), all.begin() + list.keep), c.kept);
    EXPECT_EQ(std::vector<std::u16string>(all.begin() + list.keep, all.end()), c.deleted);
    EXPECT_LE(list.keep + (c.stays ? 1 : 0), kRunLogsKept);
  }
}

// The crash message keeps the decimal code Windows shows, adds the hexadecimal form people
// search for, and names the usual crash codes.
TEST(ExitCodes, DecimalHexAndName) {
  const struct {
    uint32_t code;
    const char* text;
  } cases[] = {
      {0xC0000005u, "3221225477, 0xC0000005: access violation"},
      {0xC00000FDu, "3221225725, 0xC00000FD: stack overflow"},
      {0xC000001Du, "3221225501, 0xC000001D: illegal instruction"},
      {0xC0000374u, "3221226356, 0xC0000374: heap corruption"},
      {0xC0000094u, "3221225620, 0xC0000094: integer divide by zero"},
      {0xC0000409u, "3221226505, 0xC0000409: stack buffer overrun"},
      {1, "1, 0x00000001"},
      {7, "7, 0x00000007"},
      {0xC0000001u, "3221225473, 0xC0000001"},  // a status without a common name
      {0xFFFFFFFFu, "4294967295, 0xFFFFFFFF"},
  };
  for (const auto& c : cases) {
    char text[128];
    describe_exit_code(c.code, text, sizeof text);
    EXPECT_STREQ(text, c.text);
  }
  char small[8];
  describe_exit_code(0xC0000005u, small, sizeof small);
  EXPECT_STREQ(small, "3221225");  // cut to the buffer, terminated
}

}  // namespace
