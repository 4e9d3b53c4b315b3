// A game-files list of any content: the parser stays within its input, refuses with a line
// number or gives entries that hold what a list line may say (a digest, a size, a relative
// path of allowed parts, each path once), and every entry is found again by its own path.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gamefiles/game_files_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the input's bytes, so ASan sees a read past its end.
  char* text = static_cast<char*>(malloc(size ? size : 1));
  memcpy(text, data, size);
  GameFilesList list;
  char error[128];
  const int r = parse_game_files_list(text, size, &list, error, sizeof error);
  if (r != 0) {
    if (r != -1 || strncmp(error, "line ", 5) != 0 || list.count != 0) abort();
  } else {
    for (size_t i = 0; i < list.count; ++i) {
      const GameFileEntry& e = list.entries[i];
      const char* path = listed_path(&list, e);
      if (e.path_length == 0 || strlen(path) != e.path_length || path[0] == '/' ||
          strstr(path, "..") == path || memchr(path, '\\', e.path_length) != nullptr)
        abort();
      if (find_listed_file(&list, path, e.path_length) != &e) abort();
    }
  }
  free_game_files_list(&list);
  free(text);
  return 0;
}
