// Tool downloads with WinHTTP. Each try streams the answer in 64 KiB chunks into the part
// file; a try after a cut one asks only for the rest when the server offers byte ranges.
// Only a part file whose digest matches is moved onto the destination. WinHTTP's blocking
// calls run on a helper thread, so that the download's own thread can give up on them when
// the user cancels or the server stalls.
#include "download/download.h"

#include <windows.h>
#include <winhttp.h>

#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/file_retry.h"
#include "common/fs.h"
#include "common/limits.h"
#include "common/text.h"
#include "common/wide_text.h"
#include "common/tree.h"
#include "download/download_rules.h"
#include "download/http_fields.h"
#include "common/sha256.h"
#include "common/key_value.h"

const DownloadTimings kDownloadTimings = {
    {50, 200, 450}, 30000, 30000, 60000, 60000, 30000, 4096, 4 * kUnsizedToolWeight, 20};

namespace {

constexpr int kTries = 4;
constexpr DWORD kChunk = 65536;
constexpr int kHostUnits = 256;
constexpr int kHostBytes = 3 * kHostUnits;  // a host name as UTF-8
constexpr int kUrlPathUnits = 2048;
constexpr int kUrlUnits = kUtf8PathBytes;  // a whole URL as wide text
constexpr int kHeaderUnits = 256;          // a header value the download reads
constexpr int kValidatorBytes = 256;       // an ETag or a Last-Modified date
constexpr int kRangeHeaderUnits = 400;     // "Range: ..." and "If-Range: " with a validator
constexpr DWORD kMaxRedirects = 10;
constexpr DWORD kPollMs = 100;  // a wait for WinHTTP looks at the cancel flag this often

// kDiskFull: the disk refused a write for want of space, which no later try can change.
enum TryResult { kComplete, kFailed, kCancelled, kDiskFull };

// --- the helper thread -------------------------------------------------------------------------

enum class Call { send, receive, next_chunk };

// One try's network side, shared by the download's thread and a helper thread that makes the
// blocking WinHTTP calls. Closing a request handle makes a blocked call return at once on
// Windows, but not under every WinHTTP (Wine's finishes its wait first), so the download never
// waits on the call itself: it waits for the helper, and leaves it behind when the user
// cancels or the server stalls. A helper left behind finishes its call by itself and frees
// the exchange with the last reference; that is why the chunk buffer belongs to the exchange.
//
// The two threads hand each call over with a slim lock and condition variables rather than
// events: under Wine each event costs a trip to its server, and a file of 80 MB is some 1300
// calls.
struct Exchange {
  volatile LONG refs;  // the download's thread and the helper
  SRWLOCK lock;        // guards the four flags below
  CONDITION_VARIABLE to_helper, to_download;
  bool posted;    // a call waits for the helper
  bool finished;  // the helper made it
  bool quit;      // the helper ends before its next call
  bool woken;     // cancel_download came
  volatile LONG cancelled;
  // The current request's handles: closed once, under g_exchange_lock.
  HINTERNET session, connection, request;
  // The call and what it gave.
  Call call;
  HINTERNET call_request;
  wchar_t headers[kRangeHeaderUnits];
  BOOL ok;
  DWORD error;
  DWORD count;
  unsigned char buffer[kChunk];
  // Kept by the status callback on the helper's thread.
  volatile LONG redirects;
  volatile LONG64 connected_at;  // the tick count the current server's connection was made at;
                                 // 0 while one is being made
  char url[kUrlUnits];           // where the request is now, after redirects (g_url_lock)
  char came_from[kUrlUnits];     // where it was before the latest redirect (g_url_lock)
};

SRWLOCK g_exchange_lock = SRWLOCK_INIT;
Exchange* g_exchange = nullptr;  // the running try's, for cancel_download
// The callback takes only this one, never held while a handle closes: a close that waited for
// a callback in progress could then never deadlock with it.
SRWLOCK g_url_lock = SRWLOCK_INIT;

void release(Exchange* x) {
  if (InterlockedDecrement(&x->refs) == 0) free(x);
}

void close_handles_locked(Exchange* x) {
  if (x->request) WinHttpCloseHandle(x->request);
  if (x->connection) WinHttpCloseHandle(x->connection);
  if (x->session) WinHttpCloseHandle(x->session);
  x->request = x->connection = x->session = nullptr;
}

void close_handles(Exchange* x) {
  AcquireSRWLockExclusive(&g_exchange_lock);
  close_handles_locked(x);
  ReleaseSRWLockExclusive(&g_exchange_lock);
}

void make_call(Exchange* x) {
  x->count = 0;
  switch (x->call) {
    case Call::send:
      x->ok = WinHttpSendRequest(x->call_request, x->headers[0] ? x->headers : WINHTTP_NO_ADDITIONAL_HEADERS,
                                 x->headers[0] ? static_cast<DWORD>(-1) : 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
      break;
    case Call::receive:
      x->ok = WinHttpReceiveResponse(x->call_request, nullptr);
      break;
    case Call::next_chunk: {
      DWORD available = 0;
      x->ok = WinHttpQueryDataAvailable(x->call_request, &available);
      if (x->ok && available != 0)
        x->ok = WinHttpReadData(x->call_request, x->buffer, available < kChunk ? available : kChunk, &x->count);
      break;
    }
  }
  x->error = x->ok ? 0 : GetLastError();
}

DWORD WINAPI helper_main(void* context) {
  auto* x = static_cast<Exchange*>(context);
  AcquireSRWLockExclusive(&x->lock);
  for (;;) {
    while (!x->posted && !x->quit) SleepConditionVariableSRW(&x->to_helper, &x->lock, INFINITE, 0);
    if (x->quit) break;
    x->posted = false;
    ReleaseSRWLockExclusive(&x->lock);
    make_call(x);
    AcquireSRWLockExclusive(&x->lock);
    x->finished = true;
    WakeConditionVariable(&x->to_download);
  }
  ReleaseSRWLockExclusive(&x->lock);
  release(x);
  return 0;
}

// Tells the helper to end once the call it makes, if any, has returned.
void let_helper_go(Exchange* x) {
  AcquireSRWLockExclusive(&x->lock);
  x->quit = true;
  WakeConditionVariable(&x->to_helper);
  ReleaseSRWLockExclusive(&x->lock);
}

// Redirects that WinHTTP follows by itself are counted, so that they and the ones it leaves to
// one_try share one bound per try, and followed, so that messages name the server last asked.
// The connection notices drive the stall clock: it runs from the connection to a server.
void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD info_units) {
  auto* x = reinterpret_cast<Exchange*>(context);
  if (x == nullptr) return;
  if (status == WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER) {
    InterlockedExchange64(&x->connected_at, 0);
  } else if (status == WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER) {
    InterlockedExchange64(&x->connected_at, static_cast<LONG64>(GetTickCount64()));
  } else if (status == WINHTTP_CALLBACK_STATUS_REDIRECT) {
    InterlockedIncrement(&x->redirects);
    if (info == nullptr) return;
    // The new address as the server gave it, which may be relative to the current one.
    wchar_t wide[kUrlUnits];
    const wchar_t* given = static_cast<const wchar_t*>(info);
    DWORD n = 0;
    while (n < info_units && n + 1 < kUrlUnits && given[n] != 0) ++n;
    memcpy(wide, given, n * sizeof(wchar_t));
    wide[n] = 0;
    char location[kUrlUnits], next[kUrlUnits];
    if (wide_to_utf8(wide, location, kUrlUnits) != 0) return;
    AcquireSRWLockExclusive(&g_url_lock);
    if (resolve_location(x->url, location, next, sizeof next) == 0) {
      copy_text(x->came_from, sizeof x->came_from, x->url);
      copy_text(x->url, sizeof x->url, next);
    }
    ReleaseSRWLockExclusive(&g_url_lock);
  }
}

// --- one download --------------------------------------------------------------------------------

struct Download {
  const char* url;
  const char* base_name;
  const char* elsewhere;  // another way to the file, for the final advice; may be null
  char part[kUtf8PathBytes];
  char meta[kUtf8PathBytes];  // beside the part file: what a later call needs to go on with it
  uint64_t expected_size;
  uint64_t ceiling;  // the most the part file may hold
  const ProgressSink* sink;
  double span_start, span_end;
  const DownloadTimings* timings;
  char reason[kMessageBytes];  // the current try's failure text
  // What the part file holds between tries. The next try asks only for the rest when the
  // answer that brought those bytes offered byte ranges; its validator (ETag, else
  // Last-Modified; empty when it had none) must come back unchanged.
  uint64_t kept;
  bool ranges;
  char validator[kValidatorBytes];
  bool assembled;  // the part file joins bytes of more than one answer
  // The current try.
  Exchange* x;
  StallWatch watch;
  LONG64 clock_from;  // the connection the stall clock runs from
  char host[kHostBytes];  // the server last asked, for messages
  unsigned long error;    // the failed call's error (0: the try failed otherwise)
  bool connected;         // a connection had been made when it failed
  uint64_t received;  // body bytes of this try
  bool proven;        // the body ended where its Content-Length said
  bool discard;       // the part file's bytes can't be continued
};

bool cancelled(const Download& d) {
  return d.sink != nullptr && d.sink->cancel != nullptr && *d.sink->cancel != 0;
}

bool interrupted(const Download& d) { return cancelled(d) || (d.x != nullptr && d.x->cancelled); }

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
  remove_tree(d.meta);
}

// The part file's bytes can be gone on with by a later call: a server that offers byte ranges
// sent them, and the meta file says from where and with which validator.
void keep_part_meta(const Download& d) {
  char text[kUrlUnits + kValidatorBytes + 32];
  format_into(text, sizeof text, "url=%s\nvalidator=%s\n", d.url, d.validator);
  if (write_text_file(d.meta, text) != 0) remove_tree(d.meta);
}

// A part file an earlier call left for this URL: its bytes are asked on with (If-Range sends
// the validator back, so a changed file comes whole). Any other part file goes.
void take_earlier_part(Download& d) {
  char url[kUrlUnits], validator[kValidatorBytes];
  const uint64_t size = is_file(d.part) ? file_size_or_zero(d.part) : 0;
  if (size > 0 && read_key_value(d.meta, "url", url, sizeof url) && strcmp(url, d.url) == 0 &&
      read_key_value(d.meta, "validator", validator, sizeof validator) && validator[0] != 0) {
    d.kept = size;
    d.ranges = true;
    copy_text(d.validator, sizeof d.validator, validator);
    char line[300];
    format_into(line, sizeof line, "going on with %s from byte %llu, kept from an earlier start", d.base_name,
                static_cast<unsigned long long>(size));
    report(d, -1, nullptr, line);
    return;
  }
  if (is_file(d.part)) remove_tree(d.part);  // (a folder there fails the first try's open)
  if (is_file(d.meta)) remove_tree(d.meta);
}

// The part file stays for a later call only when that call could go on with it.
void leave_part(Download& d) {
  if (d.ranges && d.validator[0] != 0 && file_size_or_zero(d.part) > 0) return;
  remove_tree(d.part);
  forget_part(d);
}

// The wait before a later try, in 100 ms steps, counted down on the status each second with
// the reason the last try failed; false when the cancel flag rose.
bool wait_before_try(const Download& d, int steps) {
  char status[600];
  int shown = -1;
  for (int i = 0; i < steps; ++i) {
    const int seconds = (steps - i + 9) / 10;
    if (i == 0 || (seconds != shown && (steps - i) % 10 == 0)) {
      format_into(status, sizeof status, "Downloading the tools: %s, trying again in %d s. The last try: %s",
                  d.base_name, i == 0 ? steps / 10 : seconds, d.reason);
      report(d, d.span_start, status, nullptr);
      shown = seconds;
    }
    if (cancelled(d)) return false;
    Sleep(100);
  }
  return !cancelled(d);
}

TryResult fail_try(Download& d, const char* format, ...) __attribute__((format(printf, 2, 3)));
TryResult fail_try(Download& d, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vformat_into(d.reason, sizeof d.reason, format, args);
  va_end(args);
  return kFailed;
}

// A write to the part file that failed: said as a full disk when the system says so (the C
// library's ENOSPC, or Windows' own errors for it), else as before.
TryResult write_failed(Download& d) {
  const unsigned long error = _doserrno;
  if (errno == ENOSPC || error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) {
    format_into(d.reason, sizeof d.reason,
                "the disk is full: %s couldn't be written. Free some space on that disk and start "
                "TOLV-PC again", d.part);
    return kDiskFull;
  }
  return fail_try(d, "couldn't write the download: is the disk full?");
}

// errno and _doserrno cleared before a write, so that write_failed reads this write's reason.
void clear_write_errors() {
  errno = 0;
  _doserrno = 0;
}

// The server the request reached last, from the exchange's address after redirects.
void note_host(Download& d) {
  char host[kHostBytes];
  AcquireSRWLockShared(&g_url_lock);
  const int found = url_host(d.x->url, host, sizeof host);
  ReleaseSRWLockShared(&g_url_lock);
  if (found == 0) copy_text(d.host, sizeof d.host, host);
}

bool start_exchange(Download& d) {
  auto* x = static_cast<Exchange*>(calloc(1, sizeof(Exchange)));
  if (x == nullptr) return false;
  InitializeSRWLock(&x->lock);
  InitializeConditionVariable(&x->to_helper);
  InitializeConditionVariable(&x->to_download);
  x->refs = 2;
  HANDLE thread = CreateThread(nullptr, 0, helper_main, x, 0, nullptr);
  if (thread == nullptr) {
    const DWORD error = GetLastError();
    x->refs = 1;
    release(x);
    SetLastError(error);
    return false;
  }
  CloseHandle(thread);
  d.x = x;
  stall_stop(&d.watch);
  d.clock_from = 0;
  AcquireSRWLockExclusive(&g_exchange_lock);
  g_exchange = x;
  ReleaseSRWLockExclusive(&g_exchange_lock);
  return true;
}

// Ends the try's exchange: its handles close, and its helper ends after the call it makes, if
// any (one left behind in a blocked call ends when that call gives up).
void end_exchange(Download& d) {
  Exchange* x = d.x;
  if (x == nullptr) return;
  AcquireSRWLockExclusive(&g_exchange_lock);
  if (g_exchange == x) g_exchange = nullptr;
  close_handles_locked(x);
  ReleaseSRWLockExclusive(&g_exchange_lock);
  let_helper_go(x);
  release(x);
  d.x = nullptr;
}

// The stall clock follows the helper's connection notices: it runs from the latest connection
// and stops while a new one is being made (a redirect to another server).
void follow_connection(Download& d) {
  const LONG64 at = d.x->connected_at;
  if (at == d.clock_from) return;
  d.clock_from = at;
  if (at == 0) stall_stop(&d.watch);
  else stall_start(&d.watch, d.timings->stall_ms, d.timings->stall_bytes, static_cast<uint64_t>(at));
}

TryResult stalled(Download& d) {
  return fail_try(d, "the server %s stopped sending (less than %d bytes in %d s)", d.host, d.timings->stall_bytes,
                  d.timings->stall_ms / 1000);
}

// Has the helper make one call and waits for it, watching the cancel flag and the stall rule.
// kComplete when the call returned (its outcome in the exchange); else the try ends here, with
// the request's handles closed and the helper left to finish by itself.
TryResult run_call(Download& d, Call call) {
  Exchange* x = d.x;
  AcquireSRWLockShared(&g_exchange_lock);
  x->call_request = x->request;
  ReleaseSRWLockShared(&g_exchange_lock);
  x->call = call;
  AcquireSRWLockExclusive(&x->lock);
  x->finished = false;
  x->posted = true;
  WakeConditionVariable(&x->to_helper);
  ReleaseSRWLockExclusive(&x->lock);
  bool finished = false;
  for (;;) {
    follow_connection(d);
    // A call that returned is looked at like one still running: a cancel that closed its
    // request made it fail, and data that came after the deadline came too late.
    const uint64_t now = GetTickCount64(), deadline = stall_deadline(&d.watch);
    const bool stop = interrupted(d), stall = !stop && now >= deadline;
    if (stop || stall) {
      note_host(d);
      close_handles(x);
      let_helper_go(x);
      return stop ? kCancelled : stalled(d);
    }
    if (finished) {
      if (call != Call::next_chunk) note_host(d);  // only sending and receiving follow redirects
      return kComplete;
    }
    const uint64_t left = deadline - now;
    const DWORD wait = left < kPollMs ? static_cast<DWORD>(left) : kPollMs;
    AcquireSRWLockExclusive(&x->lock);
    if (!x->finished && !x->woken) SleepConditionVariableSRW(&x->to_download, &x->lock, wait, 0);
    finished = x->finished;
    x->woken = false;
    ReleaseSRWLockExclusive(&x->lock);
  }
}

// A failed WinHTTP call, named by its cause: no connection, a server that answered wrongly or
// stopped sending, a secure connection that couldn't be made, or else the bare error.
TryResult net_failure(Download& d, DWORD error) {
  d.error = error;
  d.connected = d.x->connected_at != 0;
  switch (classify_net_error(error, d.x->connected_at != 0)) {
    case NetCause::no_connection:
      return fail_try(d, "couldn't reach %s (error %lu): is the PC online?", d.host, error);
    case NetCause::server_wrong:
      return fail_try(d, "the server %s answered wrongly (error %lu)", d.host, error);
    case NetCause::stopped:
      return fail_try(d, "the server %s stopped sending (error %lu)", d.host, error);
    case NetCause::secure:
      return fail_try(d, "couldn't make a secure connection to %s (error %lu)", d.host, error);
    case NetCause::other:
      break;
  }
  return fail_try(d, "couldn't download from %s (error %lu)", d.host, error);
}

struct Target {
  char url[kUrlUnits];
  wchar_t host[kHostUnits];
  wchar_t path[kUrlPathUnits];
  INTERNET_PORT port;
  bool secure;
};

bool crack_url(const char* url, Target* t) {
  wchar_t wide[kUrlUnits], extra[kUrlPathUnits];
  if (utf8_to_wide(url, wide, kUrlUnits) != 0) return false;
  URL_COMPONENTS uc = {};
  uc.dwStructSize = sizeof uc;
  uc.lpszHostName = t->host;
  uc.dwHostNameLength = kHostUnits;
  uc.lpszUrlPath = t->path;
  uc.dwUrlPathLength = kUrlPathUnits;
  uc.lpszExtraInfo = extra;
  uc.dwExtraInfoLength = kUrlPathUnits;
  if (!WinHttpCrackUrl(wide, 0, 0, &uc)) return false;
  // A query, when there is one, belongs to the request's path.
  if (extra[0] != 0 && wcslen(t->path) + wcslen(extra) < kUrlPathUnits) wcscat(t->path, extra);
  t->port = uc.nPort;
  t->secure = uc.nScheme == INTERNET_SCHEME_HTTPS;
  copy_text(t->url, sizeof t->url, url);
  return true;
}

// A header of the answer as UTF-8: 0 with its value, 1 when the answer has none, -1 when it
// has one that doesn't fit (value then empty).
int header_value(HINTERNET request, DWORD which, char* out, size_t size) {
  wchar_t wide[kHeaderUnits];
  DWORD bytes = sizeof wide;
  out[0] = 0;
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, wide, &bytes, WINHTTP_NO_HEADER_INDEX))
    return GetLastError() == ERROR_WINHTTP_HEADER_NOT_FOUND ? 1 : -1;
  wide[kHeaderUnits - 1] = 0;
  return wide_to_utf8(wide, out, static_cast<int>(size)) == 0 ? 0 : -1;
}

// The answer's validator for If-Range (empty when it has none); false when it has one that
// can't be sent back as it came, so that its bytes are never continued.
bool answer_validator(HINTERNET request, char* out, size_t size) {
  char etag[kHeaderUnits], date[kHeaderUnits];
  const int etag_found = header_value(request, WINHTTP_QUERY_ETAG, etag, sizeof etag);
  const int date_found = header_value(request, WINHTTP_QUERY_LAST_MODIFIED, date, sizeof date);
  return etag_found >= 0 && date_found >= 0 &&
         pick_validator(etag_found == 0 ? etag : nullptr, date_found == 0 ? date : nullptr, out, size) == 0;
}

// Takes the answer's validator, and whether its bytes may be continued later at all.
void note_validator(Download& d, HINTERNET request) {
  char ranges[32];
  d.ranges = header_value(request, WINHTTP_QUERY_ACCEPT_RANGES, ranges, sizeof ranges) == 0 &&
             _stricmp(ranges, "bytes") == 0 && answer_validator(request, d.validator, sizeof d.validator);
  if (!d.ranges) d.validator[0] = 0;
  if (d.ranges && d.validator[0] != 0) keep_part_meta(d);
  else remove_tree(d.meta);
}

// A 206 continues the part file only when it starts where the kept bytes end and its
// validator is the one the kept bytes came with.
bool continues_part(const Download& d, HINTERNET request) {
  char range_text[kHeaderUnits], validator[kValidatorBytes];
  ContentRange range;
  return header_value(request, WINHTTP_QUERY_CONTENT_RANGE, range_text, sizeof range_text) == 0 &&
         parse_content_range(range_text, &range) == 0 && range.first == d.kept &&
         answer_validator(request, validator, sizeof validator) && strcmp(validator, d.validator) == 0;
}

// Redirects stay in WinHTTP's hands, within what is left of the try's bound, and never from
// HTTPS down to HTTP.
void set_request_options(HINTERNET request, const DownloadTimings& tm, Exchange* x) {
  // Some WinHTTP versions don't bound the wait for the answer by the session's time-outs.
  DWORD receive = static_cast<DWORD>(tm.receive_ms);
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receive, sizeof receive);
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(x);
  WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
  WinHttpSetStatusCallback(request, on_status, WINHTTP_CALLBACK_FLAG_REDIRECT | WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER,
                           0);
  const DWORD redirects = static_cast<DWORD>(x->redirects);
  DWORD left = redirects < kMaxRedirects ? kMaxRedirects - redirects : 0;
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

TryResult refuse_unencrypted(Download& d, const char* host) {
  return fail_try(d, "%s redirected the download to plain HTTP, which is refused", host);
}

// A redirect down to plain HTTP that WinHTTP saw (and refused, or followed anyway): the server
// that sent it is the one before the latest redirect.
TryResult refuse_followed_unencrypted(Download& d) {
  char host[kHostBytes];
  AcquireSRWLockShared(&g_url_lock);
  const int found = url_host(d.x->came_from, host, sizeof host);
  ReleaseSRWLockShared(&g_url_lock);
  return refuse_unencrypted(d, found == 0 ? host : d.host);
}

TryResult too_many_redirects(Download& d) {
  return fail_try(d, "the server %s answered wrongly: it redirected the download too many times", d.host);
}

// The answer's status code. A redirect the client left alone comes back as kComplete with its
// code, for one_try to follow; anything else but the codes the try can use is a failure.
TryResult check_status(Download& d, const Target& t, HINTERNET request, DWORD* status) {
  DWORD size = sizeof *status;
  *status = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                      status, &size, WINHTTP_NO_HEADER_INDEX);
  if (went_unencrypted(t, request)) return refuse_followed_unencrypted(d);
  if (*status == 200 || is_redirect(*status) || (resuming(d) && (*status == 206 || *status == 416))) return kComplete;
  return fail_try(d, "%s answered %lu", d.host, *status);
}

// Opens a request for the target on the try's exchange (after closing an earlier one's) and
// has the helper send it and wait for the answer's headers.
TryResult ask(Download& d, const Target& t, DWORD* status) {
  Exchange* x = d.x;
  if (interrupted(d)) return kCancelled;
  close_handles(x);
  AcquireSRWLockExclusive(&g_url_lock);
  copy_text(x->url, sizeof x->url, t.url);
  x->came_from[0] = 0;
  ReleaseSRWLockExclusive(&g_url_lock);
  note_host(d);
  HINTERNET session = WinHttpOpen(L"TOLV-PC-setup/1", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr)
    session = WinHttpOpen(L"TOLV-PC-setup/1", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) return fail_try(d, "Windows' HTTPS couldn't start (error %lu)", GetLastError());
  const DownloadTimings& tm = *d.timings;
  WinHttpSetTimeouts(session, tm.resolve_ms, tm.connect_ms, tm.send_ms, tm.receive_ms);
  HINTERNET connection = WinHttpConnect(session, t.host, t.port, 0);
  const DWORD connect_error = GetLastError();
  HINTERNET request = nullptr;
  if (connection != nullptr)
    request = WinHttpOpenRequest(connection, L"GET", t.path, nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                 t.secure ? WINHTTP_FLAG_SECURE : 0);
  const DWORD request_error = GetLastError();
  AcquireSRWLockExclusive(&g_exchange_lock);  // from now on cancel_download closes them
  x->session = session;
  x->connection = connection;
  x->request = request;
  ReleaseSRWLockExclusive(&g_exchange_lock);
  if (connection == nullptr) return fail_try(d, "couldn't reach %s (error %lu)", d.host, connect_error);
  InterlockedExchange64(&x->connected_at, 0);
  stall_stop(&d.watch);  // until this request's connection is made
  d.clock_from = 0;
  if (request == nullptr) return net_failure(d, request_error);
  set_request_options(request, tm, x);
  x->headers[0] = 0;
  if (resuming(d)) {
    wchar_t from[24], validator[kValidatorBytes];
    _ui64tow(d.kept, from, 10);
    utf8_to_wide(d.validator, validator, kValidatorBytes);
    format_wide(x->headers, kRangeHeaderUnits,
                validator[0] ? L"Range: bytes=%ls-\r\nIf-Range: %ls" : L"Range: bytes=%ls-", from, validator);
  }
  TryResult r = run_call(d, Call::send);
  if (r != kComplete) return r;
  if (x->ok) {
    // The request went out, so a connection was made even if no notice said so.
    if (!d.watch.running) stall_start(&d.watch, tm.stall_ms, tm.stall_bytes, GetTickCount64());
    r = run_call(d, Call::receive);
    if (r != kComplete) return r;
  }
  if (!x->ok) {
    // WinHTTP gives the same error for a redirect beyond the bound and for one from HTTPS
    // down to HTTP; the count tells them apart.
    if (x->error == ERROR_WINHTTP_REDIRECT_FAILED)
      return static_cast<DWORD>(x->redirects) >= kMaxRedirects ? too_many_redirects(d) : refuse_followed_unencrypted(d);
    return net_failure(d, x->error);
  }
  return check_status(d, t, request, status);
}

// Empties the part file, which was opened for appending, so the answer starts it afresh.
bool start_part_over(Download& d, FILE* part) {
  forget_part(d);
  return fflush(part) == 0 && _chsize_s(_fileno(part), 0) == 0;
}

void report_progress(const Download& d, uint64_t received, uint64_t total) {
  const uint64_t shown = received < total ? received : total;
  char status[256];
  format_into(status, sizeof status, "Downloading the tools: %s, %.1f of %.1f MB", d.base_name,
              static_cast<double>(shown) / 1000000.0, static_cast<double>(total) / 1000000.0);
  report(d, d.span_start + (d.span_end - d.span_start) * progress_share(received, total), status, nullptr);
}

TryResult past_ceiling(Download& d, const char* verb, uint64_t bytes) {
  d.discard = true;  // the bytes so far may belong to whatever the server is sending instead
  const unsigned long long ceiling = d.ceiling;
  if (bytes == 0) {
    if (d.expected_size != 0)
      return fail_try(d, "the server %s %s more than the file's size (%llu bytes)", d.host, verb, ceiling);
    return fail_try(d, "the server %s %s more than %llu bytes, more than the file can be", d.host, verb, ceiling);
  }
  if (d.expected_size != 0)
    return fail_try(d, "the server %s %s %llu bytes, more than the file's size (%llu bytes)", d.host, verb,
                    static_cast<unsigned long long>(bytes), ceiling);
  return fail_try(d, "the server %s %s %llu bytes, more than the file can be", d.host, verb,
                  static_cast<unsigned long long>(bytes));
}

// The end of the body: short of its Content-Length is a cut; without one, nothing proves it
// whole and the digest decides whether it was.
TryResult body_ended(Download& d, bool has_length, uint64_t announced) {
  switch (body_end(has_length, announced, d.received)) {
    case BodyEnd::short_of:
      return fail_try(d, "the download stopped after %llu of %llu bytes",
                      static_cast<unsigned long long>(d.kept + d.received),
                      static_cast<unsigned long long>(d.kept + announced));
    case BodyEnd::whole:
      d.proven = true;
      return kComplete;
    case BodyEnd::unproven:
      break;
  }
  return kComplete;
}

// Streams the answer onto the end of the part file (after d.kept bytes), never past the
// ceiling.
TryResult transfer(Download& d, FILE* part) {
  Exchange* x = d.x;
  char length_text[kHeaderUnits];
  uint64_t announced = 0;
  const int found = header_value(x->request, WINHTTP_QUERY_CONTENT_LENGTH, length_text, sizeof length_text);
  if (found < 0 || (found == 0 && parse_content_length(length_text, &announced) != 0))
    return fail_try(d, "the server %s answered wrongly: its Content-Length \"%s\" isn't a size", d.host, length_text);
  const bool has_length = found == 0;
  if (has_length && (announced > d.ceiling || d.kept > d.ceiling - announced))
    return past_ceiling(d, "announced", d.kept + announced);
  const uint64_t total = d.expected_size != 0 ? d.expected_size : (has_length ? d.kept + announced : 0);
  uint64_t last_percent = 0;
  bool reported = false;
  for (;;) {
    TryResult r = run_call(d, Call::next_chunk);
    if (r != kComplete) return r;
    if (!x->ok) return net_failure(d, x->error);
    const DWORD got = x->count;
    if (got == 0) return body_ended(d, has_length, announced);
    d.received += got;
    stall_add(&d.watch, GetTickCount64(), got);
    if (d.kept + d.received > d.ceiling) return past_ceiling(d, "sent", 0);
    clear_write_errors();
    if (fwrite(x->buffer, 1, got, part) != got) return write_failed(d);
    if (interrupted(d)) return kCancelled;
    if (d.sink != nullptr && total != 0) {
      const uint64_t percent = static_cast<uint64_t>(progress_share(d.kept + d.received, total) * 100);
      if (!reported || percent != last_percent) report_progress(d, d.kept + d.received, total);
      reported = true;
      last_percent = percent;
    }
  }
}

// A redirect that WinHTTP left to us (some versions don't follow every code): the same
// rules, never from HTTPS down to HTTP. The Location is read against the address of the
// answer that sent it.
TryResult follow(Download& d, Target& target, HINTERNET request, DWORD status) {
  char location[kUrlUnits], base[kUrlUnits], next_url[kUrlUnits];
  wchar_t wide[kUrlUnits];
  DWORD size = sizeof wide;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, wide, &size,
                           WINHTTP_NO_HEADER_INDEX))
    return fail_try(d, "the server %s answered wrongly: a redirect (%lu) that doesn't say where to", d.host, status);
  wide[kUrlUnits - 1] = 0;
  AcquireSRWLockShared(&g_url_lock);
  copy_text(base, sizeof base, d.x->url);
  ReleaseSRWLockShared(&g_url_lock);
  Target next;
  if (wide_to_utf8(wide, location, kUrlUnits) != 0 ||
      resolve_location(base, location, next_url, sizeof next_url) != 0 || !crack_url(next_url, &next))
    return fail_try(d, "the server %s answered wrongly: it redirected the download to an address that can't be used",
                    d.host);
  if (target.secure && !next.secure) return refuse_unencrypted(d, d.host);
  target = next;
  return kComplete;
}

// One try: ask (for the rest, when the part file can be continued), then stream the answer.
// An answer that can't continue the part file (a changed validator, another offset, a range
// the server can't give) empties it and the whole file is asked for at once.
TryResult one_try(Download& d, FILE* part) {
  Target target;
  if (!crack_url(d.url, &target)) return fail_try(d, "a bad address: %s", d.url);
  for (;;) {
    DWORD status = 0;
    const bool asked_rest = resuming(d);
    TryResult r = ask(d, target, &status);
    if (r != kComplete) return r;
    HINTERNET request = d.x->request;
    if (is_redirect(status)) {
      if (static_cast<DWORD>(InterlockedIncrement(&d.x->redirects)) > kMaxRedirects) return too_many_redirects(d);
      r = follow(d, target, request, status);
      if (r != kComplete) return r;
      continue;
    }
    if (asked_rest && status == 206 && continues_part(d, request)) {
      d.assembled = true;
      return transfer(d, part);
    }
    clear_write_errors();
    if (asked_rest && !start_part_over(d, part)) return write_failed(d);
    if (status != 200) continue;  // asked_rest was true, and now the part file is empty
    note_validator(d, request);
    return transfer(d, part);
  }
}

int finish(char* message, size_t size, const char* text, int result) {
  copy_text(message, size, text);
  return result;
}

// The part file's digest decides; only then does it replace whatever stands at dest. 0 when
// in place; -1 for a final failure; 1 for a failed try: a file joined from several answers may
// be wrong through the join (it goes, and the next try starts over), and one whose end nothing
// proved may be wrong through a cut (it stays, for the next try to go on from).
int check_and_place(Download& d, const char* dest, const char* expected, char* message, size_t size) {
  char digest[65];
  sha256_file(d.part, digest);
  if (strcmp(digest, expected) != 0) {
    if (!d.proven && !d.assembled) {
      format_into(d.reason, sizeof d.reason,
                  "the download from %s ended after %llu bytes with nothing to show it was whole", d.host,
                  static_cast<unsigned long long>(file_size_or_zero(d.part)));
      return 1;
    }
    format_into(d.reason, sizeof d.reason,
                "%s isn't the file it should be (SHA-256 %s, not %s): nothing of it was used", d.base_name, digest,
                expected);
    remove_tree(d.part);
    const bool joined = d.assembled;
    forget_part(d);
    if (joined) return 1;
    return finish(message, size, d.reason, -1);
  }
  remove_tree(dest);
  if (move_into_place(d.part, dest, d.reason, sizeof d.reason) != 0) return finish(message, size, d.reason, -1);
  remove_tree(d.meta);
  char line[300];
  format_into(line, sizeof line, "downloaded %s, SHA-256 %s", d.base_name, digest);
  report(d, d.span_end, nullptr, line);
  return 0;
}

int cancel_download(Download& d, char* message, size_t size) {
  leave_part(d);
  return finish(message, size, "cancelled", -1);
}

// The message after the last try: its reason and what the player can do. "or ..." offers the
// other way to the file when the caller named one.
int give_up(Download& d, bool offline, char* message, size_t size) {
  leave_part(d);
  char final_text[kMessageBytes];
  const char* joint = d.elsewhere ? ", or " : "";
  const char* other = d.elsewhere ? d.elsewhere : "";
  if (offline) {
    format_into(final_text, sizeof final_text,
                "couldn't reach %s: the PC seems to be offline (error %lu). Connect it to the internet and "
                "start TOLV-PC again%s%s.",
                d.host, d.error, joint, other);
  } else {
    format_into(final_text, sizeof final_text, "%s\n\nThe site may be busy: try again later%s%s.", d.reason, joint,
                other);
  }
  return finish(message, size, final_text, -1);
}

TryResult run_try(Download& d, FILE* part) {
  d.received = 0;
  d.proven = false;
  d.discard = false;
  d.error = 0;
  d.connected = false;
  if (!start_exchange(d)) return fail_try(d, "couldn't start the download (error %lu)", GetLastError());
  TryResult r = one_try(d, part);
  end_exchange(d);
  return r;
}

}  // namespace

int download_file(const char* url, const char* dest, const char* expected_sha256, uint64_t expected_size,
                  const ProgressSink* sink, double span_start, double span_end, char* message,
                  size_t message_size, const DownloadTimings* timings, const char* elsewhere) {
  Download d = {};
  d.url = url;
  d.base_name = base_name_of(dest);
  d.elsewhere = elsewhere;
  format_into(d.part, sizeof d.part, "%s.part", dest);
  format_into(d.meta, sizeof d.meta, "%s.part.meta", dest);
  d.expected_size = expected_size;
  d.sink = sink;
  d.span_start = span_start;
  d.span_end = span_end;
  d.timings = timings != nullptr ? timings : &kDownloadTimings;
  d.ceiling = download_ceiling(expected_size, d.timings->unsized_ceiling);
  take_earlier_part(d);
  TryFailure before = {};
  int wait_steps = 0;
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    if (attempt > 1 && !wait_before_try(d, wait_steps)) return cancel_download(d, message, message_size);
    if (cancelled(d)) return cancel_download(d, message, message_size);
    if (!resuming(d)) forget_part(d);
    FILE* part = open_utf8(d.part, resuming(d) ? "ab" : "wb");
    if (part == nullptr) {
      format_into(d.reason, sizeof d.reason, "couldn't write %s", d.part);
      if (attempt > 1) remove_tree(d.part);
      return finish(message, message_size, d.reason, -1);
    }
    const uint64_t started = GetTickCount64();
    TryResult r = run_try(d, part);
    const TryFailure failure = {d.error, d.connected, GetTickCount64() - started};
    clear_write_errors();
    if (fclose(part) != 0 && r == kComplete) r = write_failed(d);
    if (r == kDiskFull) {
      leave_part(d);
      return finish(message, message_size, d.reason, -1);
    }
    if (r == kComplete) {
      const int placed = check_and_place(d, dest, expected_sha256, message, message_size);
      if (placed <= 0) return placed;
      r = kFailed;  // tried again: from byte 0 after a join, from the bytes kept after an unproven end
    }
    if (r == kCancelled) return cancel_download(d, message, message_size);
    if (d.discard) forget_part(d);
    else d.kept = file_size_or_zero(d.part);
    char line[700];
    format_into(line, sizeof line, "download try %d of %d failed (%llu bytes received): %s", attempt, kTries,
                static_cast<unsigned long long>(d.received), d.reason);
    report(d, -1, nullptr, line);
    const AfterFailure next = after_failed_try(failure, attempt > 1 ? &before : nullptr);
    before = failure;
    if (next == AfterFailure::offline) return give_up(d, true, message, message_size);
    if (attempt < kTries)
      wait_steps = next == AfterFailure::quick_check ? d.timings->offline_check_steps
                                                     : d.timings->wait_steps[attempt - 1];
  }
  return give_up(d, false, message, message_size);
}

void cancel_download() {
  AcquireSRWLockExclusive(&g_exchange_lock);
  if (g_exchange != nullptr) {
    InterlockedExchange(&g_exchange->cancelled, 1);
    close_handles_locked(g_exchange);
    AcquireSRWLockExclusive(&g_exchange->lock);
    g_exchange->woken = true;
    WakeConditionVariable(&g_exchange->to_download);
    ReleaseSRWLockExclusive(&g_exchange->lock);
  }
  ReleaseSRWLockExclusive(&g_exchange_lock);
}
