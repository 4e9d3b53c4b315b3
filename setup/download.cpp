// Tool downloads with WinHTTP. Each try streams the answer in 64 KiB chunks into the part
// file; only a part file whose digest matches is moved onto the destination.
#include "setup/download.h"

#include <windows.h>
#include <winhttp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/fs.h"
#include "common/text.h"
#include "common/win_text.h"
#include "setup/cleanup.h"
#include "setup/sha256.h"

const ToolDownload tool_downloads[kToolCount] = {
    {"python.tar.gz",
     "https://github.com/astral-sh/python-build-standalone/releases/download/20241016/"
     "cpython-3.13.0%2B20241016-x86_64-pc-windows-msvc-install_only_stripped.tar.gz",
     "c8134287496727922a5c47896b4f2b1623e3aab91cbb7c1ca64542db7593f3f1", 0},
    {"capstone-5.0.9-py3-none-win_amd64.whl",
     "https://files.pythonhosted.org/packages/50/e6/6f06fdb6a9ed32b2f7cd9c036b92d5324112c3ef7080f2c71efc367d40dd/"
     "capstone-5.0.9-py3-none-win_amd64.whl",
     "732cedbbb56d42e723f14d7af6387f1454194a820b4b96b56d1e53f865ef85d0", 1273459},
    {"ziglang-0.13.0-py3-none-win_amd64.whl",
     "https://files.pythonhosted.org/packages/e0/0c/66f4710aedf5544e15779ff9c6e770322986e15daf9299b1a4df0be19e09/"
     "ziglang-0.13.0-py3-none-win_amd64.whl",
     "b64b2aa936ebbfeecfbb2611df331a5474edebe1246b98c2f56d6ae4d58b71fc", 80418705},
};

const DownloadTimings kDownloadTimings = {{50, 200, 450}, 30000, 30000, 60000, 60000};

namespace {

constexpr int kTries = 4;
constexpr DWORD kChunk = 65536;
constexpr const char* kHint =
    "\n\nThe site may be busy: try again later, or extract the release's tools archive beside "
    "the launcher instead.";

// One download runs at a time; the chunk goes straight from here to the part file.
unsigned char transfer_buffer[kChunk];

enum TryResult { kComplete, kFailed, kCancelled };

struct Download {
  const char* url;
  const char* base_name;
  char part[4096];
  uint64_t expected_size;
  const ProgressSink* sink;
  double span_start, span_end;
  const DownloadTimings* timings;
  char reason[2048];  // the current try's failure text
};

bool cancelled(const Download& d) {
  return d.sink != nullptr && d.sink->cancel != nullptr && *d.sink->cancel != 0;
}

void report(const Download& d, double from, const char* status, const char* log_line) {
  if (d.sink != nullptr && d.sink->report != nullptr)
    d.sink->report(d.sink->context, from, -1, 0, 0, status, log_line);
}

const char* base_name_of(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

// The wait before a later try, in 100 ms steps; false when the cancel flag rose.
bool wait_before_try(const Download& d, int attempt) {
  const int steps = d.timings->wait_steps[attempt - 2];
  char status[600];
  format_into(status, sizeof status, "Downloading the tools: %s, trying again in %d s", d.base_name, steps / 10);
  report(d, d.span_start, status, nullptr);
  for (int i = 0; i < steps; ++i) {
    if (cancelled(d)) return false;
    Sleep(100);
  }
  return !cancelled(d);
}

struct Handles {
  HINTERNET session = nullptr, connection = nullptr, request = nullptr;
  ~Handles() {
    if (request) WinHttpCloseHandle(request);
    if (connection) WinHttpCloseHandle(connection);
    if (session) WinHttpCloseHandle(session);
  }
};

struct Target {
  wchar_t host[256];
  wchar_t path[2048];
  INTERNET_PORT port;
  bool secure;
};

bool crack_url(const char* url, Target* t) {
  wchar_t wide[4096];
  if (utf8_to_wide(url, wide, 4096) != 0) return false;
  wchar_t extra[2048];
  URL_COMPONENTS uc = {};
  uc.dwStructSize = sizeof uc;
  uc.lpszHostName = t->host;
  uc.dwHostNameLength = 256;
  uc.lpszUrlPath = t->path;
  uc.dwUrlPathLength = 2048;
  uc.lpszExtraInfo = extra;
  uc.dwExtraInfoLength = 2048;
  if (!WinHttpCrackUrl(wide, 0, 0, &uc)) return false;
  // A query, when there is one, belongs to the request's path.
  if (extra[0] != 0 && wcslen(t->path) + wcslen(extra) < 2048) wcscat(t->path, extra);
  t->port = uc.nPort;
  t->secure = uc.nScheme == INTERNET_SCHEME_HTTPS;
  return true;
}

TryResult fail_try(Download& d, const char* format, ...) __attribute__((format(printf, 2, 3)));
TryResult fail_try(Download& d, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vformat_into(d.reason, sizeof d.reason, format, args);
  va_end(args);
  return kFailed;
}

TryResult connect_and_ask(Download& d, const Target& t, Handles& h) {
  h.session = WinHttpOpen(L"TOLV-PC-setup/1", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  if (h.session == nullptr)
    h.session = WinHttpOpen(L"TOLV-PC-setup/1", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
  if (h.session == nullptr) return fail_try(d, "Windows' HTTPS couldn't start (error %lu)", GetLastError());
  const DownloadTimings& tm = *d.timings;
  WinHttpSetTimeouts(h.session, tm.resolve_ms, tm.connect_ms, tm.send_ms, tm.receive_ms);
  h.connection = WinHttpConnect(h.session, t.host, t.port, 0);
  if (h.connection == nullptr) return fail_try(d, "couldn't reach %ls (error %lu)", t.host, GetLastError());
  h.request = WinHttpOpenRequest(h.connection, L"GET", t.path, nullptr, WINHTTP_NO_REFERER,
                                 WINHTTP_DEFAULT_ACCEPT_TYPES, t.secure ? WINHTTP_FLAG_SECURE : 0);
  if (h.request != nullptr) {
    // Some WinHTTP versions don't bound the wait for the answer by the session's time-outs.
    DWORD receive = static_cast<DWORD>(tm.receive_ms);
    WinHttpSetOption(h.request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receive, sizeof receive);
  }
  if (h.request == nullptr ||
      !WinHttpSendRequest(h.request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(h.request, nullptr))
    return fail_try(d, "couldn't download from %ls (error %lu): is the PC online?", t.host, GetLastError());
  DWORD status = 0, size = sizeof status;
  WinHttpQueryHeaders(h.request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  if (status != 200) return fail_try(d, "%ls answered %lu", t.host, status);
  return kComplete;
}

// The answer's Content-Length, 0 when it has none.
uint64_t content_length(HINTERNET request) {
  wchar_t text[32];
  DWORD size = sizeof text;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                           WINHTTP_NO_HEADER_INDEX))
    return 0;
  return _wcstoui64(text, nullptr, 10);
}

void report_progress(const Download& d, uint64_t received, uint64_t total) {
  char status[256];
  format_into(status, sizeof status, "Downloading the tools: %s, %.1f of %.1f MB", d.base_name,
              static_cast<double>(received) / 1000000.0, static_cast<double>(total) / 1000000.0);
  const double share = static_cast<double>(received) / static_cast<double>(total);
  report(d, d.span_start + (d.span_end - d.span_start) * share, status, nullptr);
}

// A connection that closes before the announced length ends the data like a complete
// answer; that is a broken transfer, worth another try, not a wrong file.
TryResult complete(Download& d, uint64_t received, uint64_t announced) {
  if (announced != 0 && received < announced)
    return fail_try(d, "the download stopped after %llu of %llu bytes", static_cast<unsigned long long>(received),
                    static_cast<unsigned long long>(announced));
  return kComplete;
}

TryResult transfer(Download& d, HINTERNET request, FILE* part) {
  const uint64_t announced = content_length(request);
  const uint64_t total = d.expected_size != 0 ? d.expected_size : announced;
  uint64_t received = 0, last_percent = 0;
  bool reported = false;
  for (;;) {
    DWORD available = 0, got = 0;
    if (!WinHttpQueryDataAvailable(request, &available))
      return fail_try(d, "the download stopped (error %lu)", GetLastError());
    if (available == 0) return complete(d, received, announced);
    if (!WinHttpReadData(request, transfer_buffer, available < kChunk ? available : kChunk, &got))
      return fail_try(d, "the download stopped (error %lu)", GetLastError());
    if (got == 0) return complete(d, received, announced);
    if (fwrite(transfer_buffer, 1, got, part) != got)
      return fail_try(d, "couldn't write the download: is the disk full?");
    received += got;
    if (cancelled(d)) return kCancelled;
    if (d.sink != nullptr && total != 0) {
      const uint64_t percent = received * 100 / total;
      if (!reported || percent != last_percent) report_progress(d, received, total);
      reported = true;
      last_percent = percent;
    }
  }
}

TryResult one_try(Download& d, FILE* part) {
  Target target;
  if (!crack_url(d.url, &target)) return fail_try(d, "a bad address: %s", d.url);
  Handles handles;
  TryResult r = connect_and_ask(d, target, handles);
  return r == kComplete ? transfer(d, handles.request, part) : r;
}

int finish(char* message, size_t size, const char* text, int result) {
  copy_text(message, size, text);
  return result;
}

// The part file's digest decides; only then does it replace whatever stands at dest.
int check_and_place(Download& d, const char* dest, const char* expected, char* message, size_t size) {
  char digest[65];
  sha256_file(d.part, digest);
  if (strcmp(digest, expected) != 0) {
    format_into(d.reason, sizeof d.reason, "%s isn't the file it should be (SHA-256 %s, not %s): nothing of it was used",
                d.base_name, digest, expected);
    remove_tree(d.part);
    return finish(message, size, d.reason, -1);
  }
  remove_tree(dest);
  wchar_t from[4096], to[4096];
  if (utf8_to_wide(d.part, from, 4096) != 0 || utf8_to_wide(dest, to, 4096) != 0 ||
      !MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING)) {
    format_into(d.reason, sizeof d.reason, "couldn't move %s into place", d.base_name);
    return finish(message, size, d.reason, -1);
  }
  char line[300];
  format_into(line, sizeof line, "downloaded %s, SHA-256 %s", d.base_name, digest);
  report(d, d.span_end, nullptr, line);
  return 0;
}

}  // namespace

int download_file(const char* url, const char* dest, const char* expected_sha256, uint64_t expected_size,
                  const ProgressSink* sink, double span_start, double span_end, char* message,
                  size_t message_size, const DownloadTimings* timings) {
  Download d = {};
  d.url = url;
  d.base_name = base_name_of(dest);
  format_into(d.part, sizeof d.part, "%s.part", dest);
  d.expected_size = expected_size;
  d.sink = sink;
  d.span_start = span_start;
  d.span_end = span_end;
  d.timings = timings != nullptr ? timings : &kDownloadTimings;
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    if (attempt > 1 && !wait_before_try(d, attempt)) {
      remove_tree(d.part);
      return finish(message, message_size, "cancelled", -1);
    }
    if (cancelled(d)) return finish(message, message_size, "cancelled", -1);
    FILE* part = open_utf8(d.part, "wb");
    if (part == nullptr) {
      format_into(d.reason, sizeof d.reason, "couldn't write %s", d.part);
      return finish(message, message_size, d.reason, -1);
    }
    TryResult r = one_try(d, part);
    if (fclose(part) != 0 && r == kComplete) r = fail_try(d, "couldn't write the download: is the disk full?");
    if (r == kComplete) return check_and_place(d, dest, expected_sha256, message, message_size);
    if (r == kCancelled) {
      remove_tree(d.part);
      return finish(message, message_size, "cancelled", -1);
    }
    char line[600];
    format_into(line, sizeof line, "download try %d of %d failed: %s", attempt, kTries, d.reason);
    report(d, -1, nullptr, line);
  }
  remove_tree(d.part);
  char final_text[2048];
  format_into(final_text, sizeof final_text, "%s%s", d.reason, kHint);
  return finish(message, message_size, final_text, -1);
}
