#include "gamefiles/game_judge.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "common/fs.h"
#include "common/limits.h"
#include "common/messages.h"
#include "common/text.h"
#include "gamefiles/disc_image.h"
#include "gamefiles/names.h"
#include "gamefiles/sniff.h"
#include "gamefiles/xbe_fields.h"

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The last component's start (the whole path when it has no separator).
const char* last_name(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (is_separator(*p)) name = p + 1;
  return name;
}

constexpr int kImagesNamed = 5;          // in the message about a folder's images
constexpr size_t kImageNameBytes = 1024;  // a name of 255 UTF-16 units, as UTF-8
constexpr size_t kImageWhatBytes = 640;   // one image's verdict words

struct JudgedImage {
  char name[kImageNameBytes];
  int verdict;
  char what[kImageWhatBytes];
};

// The disc images of a folder, in one listing: the only one, or, when there are several, each
// judged by its default.xbe.
struct ImageSurvey {
  const char* folder;
  int count;                           // images found; a pair of parts counts once
  char first_seen[kImageNameBytes];    // judged only when a second image turns up
  char supported[kImageNameBytes];     // the supported image first by name, or empty
  int verdict;                         // over the others: 3, else 4, else 2
  JudgedImage named[kImagesNamed];     // the first unsupported ones by name, in that order
  int named_count;
};

int compare_names(const char* a, const char* b) {
  return compare_names_folded(reinterpret_cast<const uint8_t*>(a), strlen(a),
                              reinterpret_cast<const uint8_t*>(b), strlen(b));
}

// Another build or game says the most about a folder, then an unreadable image.
int weightier_verdict(int a, int b) {
  if (a == kXbeSupported) return b;
  for (int v : {kXbeOtherBuild, kXbeNotDiscImage})
    if (a == v || b == v) return v;
  return kXbeMissing;
}

// Plain images are taken when they are Xbox disc images, as before; a compressed name is taken
// as it is, so that what is wrong with it (a part missing, damage) is said rather than passed
// over. A second part stands for its image only when the first part is not there to.
bool is_image_candidate(const char* folder, const char* name) {
  char path[kUtf8PathBytes];
  switch (image_name_kind(name)) {
    case ImageName::kNone: return false;
    case ImageName::kPlain:
      join_path(path, sizeof path, folder, name);
      return is_disc_image(path);
    case ImageName::kSecondPart: {
      char first[kImageNameBytes];
      if (other_part_name(name, first, sizeof first) != 0) return true;
      join_path(path, sizeof path, folder, first);
      return !is_file(path);
    }
    default: return true;
  }
}

void keep_named(ImageSurvey* survey, const JudgedImage& judged) {
  int at = survey->named_count;
  while (at > 0 && compare_names(judged.name, survey->named[at - 1].name) < 0) --at;
  if (at >= kImagesNamed) return;
  if (survey->named_count < kImagesNamed) ++survey->named_count;
  for (int i = survey->named_count - 1; i > at; --i) survey->named[i] = survey->named[i - 1];
  survey->named[at] = judged;
}

void judge_image(ImageSurvey* survey, const char* name) {
  static thread_local JudgedImage judged;
  char path[kUtf8PathBytes];
  join_path(path, sizeof path, survey->folder, name);
  copy_text(judged.name, sizeof judged.name, name);
  judged.verdict = check_image_xbe(path, judged.what, sizeof judged.what);
  if (judged.verdict == kXbeSupported) {
    if (survey->supported[0] == '\0' || compare_names(name, survey->supported) < 0)
      copy_text(survey->supported, sizeof survey->supported, name);
    return;
  }
  survey->verdict = weightier_verdict(survey->verdict, judged.verdict);
  keep_named(survey, judged);
}

int take_image(void* context, const char* name, bool is_folder) {
  auto* survey = static_cast<ImageSurvey*>(context);
  if (is_folder || !is_image_candidate(survey->folder, name)) return 0;
  if (++survey->count == 1) {
    copy_text(survey->first_seen, sizeof survey->first_seen, name);
    return 0;
  }
  if (survey->count == 2) judge_image(survey, survey->first_seen);
  judge_image(survey, name);
  return 0;
}

// The survey lives beside its thread: its records are too large for a small stack.
ImageSurvey* survey_images(const char* folder) {
  static thread_local ImageSurvey survey;
  memset(&survey, 0, sizeof survey);
  survey.folder = folder;
  list_folder(folder, take_image, &survey);
  return &survey;
}

// The image to go on with: the only one, or the supported one among several; null for none.
const char* image_to_take(const ImageSurvey* survey) {
  if (survey->count == 1) return survey->first_seen;
  return survey->supported[0] ? survey->supported : nullptr;
}

// One image's line of the list, its verdict words with their first letter lowered when it
// begins a word ("These" becomes "these"; "TOLV-PC" keeps its capitals).
int format_named(char* line, size_t size, const JudgedImage& judged) {
  char what[kImageWhatBytes];
  copy_text(what, sizeof what, judged.what);
  if (what[0] >= 'A' && what[0] <= 'Z' && what[1] >= 'a' && what[1] <= 'z')
    what[0] = static_cast<char>(what[0] + 32);
  return format_into(line, size, "\n\xE2\x80\xA2 %s: %s", judged.name, what);
}

// The opening, then a line for each image named while it fits beside the last line, which
// counts the images left out: a small buffer names fewer, and never cuts one short.
void list_named(const ImageSurvey* survey, char* message, size_t size) {
  constexpr size_t kLastLine = 24;  // "\nand 99999 more."
  size_t used = static_cast<size_t>(format_into(
      message, size, "None of the disc images in that folder is the supported game:"));
  int listed = 0;
  for (; listed < survey->named_count; ++listed) {
    char line[kImageNameBytes + kImageWhatBytes + 16];
    const size_t length = static_cast<size_t>(format_named(line, sizeof line, survey->named[listed]));
    if (used + length + kLastLine >= size) break;
    memcpy(message + used, line, length + 1);
    used += length;
  }
  if (survey->count > listed)
    format_into(message + used, size - used, "\nand %d more.", survey->count - listed);
}

// The launcher's warning about an image or a folder's images: the heading, the words, and
// for another build the one-build explanation.
int wrong_files(int verdict, const char* what, char* message, size_t message_size) {
  const bool explain = verdict == kXbeOtherBuild;
  format_into(message, message_size, "%s.\n\n%s%s%s", kWrongFilesHeading, what,
              explain ? "\n\n" : "", explain ? kOneBuildExplanation : "");
  return verdict;
}

}  // namespace

// Looks only at the presence of the file and the folder, not at what they hold.
bool folder_has_game_utf8(const char* folder) {
  if (folder == nullptr || folder[0] == '\0') return false;
  char path[kUtf8PathBytes];
  join_path(path, sizeof path, folder, "default.xbe");
  if (!is_file(path)) return false;
  join_path(path, sizeof path, folder, "Media");
  return is_dir(path);
}

int find_disc_image_utf8(const char* folder, char* out, size_t out_size) {
  const char* image = image_to_take(survey_images(folder));
  if (image != nullptr) {
    join_path(out, out_size, folder, image);
    return 1;
  }
  if (out_size > 0) out[0] = '\0';
  return 0;
}

int unpack_mark_path_utf8(const char* folder, char* out, size_t size) {
  if (out == nullptr || size == 0) return -1;
  out[0] = '\0';
  size_t n = folder ? strlen(folder) : 0;
  while (n > 0 && is_separator(folder[n - 1])) --n;
  // A drive or a share's root is never an unpack's folder, and has nothing beside it.
  if (n == 0 || folder[n - 1] == ':') return -1;
  if (format_into(out, size, "%.*s%s", static_cast<int>(n), folder, kUnpackMarkSuffix) !=
      static_cast<int>(n + strlen(kUnpackMarkSuffix))) {
    out[0] = '\0';
    return -1;
  }
  return 0;
}

bool unpack_mark_present(const char* folder) {
  char mark[kUtf8PathBytes];
  return unpack_mark_path_utf8(folder, mark, sizeof mark) == 0 && (is_file(mark) || is_dir(mark));
}

GameSource settle_game_path(const char* path, char* settled, size_t settled_size) {
  if (settled != path) copy_text(settled, settled_size, path);
  if (is_dir(path)) {
    if (folder_has_game_utf8(settled)) return GameSource::kGameFolder;
    const ImageSurvey* survey = survey_images(settled);
    const char* image = image_to_take(survey);
    if (image == nullptr)
      return survey->count > 1 ? GameSource::kFolderOfWrongImages : GameSource::kNothing;
    char path[kUtf8PathBytes];
    join_path(path, sizeof path, settled, image);
    copy_text(settled, settled_size, path);
    return GameSource::kFolderWithImage;
  }
  if (!is_file(settled)) return GameSource::kNothing;
  const char* name = last_name(settled);
  if (!ascii_iequal(name, "default.xbe")) return GameSource::kDiscImage;
  if (name != settled) {
    // A drive's root keeps its separator: E: alone is the current folder of drive E.
    size_t cut = static_cast<size_t>(name - settled) - 1;
    bool root = cut == 0 || (cut == 2 && settled[1] == ':');
    settled[root ? cut + 1 : cut] = '\0';
  }
  return GameSource::kDefaultXbe;
}

int judge_game_folder(const char* folder, char* message, size_t message_size) {
  if (message != nullptr && message_size > 0) message[0] = '\0';
  if (!is_dir(folder)) {
    // The path on its own line, with the platform's separators throughout.
    char shown[kUtf8PathBytes];
    copy_text(shown, sizeof shown, folder);
    for (char* p = shown; *p; ++p)
      if (is_separator(*p)) *p = kPathSeparator;
    format_into(message, message_size, "That folder does not exist.\n\n%s", shown);
    return kXbeMissing;
  }
  if (!folder_has_game_utf8(folder)) {
    format_into(message, message_size,
                "That folder has no default.xbe and Media in it. Pick the folder you extracted "
                "the game into (or the one with the disc image).");
    return kXbeMissing;
  }
  if (unpack_mark_present(folder)) {
    format_into(message, message_size,
                "Unpacking the disc image into that folder did not finish. Pick the disc image "
                "again to unpack it once more.");
    return kXbeMissing;
  }
  char path[kUtf8PathBytes];
  join_path(path, sizeof path, folder, "default.xbe");
  static thread_local uint8_t head[kXbeHeadMax];
  char reason[640];
  const int64_t length = read_file_head(path, head, sizeof head, reason, sizeof reason);
  if (length < 0) {
    // Held, forbidden or not fetched from the cloud: the engine would fail on it with no word
    // why, so the start stops here and says so.
    format_into(message, message_size, "TOLV-PC can't read the game's default.xbe:\n\n%s\n\n%s",
                path, reason);
    return kXbeMissing;
  }
  char what[512];
  if (check_xbe_build(head, static_cast<size_t>(length), what, sizeof what) != kXbeOtherBuild)
    return kXbeSupported;
  return wrong_files(kXbeOtherBuild, what, message, message_size);
}

int judge_disc_image(const char* image, char* message, size_t message_size) {
  if (message != nullptr && message_size > 0) message[0] = '\0';
  char what[640];
  int verdict = check_image_xbe(image, what, sizeof what);
  return verdict == kXbeSupported ? verdict : wrong_files(verdict, what, message, message_size);
}

int check_folder_images(const char* folder, char* message, size_t message_size) {
  if (message != nullptr && message_size > 0) message[0] = '\0';
  if (folder_has_game_utf8(folder)) return kXbeSupported;
  const ImageSurvey* survey = survey_images(folder);
  if (survey->count < 2 || image_to_take(survey) != nullptr) return kXbeSupported;
  if (message != nullptr && message_size > 0) list_named(survey, message, message_size);
  return survey->verdict;
}

int judge_folder_images(const char* folder, char* message, size_t message_size) {
  if (message != nullptr && message_size > 0) message[0] = '\0';
  // The list is made to fit beside what wrong_files puts around it.
  constexpr size_t kAround = sizeof kWrongFilesHeading + sizeof kOneBuildExplanation + 8;
  char what[kMessageBytes];
  const size_t room = message_size > kAround + 1 ? message_size - kAround : 1;
  int verdict = check_folder_images(folder, what, room < sizeof what ? room : sizeof what);
  return verdict == kXbeSupported ? verdict : wrong_files(verdict, what, message, message_size);
}

int judge_game_path(const char* path, char* message, size_t message_size) {
  char settled[kUtf8PathBytes];
  GameSource source = settle_game_path(path, settled, sizeof settled);
  if (source == GameSource::kDiscImage || source == GameSource::kFolderWithImage)
    return judge_disc_image(settled, message, message_size);
  if (source == GameSource::kFolderOfWrongImages)
    return judge_folder_images(settled, message, message_size);
  return judge_game_folder(settled, message, message_size);
}
