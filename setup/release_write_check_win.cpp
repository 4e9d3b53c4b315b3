#include "setup/release_write_check.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "common/file_retry.h"
#include "common/fs.h"
#include "common/limits.h"
#include "common/messages.h"
#include "common/text.h"
#include "common/wide_text.h"
#include "setup/kit.h"

namespace {

// 0 when a new file could be made in folder and deleted again, else Windows' error. A name
// that is taken already is tried again with another.
unsigned long try_new_file(const char* folder) {
  static unsigned counter;
  char name[96], path[kUtf8PathBytes];
  wchar_t wide[kWidePathUnits];
  for (int attempt = 0; attempt < 16; ++attempt) {
    format_into(name, sizeof name, "tolv-write-check-%lu-%lu-%u.tmp",
                static_cast<unsigned long>(GetCurrentProcessId()),
                static_cast<unsigned long>(GetTickCount()), counter++);
    join_path(path, sizeof path, folder, name);
    if (widen_path(path, wide, kWidePathUnits) != 0) return ERROR_FILENAME_EXCED_RANGE;
    HANDLE file = CreateFileW(wide, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const unsigned long error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return error;
    }
    CloseHandle(file);
    // A folder that takes files but won't let them go would stop the setup's own cleanup.
    return delete_file_retrying(wide);
  }
  return ERROR_FILE_EXISTS;
}

}  // namespace

int check_release_writable(const char* root, char* text, size_t size) {
  static const char* const kWritten[] = {kBuildFolder, kToolsFolder, "engine"};
  char folder[kUtf8PathBytes];
  bool root_tried = false;
  for (const char* below : kWritten) {
    join_path(folder, sizeof folder, root, below);
    const bool there = is_dir(folder);
    // A folder not there yet is made in the release folder: that one must take files.
    if (!there) {
      if (root_tried) continue;
      root_tried = true;
      copy_text(folder, sizeof folder, root);
    }
    const unsigned long error = try_new_file(folder);
    if (error == 0) continue;
    char where[64] = "", why[560];
    if (there) format_into(where, sizeof where, " in its %s folder", below);
    describe_system_error(why, sizeof why, error);
    format_into(text, size,
                "The release folder can't be written to:\n\n%s\n\nThe setup builds the engine "
                "there, once, but Windows refused a new file%s: %s.\n\nMove the "
                "TOLV-PC folder to a folder of your own, such as C:\\Games, and start it from "
                "there, or start TOLV-PC once as administrator.",
                root, where, why);
    return -1;
  }
  return 0;
}

bool refuse_unwritable_release(const char* root) {
  static char text[kMessageBytes];
  if (check_release_writable(root, text, sizeof text) == 0) return false;
  // Set to anything, the answer makes the console setup run (setup_ui/front_end_win.cpp): a
  // script or a console waits for its lines, and no box may block it.
  if (getenv("TOLV_SETUP_ANSWER")) {
    printf("%s\n", text);
    fflush(stdout);
    return true;
  }
  static wchar_t message[kMessageBytes];
  utf8_to_wide(text, message, kMessageBytes);
  show_message(kErrorStyle, message);
  return true;
}
