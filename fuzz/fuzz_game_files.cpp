// A game-files list of any content: the parser stays within its input, refuses with a line
// number or gives entries that hold what a list line may say (a digest, a size, a relative
// path of allowed parts, each path once), and every entry is found again by its own path.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gamefiles/game_files_list.h"

// Whether one of the path's parts is ".." or "." ("..A" is a name like any other).
static bool has_dot_part(const char* path, size_t length) {
  size_t start = 0;
  for (size_t i = 0; i <= length; ++i) {
    if (i < length && path[i] != '/') continue;
    const size_t n = i - start;
    if ((n == 1 && path[start] == '.') || (n == 2 && path[start] == '.' && path[start + 1] == '.'))
      return true;
    start = i + 1;
  }
  return false;
}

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
          has_dot_part(path, e.path_length) || memchr(path, '\\', e.path_length) != nullptr)
        abort();
      if (find_listed_file(&list, path, e.path_length) != &e) abort();
    }
  }
  free_game_files_list(&list);
  free(text);
  return 0;
}
