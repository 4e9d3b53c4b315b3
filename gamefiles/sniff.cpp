// Judging a picked file before anything is unpacked: a disc image is judged by its
// default.xbe; anything else is named by its first bytes where they say what it is.
#include "gamefiles/sniff.h"

#include <cstring>

#include "common/fs.h"
#include "common/text.h"
#include "gamefiles/disc_image.h"
#include "gamefiles/xbe_fields.h"

namespace {

constexpr size_t kReaderMessageBytes = 256;
constexpr size_t kHeadBytes = 8;  // enough for every signature

}  // namespace

const FileSignature kFileSignatures[8] = {
    {{0x50, 0x4B, 0x03, 0x04}, 4, "a zip archive"},
    {{0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}, 6, "a 7-Zip archive"},
    {{0x52, 0x61, 0x72, 0x21, 0x1A, 0x07}, 6, "a RAR archive"},
    {{0x1F, 0x8B}, 2, "a gzip archive"},
    {{0x42, 0x5A, 0x68}, 3, "a bzip2 archive"},
    {{0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00}, 6, "an xz archive"},
    {{0x43, 0x49, 0x53, 0x4F}, 4, "a compressed disc image (CSO)"},
    {{0x43, 0x43, 0x49, 0x4D}, 4, "a compressed disc image (CCI)"},
};

const FileSignature* match_signature(const uint8_t* head, int64_t head_length) {
  for (const FileSignature& s : kFileSignatures)
    if (s.count <= head_length && memcmp(head, s.bytes, static_cast<size_t>(s.count)) == 0)
      return &s;
  return nullptr;
}

namespace {

// The reader's own message, as the end of a sentence: its first letter lowered when it
// begins a word ("Could" becomes "could"; "A directory" keeps its capital).
void report_unreadable(const char* error, char* message, size_t size) {
  char lowered[kReaderMessageBytes];
  copy_text(lowered, sizeof lowered, error);
  if (lowered[0] >= 'A' && lowered[0] <= 'Z' && lowered[1] >= 'a' && lowered[1] <= 'z')
    lowered[0] = static_cast<char>(lowered[0] + 32);
  format_into(message, size, "That disc image cannot be read: %s", lowered);
}

// A file with no Xbox volume: named by its first bytes where they say what it is.
void report_other_file(const ImageSource* source, char* message, size_t size) {
  uint8_t head[kHeadBytes] = {0};
  int64_t got = source->read_at(source, head, sizeof head, 0);
  const FileSignature* s = match_signature(head, got);
  if (s == &kFileSignatures[6] || s == &kFileSignatures[7])
    format_into(message, size,
                "That file is a compressed Xbox disc image (%s), which TOLV-PC cannot read: "
                "turn it back into a plain .iso first, or pick the folder of the game's "
                "extracted files.",
                s == &kFileSignatures[6] ? "CSO" : "CCI");
  else if (s != nullptr)
    format_into(message, size,
                "That file is %s, not a disc image: unpack it first, then pick the .iso that "
                "comes out of it (or the folder of the game's files).",
                s->kind);
  else
    format_into(message, size,
                "That file is not an Xbox disc image. Pick an image of the game's disc (an "
                ".iso), or the folder its files were extracted into.");
}

}  // namespace

int check_disc_image_xbe(const ImageSource* source, char* message, size_t message_size) {
  if (message != nullptr && message_size > 0) message[0] = '\0';
  uint8_t xbe[kXbeHeadMax];
  char error[kReaderMessageBytes];
  size_t got = 0;
  ImageFault fault = kImageFine;
  int r = read_disc_image_file(source, "default.xbe", xbe, sizeof xbe, &got, nullptr, &fault,
                               error, sizeof error);
  if (r == 0) return check_xbe_build(xbe, got, message, message_size);
  if (r == 1) {
    format_into(message, message_size,
                "That Xbox disc image has no default.xbe in it, so it is not a game's disc.");
    return kXbeMissing;
  }
  if (message == nullptr || message_size == 0) return kXbeNotDiscImage;
  if (fault == kImageNotXbox)
    report_other_file(source, message, message_size);
  else
    report_unreadable(error, message, message_size);
  return kXbeNotDiscImage;
}

int check_image_xbe(const char* image_path, char* message, size_t message_size) {
  if (message != nullptr && message_size > 0) message[0] = '\0';
  DiscImage image;
  char error[kReaderMessageBytes];
  ImageFault fault = kImageFine;
  if (open_disc_image(image_path, &image, &fault, error, sizeof error) != 0) {
    if (fault == kImageNotAFile)
      copy_text(message, message_size, error);  // no disc image to speak of
    else
      report_unreadable(error, message, message_size);
    return kXbeNotDiscImage;
  }
  int verdict = check_disc_image_xbe(&image.source, message, message_size);
  close_disc_image(&image);
  return verdict;
}
