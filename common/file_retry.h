#pragma once
// Renames, replaces and deletes of files and folders this program wrote, tried again while
// another program holds them for a moment. Antivirus scanners and indexers open a file right
// after it is written, often without delete sharing, and Windows then refuses to rename or
// delete it for a few seconds; installers wait that out, and so do we.
//
// The decision (which errors, how long) is plain code, tested as a table; the Win32 calls
// that use it are below the seam.
#include <cstddef>

// Windows' error numbers, named here so that the decision builds anywhere.
inline constexpr unsigned long kErrorAccessDenied = 5;       // also what a pending delete gives
inline constexpr unsigned long kErrorSharingViolation = 32;
inline constexpr unsigned long kErrorLockViolation = 33;
inline constexpr unsigned long kErrorDirNotEmpty = 145;
inline constexpr unsigned long kErrorDeletePending = 303;
inline constexpr unsigned long kErrorFileReadOnly = 6009;

struct FileRetryTimings {
  unsigned first_wait_ms;    // the wait after the first failed try; each later wait doubles
  unsigned longest_wait_ms;  // but never passes this
  unsigned total_ms;         // all waits of one operation (or one tree removal) together
};
inline constexpr FileRetryTimings kFileRetryTimings = {25, 1000, 10000};

// Whether another try may succeed: another program holds the file (sharing, lock), or a
// delete of it is still pending. emptied_folder: a folder whose entries were all deleted
// still counts as not empty while one of those deletes is pending.
bool file_error_is_transient(unsigned long error, bool emptied_folder);

// The wait before the next try, after `failures` failed tries (1 for the first) and waited_ms
// already waited; 0 when the budget is spent and the failure stands.
unsigned file_retry_wait_ms(const FileRetryTimings& timings, unsigned failures, unsigned waited_ms);

#ifdef _WIN32
// One budget for the calls of one job: a tree removal shares it across its entries, so a
// tree full of held files still ends after about timings->total_ms.
struct FileRetry {
  const FileRetryTimings* timings;  // null: kFileRetryTimings
  unsigned waited_ms;
};

// One try of an operation: 0 on success, else Windows' error number.
using FileAttempt = unsigned long (*)(void* context);

// Tries until success, a failure that is not transient, or the budget's end. 0, or the last
// error (also left in GetLastError).
unsigned long retry_file_call(FileRetry* retry, FileAttempt attempt, void* context,
                              bool emptied_folder = false);

// MoveFileExW and DeleteFileW retried (timings null: the product's). 0, or the error. Where
// the place explains a refusal, it is final at once: a read-only file gives
// kErrorFileReadOnly (only the user made it so), a folder ERROR_ALREADY_EXISTS.
unsigned long move_file_retrying(const wchar_t* from, const wchar_t* to, unsigned long flags,
                                 const FileRetryTimings* timings = nullptr);
unsigned long delete_file_retrying(const wchar_t* path, const FileRetryTimings* timings = nullptr);

// Windows' own text for an error, in UTF-8 and without its final full stop and line end
// ("The process cannot access the file because it is being used by another process"); a
// text of the number alone when the system has none.
void system_error_text(unsigned long error, char* out, size_t size);

// "<Windows' text> (error N)": a failed call's reason as every message gives it.
void describe_system_error(char* out, size_t size, unsigned long error);

// "<what>: <Windows' text> (error N)", for a failure that names its file.
void describe_file_error(char* out, size_t size, const char* what, unsigned long error);

// Moves the file from over to (a file there is replaced), retried. 0, or -1 with "couldn't
// move <to> into place: <Windows' text> (error N)" in message.
int move_into_place(const char* from, const char* to, char* message, size_t size,
                    const FileRetryTimings* timings = nullptr);
#endif
