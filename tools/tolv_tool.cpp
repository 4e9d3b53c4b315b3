// tolv-tool: the maintainer's and curious user's view of what the launcher sees.
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/commands.h"

#ifdef _WIN32
#include <windows.h>

#include "common/limits.h"
#include "common/win_text.h"
#endif

namespace {

struct Command {
  const char* name;
  const char* usage;
  int (*run)(int, char**);
};

const Command kCommands[] = {
    {"xbe-layout", "xbe-layout FILE_OR_IMAGE   print a default.xbe's layout as the reference table", cmd_xbe_layout},
    {"check", "check PATH                 verdict and message for a folder, default.xbe or disc image", cmd_check},
    {"extract", "extract IMAGE DIR          unpack an Xbox disc image into DIR", cmd_extract},
    {"sha256", "sha256 FILE                SHA-256 of a file, as hex", cmd_sha256},
    {"untar", "untar ARCHIVE DIR          unpack a .tar.gz as the setup does", cmd_untar},
};

int usage() {
  fprintf(stderr, "usage: tolv-tool COMMAND ARGS...\n");
  for (const Command& c : kCommands) fprintf(stderr, "  %s\n", c.usage);
  return 2;
}

int dispatch(int argc, char** argv) {
  if (argc < 2) return usage();
  for (const Command& c : kCommands)
    if (strcmp(argv[1], c.name) == 0) return c.run(argc - 1, argv + 1);
  return usage();
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** wargv) {
  SetConsoleOutputCP(CP_UTF8);
  std::vector<std::vector<char>> storage(argc);
  std::vector<char*> argv(argc + 1, nullptr);
  for (int i = 0; i < argc; ++i) {
    storage[i].resize(kUtf8PathBytes);
    wide_to_utf8(wargv[i], storage[i].data(), kUtf8PathBytes);
    argv[i] = storage[i].data();
  }
  return dispatch(argc, argv.data());
}
#else
int main(int argc, char** argv) { return dispatch(argc, argv); }
#endif
