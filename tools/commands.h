#pragma once
// Subcommands of tolv-tool. Arguments are UTF-8; argv[0] is the subcommand's name, and the
// dispatcher has checked that exactly the command's operands follow (no options).
// Each returns the process exit code.
int cmd_xbe_layout(int argc, char** argv);
int cmd_check(int argc, char** argv);
int cmd_extract(int argc, char** argv);
int cmd_sha256(int argc, char** argv);
int cmd_untar(int argc, char** argv);
int cmd_game_files(int argc, char** argv);

// Exit codes beside 0 and check's verdicts: a command that failed, and a usage error (64, as
// sysexits has it: no verdict uses it).
constexpr int kToolFailed = 1;
constexpr int kToolUsage = 64;

// Writes "tolv-tool COMMAND: " and the formatted text as one line to standard error; returns
// kToolFailed.
int tool_error(const char* command, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The same for a message of the libraries, written as a sentence for the launcher's boxes:
// it is told as a clause ("Could not open the disc image: ..." becomes "could not open ..."),
// without its full stop.
int tool_error_sentence(const char* command, const char* sentence);
