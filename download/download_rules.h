#pragma once
// The decisions of a tool download that need no network: when an answer's body is proven
// whole, how much a download may write, when a server counts as stalled, what a Windows error
// says about the cause, and how far the progress may go. Portable, so they are tested as
// tables of cases.
#include <cstddef>
#include <cstdint>

// --- the size ceiling ---

// The most a download may write: the table's size when it gives one, else the ceiling given
// for files of unknown size.
uint64_t download_ceiling(uint64_t expected_size, uint64_t unsized_ceiling);

// --- the end of a body ---

enum class BodyEnd {
  whole,     // as long as the answer's Content-Length said: a digest that differs is final
  short_of,  // shorter than the Content-Length: a cut
  unproven,  // no Content-Length: only the digest can tell a cut from a whole file
};
BodyEnd body_end(bool has_length, uint64_t length, uint64_t received);

// --- the stall rule ---

// A try fails as stalled when less than min_bytes arrived in any window_ms since its clock
// started (the connection to the server). Arrivals are kept as marks, each covering at least a
// sixteenth of the window, so the rule is checked within that much of the exact moment and
// never earlier.
constexpr int kStallMarks = 20;
struct StallWatch {
  uint64_t window_ms;
  uint64_t min_bytes;
  bool running;
  uint64_t started_ms;
  uint64_t total;  // bytes since the start
  struct Mark {
    uint64_t begin_ms;  // the first arrival the mark covers
    uint64_t at_ms;     // the last one
    uint64_t total;     // bytes up to and with it
  } marks[kStallMarks];
  int first;
  int count;
};

// Starts (or restarts) the clock at now_ms with nothing received.
void stall_start(StallWatch* watch, uint64_t window_ms, uint64_t min_bytes, uint64_t now_ms);
void stall_stop(StallWatch* watch);  // no deadline until the next start
void stall_add(StallWatch* watch, uint64_t now_ms, uint64_t bytes);
// The moment at which the rule fails when nothing more arrives; UINT64_MAX while stopped or
// when min_bytes is 0.
uint64_t stall_deadline(const StallWatch* watch);

// --- what a failed Windows call says ---

enum class NetCause {
  no_connection,  // no name, no route, no connection: the PC or its network
  server_wrong,   // the server answered, but not in a way a download can use
  stopped,        // the server was reached and then went quiet or dropped the connection
  secure,         // the secure connection couldn't be made (certificate, TLS)
  other,
};
// connected: the connection to the server had been made when the call failed; a time-out or a
// dropped connection before that is no connection at all.
NetCause classify_net_error(unsigned long error, bool connected);

// --- an offline PC ---

// A failed try, as far as telling a PC without a network from a slow or busy server goes.
struct TryFailure {
  unsigned long error;  // the failed WinHTTP call's error; 0 for any other failure
  bool connected;       // a connection to the server had been made by then
  uint64_t took_ms;     // from the try's start to its failure
};

// A name that can't be resolved or a connection that can't be made fails within this much
// when the PC has no network; a server that is merely slow takes longer.
constexpr uint64_t kOfflineFailMs = 1500;

enum class AfterFailure {
  usual_wait,    // the usual tries and waits
  quick_check,   // a short wait, then one try to confirm the PC is offline
  offline,       // the PC is offline: no more tries
};

// What follows a failed try (now), given the one before it (null for the first): a try that
// fails at once without reaching a server, for want of a name or a connection, is checked once
// more after a short wait; failing that way again, with the same error, means the PC is
// offline. Time-outs, cut connections and answers of the server keep the usual tries.
AfterFailure after_failed_try(const TryFailure& now, const TryFailure* before);

// --- progress ---

// The share of an entry's span that received bytes of total fill, never past the whole span.
double progress_share(uint64_t received, uint64_t total);
