// check PATH: the verdict number and the exact message the launcher would give for a game
// folder, a default.xbe or a disc image.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/fs.h"
#include "common/text.h"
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
