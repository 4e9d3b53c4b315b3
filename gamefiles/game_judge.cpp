#include "gamefiles/game_judge.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/fs.h"
#include "common/limits.h"
#include "common/messages.h"
#include "common/text.h"
#include "gamefiles/disc_image.h"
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

struct ImageSearch {
  const char* folder;
  char* out;
  size_t out_size;
};

int take_image(void* context, const char* name, bool is_folder) {
  auto* search = static_cast<ImageSearch*>(context);
  if (is_folder || !(ascii_iends_with(name, ".iso") || ascii_iends_with(name, ".xiso"))) return 0;
  join_path(search->out, search->out_size, search->folder, name);
  return is_disc_image(search->out) ? 1 : 0;
}

}  // namespace

bool folder_has_game_utf8(const char* folder) {
  if (folder == nullptr || folder[0] == '\0') return false;
  char path[kUtf8PathBytes];
  join_path(path, sizeof path, folder, "default.xbe");
  if (!is_file(path)) return false;
  join_path(path, sizeof path, folder, "Media");
  return is_dir(path);
}

int find_disc_image_utf8(const char* folder, char* out, size_t out_size) {
  ImageSearch search{folder, out, out_size};
  if (list_folder(folder, take_image, &search) == 1) return 1;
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
    char image[kUtf8PathBytes];
    if (find_disc_image_utf8(settled, image, sizeof image) != 1) return GameSource::kNothing;
    copy_text(settled, settled_size, image);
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
  format_into(message, message_size, "%s.\n\n%s\n\n%s", kWrongFilesHeading, what,
              kOneBuildExplanation);
  return kXbeOtherBuild;
}

int judge_disc_image(const char* image, char* message, size_t message_size) {
  if (message != nullptr && message_size > 0) message[0] = '\0';
  char what[640];
  int verdict = check_image_xbe(image, what, sizeof what);
  if (verdict == kXbeSupported) return verdict;
  bool explain = verdict == kXbeOtherBuild;
  format_into(message, message_size, "%s.\n\n%s%s%s", kWrongFilesHeading, what,
              explain ? "\n\n" : "", explain ? kOneBuildExplanation : "");
  return verdict;
}

int judge_game_path(const char* path, char* message, size_t message_size) {
  char settled[kUtf8PathBytes];
  GameSource source = settle_game_path(path, settled, sizeof settled);
  if (source == GameSource::kDiscImage || source == GameSource::kFolderWithImage)
    return judge_disc_image(settled, message, message_size);
  return judge_game_folder(settled, message, message_size);
}
