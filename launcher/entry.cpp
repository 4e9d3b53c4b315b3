#include "launcher/entry.h"

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "common/launcher_paths.h"
#include "common/limits.h"
#include "common/messages.h"
#include "common/startup_win32.h"
#include "common/text.h"
#include "common/win_text.h"
#include "gamefiles/game_check.h"
#include "gamefiles/game_source.h"
#include "gamefiles/unpack_window.h"
#include "launch/launch.h"
#include "launch/migrate.h"
#include "launcher/game_choice.h"
#include "launcher/settings.h"
#include "launcher/single_instance.h"
#include "launcher/user_folders.h"
#include "setup/setup_entry.h"
#include "setup/stamp.h"

namespace {

constexpr int kGoOn = -1;
constexpr int kMaxScale = 6;
constexpr size_t kXbeHeadBytes = 16384;  // what the build check reads of default.xbe

// Process state of the entry, which runs once per process. The setup request lives until the
// process ends (the setup may hand its game folder back); the head is kept off the stack.
SetupRequest g_setup_request;
LaunchOptions g_options;
uint8_t g_xbe_head[kXbeHeadBytes];

int show_version() {
  char text[64] = "?";
  wchar_t path[kPathUnits];
  FILE* file = nullptr;
  if (join_wide(path, kPathUnits, g_paths.launcher_dir, L"VERSION") == 0)
    file = _wfopen(path, L"rb");
  if (file) {
    if (fgets(text, sizeof text, file) == nullptr) copy_text(text, sizeof text, "?");
    fclose(file);
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n')) text[--n] = '\0';
    if (n == 0) copy_text(text, sizeof text, "?");
  }
  // VERSION is UTF-8; widen it here rather than trust the narrow code page.
  wchar_t version[64];
  if (utf8_to_wide(text, version, 64) != 0) copy_wide(version, 64, L"?");
  wchar_t message[256];
  format_wide(message, 256, L"TOLV-PC %ls", version);
  show_message(kInfoStyle, message);
  return 0;
}

int store_scale(const wchar_t* argument) {
  int scale = _wtoi(argument);
  if (scale < 1 || scale > kMaxScale) {
    wchar_t message[64];
    format_wide(message, 64, L"--scale takes 1 to %d.", kMaxScale);
    show_message(kErrorStyle, message);
    return 1;
  }
  char value[16];
  format_into(value, sizeof value, "%d", scale);
  write_setting("scale", value);
  return kGoOn;
}

bool env_defined(const wchar_t* name) {
  wchar_t probe[2];
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(name, probe, 2);
  return n > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

// The setup gate. Returns kGoOn, or the exit code when the setup ends the launcher.
int run_setup_if_due(LaunchOptions* options) {
  SetupRequest& request = g_setup_request;
  char root[kUtf8GamePathBytes];
  wide_to_utf8(g_paths.launcher_dir, root, sizeof root);
  if (setup_due(root) == 0) return kGoOn;
  memset(&request, 0, sizeof request);
  copy_text(request.root, sizeof request.root, root);
  GameChoiceContext context = {options->game_path, options->choose ? 1 : 0};
  request.choose_game = choose_game_for_setup;
  request.choose_context = &context;
  int outcome = run_setup_window(&request);
  if (outcome == kSetupDeclined) return 0;
  if (outcome != kSetupReady) return 1;
  if (options->game_path[0] == 0 && request.game_folder[0] != '\0') {
    utf8_to_wide(request.game_folder, options->game_path, kGamePathUnits);
    options->choose = false;
  }
  return env_defined(L"TOLV_SETUP_ONLY") ? 0 : kGoOn;
}

int path_too_long() {
  show_message(kErrorStyle, L"That path is too long.");
  return 1;
}

// The command line's path made absolute into game (kGamePathUnits); false when it does not fit.
bool full_game_path(const LaunchOptions& options, wchar_t* game) {
  DWORD n = GetFullPathNameW(options.game_path, kGamePathUnits, game, nullptr);
  if (n != 0 && n <= kGamePathUnits - 1) return true;
  game[0] = 0;
  return false;
}

// Said before anything else, the setup included: no work is done for a path that can't be used.
int check_command_line_path(const LaunchOptions& options) {
  wchar_t game[kGamePathUnits];
  if (options.path_too_long || (options.game_path[0] && !full_game_path(options, game)))
    return path_too_long();
  return kGoOn;
}

// Command line, remembered folder or picker. Returns kGoOn with game filled, or an exit code;
// remembered says the folder came from the settings file.
int find_game_folder(const LaunchOptions& options, wchar_t* game, bool* remembered) {
  game[0] = 0;
  *remembered = false;
  if (options.game_path[0]) {
    if (!full_game_path(options, game)) return path_too_long();
  } else if (!options.choose) {
    resolve_game_dir(game);
    *remembered = game[0] != 0;
  }
  if (game[0] != 0) return kGoOn;
  int picked = pick_game_folder(game);
  if (picked < 0) return 1;
  return picked == 1 ? kGoOn : 0;
}

// A disc image (named, or alone in a folder without the game) is unpacked; a default.xbe
// stands for its folder.
int unpack_if_image(wchar_t* game) {
  wchar_t settled[kGamePathUnits];
  GameSource source = classify_game_source(game, settled);
  if (source == GameSource::kDiscImage || source == GameSource::kFolderWithImage)
    return unpack_disc_image(settled, game) == 0 ? kGoOn : 1;
  copy_wide(game, kGamePathUnits, settled);
  return kGoOn;
}

// The next start asks for the game again.
void forget_game() { write_setting("game_dir", ""); }

int check_game_folder(const wchar_t* game, bool remembered) {
  wchar_t long_form[kLongGamePathUnits];
  DWORD a = GetFileAttributesW(long_game_path(game, long_form));
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) {
    show_message(kErrorStyle, L"That folder does not exist.");
    return 1;
  }
  if (!folder_has_game(game)) {
    show_message(kErrorStyle,
                 L"That folder has no default.xbe and Media in it. Pick the folder you extracted "
                 L"the game into (or the one with the disc image).");
    return 1;
  }
  if (unpack_unfinished(game)) {
    show_message(kErrorStyle,
                 L"Unpacking the disc image into that folder did not finish. Pick the disc image "
                 L"again to unpack it once more.");
    if (remembered) forget_game();
    return 1;
  }
  return kGoOn;
}

// The build check on the first 16 KiB of default.xbe; skipped when the file can't be read.
int check_build(const wchar_t* game) {
  wchar_t path[kGamePathUnits];
  if (join_wide(path, kGamePathUnits, game, L"default.xbe") != 0) return kGoOn;
  wchar_t long_form[kLongGamePathUnits];
  FILE* file = _wfopen(long_game_path(path, long_form), L"rb");
  if (file == nullptr) return kGoOn;
  size_t length = fread(g_xbe_head, 1, sizeof g_xbe_head, file);
  fclose(file);
  char verdict_text[512] = "";
  if (check_xbe_build(g_xbe_head, length, verdict_text, sizeof verdict_text) != kXbeOtherBuild)
    return kGoOn;
  wchar_t what[1024];
  utf8_to_wide(verdict_text, what, 1024);
  wchar_t message[kMessageBytes];
  format_wide(message, kMessageBytes, L"%hs.\n\n%ls\n\n%hs", kWrongFilesHeading, what, kOneBuildExplanation);
  show_message(kWarningStyle, message);
  forget_game();
  return 1;
}

int read_scale() {
  char value[64];
  if (!read_setting("scale", value, sizeof value)) return 0;
  int scale = atoi(value);
  return (scale >= 1 && scale <= kMaxScale) ? scale : 0;
}

int play(LaunchOptions* options) {
  int code = check_command_line_path(*options);
  if (code != kGoOn) return code;
  if ((code = run_setup_if_due(options)) != kGoOn) return code;
  wchar_t game[kGamePathUnits];
  bool remembered = false;
  if ((code = find_game_folder(*options, game, &remembered)) != kGoOn) return code;
  if ((code = unpack_if_image(game)) != kGoOn) return code;
  if ((code = check_game_folder(game, remembered)) != kGoOn) return code;
  if ((code = check_build(game)) != kGoOn) return code;
  store_game_dir(game);
  if (is_portable() && migrate_saves(game) != 0) return 1;
  return static_cast<int>(launch_engine(game, read_scale(), options->fullscreen, forget_game));
}

// The folder the lock guards: the user folder, or in portable mode the release's own.
const wchar_t* guarded_folder() {
  const wchar_t* folder = is_portable() ? g_paths.portable_dir : g_paths.games_dir;
  return folder[0] ? folder : g_paths.launcher_dir;
}

int run_launcher(int argc, wchar_t** argv) {
  if (!find_launcher_dir() || compute_launcher_paths() != 0) return 1;
  // Before anything is written: a second start touches no setting, log, unpack or engine.
  if (!take_instance_lock(guarded_folder())) return 0;
  remove_settings_leftovers();
  remove_unfinished_save_copies();
  int code = read_command_line(argc, argv, &g_options);
  if (code != kGoOn) return code;
  return play(&g_options);
}

}  // namespace

int read_command_line(int argc, wchar_t** argv, LaunchOptions* options) {
  options->game_path[0] = 0;
  options->choose = false;
  options->fullscreen = false;
  options->path_too_long = false;
  for (int i = 1; i < argc; ++i) {
    const wchar_t* arg = argv[i];
    if (wcscmp(arg, L"--choose") == 0) {
      options->choose = true;
    } else if (wcscmp(arg, L"--fullscreen") == 0) {
      options->fullscreen = true;
    } else if (wcscmp(arg, L"--scale") == 0 && i + 1 < argc) {
      int code = store_scale(argv[++i]);
      if (code != kGoOn) return code;
    } else if (wcscmp(arg, L"--version") == 0) {
      return show_version();
    } else if (arg[0] != L'-') {
      options->path_too_long = wcslen(arg) > kGamePathUnits - 1;
      copy_wide(options->game_path, kGamePathUnits, options->path_too_long ? L"" : arg);
    }
  }
  return kGoOn;
}

int WINAPI launcher_main(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = split_command_line(GetCommandLineW(), &argc);
  if (argv == nullptr) argc = 0;
  int code = run_launcher(argc, argv);
  if (argv) LocalFree(argv);
  release_ui();
  return code;
}
