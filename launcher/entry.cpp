#include "launcher/entry.h"

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "common/startup_win32.h"
#include "common/text.h"
#include "common/win_text.h"
#include "gamefiles/game_check.h"
#include "gamefiles/unpack.h"
#include "launch/launch.h"
#include "launcher/game_choice.h"
#include "launcher/messages.h"
#include "launcher/paths.h"
#include "launcher/settings.h"
#include "setup/setup_entry.h"

namespace {

constexpr int kGoOn = -1;
constexpr int kMaxScale = 6;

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
  static SetupRequest request;
  char root[1040];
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
  if (options->game_path[0] == 0 && !options->path_too_long && request.game_folder[0] != '\0') {
    utf8_to_wide(request.game_folder, options->game_path, 520);
    options->choose = false;
  }
  return env_defined(L"TOLV_SETUP_ONLY") ? 0 : kGoOn;
}

// Command line, remembered folder or picker. Returns kGoOn with game filled, or an exit code.
int find_game_folder(const LaunchOptions& options, wchar_t* game) {
  game[0] = 0;
  if (options.path_too_long) {
    show_message(kErrorStyle, L"That path is too long.");
    return 1;
  }
  if (options.game_path[0]) {
    DWORD n = GetFullPathNameW(options.game_path, kGamePathUnits, game, nullptr);
    if (n == 0 || n > kGamePathUnits - 1) {
      game[0] = 0;
      show_message(kErrorStyle, L"That path is too long.");
      return 1;
    }
  } else if (!options.choose) {
    resolve_game_dir(game);
  }
  if (game[0] == 0 && !pick_game_folder(game)) return 0;
  return kGoOn;
}

// A disc image (named, or alone in a folder without the game) is unpacked; a default.xbe
// stands for its folder.
int unpack_if_image(wchar_t* game) {
  wchar_t image[kGamePathUnits];
  DWORD a = GetFileAttributesW(game);
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) {
    bool is_dir = a != INVALID_FILE_ATTRIBUTES;
    if (is_dir && !folder_has_game(game) && find_disc_image(game, image) == 1)
      return unpack_disc_image(image, game) == 0 ? kGoOn : 1;
    return kGoOn;
  }
  if (names_default_xbe(game)) {
    cut_to_folder(game);
    return kGoOn;
  }
  copy_wide(image, kGamePathUnits, game);
  return unpack_disc_image(image, game) == 0 ? kGoOn : 1;
}

int check_game_folder(const wchar_t* game) {
  DWORD a = GetFileAttributesW(game);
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
  return kGoOn;
}

// The build check on the first 16 KiB of default.xbe; skipped when the file can't be read.
int check_build(const wchar_t* game) {
  wchar_t path[kGamePathUnits];
  if (join_wide(path, kGamePathUnits, game, L"default.xbe") != 0) return kGoOn;
  FILE* file = _wfopen(path, L"rb");
  if (file == nullptr) return kGoOn;
  static uint8_t head[16384];
  size_t length = fread(head, 1, sizeof head, file);
  fclose(file);
  char verdict_text[512] = "";
  if (check_xbe_build(head, length, verdict_text, sizeof verdict_text) != kXbeOtherBuild)
    return kGoOn;
  wchar_t what[1024];
  utf8_to_wide(verdict_text, what, 1024);
  wchar_t message[2048];
  format_wide(message, 2048, L"%hs.\n\n%ls\n\n%hs", kWrongFilesHeading, what, kOneBuildExplanation);
  show_message(kWarningStyle, message);
  write_setting("game_dir", "");
  return 1;
}

int read_scale() {
  char value[64];
  if (!read_setting("scale", value, sizeof value)) return 0;
  int scale = atoi(value);
  return (scale >= 1 && scale <= kMaxScale) ? scale : 0;
}

int play(LaunchOptions* options) {
  int code = run_setup_if_due(options);
  if (code != kGoOn) return code;
  wchar_t game[kGamePathUnits];
  if ((code = find_game_folder(*options, game)) != kGoOn) return code;
  if ((code = unpack_if_image(game)) != kGoOn) return code;
  if ((code = check_game_folder(game)) != kGoOn) return code;
  if ((code = check_build(game)) != kGoOn) return code;
  store_game_dir(game);
  if (is_portable() && migrate_saves(game) != 0) return 1;
  return static_cast<int>(launch_engine(game, read_scale(), options->fullscreen));
}

int run_launcher(int argc, wchar_t** argv) {
  find_launcher_dir();
  if (compute_launcher_paths() != 0) return 1;
  static LaunchOptions options;
  int code = read_command_line(argc, argv, &options);
  if (code != kGoOn) return code;
  return play(&options);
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
      options->path_too_long = wcslen(arg) > 519;
      copy_wide(options->game_path, 520, options->path_too_long ? L"" : arg);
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
