/*
 * Builds argument lists in records the caller owns: kit_install_args or kit_build_args makes a
 * run's own list, which kit_command can take as run_args and append to its fixed arguments. The
 * lists point into the records, so both must stay alive and unmoved while the command is used; a
 * plain copy would still point at the old record.
 */
#include "setup/kit.h"

#include <initializer_list>

#include "common/fs.h"
#include "common/text.h"

void kit_command(KitCommand* command, const char* root, const char* const* run_args) {
  join_path(command->python, sizeof command->python, root, kToolsPython);
  join_path(command->script, sizeof command->script, root, kKitScript);
  copy_text(command->root, sizeof command->root, root);
  const char** argv = command->argv;
  int n = 0;
  for (const char* fixed : {static_cast<const char*>(command->python), "-E", "-s", "-u", "-X",
                            "utf8", static_cast<const char*>(command->script), "--root",
                            static_cast<const char*>(command->root)})
    argv[n++] = fixed;
  // Only the pointers are copied. n starts at 9, so 14 more at most leave the last of the 24 slots
  // for the null.
  for (int i = 0; run_args && run_args[i] && i < kMaxRunArgs; ++i) argv[n++] = run_args[i];
  argv[n] = nullptr;
}

void kit_install_args(KitRunArgs* args, const char* downloads_folder) {
  join_path(args->first_path, sizeof args->first_path, downloads_folder, kCapstoneWheel);
  join_path(args->second_path, sizeof args->second_path, downloads_folder, kZiglangWheel);
  args->test_gen[0] = '\0';
  const char* list[] = {"--install-wheel", args->first_path, "--install-wheel",
                        args->second_path, "--install-only", nullptr};
  for (int i = 0; i < 6; ++i) args->argv[i] = list[i];
  args->argv[6] = nullptr;
}

void kit_build_args(KitRunArgs* args, const char* root, const char* test_gen) {
  join_path(args->first_path, sizeof args->first_path, root, kBuildXbe);
  args->second_path[0] = '\0';
  copy_text(args->test_gen, sizeof args->test_gen, test_gen);
  int n = 0;
  args->argv[n++] = "--xbe";
  args->argv[n++] = args->first_path;
  if (test_gen != nullptr) {
    args->argv[n++] = "--test-gen";
    args->argv[n++] = args->test_gen;
  }
  while (n < 7) args->argv[n++] = nullptr;
}
