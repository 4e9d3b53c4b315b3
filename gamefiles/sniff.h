#pragma once
// What a picked file is: the first bytes of a file that is not a disc image, and the judging
// of a disc image by its default.xbe.
#include <cstddef>
#include <cstdint>

#include "gamefiles/game_check.h"

struct ImageSource;

struct FileSignature {
  uint8_t bytes[6];
  int count;
  const char* kind;
};

// Tried in order; the last two rows (CSO and CCI of a kind the reader does not take: another
// version or block size) have their own message.
extern const FileSignature kFileSignatures[8];

// The first row of kFileSignatures that the head (of head_length bytes, -1 for a failed
// read) matches, or null.
const FileSignature* match_signature(const uint8_t* head, int64_t head_length);

// Judges a disc image (UTF-8 path) by the default.xbe in its top folder, or names what the
// file is instead; the file is opened once. Returns an XbeVerdict: 0, 2 (no default.xbe),
// 3 (another build) or 4 (no readable disc image: an archive, a compressed image, another
// kind of file, a damaged image).
int check_image_xbe(const char* image_path, char* message, size_t message_size);

// check_image_xbe on an image already open (or in memory); the message is emptied first.
int check_disc_image_xbe(const ImageSource* source, char* message, size_t message_size);
