// Tool downloads under Wine against the scripted loopback server: reports, retries, the
// digest check, cancellation and the part file.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/limits.h"
#include "download/download.h"
#include "common/sha256.h"
#include "tests/support/loopback_server.h"
#include "setup/tool_table.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The tail expected after the last try's reason once all four tries are used up. Messages that end
// a download early, such as offline, cancelled, a wrong digest or an unwritable part file, are
// compared without it.
const char* kHint = "\n\nThe site may be busy: try again later.";

// A linear congruential generator with a fixed start, so a given size yields the same bytes in
// every run. The uint32_t arithmetic wraps by design, and each byte comes from the top eight bits
// because the low bits of such a generator repeat after short cycles.
std::string make_body(size_t size) {
  std::string b(size, '\0');
  uint32_t x = 12345;
  for (char& c : b) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return b;
}

// Hashes the bytes with the project's own Sha256, so the tests state digests in the form the
// download reports. The buffer holds 64 hex digits and the terminator.
std::string digest_of(const std::string& data) {
  Sha256 ctx;
  sha256_init(&ctx, kSha256Auto);
  sha256_update(&ctx, data.data(), data.size());
  char text[65];
  sha256_final_text(&ctx, text);
  return text;
}

// Opens in binary so that line-end bytes come through unchanged. A missing file reads as an empty
// string, so comparing with a non-empty body also proves that the file is there.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One call of the sink, with its texts copied out of the caller's pointers. The two flags keep a
// null pointer apart from an empty text, which the strings alone can't show.
struct Report {
  double from, to;
  std::string status, log_line;
  bool has_status, has_log;
};

// A sink that keeps every report; on_report may raise the cancel flag.
struct Recorder {
  // Held only while report() appends. The query methods below read the vector without it, so call
  // them once the download has returned.
  std::mutex lock;
  std::vector<Report> reports;
  // The download sees this through the address in the sink; setting it to nonzero asks for a
  // cancel, from a callback or from another thread.
  volatile int32_t cancel = 0;
  std::function<void(Recorder&, const Report&)> on_report;
  // The sink holds raw pointers into this Recorder, so the Recorder has to stay in place and
  // outlive the download that uses it.
  ProgressSink sink() { return ProgressSink{&Recorder::report, &cancel, this}; }

  // Static because the sink takes a plain function pointer; the context pointer leads back to the
  // Recorder. The two unnamed numbers aren't recorded.
  static int report(void* context, double from, double to, double, double, const char* status, const char* log_line) {
    auto* self = static_cast<Recorder*>(context);
    Report r{from, to, status ? status : "", log_line ? log_line : "", status != nullptr, log_line != nullptr};
    {
      // The lock ends with this block, before on_report runs. A std::mutex can't be taken twice by
      // one thread, so a callback that locked it would otherwise hang.
      std::lock_guard<std::mutex> hold(self->lock);
      self->reports.push_back(r);
    }
    // Passes the local copy rather than the vector's element, whose address may change as the
    // vector grows.
    if (self->on_report) self->on_report(*self, r);
    return 0;
  }
  std::vector<std::string> log_lines() {
    std::vector<std::string> out;
    for (const auto& r : reports)
      if (r.has_log) out.push_back(r.log_line);
    return out;
  }
  // rfind with position 0 can match only at the very start, so this is a starts-with test. Reports
  // without a status are left out even for an empty prefix.
  std::vector<Report> with_status_prefix(const std::string& prefix) {
    std::vector<Report> out;
    for (const auto& r : reports)
      if (r.has_status && r.status.rfind(prefix, 0) == 0) out.push_back(r);
    return out;
  }
};

// A wait step counts tenths of a second, so 1 cuts each pause between tries to 100 ms, which the
// status shows as "0 s". The network time-outs drop to five seconds to keep a stuck call from
// holding up the run.
DownloadTimings short_waits() {
  DownloadTimings t = kDownloadTimings;
  t.wait_steps[0] = t.wait_steps[1] = t.wait_steps[2] = 1;
  t.resolve_ms = t.connect_ms = t.send_ms = t.receive_ms = 5000;
  return t;
}

// Gives each test its own scratch folder, a destination with its part file beside it, and a fixed
// body with its digest. Tests script a loopback server, call fetch(), then check the return value,
// message_, the files and the recorded reports.
class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    scratch_ = fs::temp_directory_path() / "tolv_download_test" / info->name();
    // A failed run leaves its folder behind, so whatever is there goes first; an old part file
    // could otherwise change how the download starts.
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
    SetCurrentDirectoryW(scratch_.wstring().c_str());
    dest_ = (scratch_ / "tool.whl").string();
    part_ = dest_ + ".part";
  }
  void TearDown() override {
    // Windows won't remove a folder that is the process's working folder, so step out of it before
    // the removal.
    SetCurrentDirectoryW(fs::temp_directory_path().wstring().c_str());
    std::error_code ec;
    // The folder of a failed test stays on disk until the next run's SetUp. The error code keeps a
    // file that is still held open from throwing here.
    if (!HasFailure()) fs::remove_all(scratch_, ec);
    fs::remove(scratch_.parent_path(), ec);  // only when empty
  }
  // Runs one download as an entry that spans 0.25 to 0.5 of the whole progress, which is where the
  // positions expected in the tests come from. Half way through the file, for example, is 0.375.
  int fetch(const std::string& url, const std::string& digest, uint64_t size, const ProgressSink* sink,
            const DownloadTimings& timings) {
    // Cleared so that a check can't pass on the text of an earlier call in the same test.
    message_[0] = 0;
    return download_file(url.c_str(), dest_.c_str(), digest.c_str(), size, sink, 0.25, 0.5, message_,
                         sizeof message_, &timings);
  }

  fs::path scratch_;
  std::string dest_, part_;
  char message_[kMessageBytes];
  const std::string body_ = make_body(300000);  // five chunks of 64 KiB and a bit
  // Has to stay below body_: members are initialised in the order of their declaration, and this
  // one reads body_.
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
    // A megabyte is a million bytes here: 300000 bytes show as 0.3.
    EXPECT_DOUBLE_EQ(total_mb, 0.3);
    EXPECT_GE(r.from, 0.25);
    EXPECT_LE(r.from, 0.5);
    EXPECT_EQ(r.to, -1);
    // Maps the position back from the entry's span to a percentage: 0.2625 gives (0.2625 - 0.25) /
    // 0.25 * 100 = 5. The small addition keeps a result such as 4.9999999999 from being cut to 4.
    int percent = static_cast<int>((r.from - 0.25) / 0.25 * 100 + 1e-9);
    EXPECT_GT(percent, last_percent);  // one report per whole percentage, never the same twice
    last_percent = percent;
  }
  EXPECT_EQ(progress.back().status, "Downloading the tools: tool.whl, 0.3 of 0.3 MB");
  // The closing report carries only a log line, and its position is the end of the entry's span.
  const Report& done = rec.reports.back();
  EXPECT_EQ(done.log_line, "downloaded tool.whl, SHA-256 " + digest_);
  EXPECT_FALSE(done.has_status);
  EXPECT_EQ(done.from, 0.5);
}

// Runs the same server twice. The first download has a null sink, so its return value and the file
// are all there is to check; the second shows which reports remain when no length is known.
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
    // The single scripted reply answers all four requests, so the last reply of a script goes on
    // being used once the script has run out.
    LoopbackServer server({c.reply}, body_);
    Recorder rec;
    ProgressSink sink = rec.sink();
    EXPECT_EQ(fetch(server.url(), digest_, 0, &sink, short_waits()), -1);
    EXPECT_EQ(std::string(message_), std::string(c.reason) + kHint);
    EXPECT_EQ(server.requests(), 4);
    std::vector<std::string> want;
    for (int i = 1; i <= 4; ++i)
      want.push_back("download try " + std::to_string(i) + " of 4 failed (0 bytes received): " + c.reason);
    EXPECT_EQ(rec.log_lines(), want);
    auto waits = rec.with_status_prefix("Downloading the tools: tool.whl, trying again in 0 s");
    // Four tries have three waits between them; no wait follows the last one. Nothing was
    // received, so each wait is shown at the start of the span.
    EXPECT_EQ(waits.size(), 3u);
    for (const auto& w : waits) EXPECT_EQ(w.from, 0.25);
    EXPECT_FALSE(fs::exists(part_));
    EXPECT_FALSE(fs::exists(dest_));
  }
}

TEST_F(Download, UnreachableOrBadAddressIsTriedFourTimes) {
  std::string refused;
  {
    // Opened only to obtain a port number. Leaving the block closes it, so a later connection to
    // that address is refused.
    LoopbackServer gone({}, "", 0, 0);
    refused = gone.url();
  }  // nothing listens on that port any more
  // A refused connection twice at once is an offline PC: two tries, two seconds apart.
  struct Case { std::string url; std::string message; size_t tries; } cases[] = {
      {refused,
       "couldn't reach 127.0.0.1: the PC seems to be offline (error 12029). Connect it to the internet and start "
       "TOLV-PC again.",
       2},
      {"not an address", std::string("a bad address: not an address") + kHint, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Recorder rec;
    ProgressSink sink = rec.sink();
    EXPECT_EQ(fetch(c.url, digest_, 0, &sink, short_waits()), -1);
    EXPECT_EQ(std::string(message_), c.message);
    // Each failed try writes one log line, so the number of lines is the number of tries: two when
    // the PC seems offline, four for an address that can't be used.
    EXPECT_EQ(rec.log_lines().size(), c.tries);
  }
}

// The server offers no byte ranges, so the 150000 bytes of the first try can't be continued and
// the second try fetches the whole file again.
TEST_F(Download, CutBodyThenWholeOne) {
  LoopbackServer server({Reply::kCutBody, Reply::kOk}, body_);
  Recorder rec;
  ProgressSink sink = rec.sink();
  ASSERT_EQ(fetch(server.url(), digest_, 0, &sink, short_waits()), 0) << message_;
  EXPECT_EQ(server.requests(), 2);
  auto lines = rec.log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "download try 1 of 4 failed (150000 bytes received): the download stopped after 150000 of 300000 bytes");
  // Requests count from 0, so this is the second one.
  EXPECT_EQ(server.request(1).find("Range:"), std::string::npos);  // no byte ranges offered
  EXPECT_EQ(read_all(dest_), body_);
  EXPECT_FALSE(fs::exists(part_));
}

// "Range: bytes=N-" of a request gives N; -1 when it asks for the whole file.
long long range_start(const std::string& request) {
  // The leading line break ties the match to the start of a header line, which keeps If-Range from
  // matching. The pattern is 15 characters long, and atoll stops at the dash: "bytes=100000-"
  // gives 100000.
  const size_t at = request.find("\r\nRange: bytes=");
  return at == std::string::npos ? -1 : atoll(request.c_str() + at + 15);
}

// Options for a server that offers byte ranges. The cut counts the bytes of one answer, not a
// position in the file: with 100000, two cut answers reach 100000 and then 200000. The etag
// includes its quotes, as in the header; an empty one stands for a server without a validator.
ServerOptions ranged(size_t cut_after, const char* etag = "\"v1\"") {
  ServerOptions o;
  o.etag = etag;
  o.ranges = true;
  o.cut_after = cut_after;
  return o;
}

TEST_F(Download, CutTransferGoesOnFromTheBytesKept) {
  struct Case {
    const char* name;
    std::vector<Reply> script;
    const char* etag;
    bool behind_redirect;
    std::vector<long long> starts;  // each request's range start, -1 for the whole file
  } cases[] = {
      {"one cut", {Reply::kCutBody, Reply::kOk}, "\"v1\"", false, {-1, 100000}},
      {"two cuts", {Reply::kCutBody, Reply::kCutBody, Reply::kOk}, "\"v1\"", false, {-1, 100000, 200000}},
      {"a failed try between", {Reply::kCutBody, Reply::kServerError, Reply::kOk}, "\"v1\"", false,
       {-1, 100000, 100000}},
      {"no validator", {Reply::kCutBody, Reply::kOk}, "", false, {-1, 100000}},
      {"behind a redirect", {Reply::kCutBody, Reply::kOk}, "\"v1\"", true, {-1, 100000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dest_);
    LoopbackServer server(c.script, body_, ranged(100000, c.etag));
    // Only the redirect case sends its download through this server. The checks below look at the
    // server that holds the file, since the range has to reach it even when the try starts at the
    // redirect.
    LoopbackServer front({Reply::kRedirect302}, "");
    front.set_location(server.url("/file.bin", "localhost"));
    Recorder rec;
    ProgressSink sink = rec.sink();
    ASSERT_EQ(fetch(c.behind_redirect ? front.url("/latest") : server.url(), digest_, 0, &sink, short_waits()), 0)
        << message_;
    EXPECT_EQ(read_all(dest_), body_);
    EXPECT_FALSE(fs::exists(part_));
    ASSERT_EQ(server.requests(), static_cast<int>(c.starts.size()));
    // The running sum of body bytes sent by earlier requests, which is where the next range has to
    // start. With two cuts it goes 0, 100000, 200000 and ends at 300000; a failed try in between
    // adds nothing.
    size_t sent_before = 0;
    for (int i = 0; i < server.requests(); ++i) {
      const std::string request = server.request(i);
      EXPECT_EQ(range_start(request), c.starts[i]) << request;
      // The validator goes with every request for the rest, when the server gave one.
      const bool if_range = request.find("\r\nIf-Range: \"v1\"\r\n") != std::string::npos;
      // If-Range is expected only when a part is being continued and the server gave a validator.
      // The first request, and the case with an empty etag, must go without it.
      EXPECT_EQ(if_range, c.starts[i] > 0 && c.etag[0] != 0) << request;
      // Over loopback the client keeps all that was sent before the cut: each range starts there.
      if (c.starts[i] > 0) {
        EXPECT_EQ(static_cast<size_t>(c.starts[i]), sent_before);
      }
      sent_before += server.body_bytes_sent(i);
    }
    EXPECT_EQ(server.body_bytes_sent_in_all(), body_.size());  // nothing was sent twice
    EXPECT_EQ(rec.log_lines().front(),
              "download try 1 of 4 failed (100000 bytes received): the download stopped after 100000 of 300000 bytes");
    // The display goes on from the bytes kept rather than from zero.
    std::vector<Report> progress;
    // The "trying again" statuses share this prefix but name no megabytes. Leaving them out limits
    // the order check to the reports of the transfer itself.
    for (const auto& r : rec.with_status_prefix("Downloading the tools: tool.whl, "))
      if (r.status.find(" MB") != std::string::npos) progress.push_back(r);
    ASSERT_FALSE(progress.empty());
    // After the cut at 100000 of 300000 bytes the display stands at about 0.25 + 0.25 / 3 = 0.33.
    // A second try that counted from zero again would fall back to 0.25 and fail here.
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].from, progress[i - 1].from);
    EXPECT_EQ(progress.back().status, "Downloading the tools: tool.whl, 0.3 of 0.3 MB");
  }
}

// The first answer is cut at 100000 bytes, and the second can't be joined to what was kept. In
// each case the file has to come whole from a single answer, without using up another try.
TEST_F(Download, AnswerThatCantContinueThePartStartsOver) {
  struct Case {
    const char* name;
    Reply second;
    int requests;  // the cut one, then those of the second try
  } cases[] = {
      {"200 to a range", Reply::kOkWhole, 2},
      {"changed validator, If-Range honoured", Reply::kChanged, 2},
      // A 206 of another version is dropped; the same try asks for the whole file.
      {"changed validator, If-Range ignored", Reply::kChangedIgnoringIfRange, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dest_);
    LoopbackServer server({Reply::kCutBody, c.second}, body_, ranged(100000));
    Recorder rec;
    ProgressSink sink = rec.sink();
    ASSERT_EQ(fetch(server.url(), digest_, 0, &sink, short_waits()), 0) << message_;
    EXPECT_EQ(read_all(dest_), body_);
    EXPECT_EQ(server.requests(), c.requests);
    EXPECT_EQ(range_start(server.request(1)), 100000);
    // Only an answer that ignored If-Range needs a third request: the second still asked for a
    // range, and the third drops it.
    if (c.requests == 3) {
      EXPECT_EQ(range_start(server.request(2)), -1);
    }
    EXPECT_EQ(server.body_bytes_sent(c.requests - 1), body_.size());  // the whole file, once
    EXPECT_EQ(rec.log_lines().size(), 2u);  // the cut try and the success
  }
}

// A joined file with a wrong digest may owe it to the join, so it gets another try from zero. A
// file fetched whole with a wrong digest ends the download at once.
TEST_F(Download, DigestMismatchOfAJoinedFileIsNeverContinued) {
  LoopbackServer server({Reply::kCutBody, Reply::kCorruptRange, Reply::kOk}, body_, ranged(100000));
  Recorder rec;
  ProgressSink sink = rec.sink();
  ASSERT_EQ(fetch(server.url(), digest_, 0, &sink, short_waits()), 0) << message_;
  EXPECT_EQ(read_all(dest_), body_);
  ASSERT_EQ(server.requests(), 3);
  EXPECT_EQ(range_start(server.request(1)), 100000);
  EXPECT_EQ(range_start(server.request(2)), -1);  // the joined part file was thrown away
  auto lines = rec.log_lines();
  ASSERT_EQ(lines.size(), 3u);
  // The log counts the bytes of this try alone: 200000 came in now, although the joined file had
  // 300000.
  EXPECT_EQ(lines[1].rfind("download try 2 of 4 failed (200000 bytes received): tool.whl isn't the file it should be "
                           "(SHA-256 ",
                           0),
            0u)
      << lines[1];

  // A whole file that fails its digest is still final, with the part file gone.
  fs::remove(dest_);
  LoopbackServer wrong({Reply::kWrongBody}, body_, ranged(0));
  EXPECT_EQ(fetch(wrong.url(), digest_, 0, nullptr, short_waits()), -1);
  // One request shows that there was no second try.
  EXPECT_EQ(wrong.requests(), 1);
  EXPECT_FALSE(fs::exists(part_));
}

TEST_F(Download, PartKeptBetweenTriesGoesWhenTheTriesEnd) {
  // Each of the four tries adds 50000 bytes, so the ranges start at 50000, 100000 and 150000 and
  // the last try ends at 200000, still short of the file.
  LoopbackServer server({Reply::kCutBody}, body_, ranged(50000));
  EXPECT_EQ(fetch(server.url(), digest_, 0, nullptr, short_waits()), -1);
  // The reason gives the length reached over all tries, unlike the count in a try's log line.
  EXPECT_EQ(std::string(message_), std::string("the download stopped after 200000 of 300000 bytes") + kHint);
  EXPECT_EQ(range_start(server.request(3)), 150000);
  EXPECT_TRUE(fs::exists(part_));  // for a later start to go on with
  // The part file and its companion are expected together after the last failed try; the
  // destination must not appear before a file is complete and checked.
  EXPECT_TRUE(fs::exists(part_ + ".meta"));
  EXPECT_FALSE(fs::exists(dest_));
}

TEST_F(Download, RedirectsToAnotherHostAndPortAreFollowed) {
  struct Case {
    Reply reply;
    const char* address;  // where the file is
    const char* host;     // the name the redirect gives it
  } cases[] = {
      {Reply::kRedirect301, "127.0.0.1", "localhost"},
      {Reply::kRedirect302, "127.0.0.2", "127.0.0.2"},
      {Reply::kRedirect307, "127.0.0.1", "localhost"},
      {Reply::kRedirect308, "127.0.0.2", "127.0.0.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.reply));
    fs::remove(dest_);
    ServerOptions at;
    at.address = c.address;
    LoopbackServer file({Reply::kOk}, body_, at);
    LoopbackServer front({c.reply}, "");
    ASSERT_TRUE(file.listening());
    front.set_location(file.url("/files/tool.whl", c.host));
    ASSERT_EQ(fetch(front.url("/latest/tool.whl"), digest_, 0, nullptr, short_waits()), 0) << message_;
    EXPECT_EQ(read_all(dest_), body_);
    EXPECT_EQ(front.requests(), 1);
    EXPECT_EQ(file.requests(), 1);
    // Checks the request line itself: the path has to be the one from the redirect, not the
    // /latest path first asked for.
    EXPECT_EQ(file.last_request().rfind("GET /files/tool.whl HTTP/1.1\r\n", 0), 0u) << file.last_request();
  }
  // A Location without a host stays on the same server: from its root, or beside the path.
  struct Relative { const char* location; const char* asked; } relatives[] = {
      {"/files/tool.whl", "GET /files/tool.whl HTTP/1.1\r\n"},
      {"files/tool.whl", "GET /latest/files/tool.whl HTTP/1.1\r\n"},
  };
  // A relative Location replaces the last segment of the path: "files/tool.whl" seen from
  // /latest/tool.whl becomes /latest/files/tool.whl. One server plays both parts here, with the
  // redirect first and the file second.
  for (const auto& r : relatives) {
    SCOPED_TRACE(r.location);
    fs::remove(dest_);
    LoopbackServer server({Reply::kRedirect308, Reply::kOk}, body_);
    server.set_location(r.location);
    ASSERT_EQ(fetch(server.url("/latest/tool.whl"), digest_, 0, nullptr, short_waits()), 0) << message_;
    EXPECT_EQ(read_all(dest_), body_);
    EXPECT_EQ(server.request(1).rfind(r.asked, 0), 0u) << server.request(1);
  }
}

TEST_F(Download, RedirectLoopFailsEachTryWithinABound) {
  // Both pairs loop; WinHTTP may leave 308 to the download itself, which keeps the same bound.
  const Reply loops[][2] = {{Reply::kRedirect302, Reply::kRedirect307}, {Reply::kRedirect308, Reply::kRedirect301}};
  for (const auto& loop : loops) {
    SCOPED_TRACE(static_cast<int>(loop[0]));
    ServerOptions many;
    // Well above the 48 requests that four tries of at most 12 make, so it is the download's own
    // bound that ends the loop.
    many.max_requests = 200;
    LoopbackServer a({loop[0]}, "", many);
    LoopbackServer b({loop[1]}, "", many);
    a.set_location(b.url("/b", "localhost"));
    b.set_location(a.url("/a"));
    Recorder rec;
    ProgressSink sink = rec.sink();
    EXPECT_EQ(fetch(a.url("/a"), digest_, 0, &sink, short_waits()), -1);
    const std::string message = message_;
    // The loop alternates between two hosts, and either may be the one where the try gives up, so
    // both names are accepted.
    EXPECT_TRUE(message == "the server 127.0.0.1 answered wrongly: it redirected the download too many times" +
                               std::string(kHint) ||
                message == "the server localhost answered wrongly: it redirected the download too many times" +
                               std::string(kHint))
        << message;
    auto lines = rec.log_lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3].rfind("download try 4 of 4 failed (0 bytes received): ", 0), 0u);
    // An average over the four tries and both servers, rounded down. At least two per try shows
    // that the redirects were followed; the upper bound shows that the loop was cut short.
    const int per_try = (a.requests() + b.requests()) / 4;
    printf("requests per try in a redirect loop: %d\n", per_try);
    EXPECT_GE(per_try, 2);
    EXPECT_LE(per_try, 12);
    EXPECT_FALSE(fs::exists(part_));
  }
}

TEST_F(Download, ReceiveTimeOutIsAServerThatStoppedSending) {
  LoopbackServer server({Reply::kStall, Reply::kOk}, body_);
  DownloadTimings t = short_waits();
  t.receive_ms = 1000;  // before the stall rule's window
  Recorder rec;
  ProgressSink sink = rec.sink();
  auto start = Clock::now();
  ASSERT_EQ(fetch(server.url(), digest_, 0, &sink, t), 0) << message_;
  // Far below the 30 s stall window left in place, so passing shows that the one-second receive
  // time-out ended the first try.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  auto lines = rec.log_lines();
  ASSERT_EQ(lines.size(), 2u);
  // 12002 is WinHTTP's time-out; Wine passes the socket's own (10060) through.
  const std::string line = "download try 1 of 4 failed (0 bytes received): the server 127.0.0.1 stopped sending";
  EXPECT_TRUE(lines[0] == line + " (error 12002)" || lines[0] == line + " (error 10060)") << lines[0];
}

TEST_F(Download, WrongDigestIsNotRetriedAndLeavesTheDestinationAlone) {
  LoopbackServer server({Reply::kWrongBody}, body_);
  { std::ofstream(dest_) << "the old file"; }
  Recorder rec;
  ProgressSink sink = rec.sink();
  EXPECT_EQ(fetch(server.url(), digest_, 0, &sink, short_waits()), -1);
  // Rebuilds what the server sent, the body with its middle byte changed, so that the digest named
  // in the message can be compared exactly.
  std::string wrong = body_;
  wrong[wrong.size() / 2] ^= 0x5A;
  EXPECT_EQ(std::string(message_), "tool.whl isn't the file it should be (SHA-256 " + digest_of(wrong) + ", not " +
                                       digest_ + "): nothing of it was used");
  EXPECT_EQ(server.requests(), 1);
  EXPECT_TRUE(rec.log_lines().empty());
  EXPECT_FALSE(fs::exists(part_));
  // The old file is still there because the new one takes its place only after its digest has
  // matched.
  EXPECT_EQ(read_all(dest_), "the old file");
}

TEST_F(Download, CancelDuringTransfer) {
  LoopbackServer server({Reply::kOk}, body_);
  Recorder rec;
  Clock::time_point raised;
  rec.on_report = [&](Recorder& r, const Report& rep) {
    // Raises the flag once, at the first status, so the measured time starts at the first raise
    // and later reports don't move it.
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
  LoopbackServer server({Reply::kCutBody}, body_, ranged(100000));  // a part kept for the next try
  DownloadTimings t = short_waits();
  // Fifty steps of 100 ms, which the status shows as the "5 s" that the callback looks for.
  t.wait_steps[0] = 50;  // five seconds
  Recorder rec;
  std::atomic<long long> raised_ns{0};
  std::thread raiser;
  bool part_in_wait = false;
  // Runs on the downloading thread just before the wait. It can't sleep here itself, as the wait
  // would not have begun, so a second thread raises the flag 350 ms later. That status must come
  // once only: assigning over a thread that is still joinable ends the program.
  rec.on_report = [&](Recorder& r, const Report& rep) {
    if (rep.status.find("trying again in 5 s") != std::string::npos) part_in_wait = fs::exists(part_);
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
  // Joined before its results are read and before the Recorder and the time stamp it refers to go
  // out of scope.
  if (raiser.joinable()) raiser.join();
  EXPECT_EQ(std::string(message_), "cancelled");
  // The clock's ticks are taken as nanoseconds, so dividing by a million gives milliseconds.
  long long took_ms = (ended - raised_ns.load()) / 1000000;
  printf("cancel seen %lld ms after the flag rose in a wait\n", took_ms);
  EXPECT_LE(took_ms, 250);  // steps of 100 ms; the rest is the machine's scheduling
  EXPECT_EQ(server.requests(), 1);
  // The line of the cut first try; the cancel adds none.
  EXPECT_EQ(rec.log_lines().size(), 1u);
  EXPECT_TRUE(part_in_wait);
  EXPECT_TRUE(fs::exists(part_));  // for a later start to go on with
}

TEST_F(Download, FolderAtTheDestinationIsReplaced) {
  // A folder with a file inside, since a plain removal works only on an empty one.
  fs::create_directories(fs::path(dest_) / "inner");
  { std::ofstream(fs::path(dest_) / "inner" / "x.txt") << "x"; }
  LoopbackServer server({Reply::kOk}, body_);
  ASSERT_EQ(fetch(server.url(), digest_, 0, nullptr, short_waits()), 0) << message_;
  EXPECT_TRUE(fs::is_regular_file(dest_));
  EXPECT_EQ(read_all(dest_), body_);
}

TEST_F(Download, PartFileThatCantBeOpenedIsNotRetried) {
  // A folder with the part file's name makes opening that file fail.
  fs::create_directories(part_);
  LoopbackServer server({Reply::kOk}, body_);
  Recorder rec;
  ProgressSink sink = rec.sink();
  EXPECT_EQ(fetch(server.url(), digest_, 0, &sink, short_waits()), -1);
  EXPECT_EQ(std::string(message_), "couldn't write " + part_);
  // The part file is opened before the server is asked, so a disk that can't be written costs no
  // request, no report and no further try.
  EXPECT_EQ(server.requests(), 0);
  EXPECT_TRUE(rec.reports.empty());
}

// Servers that break the rules, one case each: what the download ends with, the most the part
// file held at any report, and the time it took (printed; the time bounds only catch a hang).
TEST_F(Download, HostileServers) {
  struct Case {
    const char* name;
    std::vector<Reply> script;
    uint64_t expected_size;  // the table's size, 0 for none
    int result;
    std::string reason;    // the last try's reason (the message, before the hint)
    std::string first;     // the first try's failure line, when it matters
    // Zero where the answer has to be refused before any byte is stored, as with an announced
    // length that is too large. Where only counting can tell, it is the limit itself: the known
    // size, or the ceiling when none is known.
    uint64_t most_on_disk;
    const char* redirect_to = nullptr;  // where the server redirects: "refusing" or "not found"
    int stall_ms = 30000;
    int stall_bytes = 4096;
    std::string body = "";  // the file (the fixture's own when empty)
    int drip_ms = 100;
  };
  // At one byte every 20 ms this takes about 2.4 s, longer than its 2 s stall window. Some 100
  // bytes arrive in each window against the 20 required, so a slow transfer that keeps moving must
  // succeed.
  const std::string small = make_body(120);
  const Case cases[] = {
      {"a cut without a length, then the whole file", {Reply::kCutNoLength, Reply::kOk}, 0, 0, "",
       "download try 1 of 4 failed (150000 bytes received): the download from 127.0.0.1 ended after 150000 bytes "
       "with nothing to show it was whole",
       300000},
      {"a cut header, then the whole file", {Reply::kCutHeader, Reply::kOk}, 0, 0, "", "", 300000},
      {"chunks without the last one, then the whole file in chunks", {Reply::kChunkedCut, Reply::kChunked}, 0, 0, "",
       "", 300000},
      {"an endless body declaring 2 GB, the table's size known", {Reply::kEndless}, 300000, -1,
       "the server 127.0.0.1 announced 2000000000 bytes, more than the file's size (300000 bytes)", "", 0},
      {"an endless body declaring 2 GB, no size known", {Reply::kEndless}, 0, -1,
       "the server 127.0.0.1 announced 2000000000 bytes, more than the file can be", "", 0},
      {"an endless body without a length, the table's size known", {Reply::kEndlessNoLength}, 300000, -1,
       "the server 127.0.0.1 sent more than the file's size (300000 bytes)", "", 300000},
      {"an endless body without a length, no size known", {Reply::kEndlessNoLength}, 0, -1,
       "the server 127.0.0.1 sent more than 1000000 bytes, more than the file can be", "", 1000000},
      {"a drip of a byte every 100 ms", {Reply::kDrip}, 0, -1,
       "the server 127.0.0.1 stopped sending (less than 4096 bytes in 1 s)", "", 4096, nullptr, 1000},
      {"a silent server", {Reply::kStall}, 0, -1, "the server 127.0.0.1 stopped sending (less than 4096 bytes in 1 s)",
       "", 0, nullptr, 1000},
      {"a negative length", {Reply::kNegativeLength}, 0, -1, "the server 127.0.0.1 answered wrongly", "", 0},
      {"a redirect without a Location", {Reply::kNoLocation}, 0, -1, "the server 127.0.0.1 answered wrongly", "", 0},
      {"an answer that isn't HTTP", {Reply::kNotHttp}, 0, -1, "the server 127.0.0.1 answered wrongly", "", 0},
      {"a redirect to a refusing host", {Reply::kRedirect302}, 0, -1,
       "couldn't reach localhost: the PC seems to be offline (error 12029)", "", 0, "refusing"},
      {"a redirect to a host that hasn't the file", {Reply::kRedirect302}, 0, -1, "localhost answered 404", "", 0,
       "not found"},
      {"slow but moving: 50 bytes a second against 20 in any 2 s", {Reply::kDrip}, 0, 0, "", "", 120, nullptr, 2000,
       20, small, 20},
  };
  std::string refused;
  {
    LoopbackServer gone({}, "", 0, 0);
    refused = gone.url("/file.bin", "localhost");
  }  // nothing listens on that port any more
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dest_);
    const std::string& body = c.body.empty() ? body_ : c.body;
    ServerOptions o;
    o.drip_ms = c.drip_ms;
    o.max_seconds = 30;
    LoopbackServer server(c.script, body, o);
    ASSERT_TRUE(server.listening());
    LoopbackServer not_found({Reply::kNotFound}, "");
    if (c.redirect_to) {
      server.set_location(strcmp(c.redirect_to, "refusing") == 0 ? refused : not_found.url("/file.bin", "localhost"));
    }
    DownloadTimings t = short_waits();
    t.stall_ms = c.stall_ms;
    t.stall_bytes = c.stall_bytes;
    // Lowered to a million bytes so that an endless body without a known size is cut off soon. It
    // is still above the 300000 bytes of the ordinary file.
    t.unsized_ceiling = 1000000;
    Recorder rec;
    uint64_t most = 0;
    double furthest = 0;
    // Samples the part file's length and the furthest position at each report, while the download
    // is running; afterwards the part file is gone.
    rec.on_report = [&](Recorder&, const Report& r) {
      std::error_code ec;
      const uint64_t size = fs::exists(part_, ec) ? fs::file_size(part_, ec) : 0;
      if (size > most) most = size;
      if (r.from > furthest) furthest = r.from;
    };
    ProgressSink sink = rec.sink();
    const auto start = Clock::now();
    const int result = fetch(server.url(), digest_of(body), c.expected_size, &sink, t);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    const std::string message = message_;
    const auto lines = rec.log_lines();
    printf("hostile server: %s: %s; at most %llu bytes on disk, %llu there now; %lld ms\n", c.name,
           result == 0 ? "in place" : message.substr(0, message.find('\n')).c_str(),
           static_cast<unsigned long long>(most),
           static_cast<unsigned long long>(fs::exists(dest_) ? fs::file_size(dest_) : 0), static_cast<long long>(ms));
    if (!lines.empty()) printf("  first try: %s\n", lines.front().c_str());
    EXPECT_EQ(result, c.result) << message;
    if (c.result == 0) {
      EXPECT_EQ(read_all(dest_), body);
    } else {
      // Compares only the beginning, since the hint or the advice for an offline PC follows the
      // reason.
      EXPECT_EQ(message.rfind(c.reason, 0), 0u) << message;
      const bool offline = c.reason.find("offline") != std::string::npos;  // two tries, no hint
      if (!offline) EXPECT_EQ(message.substr(message.size() - strlen(kHint)), kHint);
      EXPECT_EQ(lines.size(), offline ? 2u : 4u);
      EXPECT_FALSE(fs::exists(dest_));
    }
    if (!c.first.empty()) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.front(), c.first);
    }
    EXPECT_LE(most, c.most_on_disk);
    EXPECT_LE(furthest, 0.5);  // never past the entry's span
    EXPECT_FALSE(fs::exists(part_));
    // Below the 30 s stall window that most cases keep, so a case that ended only through that
    // window would fail here.
    EXPECT_LT(ms, 25000);
  }
}

// A cancel ends a call that blocks in WinHTTP, waiting for an answer or for body bytes, with
// time-outs and a stall window far longer than the test: by closing the request from the
// cancelling thread, or by the flag alone (seen within the 100 ms the wait looks at it).
TEST_F(Download, CancelInterruptsABlockedCall) {
  struct Case {
    const char* name;
    Reply reply;
    bool close_request;
  } cases[] = {
      {"waiting for the answer, request closed", Reply::kStall, true},
      {"waiting for the answer, flag only", Reply::kStall, false},
      {"waiting for body bytes, request closed", Reply::kDrip, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerOptions o;
    o.drip_ms = 20000;  // one byte, then a long wait
    o.max_seconds = 30;
    LoopbackServer server({c.reply}, body_, o);
    DownloadTimings t = short_waits();
    // Both limits are a minute, far beyond the one-second bound below, so neither can be what ends
    // the blocked call.
    t.receive_ms = t.stall_ms = 60000;
    Recorder rec;
    ProgressSink sink = rec.sink();
    std::atomic<long long> raised_ns{0};
    std::thread canceller([&] {
      // Waits up to 500 * 10 ms = 5 s for the request to arrive, then goes on regardless, so the
      // canceller can't hang if none comes.
      for (int i = 0; i < 500 && server.requests() == 0; ++i) Sleep(10);
      Sleep(400);  // the request is out and the call blocks
      raised_ns = Clock::now().time_since_epoch().count();
      // The flag goes up before the request is closed, so a call broken off by the close finds it
      // already set and ends as cancelled rather than as a failed try.
      rec.cancel = 1;
      if (c.close_request) cancel_download();
    });
    EXPECT_EQ(fetch(server.url(), digest_, 0, &sink, t), -1);
    const long long ended = Clock::now().time_since_epoch().count();
    // The thread refers to locals of this loop round, so it has to end before they do.
    canceller.join();
    EXPECT_EQ(std::string(message_), "cancelled");
    const long long took_ms = (ended - raised_ns.load()) / 1000000;
    printf("cancel %s: the download returned %lld ms after the cancel\n", c.name, took_ms);
    EXPECT_LT(took_ms, 1000);
    EXPECT_TRUE(rec.log_lines().empty());
    EXPECT_FALSE(fs::exists(part_));
  }
}

TEST(ToolTable, HttpsAndPublishedDigests) {
  for (const auto& t : tool_downloads) {
    EXPECT_EQ(std::string(t.url).rfind("https://", 0), 0u) << t.url;
    EXPECT_EQ(strlen(t.sha256), 64u);
    // Together with the length check this means exactly 64 lower-case hex digits; an upper-case
    // digest would fail.
    EXPECT_EQ(strspn(t.sha256, "0123456789abcdef"), 64u);
    const std::string url = t.url, name = t.file_name;
    // This one may be saved under a name other than the last part of its address; for the rest of
    // the table the two must agree.
    if (name != "python.tar.gz") {
      EXPECT_EQ(url.substr(url.rfind('/') + 1), name);
    }
  }
  // In tenths of a second, so the waits between tries are 5, 20 and 45 s.
  EXPECT_EQ(kDownloadTimings.wait_steps[0], 50);
  EXPECT_EQ(kDownloadTimings.wait_steps[1], 200);
  EXPECT_EQ(kDownloadTimings.wait_steps[2], 450);
  // The stall rule (4 KiB in any 30 s) and the ceiling of the file of unknown size (four times
  // its weight in the progress plan).
  EXPECT_EQ(kDownloadTimings.stall_ms, 30000);
  EXPECT_EQ(kDownloadTimings.stall_bytes, 4096);
  // Four times 25000000 gives a ceiling of 100000000 bytes.
  EXPECT_EQ(kDownloadTimings.unsized_ceiling, 4 * kUnsizedToolWeight);
  EXPECT_EQ(kUnsizedToolWeight, 25000000u);
}

}  // namespace
