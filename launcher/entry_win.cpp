#include "launcher/entry.h"

#include <shellapi.h>
#include <winver.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "common/launcher_paths.h"
#include "common/limits.h"
#include "common/messages.h"
#include "common/startup.h"
#include "common/text.h"
#include "common/wide_text.h"
#include "gamefiles/game_check.h"
#include "gamefiles/game_files_window.h"
#include "gamefiles/game_judge.h"
#include "gamefiles/game_source.h"
#include "gamefiles/unpack_window.h"
#include "launch/launch.h"
#include "launch/migrate.h"
#include "launcher/game_choice.h"
#include "launcher/settings.h"
#include "launcher/single_instance.h"
#include "launcher/user_folders.h"
#include "setup_ui/setup_entry.h"
#include "setup/release_write_check.h"
#include "setup/stamp.h"

namespace {

constexpr int kGoOn = -1;
constexpr int kMaxScale = 6;

// Process state of the entry, which runs once per process. The setup request lives until the
// process ends (the setup may hand its game folder back).
SetupRequest g_setup_request;
LaunchOptions g_options;

// The exe's own version resource (its ProductVersion text, which the build takes from
// VERSION): what a release without its VERSION file still knows. False when it has none.
bool version_from_resource(wchar_t* version, size_t cap) {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION);
  HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  const DWORD size = found ? SizeofResource(nullptr, found) : 0;
  // VerQueryValueW may write into the block it is given: it gets a copy.
  alignas(4) static uint8_t block[8192];
  if (data == nullptr || size == 0 || size > sizeof block) return false;
  memcpy(block, data, size);
  wchar_t key[64] = L"\\StringFileInfo\\040904b0\\ProductVersion";
  struct Translation {
    WORD language, code_page;
  }* translation = nullptr;
  UINT length = 0;
  if (VerQueryValueW(block, L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                     &length) && translation != nullptr && length >= sizeof *translation)
    format_wide(key, 64, L"\\StringFileInfo\\%04x%04x\\ProductVersion", translation->language,
                translation->code_page);
  wchar_t* text = nullptr;
  if (!VerQueryValueW(block, key, reinterpret_cast<void**>(&text), &length) || text == nullptr ||
      length == 0 || text[0] == 0)
    return false;
  copy_wide(version, cap, text);
  return true;
}

int show_version() {
  char text[64] = "";
  wchar_t path[kPathUnits];
  FILE* file = nullptr;
  if (join_wide(path, kPathUnits, g_paths.launcher_dir, L"VERSION") == 0)
    file = _wfopen(path, L"rb");
  if (file) {
    if (fgets(text, sizeof text, file) == nullptr) text[0] = '\0';
    fclose(file);
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n')) text[--n] = '\0';
  }
  // VERSION is UTF-8; widen it here rather than trust the narrow code page.
  wchar_t version[64];
  if (text[0] == '\0' || utf8_to_wide(text, version, 64) != 0) {
    if (!version_from_resource(version, 64)) copy_wide(version, 64, L"?");
  }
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
  // Before --version no folder was made: the settings file's own comes now.
  if (!is_portable()) make_folder_tree(g_paths.games_dir);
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
  if (refuse_unwritable_release(root)) return 1;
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

// The folder picker, open at last_used (may be null): kGoOn with game filled, or 0 when the
// player gave none. A folder too long to use, which the picker has said, brings it back.
int pick_game(wchar_t* game, const wchar_t* last_used) {
  for (;;) {
    int picked = pick_game_folder(game, last_used);
    if (picked >= 0) return picked == 1 ? kGoOn : 0;
  }
}

// Command line, remembered folder or picker. Returns kGoOn with game filled, or an exit code;
// remembered says the folder came from the settings file, picked that it came from the picker.
int find_game_folder(const LaunchOptions& options, wchar_t* game, bool* remembered, bool* picked) {
  game[0] = 0;
  *remembered = false;
  *picked = false;
  if (options.game_path[0]) {
    if (!full_game_path(options, game)) return path_too_long();
  } else if (!options.choose) {
    resolve_game_dir_before_picker(game);
    *remembered = game[0] != 0;
  }
  if (game[0] != 0) return kGoOn;
  *picked = true;
  return pick_game(game, nullptr);
}

// A folder's disc images, none of them the game's: each named, in the warning the unpack
// gives for one image. Returns 1.
int refuse_wrong_images(const wchar_t* game) {
  char folder[kUtf8PathBytes];
  if (wide_to_utf8(game, folder, sizeof folder) != 0) folder[0] = '\0';
  static char text[kMessageBytes];
  judge_folder_images(folder, text, sizeof text);
  wchar_t message[kMessageBytes];
  utf8_to_wide(text, message, kMessageBytes);
  show_message(kWarningStyle, message);
  return 1;
}

// A disc image (named, or the one to take in a folder without the game) is unpacked; a
// default.xbe stands for its folder.
int unpack_if_image(wchar_t* game) {
  wchar_t settled[kGamePathUnits];
  GameSource source = classify_game_source(game, settled);
  if (source == GameSource::kDiscImage || source == GameSource::kFolderWithImage)
    return unpack_disc_image(settled, game) == 0 ? kGoOn : 1;
  if (source == GameSource::kFolderOfWrongImages) return refuse_wrong_images(game);
  copy_wide(game, kGamePathUnits, settled);
  return kGoOn;
}

// Online-only files of a folder that passed the judge: Windows fetches them when the game
// first reads them, which can stall it or stop it offline. The player may go on.
int ask_about_online_file(const wchar_t* online) {
  wchar_t text[kMessageBytes];
  format_wide(text, kMessageBytes,
              L"A file of the game is stored online only, not on this PC:\n\n%ls\n\nWindows "
              L"downloads such files when the game first reads them, which can stall the game "
              L"or stop it without an internet connection. To keep them on this PC, right-click "
              L"the game's folder in File Explorer and choose \"Always keep on this device\".\n\n"
              L"Start the game anyway?",
              online);
  return show_message(kWarningStyle | MB_YESNO, text) == IDYES ? kGoOn : 0;
}

// The files found not as the list says, named; the player may go on (a mod, on purpose), and
// the answer is not remembered.
int ask_about_game_files(const GameFilesCheck* check) {
  static char text[kMessageBytes];
  format_game_files_warning(check, text, sizeof text);
  if (text[0] == '\0') return kGoOn;
  wchar_t wide[kMessageBytes];
  utf8_to_wide(text, wide, kMessageBytes);
  return show_message(kWarningStyle | MB_YESNO, wide) == IDYES ? kGoOn : 0;
}

// The game folder's files against the release's list, in the walk that looks for online-only
// files: what the list names and the walk finds with its size and remembered identity is
// taken as good; what changed is hashed (every file, the first time a folder is checked)
// behind the progress window. A Cancel starts nothing and remembers nothing.
int check_game_files(const wchar_t* game, const GameFilesList* list) {
  static GameFilesCheck check;
  wchar_t online[kGamePathUnits];
  if (init_game_files_check(&check, list) != 0) {
    if (scan_game_folder(game, online, nullptr)) return ask_about_online_file(online);
    return kGoOn;
  }
  char record[kUtf8PathBytes], folder[kUtf8GamePathBytes];
  const bool has_record = remembered_record_path(game, record, sizeof record, folder, sizeof folder) == 0;
  if (has_record) load_remembered_files(&check, record, folder);
  int code = kGoOn;
  if (scan_game_folder(game, online, &check)) code = ask_about_online_file(online);
  const size_t planned = code == kGoOn ? plan_hashing(&check) : 0;
  if (planned > 0 && hash_behind_window(&check, game) != 0) code = 0;  // cancelled
  if (code == kGoOn) {
    if (has_record && check.remembered_changed) save_remembered_record(&check, game);
    char note[256];
    format_into(note, sizeof note, "game files: %llu listed, %lu read, %llu not as on the disc",
                static_cast<unsigned long long>(list->count),
                static_cast<unsigned long>(check.hashed.load()),
                static_cast<unsigned long long>(count_game_file_problems(&check)));
    add_run_log_note(note);
    code = ask_about_game_files(&check);
  }
  free_game_files_check(&check);
  return code;
}

// The release's list when it has one (a broken one is said once in the run log, and the
// launcher goes on as without it), else the online-only scan alone.
int check_folder_files(const wchar_t* game) {
  char problem[512];
  const GameFilesList* list = release_game_files(problem, sizeof problem);
  if (problem[0] != '\0') add_run_log_note(problem);
  if (list != nullptr) return check_game_files(game, list);
  wchar_t online[kGamePathUnits];
  if (!find_online_only_file(game, online)) return kGoOn;
  return ask_about_online_file(online);
}

// The folder checks and the build check, as tolv-tool check reports them too. Only the
// remembered game is forgotten, and only when it is the folder that failed for a reason a
// later start would meet again (another build, a stopped unpack).
int judge_folder(const wchar_t* game) {
  char folder[kUtf8PathBytes];
  if (wide_to_utf8(game, folder, sizeof folder) != 0) folder[0] = '\0';
  static char verdict_text[kMessageBytes];
  int verdict = judge_game_folder(folder, verdict_text, sizeof verdict_text);
  if (verdict == kXbeSupported) return check_folder_files(game);
  wchar_t message[kMessageBytes];
  utf8_to_wide(verdict_text, message, kMessageBytes);
  show_message(verdict == kXbeOtherBuild ? kWarningStyle : kErrorStyle, message);
  if (verdict == kXbeOtherBuild || unpack_unfinished(game)) forget_game_dir(game);
  return 1;
}

// Unpacks an image, then checks the folder and its build: kGoOn, or 1 after saying why not.
int settle_game(wchar_t* game) {
  int code = unpack_if_image(game);
  if (code == kGoOn) code = judge_folder(game);
  return code;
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
  bool remembered = false, picked = false;
  if ((code = find_game_folder(*options, game, &remembered, &picked)) != kGoOn) return code;
  wchar_t tried[kGamePathUnits];  // as picked: settling may turn an image into another folder
  for (;;) {
    copy_wide(tried, kGamePathUnits, game);
    if ((code = settle_game(game)) == kGoOn) break;
    // A folder the player just picked and that was refused: the picker comes again, open
    // there, until it is cancelled.
    if (!picked) return code;
    if ((code = pick_game(game, tried)) != kGoOn) return code;
  }
  store_game_dir(game);
  if (is_portable() && migrate_saves(game) != 0) return 1;
  return static_cast<int>(launch_engine(game, read_scale(), options->fullscreen, forget_game_dir));
}

bool is_help(const wchar_t* arg) {
  return wcscmp(arg, L"--help") == 0 || wcscmp(arg, L"-h") == 0 || wcscmp(arg, L"/?") == 0;
}

// Broken where a narrow box would otherwise break it inside an option ("[--" / "version]").
int show_help() {
  show_message(kInfoStyle,
               L"TOLV-PC.exe [--choose] [--fullscreen] [--scale N]\n"
               L"[--version] [GAME_FOLDER | default.xbe | IMAGE]\n\n"
               L"GAME_FOLDER: the game's folder\n"
               L"default.xbe: the game's default.xbe\n"
               L"IMAGE: an Xbox disc image, unpacked once\n"
               L"--choose: ask for the game's folder again\n"
               L"--fullscreen: start the game full screen\n"
               L"--scale N: the render scale, 1 to 6 (remembered)\n"
               L"--version: show the version and stop\n"
               L"--help, -h or /?: show this text and stop\n\n"
               L"The game's folder is remembered for later starts. Other options are ignored.");
  return 0;
}

// What the command line asks for before the game, read as read_command_line reads it (the
// first of --version and a help option wins; arguments after it are not looked at). For
// --version no folder is made and nothing is written but what the arguments before it ask
// for; for help nothing at all is done but the answer.
enum class Asks { kPlay, kVersion, kHelp };
Asks what_is_asked(int argc, wchar_t** argv) {
  for (int i = 1; i < argc; ++i) {
    if (wcscmp(argv[i], L"--scale") == 0 && i + 1 < argc) ++i;
    else if (wcscmp(argv[i], L"--version") == 0) return Asks::kVersion;
    else if (is_help(argv[i])) return Asks::kHelp;
  }
  return Asks::kPlay;
}

// The folder the lock guards: the user folder, or in portable mode the release's own.
const wchar_t* guarded_folder() {
  const wchar_t* folder = is_portable() ? g_paths.portable_dir : g_paths.games_dir;
  return folder[0] ? folder : g_paths.launcher_dir;
}

int run_launcher(int argc, wchar_t** argv) {
  const Asks asks = what_is_asked(argc, argv);
  if (asks == Asks::kHelp) return show_help();
  const bool version_only = asks == Asks::kVersion;
  if (!find_launcher_dir() || compute_launcher_paths(!version_only) != 0) return 1;
  if (!version_only) {
    // Before anything is written: a second start touches no setting, log, unpack or engine.
    if (!take_instance_lock(guarded_folder())) return 0;
    remove_settings_leftovers();
    remove_unfinished_save_copies();
  }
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
