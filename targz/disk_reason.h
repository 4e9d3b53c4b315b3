#pragma once
// The reason a file call of the disk sink failed, in the system's words: on Windows, Windows'
// text and number for the error the call left (disk_reason_win.cpp); elsewhere errno's words.
#include <cstddef>

#ifdef _WIN32
// Keeps the system's error of the call that just failed on this thread.
void note_disk_failure();
#else
inline void note_disk_failure() {}
#endif

// The words for the failure noted last on this thread (error: its errno value).
void disk_failure_words(int error, char* out, size_t size);
