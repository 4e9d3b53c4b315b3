// Tool downloads under Wine against the scripted loopback server: reports, retries, the
// digest check, cancellation and the part file.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "setup/download.h"
#include "setup/sha256.h"
#include "tests/support/loopback_server.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* kHint =
    "\n\nThe site may be busy: try again later, or extract the release's tools archive beside "
    "the launcher instead.";

std::string make_body(size_t size) {
  std::string b(size, '\0');
  uint32_t x = 12345;
  for (char& c : b) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return b;
}

std::string digest_of(const std::string& data) {
  Sha256 ctx;
  sha256_init(&ctx, kSha256Auto);
  sha256_update(&ctx, data.data(), data.size());
  char text[65];
  sha256_final_text(&ctx, text);
  return text;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Report {
  double from, to;
  std::string status, log_line;
  bool has_status, has_log;
};

// A sink that keeps every report; on_report may raise the cancel flag.
struct Recorder {
  std::mutex lock;
  std::vector<Report> reports;
  volatile int32_t cancel = 0;
  std::function<void(Recorder&, const Report&)> on_report;
  ProgressSink sink() { return ProgressSink{&Recorder::report, &cancel, this}; }

  static int report(void* context, double from, double to, double, double, const char* status, const char* log_line) {
    auto* self = static_cast<Recorder*>(context);
    Report r{from, to, status ? status : "", log_line ? log_line : "", status != nullptr, log_line != nullptr};
    {
      std::lock_guard<std::mutex> hold(self->lock);
      self->reports.push_back(r);
    }
    if (self->on_report) self->on_report(*self, r);
    return 0;
  }
  std::vector<std::string> log_lines() {
    std::vector<std::string> out;
    for (const auto& r : reports)
      if (r.has_log) out.push_back(r.log_line);
    return out;
  }
  std::vector<Report> with_status_prefix(const std::string& prefix) {
    std::vector<Report> out;
    for (const auto& r : reports)
      if (r.has_status && r.status.rfind(prefix, 0) == 0) out.push_back(r);
    return out;
  }
};

DownloadTimings short_waits() {
  DownloadTimings t = kDownloadTimings;
  t.wait_steps[0] = t.wait_steps[1] = t.wait_steps[2] = 1;
  t.resolve_ms = t.connect_ms = t.send_ms = t.receive_ms = 5000;
  return t;
}

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    scratch_ = fs::temp_directory_path() / "tolv_download_test" / info->name();
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
    SetCurrentDirectoryW(scratch_.wstring().c_str());
    dest_ = (scratch_ / "tool.whl").string();
    part_ = dest_ + ".part";
  }
  void TearDown() override {
    SetCurrentDirectoryW(fs::temp_directory_path().wstring().c_str());
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(scratch_, ec);
    fs::remove(scratch_.parent_path(), ec);  // only when empty
  }
  int fetch(const std::string& url, const std::string& digest, uint64_t size, const ProgressSink* sink,
            const DownloadTimings& timings) {
    message_[0] = 0;
    return download_file(url.c_str(), dest_.c_str(), digest.c_str(), size, sink, 0.25, 0.5, message_,
                         sizeof message_, &timings);
  }

  fs::path scratch_;
  std::string dest_, part_;
  char message_[2048];
  const std::string body_ = make_body(300000);  // five chunks of 64 KiB and a bit
  const std::string digest_ = digest_of(body_);
};

TEST_F(Download, SuccessReportsEveryWholePercentThenTheLogLine) {
  LoopbackServer server({Reply::kOk}, body_);
  ASSERT_TRUE(server.listening());
  Recorder rec;
  ProgressSink sink = rec.sink();
  ASSERT_EQ(fetch(server.url(), digest_, 0, &sink, short_waits()), 0) << message_;
  EXPECT_EQ(read_all(dest_), body_);
  EXPECT_FALSE(fs::exists(part_));
  EXPECT_NE(server.last_request().find("User-Agent: TOLV-PC-setup/1\r\n"), std::string::npos);

  auto progress = rec.with_status_prefix("Downloading the tools: tool.whl, ");
  ASSERT_GE(progress.size(), 2u);
  int last_percent = -1;
  for (const auto& r : progress) {
    double got_mb = 0, total_mb = 0;
    ASSERT_EQ(sscanf(r.status.c_str(), "Downloading the tools: tool.whl, %lf of %lf MB", &got_mb, &total_mb), 2);
    EXPECT_DOUBLE_EQ(total_mb, 0.3);
    EXPECT_GE(r.from, 0.25);
    EXPECT_LE(r.from, 0.5);
    EXPECT_EQ(r.to, -1);
    int percent = static_cast<int>((r.from - 0.25) / 0.25 * 100 + 1e-9);
    EXPECT_GT(percent, last_percent);  // one report per whole percentage, never the same twice
    last_percent = percent;
  }
  EXPECT_EQ(progress.back().status, "Downloading the tools: tool.whl, 0.3 of 0.3 MB");
  const Report& done = rec.reports.back();
  EXPECT_EQ(done.log_line, "downloaded tool.whl, SHA-256 " + digest_);
  EXPECT_FALSE(done.has_status);
  EXPECT_EQ(done.from, 0.5);
}

TEST_F(Download, ExpectedSizeDrivesTheShareEvenWhenTooSmall) {
  LoopbackServer server({Reply::kOk}, body_);
  Recorder rec;
  ProgressSink sink = rec.sink();
  ASSERT_EQ(fetch(server.url(), digest_, 100000, &sink, short_waits()), 0) << message_;
  auto progress = rec.with_status_prefix("Downloading the tools: ");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().status, "Downloading the tools: tool.whl, 0.3 of 0.1 MB");
  EXPECT_DOUBLE_EQ(progress.back().from, 0.25 + 0.25 * 3.0);  // beyond the span's end, as it comes
}

TEST_F(Download, NoSinkAndNoContentLength) {
  LoopbackServer server({Reply::kOkNoLength}, body_);
  EXPECT_EQ(fetch(server.url(), digest_, 0, nullptr, short_waits()), 0) << message_;
  EXPECT_EQ(read_all(dest_), body_);

  fs::remove(dest_);
  Recorder rec;
  ProgressSink sink = rec.sink();
  ASSERT_EQ(fetch(server.url(), digest_, 0, &sink, short_waits()), 0) << message_;
  ASSERT_EQ(rec.reports.size(), 1u);  // no progress without a total; the end still shows
  EXPECT_EQ(rec.reports[0].from, 0.5);
  EXPECT_EQ(rec.reports[0].log_line, "downloaded tool.whl, SHA-256 " + digest_);
}

TEST_F(Download, FourFailedTriesEndWithTheReasonAndTheHint) {
  struct Case { Reply reply; const char* reason; } cases[] = {
      {Reply::kNotFound, "127.0.0.1 answered 404"},
      {Reply::kServerError, "127.0.0.1 answered 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    LoopbackServer server({c.reply}, body_);
    Recorder rec;
    ProgressSink sink = rec.sink();
    EXPECT_EQ(fetch(server.url(), digest_, 0, &sink, short_waits()), -1);
    EXPECT_EQ(std::string(message_), std::string(c.reason) + kHint);
    EXPECT_EQ(server.requests(), 4);
    std::vector<std::string> want;
    for (int i = 1; i <= 4; ++i) want.push_back("download try " + std::to_string(i) + " of 4 failed: " + c.reason);
    EXPECT_EQ(rec.log_lines(), want);
    auto waits = rec.with_status_prefix("Downloading the tools: tool.whl, trying again in 0 s");
    EXPECT_EQ(waits.size(), 3u);
    for (const auto& w : waits) EXPECT_EQ(w.from, 0.25);
    EXPECT_FALSE(fs::exists(part_));
    EXPECT_FALSE(fs::exists(dest_));
  }
}

TEST_F(Download, UnreachableOrBadAddressIsTriedFourTimes) {
  std::string refused;
  {
    LoopbackServer gone({}, "", 0, 0);
    refused = gone.url();
  }  // nothing listens on that port any more
  struct Case { std::string url; std::string reason; } cases[] = {
      {refused, "couldn't download from 127.0.0.1 (error 12029): is the PC online?"},
      {"not an address", "a bad address: not an address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Recorder rec;
    ProgressSink sink = rec.sink();
    EXPECT_EQ(fetch(c.url, digest_, 0, &sink, short_waits()), -1);
    EXPECT_EQ(std::string(message_), c.reason + kHint);
    EXPECT_EQ(rec.log_lines().size(), 4u);
  }
}

TEST_F(Download, CutBodyThenWholeOne) {
  LoopbackServer server({Reply::kCutBody, Reply::kOk}, body_);
  Recorder rec;
  ProgressSink sink = rec.sink();
  ASSERT_EQ(fetch(server.url(), digest_, 0, &sink, short_waits()), 0) << message_;
  EXPECT_EQ(server.requests(), 2);
  auto lines = rec.log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "download try 1 of 4 failed: the download stopped after 150000 of 300000 bytes");
  EXPECT_EQ(read_all(dest_), body_);
  EXPECT_FALSE(fs::exists(part_));
}

TEST_F(Download, StallPastTheReceiveTimeOutIsAFailedTry) {
  LoopbackServer server({Reply::kStall, Reply::kOk}, body_);
  DownloadTimings t = short_waits();
  t.receive_ms = 1000;
  Recorder rec;
  ProgressSink sink = rec.sink();
  auto start = Clock::now();
  ASSERT_EQ(fetch(server.url(), digest_, 0, &sink, t), 0) << message_;
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  auto lines = rec.log_lines();
  ASSERT_EQ(lines.size(), 2u);
  // 12002 is WinHTTP's time-out; Wine passes the socket's own (10060) through.
  EXPECT_TRUE(lines[0] == "download try 1 of 4 failed: couldn't download from 127.0.0.1 (error 12002): is the PC online?" ||
              lines[0] == "download try 1 of 4 failed: couldn't download from 127.0.0.1 (error 10060): is the PC online?")
      << lines[0];
}

TEST_F(Download, WrongDigestIsNotRetriedAndLeavesTheDestinationAlone) {
  LoopbackServer server({Reply::kWrongBody}, body_);
  { std::ofstream(dest_) << "the old file"; }
  Recorder rec;
  ProgressSink sink = rec.sink();
  EXPECT_EQ(fetch(server.url(), digest_, 0, &sink, short_waits()), -1);
  std::string wrong = body_;
  wrong[wrong.size() / 2] ^= 0x5A;
  EXPECT_EQ(std::string(message_), "tool.whl isn't the file it should be (SHA-256 " + digest_of(wrong) + ", not " +
                                       digest_ + "): nothing of it was used");
  EXPECT_EQ(server.requests(), 1);
  EXPECT_TRUE(rec.log_lines().empty());
  EXPECT_FALSE(fs::exists(part_));
  EXPECT_EQ(read_all(dest_), "the old file");
}

TEST_F(Download, CancelDuringTransfer) {
  LoopbackServer server({Reply::kOk}, body_);
  Recorder rec;
  Clock::time_point raised;
  rec.on_report = [&](Recorder& r, const Report& rep) {
    if (rep.has_status && r.cancel == 0) {
      raised = Clock::now();
      r.cancel = 1;
    }
  };
  ProgressSink sink = rec.sink();
  EXPECT_EQ(fetch(server.url(), digest_, 0, &sink, short_waits()), -1);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - raised).count();
  EXPECT_EQ(std::string(message_), "cancelled");
  printf("cancel seen %lld ms after the flag rose in a transfer\n", static_cast<long long>(took));
  EXPECT_LT(took, 250);  // the next chunk ends it; the bound leaves room for a busy machine
  EXPECT_TRUE(rec.log_lines().empty());  // no try-failed report for a cancelled try
  EXPECT_FALSE(fs::exists(part_));
  EXPECT_FALSE(fs::exists(dest_));
}

TEST_F(Download, CancelDuringAWait) {
  LoopbackServer server({Reply::kNotFound}, body_);
  DownloadTimings t = short_waits();
  t.wait_steps[0] = 50;  // five seconds
  Recorder rec;
  std::atomic<long long> raised_ns{0};
  std::thread raiser;
  rec.on_report = [&](Recorder& r, const Report& rep) {
    if (rep.status.find("trying again in 5 s") != std::string::npos)
      raiser = std::thread([&r, &raised_ns] {
        Sleep(350);
        raised_ns = Clock::now().time_since_epoch().count();
        r.cancel = 1;
      });
  };
  ProgressSink sink = rec.sink();
  EXPECT_EQ(fetch(server.url(), digest_, 0, &sink, t), -1);
  auto ended = Clock::now().time_since_epoch().count();
  if (raiser.joinable()) raiser.join();
  EXPECT_EQ(std::string(message_), "cancelled");
  long long took_ms = (ended - raised_ns.load()) / 1000000;
  printf("cancel seen %lld ms after the flag rose in a wait\n", took_ms);
  EXPECT_LE(took_ms, 250);  // steps of 100 ms; the rest is the machine's scheduling
  EXPECT_EQ(server.requests(), 1);
  EXPECT_EQ(rec.log_lines().size(), 1u);
  EXPECT_FALSE(fs::exists(part_));
}

TEST_F(Download, FolderAtTheDestinationIsReplaced) {
  fs::create_directories(fs::path(dest_) / "inner");
  { std::ofstream(fs::path(dest_) / "inner" / "x.txt") << "x"; }
  LoopbackServer server({Reply::kOk}, body_);
  ASSERT_EQ(fetch(server.url(), digest_, 0, nullptr, short_waits()), 0) << message_;
  EXPECT_TRUE(fs::is_regular_file(dest_));
  EXPECT_EQ(read_all(dest_), body_);
}

TEST_F(Download, PartFileThatCantBeOpenedIsNotRetried) {
  fs::create_directories(part_);
  LoopbackServer server({Reply::kOk}, body_);
  Recorder rec;
  ProgressSink sink = rec.sink();
  EXPECT_EQ(fetch(server.url(), digest_, 0, &sink, short_waits()), -1);
  EXPECT_EQ(std::string(message_), "couldn't write " + part_);
  EXPECT_EQ(server.requests(), 0);
  EXPECT_TRUE(rec.reports.empty());
}

TEST(ToolTable, HttpsAndPublishedDigests) {
  for (const auto& t : tool_downloads) {
    EXPECT_EQ(std::string(t.url).rfind("https://", 0), 0u) << t.url;
    EXPECT_EQ(strlen(t.sha256), 64u);
    EXPECT_EQ(strspn(t.sha256, "0123456789abcdef"), 64u);
    const std::string url = t.url, name = t.file_name;
    if (name != "python.tar.gz") {
      EXPECT_EQ(url.substr(url.rfind('/') + 1), name);
    }
  }
  EXPECT_EQ(kDownloadTimings.wait_steps[0], 50);
  EXPECT_EQ(kDownloadTimings.wait_steps[1], 200);
  EXPECT_EQ(kDownloadTimings.wait_steps[2], 450);
}

}  // namespace
