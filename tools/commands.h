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
