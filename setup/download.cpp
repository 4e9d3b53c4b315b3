// Tool downloads with WinHTTP. Each try streams the answer in 64 KiB chunks into the part
// file; a try after a cut one asks only for the rest when the server offers byte ranges.
// Only a part file whose digest matches is moved onto the destination.
#include "setup/download.h"

#include <windows.h>
#include <winhttp.h>

#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/file_retry.h"
#include "common/fs.h"
#include "common/limits.h"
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
constexpr int kHostUnits = 256;
constexpr int kUrlPathUnits = 2048;
constexpr int kUrlUnits = kUtf8PathBytes;  // a whole URL as wide text
constexpr int kValidatorUnits = 256;      // an ETag or a Last-Modified date
constexpr int kRangeHeaderUnits = 400;    // "Range: ..." and "If-Range: " with a validator
constexpr DWORD kMaxRedirects = 10;
constexpr const char* kHint =
    "\n\nThe site may be busy: try again later, or extract the release's tools archive beside "
    "the launcher instead.";

// One download runs at a time; the chunk goes straight from here to the part file.
unsigned char transfer_buffer[kChunk];

enum TryResult { kComplete, kFailed, kCancelled };

struct Download {
  const char* url;
  const char* base_name;
  char part[kUtf8PathBytes];
  uint64_t expected_size;
  const ProgressSink* sink;
  double span_start, span_end;
  const DownloadTimings* timings;
  char reason[kMessageBytes];  // the current try's failure text
  // What the part file holds between tries. The next try asks only for the rest when the
  // answer that brought those bytes offered byte ranges; its validator (ETag, else
  // Last-Modified; empty when it had none) must come back unchanged.
  uint64_t kept;
  bool ranges;
  wchar_t validator[kValidatorUnits];
  bool assembled;  // the part file joins bytes of more than one answer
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

bool resuming(const Download& d) { return d.kept > 0 && d.ranges; }

void forget_part(Download& d) {
  d.kept = 0;
  d.ranges = false;
  d.validator[0] = 0;
  d.assembled = false;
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
  wchar_t host[kHostUnits];
  wchar_t path[kUrlPathUnits];
  INTERNET_PORT port;
  bool secure;
};

bool crack_wide_url(const wchar_t* url, Target* t) {
  wchar_t extra[kUrlPathUnits];
  URL_COMPONENTS uc = {};
  uc.dwStructSize = sizeof uc;
  uc.lpszHostName = t->host;
  uc.dwHostNameLength = kHostUnits;
  uc.lpszUrlPath = t->path;
  uc.dwUrlPathLength = kUrlPathUnits;
  uc.lpszExtraInfo = extra;
  uc.dwExtraInfoLength = kUrlPathUnits;
  if (!WinHttpCrackUrl(url, 0, 0, &uc)) return false;
  // A query, when there is one, belongs to the request's path.
  if (extra[0] != 0 && wcslen(t->path) + wcslen(extra) < kUrlPathUnits) wcscat(t->path, extra);
  t->port = uc.nPort;
  t->secure = uc.nScheme == INTERNET_SCHEME_HTTPS;
  return true;
}

bool crack_url(const char* url, Target* t) {
  wchar_t wide[kUrlUnits];
  return utf8_to_wide(url, wide, kUrlUnits) == 0 && crack_wide_url(wide, t);
}

// Where a redirect's Location leads from the address that sent it: a whole URL, one without
// a scheme ("//host/..."), a path from the root, or a path beside the current one.
bool resolve_location(const Target& from, const wchar_t* location, Target* to) {
  wchar_t url[kUrlUnits];
  if (_wcsnicmp(location, L"http://", 7) == 0 || _wcsnicmp(location, L"https://", 8) == 0)
    return crack_wide_url(location, to);
  if (location[0] == L'/' && location[1] == L'/') {
    format_wide(url, kUrlUnits, L"%ls:%ls", from.secure ? L"https" : L"http", location);
    return wcslen(url) + 1 < kUrlUnits && crack_wide_url(url, to);
  }
  *to = from;
  size_t keep = 0;  // a path beside the current one keeps the current path's folder
  if (location[0] != L'/')
    for (size_t i = 0; from.path[i] != 0 && from.path[i] != L'?'; ++i)
      if (from.path[i] == L'/') keep = i + 1;
  if (keep + wcslen(location) + 1 > kUrlPathUnits) return false;
  wcscpy(to->path + keep, location);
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

// A header of the answer as text; empty (and false) when it is absent or doesn't fit.
bool header_text(HINTERNET request, DWORD which, wchar_t* out, DWORD units) {
  DWORD size = units * sizeof(wchar_t);
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, out, &size, WINHTTP_NO_HEADER_INDEX)) {
    out[0] = 0;
    return false;
  }
  out[units - 1] = 0;
  return true;
}

// The answer's Content-Length, 0 when it has none.
uint64_t content_length(HINTERNET request) {
  wchar_t text[32];
  return header_text(request, WINHTTP_QUERY_CONTENT_LENGTH, text, 32) ? _wcstoui64(text, nullptr, 10) : 0;
}

// The answer's validator: a strong ETag, else Last-Modified; empty when it has neither. A weak
// ETag only promises the same meaning, not the same bytes, so it can't vouch for a join.
void answer_validator(HINTERNET request, wchar_t* out) {
  if (header_text(request, WINHTTP_QUERY_ETAG, out, kValidatorUnits) && wcsncmp(out, L"W/", 2) != 0) return;
  header_text(request, WINHTTP_QUERY_LAST_MODIFIED, out, kValidatorUnits);
}

bool offers_ranges(HINTERNET request) {
  wchar_t text[32];
  return header_text(request, WINHTTP_QUERY_ACCEPT_RANGES, text, 32) && _wcsicmp(text, L"bytes") == 0;
}

// A 206 continues the part file only when it starts where the kept bytes end and its
// validator is the one the kept bytes came with.
bool continues_part(const Download& d, HINTERNET request) {
  wchar_t range[64], validator[kValidatorUnits];
  if (!header_text(request, WINHTTP_QUERY_CONTENT_RANGE, range, 64) || _wcsnicmp(range, L"bytes ", 6) != 0)
    return false;
  wchar_t* end = nullptr;
  if (_wcstoui64(range + 6, &end, 10) != d.kept || end == range + 6 || *end != L'-') return false;
  answer_validator(request, validator);
  return wcscmp(validator, d.validator) == 0;
}

// Counts the redirects WinHTTP follows by itself, so that they and the ones it leaves to
// one_try share one bound per try.
void CALLBACK count_redirect(HINTERNET, DWORD_PTR context, DWORD status, void*, DWORD) {
  if (status == WINHTTP_CALLBACK_STATUS_REDIRECT && context != 0) ++*reinterpret_cast<DWORD*>(context);
}

// Redirects stay in WinHTTP's hands, within what is left of the try's bound, and never from
// HTTPS down to HTTP.
void set_request_options(HINTERNET request, const DownloadTimings& tm, DWORD* redirects) {
  // Some WinHTTP versions don't bound the wait for the answer by the session's time-outs.
  DWORD receive = static_cast<DWORD>(tm.receive_ms);
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receive, sizeof receive);
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(redirects);
  WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
  WinHttpSetStatusCallback(request, count_redirect, WINHTTP_CALLBACK_FLAG_REDIRECT, 0);
  DWORD left = *redirects < kMaxRedirects ? kMaxRedirects - *redirects : 0;
  if (left != 0) {
    WinHttpSetOption(request, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &left, sizeof left);
  } else {
    DWORD off = WINHTTP_DISABLE_REDIRECTS;  // the next one comes back and ends the try
    WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);
  }
}

// True when the answer comes from plain HTTP though the request began on HTTPS; a client
// that followed such a redirect anyway must not have its answer used.
bool went_unencrypted(const Target& t, HINTERNET request) {
  if (!t.secure) return false;
  wchar_t url[kUrlUnits];
  DWORD size = sizeof url;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_URL, url, &size)) return false;
  url[kUrlUnits - 1] = 0;
  return _wcsnicmp(url, L"http:", 5) == 0;
}

bool is_redirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

TryResult refuse_unencrypted(Download& d, const Target& t) {
  return fail_try(d, "%ls redirected the download to plain HTTP, which is refused", t.host);
}

// The answer's status code. A redirect the client left alone comes back as kComplete with its
// code, for one_try to follow; anything else but the codes the try can use is a failure.
TryResult check_status(Download& d, const Target& t, HINTERNET request, DWORD* status) {
  DWORD size = sizeof *status;
  *status = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                      status, &size, WINHTTP_NO_HEADER_INDEX);
  if (went_unencrypted(t, request)) return refuse_unencrypted(d, t);
  if (*status == 200 || is_redirect(*status) || (resuming(d) && (*status == 206 || *status == 416))) return kComplete;
  return fail_try(d, "%ls answered %lu", t.host, *status);
}

TryResult too_many_redirects(Download& d, const Target& t) {
  return fail_try(d, "%ls redirected the download too many times", t.host);
}

TryResult ask(Download& d, const Target& t, Handles& h, DWORD* redirects, DWORD* status) {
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
  if (h.request != nullptr) set_request_options(h.request, tm, redirects);
  wchar_t range[kRangeHeaderUnits] = L"";
  if (resuming(d)) {
    wchar_t from[24];
    _ui64tow(d.kept, from, 10);
    format_wide(range, kRangeHeaderUnits, d.validator[0] ? L"Range: bytes=%ls-\r\nIf-Range: %ls" : L"Range: bytes=%ls-",
                from, d.validator);
  }
  if (h.request == nullptr ||
      !WinHttpSendRequest(h.request, range[0] ? range : WINHTTP_NO_ADDITIONAL_HEADERS,
                          range[0] ? static_cast<DWORD>(-1) : 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(h.request, nullptr)) {
    const DWORD error = GetLastError();
    // WinHTTP gives the same error for a redirect beyond the bound and for one from HTTPS
    // down to HTTP; the count tells them apart.
    if (error == ERROR_WINHTTP_REDIRECT_FAILED)
      return *redirects >= kMaxRedirects ? too_many_redirects(d, t) : refuse_unencrypted(d, t);
    return fail_try(d, "couldn't download from %ls (error %lu): is the PC online?", t.host, error);
  }
  return check_status(d, t, h.request, status);
}

// Empties the part file, which was opened for appending, so the answer starts it afresh.
bool start_part_over(Download& d, FILE* part) {
  forget_part(d);
  return fflush(part) == 0 && _chsize_s(_fileno(part), 0) == 0;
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
    return fail_try(d, "the download stopped after %llu of %llu bytes", static_cast<unsigned long long>(d.kept + received),
                    static_cast<unsigned long long>(d.kept + announced));
  return kComplete;
}

// Streams the answer onto the end of the part file (after d.kept bytes).
TryResult transfer(Download& d, HINTERNET request, FILE* part) {
  const uint64_t announced = content_length(request);
  const uint64_t total = d.expected_size != 0 ? d.expected_size : (announced != 0 ? d.kept + announced : 0);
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
      const uint64_t percent = (d.kept + received) * 100 / total;
      if (!reported || percent != last_percent) report_progress(d, d.kept + received, total);
      reported = true;
      last_percent = percent;
    }
  }
}

// A redirect that WinHTTP left to us (some versions don't follow every code): the same
// rules, never from HTTPS down to HTTP.
TryResult follow(Download& d, Target& target, HINTERNET request, DWORD status) {
  wchar_t location[kUrlUnits];
  Target next;
  if (!header_text(request, WINHTTP_QUERY_LOCATION, location, kUrlUnits))
    return fail_try(d, "%ls answered %lu", target.host, status);
  if (!resolve_location(target, location, &next))
    return fail_try(d, "%ls redirected the download to an address that can't be used", target.host);
  if (target.secure && !next.secure) return refuse_unencrypted(d, target);
  target = next;
  return kComplete;
}

// One try: ask (for the rest, when the part file can be continued), then stream the answer.
// An answer that can't continue the part file (a changed validator, another offset, a range
// the server can't give) empties it and the whole file is asked for at once.
TryResult one_try(Download& d, FILE* part) {
  Target target;
  if (!crack_url(d.url, &target)) return fail_try(d, "a bad address: %s", d.url);
  DWORD redirects = 0;
  for (;;) {
    Handles handles;
    DWORD status = 0;
    const bool asked_rest = resuming(d);
    TryResult r = ask(d, target, handles, &redirects, &status);
    if (r != kComplete) return r;
    if (is_redirect(status)) {
      if (++redirects > kMaxRedirects) return too_many_redirects(d, target);
      r = follow(d, target, handles.request, status);
      if (r != kComplete) return r;
      continue;
    }
    if (asked_rest && status == 206 && continues_part(d, handles.request)) {
      d.assembled = true;
      return transfer(d, handles.request, part);
    }
    if (asked_rest && !start_part_over(d, part))
      return fail_try(d, "couldn't write the download: is the disk full?");
    if (status != 200) continue;  // asked_rest was true, and now the part file is empty
    d.ranges = offers_ranges(handles.request);
    answer_validator(handles.request, d.validator);
    return transfer(d, handles.request, part);
  }
}

int finish(char* message, size_t size, const char* text, int result) {
  copy_text(message, size, text);
  return result;
}

// The part file's digest decides; only then does it replace whatever stands at dest. A
// mismatch removes the part file. 0 when in place, -1 for a final failure, 1 when the file
// was joined from several answers: the join may be what went wrong, so a whole new try is due.
int check_and_place(Download& d, const char* dest, const char* expected, char* message, size_t size) {
  char digest[65];
  sha256_file(d.part, digest);
  if (strcmp(digest, expected) != 0) {
    format_into(d.reason, sizeof d.reason, "%s isn't the file it should be (SHA-256 %s, not %s): nothing of it was used",
                d.base_name, digest, expected);
    remove_tree(d.part);
    const bool joined = d.assembled;
    forget_part(d);
    if (joined) return 1;
    return finish(message, size, d.reason, -1);
  }
  remove_tree(dest);
  if (move_into_place(d.part, dest, d.reason, sizeof d.reason) != 0) return finish(message, size, d.reason, -1);
  char line[300];
  format_into(line, sizeof line, "downloaded %s, SHA-256 %s", d.base_name, digest);
  report(d, d.span_end, nullptr, line);
  return 0;
}

int cancel_download(Download& d, bool remove_part, char* message, size_t size) {
  if (remove_part) remove_tree(d.part);
  return finish(message, size, "cancelled", -1);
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
    if (attempt > 1 && !wait_before_try(d, attempt)) return cancel_download(d, true, message, message_size);
    // A part file from this call's earlier tries goes; one found at the start was never ours.
    if (cancelled(d)) return cancel_download(d, attempt > 1, message, message_size);
    if (!resuming(d)) forget_part(d);
    FILE* part = open_utf8(d.part, resuming(d) ? "ab" : "wb");
    if (part == nullptr) {
      format_into(d.reason, sizeof d.reason, "couldn't write %s", d.part);
      if (attempt > 1) remove_tree(d.part);
      return finish(message, message_size, d.reason, -1);
    }
    TryResult r = one_try(d, part);
    if (fclose(part) != 0 && r == kComplete) r = fail_try(d, "couldn't write the download: is the disk full?");
    if (r == kComplete) {
      const int placed = check_and_place(d, dest, expected_sha256, message, message_size);
      if (placed <= 0) return placed;
      r = kFailed;  // a joined file that failed its digest: the next try starts from byte 0
    }
    if (r == kCancelled) return cancel_download(d, true, message, message_size);
    d.kept = file_size_or_zero(d.part);
    char line[600];
    format_into(line, sizeof line, "download try %d of %d failed: %s", attempt, kTries, d.reason);
    report(d, -1, nullptr, line);
  }
  remove_tree(d.part);
  char final_text[kMessageBytes];
  format_into(final_text, sizeof final_text, "%s%s", d.reason, kHint);
  return finish(message, message_size, final_text, -1);
}
