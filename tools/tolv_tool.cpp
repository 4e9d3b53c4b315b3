// tolv-tool: the maintainer's and curious user's view of what the launcher sees.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/fs.h"
#include "common/limits.h"
#include "common/text.h"
#include "tolv_version.h"
#include "tools/commands.h"

#ifdef _WIN32
#include <windows.h>

#include "common/wide_text.h"
#endif

namespace {

// One row drives a whole subcommand: dispatch matches its name, run_command checks the arguments
// against operands and first_is, and both help texts print usage.
struct Command {
  const char* name;
  // A row that lists one name leaves the second null, which operand_count reads as one operand.
  // The names also fill the "missing DIR" message.
  const char* operands[2];  // the names of its arguments, all required
  // Carries its own article because it ends the message "PATH is a folder, not a disc image".
  const char* first_is;     // what the first must be when it may not be a folder, else null
  const char* usage;
  int (*run)(int, char**);
};

// Help lists the commands in this order; the padding inside each usage string keeps the
// descriptions in one column.
const Command kCommands[] = {
    {"check", {"PATH"}, nullptr, "check PATH                 verdict and message for a folder, default.xbe or disc image", cmd_check},
    {"xbe-layout", {"FILE_OR_IMAGE"}, "a default.xbe or a disc image", "xbe-layout FILE_OR_IMAGE   print a default.xbe's layout as the reference table", cmd_xbe_layout},
    {"extract", {"IMAGE", "DIR"}, "a disc image", "extract IMAGE DIR          unpack an Xbox disc image into DIR", cmd_extract},
    {"untar", {"ARCHIVE", "DIR"}, "a .tar.gz archive", "untar ARCHIVE DIR          unpack a .tar.gz as the setup does", cmd_untar},
    {"sha256", {"FILE"}, "a file", "sha256 FILE                SHA-256 of a file (- for standard input), as hex", cmd_sha256},
    {"game-files", {"DIR"}, nullptr, "game-files DIR             print the game-files.txt of a verified game folder", cmd_game_files},
};

void print_usage(FILE* out) {
  fprintf(out, "usage: tolv-tool COMMAND ARGS...\n"
               "       tolv-tool --help | --version\n\ncommands:\n");
  for (const Command& c : kCommands) fprintf(out, "  %s\n", c.usage);
  fprintf(out,
          "\nexit codes:\n"
          "  0   done (check: the supported build)\n"
          "  1   the command failed; the reason is on standard error\n"
          "  64  a usage error: an unknown command, option or argument, or one missing\n"
          "check exits with the launcher's verdict instead: 0 supported, 2 no game files there,\n"
          "3 another build or game, 4 no readable disc image (1 and 64 as above)\n");
}

bool is_help(const char* arg) { return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0; }

// "-" names standard input (sha256 reads it), never a folder on disk.
bool is_stdin(const char* arg) { return strcmp(arg, "-") == 0; }

// An argument that starts with '-' and is more than "-" is an option; none is known.
bool is_option(const char* arg) { return arg[0] == '-' && arg[1] != '\0'; }

int operand_count(const Command& c) { return c.operands[1] ? 2 : 1; }

void print_command_usage(FILE* out, const Command& c) { fprintf(out, "usage: tolv-tool %s\n", c.usage); }

// With a null c no command was recognised, so the prefix is the bare tool name and the hint points
// to the general help instead of one command's usage line.
int usage_error(const Command* c, const char* format, ...) {
  fprintf(stderr, "tolv-tool%s%s: ", c ? " " : "", c ? c->name : "");
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
  if (c) print_command_usage(stderr, *c);
  else fprintf(stderr, "Run tolv-tool --help for the commands.\n");
  return kToolUsage;
}

int run_command(const Command& c, int argc, char** argv) {
  // Help is looked for in every position before anything is rejected, so "extract --bogus --help"
  // prints the usage and returns 0.
  for (int i = 1; i < argc; ++i) {
    if (is_help(argv[i])) {
      print_command_usage(stdout, c);
      return 0;
    }
  }
  // Options are checked before the count, so "extract --force" is told as an unknown option and
  // not as a missing DIR.
  for (int i = 1; i < argc; ++i)
    if (is_option(argv[i])) return usage_error(&c, "unknown option '%s'", argv[i]);
  const int wanted = operand_count(c);
  // The number of operands given is also the index of the first one missing: "extract a.iso" has
  // argc 2, and operands[1] is DIR.
  if (argc - 1 < wanted) return usage_error(&c, "missing %s", c.operands[argc - 1]);
  if (argc - 1 > wanted) return usage_error(&c, "unexpected argument '%s'", argv[wanted + 1]);
  // A folder opens like a file on some systems and would be read as a damaged one.
  if (c.first_is && !is_stdin(argv[1]) && is_dir(argv[1]))
    return tool_error(c.name, "%s is a folder, not %s", argv[1], c.first_is);
  return c.run(argc, argv);
}

int dispatch(int argc, char** argv) {
  if (argc < 2) return usage_error(nullptr, "no command given");
  if (is_help(argv[1])) {
    print_usage(stdout);
    return 0;
  }
  if (strcmp(argv[1], "--version") == 0) {
    if (argc > 2) return usage_error(nullptr, "unexpected argument '%s'", argv[2]);
    printf("tolv-tool %s\n", TOLV_VERSION_TEXT);
    return 0;
  }
  // Shifting by one makes the name argv[0]: "tolv-tool untar a.tar.gz out" arrives with argc 3.
  for (const Command& c : kCommands)
    if (strcmp(argv[1], c.name) == 0) return run_command(c, argc - 1, argv + 1);
  // A lone "-" is no option, so it falls through to the unknown command message.
  if (is_option(argv[1])) return usage_error(nullptr, "unknown option '%s'", argv[1]);
  return usage_error(nullptr, "unknown command '%s'", argv[1]);
}

}  // namespace

int tool_error(const char* command, const char* format, ...) {
  char text[kMessageBytes];
  va_list args;
  va_start(args, format);
  vformat_into(text, sizeof text, format, args);
  va_end(args);
  fprintf(stderr, "tolv-tool %s: %s\n", command, text);
  return kToolFailed;
}

int tool_error_sentence(const char* command, const char* sentence) {
  char text[kMessageBytes];
  // The sentence goes through "%s" so that a percent sign in it, say from a path, is not taken as
  // a format.
  format_into(text, sizeof text, "%s", sentence);
  // An opening capital of a plain word only: "XBE ..." or a path keeps its case.
  if (text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z') text[0] += 'a' - 'A';
  size_t n = strlen(text);
  // The length test keeps an empty sentence from indexing before the buffer. One full stop at most
  // is removed.
  if (n > 0 && text[n - 1] == '.') text[n - 1] = '\0';
  return tool_error(command, "%s", text);
}

#ifdef _WIN32
int wmain(int argc, wchar_t** wargv) {
  SetConsoleOutputCP(CP_UTF8);
  // Owns the converted arguments; argv only points into these buffers, so they must outlive
  // dispatch.
  std::vector<std::vector<char>> storage(argc);
  // The extra slot keeps argv[argc] null, as main guarantees on other systems.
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
