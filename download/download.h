#pragma once
// Tool downloads over HTTPS with WinHTTP: four tries with growing waits that go on from the
// bytes already received where the server allows it, redirects within a bound (never from
// HTTPS down to HTTP), a size ceiling and a stall rule against servers that send too much or
// too slowly, progress through the ProgressSink, cancellation that interrupts a blocked call,
// and a digest check before the file is put in place.
#include <cstddef>
#include <cstdint>

#include "common/progress_sink.h"

// The progress plan's weight of a file whose size the table doesn't give.
constexpr uint64_t kUnsizedToolWeight = 25000000;

// Waits, WinHTTP time-outs and limits of a download. The product always uses
// kDownloadTimings; tests pass short ones.
struct DownloadTimings {
  int wait_steps[3];  // steps of 100 ms before tries 2, 3 and 4
  int resolve_ms;
  int connect_ms;
  int send_ms;
  int receive_ms;
  // The stall rule: a try fails when less than stall_bytes arrive in any stall_ms after the
  // connection was made.
  int stall_ms;
  int stall_bytes;
  // The most a file of unknown size may take; a table size is the ceiling where there is one.
  uint64_t unsized_ceiling;
  // Steps of 100 ms before the one try that confirms a PC without a network
  // (download_rules.h: after_failed_try).
  int offline_check_steps;
};
// 5, 20, 45 s; 30, 30, 60, 60 s; 4 KiB in 30 s; 4 times the weight of an unsized file; 2 s.
extern const DownloadTimings kDownloadTimings;

// Fetches url into dest (UTF-8 paths) through dest + ".part", and moves it into place only
// when its SHA-256 equals expected_sha256. Reports within [span_start, span_end] of the whole
// setup through sink (may be null) and polls its cancel flag. 0 when the file lies at dest;
// -1 with the reason in message ("cancelled" when the flag stopped it). A file joined from
// several answers, or one whose end nothing proved (no Content-Length), that fails its digest
// is tried again; one that arrived whole by its Content-Length and fails it ends the download.
//
// A part file that a server offering byte ranges began stays when the download is cancelled
// or gives up, beside dest + ".part.meta" (its URL and validator), so that a later call for
// the same URL asks only for the rest (If-Range: a changed file comes whole).
//
// After the last try, or when the PC turns out to be offline, the message ends with advice for
// the player; elsewhere, when given, names another way to the file ("extract X beside Y"),
// offered as the alternative.
int download_file(const char* url, const char* dest, const char* expected_sha256,
                  uint64_t expected_size, const ProgressSink* sink, double span_start,
                  double span_end, char* message, size_t message_size,
                  const DownloadTimings* timings = &kDownloadTimings,
                  const char* elsewhere = nullptr);

// Interrupts the running download from another thread: its request handles are closed, so a
// blocked WinHTTP call returns, and download_file returns "cancelled" at once. Nothing when no
// download runs. The caller raises the sink's cancel flag first; that flag alone is seen
// within 100 ms.
void cancel_download();
