// What a download reads from a server's headers, and the decisions it makes without the
// network: the ceiling, the end of a body, the stall rule, the cause of a failed call.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "download/download_rules.h"
#include "download/http_fields.h"

namespace {

TEST(HttpFields, ContentLength) {
  struct Case {
    const char* text;
    int result;
    uint64_t length;
  } cases[] = {
      {"0", 0, 0},
      {"300000", 0, 300000},
      {" 42 ", 0, 42},
      {"\t42", 0, 42},
      {"18446744073709551615", 0, UINT64_MAX},
      {"18446744073709551616", -1, 0},  // one past 2^64 - 1: never wrapped round
      {"99999999999999999999999", -1, 0},
      {"-5", -1, 0},  // once read as 18446744073709551611
      {"+5", -1, 0},
      {"", -1, 0},
      {" ", -1, 0},
      {"5 5", -1, 0},
      {"5x", -1, 0},
      {"0x10", -1, 0},
      {"1e3", -1, 0},
      {"5, 5", 0, 5},  // repeated headers joined by a proxy
      {"5,5,5", 0, 5},
      {"5, 6", -1, 0},
      {"5,", -1, 0},
      {",5", -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    uint64_t length = 12345;
    EXPECT_EQ(parse_content_length(c.text, &length), c.result);
    if (c.result == 0) {
      EXPECT_EQ(length, c.length);
    } else {
      EXPECT_EQ(length, 12345u);  // untouched
    }
  }
  uint64_t length = 0;
  EXPECT_EQ(parse_content_length(nullptr, &length), -1);
}

TEST(HttpFields, ContentRange) {
  struct Case {
    const char* text;
    int result;
    ContentRange range;
  } cases[] = {
      {"bytes 100000-299999/300000", 0, {100000, 299999, 300000, true}},
      {"bytes 0-0/1", 0, {0, 0, 1, true}},
      {"BYTES 5-9/10", 0, {5, 9, 10, true}},
      {"bytes 5-9/*", 0, {5, 9, 0, false}},
      {"bytes  5-9/10 ", 0, {5, 9, 10, true}},
      {"bytes */300000", -1, {}},  // the answer to a range that can't be given
      {"bytes 9-5/10", -1, {}},
      {"bytes 5-10/10", -1, {}},  // the last byte past the whole
      {"bytes 5-9", -1, {}},
      {"bytes 5-/10", -1, {}},
      {"bytes -5-9/10", -1, {}},
      {"bytes5-9/10", -1, {}},
      {"items 5-9/10", -1, {}},
      {"bytes 5-9/10x", -1, {}},
      {"bytes 18446744073709551616-1/2", -1, {}},
      {"", -1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ContentRange r = {7, 7, 7, true};
    ASSERT_EQ(parse_content_range(c.text, &r), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(r.first, c.range.first);
    EXPECT_EQ(r.last, c.range.last);
    EXPECT_EQ(r.complete, c.range.complete);
    EXPECT_EQ(r.complete_known, c.range.complete_known);
  }
}

TEST(HttpFields, ValidatorForIfRange) {
  struct Case {
    const char* etag;
    const char* date;
    int result;
    const char* validator;
  } cases[] = {
      {"\"v1\"", "Tue, 15 Oct 2024 10:00:00 GMT", 0, "\"v1\""},
      {"W/\"v1\"", "Tue, 15 Oct 2024 10:00:00 GMT", 0, "Tue, 15 Oct 2024 10:00:00 GMT"},  // weak: the date
      {"W/\"v1\"", nullptr, 0, ""},
      {nullptr, "Tue, 15 Oct 2024 10:00:00 GMT", 0, "Tue, 15 Oct 2024 10:00:00 GMT"},
      {nullptr, nullptr, 0, ""},
      {"", "", 0, ""},
      {"v1", "Tue, 15 Oct 2024 10:00:00 GMT", 0, "Tue, 15 Oct 2024 10:00:00 GMT"},  // unquoted: the date
      {"v1", nullptr, -1, ""},
      {"\"a\"b\"", nullptr, -1, ""},
      {"\"", nullptr, -1, ""},
      // Nothing that could end the header line or start another goes back to the server.
      {"\"v1\r\nX-Evil: 1\"", nullptr, -1, ""},
      {nullptr, "Tue\r\nX-Evil: 1", -1, ""},
      {"\"v\x01\"", nullptr, -1, ""},
      {"\"caf\xc3\xa9\"", nullptr, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.etag ? c.etag : "(none)") + " | " + (c.date ? c.date : "(none)"));
    char out[64] = "old";
    EXPECT_EQ(pick_validator(c.etag, c.date, out, sizeof out), c.result);
    if (c.result == 0) {
      EXPECT_STREQ(out, c.validator);
    }
  }
  // One that doesn't fit is refused whole rather than cut (a cut one would never match).
  char small[5];
  EXPECT_EQ(pick_validator("\"v1\"", nullptr, small, sizeof small), 0);
  EXPECT_STREQ(small, "\"v1\"");
  EXPECT_EQ(pick_validator("\"v12\"", nullptr, small, sizeof small), -1);
}

TEST(HttpFields, RedirectLocation) {
  const char* base = "https://files.example/packages/a/tool.whl?x=1#top";
  struct Case {
    const char* location;
    const char* url;  // null: refused
  } cases[] = {
      {"https://mirror.example/t.whl", "https://mirror.example/t.whl"},
      {"HTTP://mirror.example:8080/t.whl", "HTTP://mirror.example:8080/t.whl"},
      {"//cdn.example/t.whl", "https://cdn.example/t.whl"},
      {"/other/t.whl", "https://files.example/other/t.whl"},
      {"t2.whl", "https://files.example/packages/a/t2.whl"},
      {"sub/t2.whl?y=2", "https://files.example/packages/a/sub/t2.whl?y=2"},
      {"?y=2", "https://files.example/packages/a/tool.whl?y=2"},
      {"/t.whl#part", "https://files.example/t.whl"},
      {"ftp://files.example/t.whl", nullptr},
      {"file:///C:/Windows/win.ini", nullptr},
      {"javascript:alert(1)", nullptr},
      {"https:t.whl", nullptr},
      {"https://", nullptr},
      {"//", nullptr},
      {"", nullptr},
      {"#only", nullptr},
      {"/a b.whl", nullptr},
      {"/a\r\nSet-Cookie: x", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    char out[256] = "";
    const int result = resolve_location(base, c.location, out, sizeof out);
    if (c.url == nullptr) {
      EXPECT_EQ(result, -1) << out;
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_STREQ(out, c.url);
    }
  }
  char out[256];
  ASSERT_EQ(resolve_location("http://host", "t.whl", out, sizeof out), 0);  // a base without a path
  EXPECT_STREQ(out, "http://host/t.whl");
  EXPECT_EQ(resolve_location("ftp://host/", "/t.whl", out, sizeof out), -1);
  // A base with a blank or a control character gives no address: nothing of it may pass on.
  EXPECT_EQ(resolve_location("http://host/a b/c", "d", out, sizeof out), -1);
  EXPECT_EQ(resolve_location("http://ho st/", "?q", out, sizeof out), -1);
  EXPECT_EQ(resolve_location("http://host/\r\n", "https://other/x", out, sizeof out), -1);
  EXPECT_EQ(resolve_location("https://host/a", "/bb", out, 15), -1);  // "https://host/bb" needs 16
  EXPECT_EQ(resolve_location("https://host/a", "/b", out, 15), 0);
}

TEST(HttpFields, HostOfAnAddress) {
  struct Case {
    const char* url;
    const char* host;  // null: none
  } cases[] = {
      {"https://files.example/packages/t.whl", "files.example"},
      {"http://127.0.0.1:8080/x", "127.0.0.1"},
      {"http://user:pw@mirror.example:81/x", "mirror.example"},
      {"https://[::1]:8443/x", "[::1]"},
      {"https://files.example?x", "files.example"},
      {"https://files.example", "files.example"},
      {"https://[::1/x", nullptr},
      {"https:///x", nullptr},
      {"https://:80/x", nullptr},
      {"ftp://files.example/x", nullptr},
      {"files.example/x", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    char host[64] = "";
    EXPECT_EQ(url_host(c.url, host, sizeof host), c.host ? 0 : -1);
    if (c.host) {
      EXPECT_STREQ(host, c.host);
    }
  }
  char tiny[4];
  EXPECT_EQ(url_host("https://abcd/", tiny, sizeof tiny), -1);
}

TEST(DownloadRules, CeilingAndTheEndOfABody) {
  EXPECT_EQ(download_ceiling(1273459, 100000000), 1273459u);
  EXPECT_EQ(download_ceiling(0, 100000000), 100000000u);

  struct Case {
    bool has_length;
    uint64_t length, received;
    BodyEnd end;
  } cases[] = {
      {true, 300000, 300000, BodyEnd::whole},
      {true, 300000, 150000, BodyEnd::short_of},
      {true, 0, 0, BodyEnd::whole},
      {false, 0, 150000, BodyEnd::unproven},  // a cut without a length looks like an end
      {false, 0, 0, BodyEnd::unproven},       // a cut header gives an empty body
  };
  for (const auto& c : cases) EXPECT_EQ(body_end(c.has_length, c.length, c.received), c.end);

  EXPECT_EQ(progress_share(0, 100), 0.0);
  EXPECT_EQ(progress_share(50, 100), 0.5);
  EXPECT_EQ(progress_share(100, 100), 1.0);
  EXPECT_EQ(progress_share(1499400000, 1100000), 1.0);  // never past the entry's span
  EXPECT_EQ(progress_share(5, 0), 0.0);
}

// Arrivals (time, bytes) against a 30 s window and 4 KiB: the deadline after each, or the
// moment the rule fails.
TEST(DownloadRules, StallRule) {
  constexpr uint64_t W = 30000, M = 4096;
  StallWatch w;
  stall_start(&w, W, M, 1000);
  EXPECT_EQ(stall_deadline(&w), 31000u);  // a silent server: 30 s from the connection

  // A drip of one byte every 2 s never reaches 4 KiB: it fails 30 s after the start.
  for (uint64_t t = 3000; t < 31000; t += 2000) stall_add(&w, t, 1);
  EXPECT_EQ(stall_deadline(&w), 31000u);

  // Slow but moving: 4 KiB every 20 s keeps the deadline ahead, whatever the run's length.
  stall_start(&w, W, M, 0);
  for (uint64_t t = 20000; t <= 2000000; t += 20000) {
    EXPECT_LT(t, stall_deadline(&w)) << t;
    stall_add(&w, t, M);
    EXPECT_EQ(stall_deadline(&w), t + W) << t;
  }

  // A burst, then silence: the window that starts after the burst's last 4 KiB fails.
  stall_start(&w, W, M, 0);
  stall_add(&w, 100, 1000000);
  EXPECT_EQ(stall_deadline(&w), 30100u);

  // 4 KiB spread over 10 s, then a trickle too thin: the rule fails once the window has moved
  // past the arrival that lifted the total above its last 4 KiB.
  stall_start(&w, W, M, 0);
  for (uint64_t t = 1000; t <= 10000; t += 1000) stall_add(&w, t, 512);  // 5120 bytes by 10 s
  const uint64_t deadline = stall_deadline(&w);
  EXPECT_GE(deadline, 3000 + W);                // the exact moment: the 3 s arrival leaves
  EXPECT_LE(deadline, 3000 + W + W / 16 + 1);   // within a mark's span of it, never before

  // Thousands of small arrivals, more than the marks hold: 2 bytes every 10 ms (6000 in any
  // 30 s) keep it going, and once they end the deadline is within a mark's span of the exact
  // one: the last 4096 bytes began with the arrival at 19.53 s.
  stall_start(&w, W, M, 0);
  for (uint64_t t = 10; t <= 40000; t += 10) {
    ASSERT_LT(t, stall_deadline(&w)) << t;
    stall_add(&w, t, 2);
  }
  EXPECT_GE(stall_deadline(&w), 19530 + W);
  EXPECT_LE(stall_deadline(&w), 19530 + W + W / 16);

  // Stopped (a new connection being made) or no minimum: no deadline.
  stall_stop(&w);
  EXPECT_EQ(stall_deadline(&w), UINT64_MAX);
  stall_start(&w, W, 0, 0);
  EXPECT_EQ(stall_deadline(&w), UINT64_MAX);
}

TEST(DownloadRules, CauseOfAFailedCall) {
  struct Case {
    unsigned long error;
    bool connected;
    NetCause cause;
  } cases[] = {
      {12007, false, NetCause::no_connection},  // the name wasn't resolved
      {12029, false, NetCause::no_connection},  // a refused connection
      {11001, false, NetCause::no_connection},
      {12002, false, NetCause::no_connection},  // a time-out while connecting
      {12002, true, NetCause::stopped},         // a time-out while waiting for data
      {10060, true, NetCause::stopped},         // Wine passes the socket's own
      {12030, true, NetCause::stopped},
      {10054, true, NetCause::stopped},
      {12150, true, NetCause::server_wrong},  // a redirect without a Location
      {12152, true, NetCause::server_wrong},  // an answer that isn't HTTP
      {12156, true, NetCause::server_wrong},  // too many redirects
      {12175, true, NetCause::secure},
      {12157, true, NetCause::secure},
      {12045, true, NetCause::secure},
      {5, true, NetCause::other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_net_error(c.error, c.connected), c.cause) << c.error << (c.connected ? " connected" : "");
  }
}

// An offline PC is told from a slow or busy server by how a try fails: at once, for want of a
// name or a connection, and the same way twice. Anything else keeps the usual tries.
TEST(DownloadRules, OfflineDecision) {
  const TryFailure none{0, false, 0};
  struct Case {
    const char* what;
    TryFailure now;
    const TryFailure* before;
    AfterFailure after;
  } cases[] = {
      {"no name at once, first", {12007, false, 40}, nullptr, AfterFailure::quick_check},
      {"no connection at once, first", {12029, false, 3}, nullptr, AfterFailure::quick_check},
      {"winsock: no such host", {11001, false, 10}, nullptr, AfterFailure::quick_check},
      {"at the bound", {12029, false, kOfflineFailMs}, nullptr, AfterFailure::quick_check},
      {"past the bound: a slow resolver", {12007, false, kOfflineFailMs + 1}, nullptr, AfterFailure::usual_wait},
      {"a connection had been made", {12029, true, 5}, nullptr, AfterFailure::usual_wait},
      {"a time-out while connecting", {12002, false, 30000}, nullptr, AfterFailure::usual_wait},
      {"a time-out, quick (short time-outs)", {12002, false, 100}, nullptr, AfterFailure::usual_wait},
      {"a cut connection", {12030, true, 200}, nullptr, AfterFailure::usual_wait},
      {"reset before connecting", {10054, false, 5}, nullptr, AfterFailure::usual_wait},
      {"an answer (5xx), no error", {0, true, 10}, nullptr, AfterFailure::usual_wait},
      {"a secure connection failed", {12175, true, 10}, nullptr, AfterFailure::usual_wait},
  };
  for (const auto& c : cases) EXPECT_EQ(after_failed_try(c.now, c.before), c.after) << c.what;

  // The second failure decides, against the first.
  const TryFailure name{12007, false, 30}, refused{12029, false, 2}, slow_name{12007, false, 5000},
      busy{0, true, 40}, cut{12030, true, 100};
  struct Pair {
    const char* what;
    TryFailure before, now;
    AfterFailure after;
  } pairs[] = {
      {"no name twice", name, name, AfterFailure::offline},
      {"refused twice", refused, refused, AfterFailure::offline},
      {"no name, then refused: a changing network, checked again", name, refused, AfterFailure::quick_check},
      {"a slow lookup, then a quick one", slow_name, name, AfterFailure::quick_check},
      {"no name, then a slow lookup", name, slow_name, AfterFailure::usual_wait},
      {"a busy server, then no connection", busy, refused, AfterFailure::quick_check},
      {"no connection, then a cut one", refused, cut, AfterFailure::usual_wait},
      {"nothing known before", none, name, AfterFailure::quick_check},
  };
  for (const auto& p : pairs) EXPECT_EQ(after_failed_try(p.now, &p.before), p.after) << p.what;
}

}  // namespace
