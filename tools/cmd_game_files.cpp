#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/fs.h"
#include "common/limits.h"
#include "common/sha256.h"
#include "gamefiles/game_files_list.h"
#include "tools/commands.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

// tolv-tool game-files DIR: the release's game-files.txt for a game folder the maintainer has
// verified, on standard output: every file below DIR, ordered by path, with its SHA-256 and
// size. The text is read back with the launcher's own parser before a byte is printed, so the
// tool never writes a list the launcher would refuse.
namespace {

struct Walk {
  std::string root;
  std::vector<std::string> files;  // relative, '/' between parts
  std::string failed;              // the folder that could not be listed
};

int list_below(Walk* walk, const std::string& relative);

struct Listing {
  Walk* walk;
  const std::string* relative;
  std::vector<std::string> folders;
};

int note_entry(void* context, const char* name, bool is_folder) {
  auto* listing = static_cast<Listing*>(context);
  std::string path = listing->relative->empty() ? name : *listing->relative + "/" + name;
  if (is_folder) listing->folders.push_back(path);
  else listing->walk->files.push_back(path);
  return 0;
}

int list_below(Walk* walk, const std::string& relative) {
  Listing listing = {walk, &relative, {}};
  char folder[kUtf8PathBytes];
  join_path(folder, sizeof folder, walk->root.c_str(), relative.c_str());
  if (list_folder(relative.empty() ? walk->root.c_str() : folder, note_entry, &listing) < 0) {
    walk->failed = relative.empty() ? walk->root : folder;
    return -1;
  }
  for (const std::string& sub : listing.folders)
    if (list_below(walk, sub) != 0) return -1;
  return 0;
}

}  // namespace

int cmd_game_files(int, char** argv) {
  const char* dir = argv[1];
  if (!is_dir(dir)) {
    return tool_error("game-files", "%s is not a folder", dir);
  }
  Walk walk{dir, {}, {}};
  if (list_below(&walk, "") != 0) {
    return tool_error("game-files", "couldn't list %s: %s", walk.failed.c_str(), strerror(errno));
  }
  if (walk.files.empty()) {
    return tool_error("game-files", "%s has no files in it", dir);
  }
  std::sort(walk.files.begin(), walk.files.end());
  std::string text = "# TOLV-PC game files: SHA-256, size in bytes, path below the game folder\n";
  for (const std::string& file : walk.files) {
    char path[kUtf8PathBytes], digest[65], line[64];
    join_path(path, sizeof path, dir, file.c_str());
    errno = 0;
    if (sha256_file(path, digest) != 0) {
      return tool_error("game-files", "couldn't read %s: %s", path, errno ? strerror(errno) : "read error");
    }
    snprintf(line, sizeof line, " %llu ", static_cast<unsigned long long>(file_size_or_zero(path)));
    text += digest + std::string(line) + file + "\n";
  }
  GameFilesList list;
  char why[512];
  if (parse_game_files_list(text.data(), text.size(), &list, why, sizeof why) != 0) {
    return tool_error("game-files", "the launcher would refuse this folder's list (%s)", why);
  }
  free_game_files_list(&list);
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);  // the list's lines end in a line feed alone
#endif
  fwrite(text.data(), 1, text.size(), stdout);
  return fflush(stdout) == 0 ? 0 : kToolFailed;
}
