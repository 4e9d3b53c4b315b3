// check PATH: the verdict number and the exact message the launcher would give for a game
// folder, a default.xbe or a disc image.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/fs.h"
#include "common/text.h"
#include "gamefiles/disc_image.h"
#include "gamefiles/game_check.h"
#include "gamefiles/sniff.h"
#include "gamefiles/xbe_fields.h"
#include "tools/commands.h"

namespace {

bool named_default_xbe(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return ascii_iequal(name, "default.xbe");
}

// As the launcher does for a folder without the game's files: the first Xbox disc image
// named *.iso or *.xiso in it, or empty.
std::string image_in_folder(const char* folder) {
  std::error_code ec;
  const std::u8string utf8_folder(folder, folder + strlen(folder));
  for (std::filesystem::directory_iterator it(std::filesystem::path(utf8_folder), ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::u8string name = it->path().u8string();
    const std::string path(name.begin(), name.end());
    if (it->is_directory(ec)) continue;
    if ((ascii_iends_with(path.c_str(), ".iso") || ascii_iends_with(path.c_str(), ".xiso")) &&
        is_disc_image(path.c_str()))
      return path;
  }
  return "";
}

}  // namespace

int cmd_check(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: tolv-tool check PATH   (a game folder, a default.xbe or a disc image)\n");
    return 64;
  }
  const char* path = argv[1];
  char message[1024] = "";
  int verdict;
  if (is_dir(path)) {
    verdict = check_folder_xbe(path, message, sizeof message);
    std::string image = verdict == kXbeMissing ? image_in_folder(path) : "";
    if (!image.empty()) {
      printf("(no default.xbe in the folder; judging the disc image %s)\n", image.c_str());
      verdict = check_image_xbe(image.c_str(), message, sizeof message);
    }
  } else if (named_default_xbe(path)) {
    static uint8_t head[kXbeHeadMax];
    int64_t got = read_file_head(path, head, sizeof head);
    if (got < 0) {
      fprintf(stderr, "Could not open %s: %s\n", path, strerror(errno));
      return 64;
    }
    verdict = check_xbe_build(head, static_cast<size_t>(got), message, sizeof message);
  } else {
    verdict = check_image_xbe(path, message, sizeof message);
  }
  printf("verdict %d%s\n", verdict, verdict == 0 ? " (the supported build)" : "");
  if (message[0]) printf("%s\n", message);
  return verdict;
}
