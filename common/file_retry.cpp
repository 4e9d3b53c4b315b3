/*
 * Runs a file operation again while its error looks temporary, with growing waits taken from a
 * limited budget. The move and delete wrappers each pack their arguments behind a void pointer and
 * start a fresh FileRetry; retry_file_call then alternates between the attempt and
 * file_retry_wait_ms until success, a lasting error or a wait of 0. The remaining functions turn
 * the final error number into UTF-8 text, each building on the one before.
 */
#include "common/file_retry.h"

#include "common/text.h"

bool file_error_is_transient(unsigned long error, bool emptied_folder) {
  switch (error) {
    case kErrorAccessDenied:
    case kErrorSharingViolation:
    case kErrorLockViolation:
    case kErrorDeletePending:
      return true;
    case kErrorDirNotEmpty:
      return emptied_folder;
    default:
      return false;
  }
}

unsigned file_retry_wait_ms(const FileRetryTimings& timings, unsigned failures, unsigned waited_ms) {
  if (failures == 0 || waited_ms >= timings.total_ms) return 0;
  unsigned wait = timings.first_wait_ms;
  // With the default timings the waits run 25, 50, 100, 200, 400, 800, then 1000 each. Stopping at
  // the cap also keeps the doubling from overflowing after many failures.
  for (unsigned i = 1; i < failures && wait < timings.longest_wait_ms; ++i) wait *= 2;
  if (wait > timings.longest_wait_ms) wait = timings.longest_wait_ms;
  // The last wait is cut to what remains: after 9575 ms of default waits the next is 425, not
  // 1000, which ends the budget at exactly 10000.
  const unsigned left = timings.total_ms - waited_ms;
  return wait < left ? wait : left;
}

#ifdef _WIN32
#include <windows.h>

#include "common/wide_text.h"

unsigned long retry_file_call(FileRetry* retry, FileAttempt attempt, void* context,
                              bool emptied_folder) {
  const FileRetryTimings& timings = retry->timings ? *retry->timings : kFileRetryTimings;
  unsigned long error = attempt(context);
  for (unsigned failures = 1; error != 0 && file_error_is_transient(error, emptied_folder); ++failures) {
    const unsigned wait = file_retry_wait_ms(timings, failures, retry->waited_ms);
    if (wait == 0) break;
    Sleep(wait);
    retry->waited_ms += wait;
    error = attempt(context);
  }
  // The attempt may have replaced the system's error with its own, and later calls may have
  // changed the thread's last error, so the returned value is stored again.
  SetLastError(error);
  return error;
}

namespace {

// Access denied is final where the place itself says why: a read-only file (the user's
// choice) or a folder standing where a file should go. Anything else may be a scanner's moment.
unsigned long final_if_explained(unsigned long error, const wchar_t* path) {
  // The codes substituted below are not in file_error_is_transient's list, so returning one ends
  // the retry loop at once. If the attributes can't be read, access denied stays and is retried,
  // as with a pending delete.
  if (error != kErrorAccessDenied || path == nullptr) return error;
  const DWORD a = GetFileAttributesW(path);
  if (a == INVALID_FILE_ATTRIBUTES) return error;
  if (a & FILE_ATTRIBUTE_DIRECTORY) return ERROR_ALREADY_EXISTS;
  return (a & FILE_ATTRIBUTE_READONLY) ? kErrorFileReadOnly : error;
}

struct Move {
  const wchar_t* from;
  const wchar_t* to;
  DWORD flags;
};

unsigned long try_move(void* context) {
  auto* m = static_cast<Move*>(context);
  if (MoveFileExW(m->from, m->to, m->flags)) return 0;
  const unsigned long error = GetLastError();
  // Only a replacing move can be refused because of the attributes of the file at the target, so
  // otherwise null skips that check.
  return final_if_explained(error, (m->flags & MOVEFILE_REPLACE_EXISTING) ? m->to : nullptr);
}

unsigned long try_delete(void* context) {
  auto* path = static_cast<const wchar_t*>(context);
  if (DeleteFileW(path)) return 0;
  return final_if_explained(GetLastError(), path);
}

}  // namespace

unsigned long move_file_retrying(const wchar_t* from, const wchar_t* to, unsigned long flags,
                                 const FileRetryTimings* timings) {
  Move move = {from, to, static_cast<DWORD>(flags)};
  FileRetry retry = {timings, 0};
  return retry_file_call(&retry, try_move, &move);
}

unsigned long delete_file_retrying(const wchar_t* path, const FileRetryTimings* timings) {
  FileRetry retry = {timings, 0};
  return retry_file_call(&retry, try_delete, const_cast<wchar_t*>(path));
}

void system_error_text(unsigned long error, char* out, size_t size) {
  if (out == nullptr || size == 0) return;
  wchar_t text[512];
  windows_error_text(error, text, 512);
  if (text[0] == 0 || wide_to_utf8(text, out, static_cast<int>(size)) != 0)
    format_into(out, size, "Windows error %lu", error);
}

void describe_system_error(char* out, size_t size, unsigned long error) {
  char text[512];
  system_error_text(error, text, sizeof text);
  format_into(out, size, "%s (error %lu)", text, error);
}

void describe_file_error(char* out, size_t size, const char* what, unsigned long error) {
  char reason[560];
  describe_system_error(reason, sizeof reason, error);
  format_into(out, size, "%s: %s", what, reason);
}

int move_into_place(const char* from, const char* to, char* message, size_t size,
                    const FileRetryTimings* timings) {
  wchar_t wide_from[kWidePathUnits], wide_to[kWidePathUnits];
  // This error stands when either path can't be widened, so the failure is reported without a move
  // being tried.
  unsigned long error = ERROR_INVALID_NAME;
  if (widen_path(from, wide_from, kWidePathUnits) == 0 && widen_path(to, wide_to, kWidePathUnits) == 0)
    error = move_file_retrying(wide_from, wide_to, MOVEFILE_REPLACE_EXISTING, timings);
  if (error == 0) return 0;
  char what[kWidePathUnits];
  format_into(what, sizeof what, "couldn't move %s into place", to);
  describe_file_error(message, size, what, error);
  return -1;
}
#endif
