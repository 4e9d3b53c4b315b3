#pragma once
// The build check of a default.xbe, and the verdicts shared with the judging of a picked
// disc image (sniff.h).
#include <cstddef>
#include <cstdint>

// XbeVerdict values.
enum XbeVerdict : int {
  kXbeSupported = 0,
  kXbeMissing = 2,
  kXbeOtherBuild = 3,
  kXbeNotDiscImage = 4,
};

// Judges the first length bytes (at most 16384) of a default.xbe. message may be null or of
// size 0; when given it is emptied first and stays empty for verdict 0. Returns 0 or 3.
int check_xbe_build(const uint8_t* head, size_t length, char* message, size_t message_size);

// The same for folder/default.xbe (UTF-8 folder). Returns 0, 2 or 3.
int check_folder_xbe(const char* folder, char* message, size_t message_size);
