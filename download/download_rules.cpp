#include "download/download_rules.h"

uint64_t download_ceiling(uint64_t expected_size, uint64_t unsized_ceiling) {
  return expected_size != 0 ? expected_size : unsized_ceiling;
}

BodyEnd body_end(bool has_length, uint64_t length, uint64_t received) {
  if (!has_length) return BodyEnd::unproven;
  return received < length ? BodyEnd::short_of : BodyEnd::whole;
}

void stall_start(StallWatch* watch, uint64_t window_ms, uint64_t min_bytes, uint64_t now_ms) {
  *watch = StallWatch{};
  watch->window_ms = window_ms;
  watch->min_bytes = min_bytes;
  watch->running = true;
  watch->started_ms = now_ms;
}

void stall_stop(StallWatch* watch) { watch->running = false; }

void stall_add(StallWatch* watch, uint64_t now_ms, uint64_t bytes) {
  if (!watch->running || bytes == 0) return;
  watch->total += bytes;
  if (watch->count > 0) {
    StallWatch::Mark& last = watch->marks[(watch->first + watch->count - 1) % kStallMarks];
    if (now_ms - last.begin_ms < watch->window_ms / 16) {
      last.at_ms = now_ms;
      last.total = watch->total;
      return;
    }
  }
  if (watch->count == kStallMarks) {
    watch->first = (watch->first + 1) % kStallMarks;
    --watch->count;
  }
  watch->marks[(watch->first + watch->count) % kStallMarks] = {now_ms, now_ms, watch->total};
  ++watch->count;
}

// The window ending at t holds the bytes that came after t - window. Without more data the
// rule fails once that start passes the arrival that lifted the total above total - min_bytes;
// the mark holding that arrival gives its latest possible time.
uint64_t stall_deadline(const StallWatch* watch) {
  if (!watch->running || watch->min_bytes == 0) return UINT64_MAX;
  const uint64_t first_window = watch->started_ms + watch->window_ms;
  if (watch->total < watch->min_bytes) return first_window;
  const uint64_t threshold = watch->total - watch->min_bytes;
  for (int i = 0; i < watch->count; ++i) {
    const StallWatch::Mark& m = watch->marks[(watch->first + i) % kStallMarks];
    if (m.total > threshold) {
      const uint64_t deadline = m.at_ms + watch->window_ms;
      return deadline > first_window ? deadline : first_window;
    }
  }
  return first_window;  // not reached: the newest mark holds the whole total
}

NetCause classify_net_error(unsigned long error, bool connected) {
  switch (error) {
    case 12007:  // WinHTTP: the name was not resolved
    case 12029:  // WinHTTP: no connection could be made
    case 10050:  // the network is down
    case 10051:  // the network can't be reached
    case 10061:  // refused
    case 10065:  // no route to the host
    case 11001:  // no such host
    case 11002:  // no answer from the name server yet
    case 11004:  // the name has no address
      return NetCause::no_connection;
    case 12002:  // WinHTTP's time-out
    case 10060:  // the socket's time-out (what Wine passes through)
    case 12030:  // the connection was ended
    case 10053:  // aborted on this side
    case 10054:  // reset by the other side
      return connected ? NetCause::stopped : NetCause::no_connection;
    case 12150:  // a header the answer needs is missing (a redirect without Location)
    case 12152:  // the answer is not HTTP
    case 12153:  // a malformed header
    case 12156:  // the redirects can't be followed
    case 12181:  // too many headers
    case 12182:  // headers too large
    case 12183:  // a chunk header too large
    case 12184:  // too much to drain before a redirect
    case 12190:  // the protocol the server chose doesn't match
      return NetCause::server_wrong;
    case 12037:  // the certificate's date
    case 12038:  // the certificate's name
    case 12044:  // the server wants a client certificate
    case 12045:  // an unknown authority
    case 12057:  // revocation couldn't be checked
    case 12157:  // the secure channel failed
    case 12169:  // an invalid certificate
    case 12170:  // a revoked certificate
    case 12175:  // the secure connection failed
    case 12179:  // a certificate for another use
      return NetCause::secure;
    default:
      return NetCause::other;
  }
}

namespace {

// No name, no route, no connection, at once: what a PC without a network gets. The causes are
// those that mean no connection even after one was made; a time-out or a dropped connection is
// a server's doing.
bool fails_like_offline(const TryFailure& f) {
  if (f.connected || f.took_ms > kOfflineFailMs) return false;
  return classify_net_error(f.error, true) == NetCause::no_connection;
}

}  // namespace

AfterFailure after_failed_try(const TryFailure& now, const TryFailure* before) {
  if (!fails_like_offline(now)) return AfterFailure::usual_wait;
  if (before != nullptr && fails_like_offline(*before) && before->error == now.error)
    return AfterFailure::offline;
  return AfterFailure::quick_check;
}

double progress_share(uint64_t received, uint64_t total) {
  if (total == 0 || received >= total) return total == 0 ? 0.0 : 1.0;
  return static_cast<double>(received) / static_cast<double>(total);
}
