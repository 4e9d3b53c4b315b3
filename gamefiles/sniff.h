#pragma once
// What a picked file is: the first bytes of a file that is not a disc image, and the judging
// of a disc image's default.xbe (check_image_xbe, declared in game_check.h).
#include <cstddef>
#include <cstdint>

struct FileSignature {
  uint8_t bytes[6];
  int count;
  const char* kind;
};

// Tried in order; the last row (CSO) has its own message.
extern const FileSignature kFileSignatures[7];

// One read of min(count, 1 GiB) bytes from the start of the file: what the read returned,
// or -1 when the file cannot be opened (errno set; ENOENT for a path that does not convert).
int64_t read_file_head(const char* path, uint8_t* buffer, size_t count);

// The first row of kFileSignatures that the head (of head_length bytes, -1 for a failed
// read) matches, or null.
const FileSignature* match_signature(const uint8_t* head, int64_t head_length);
