#pragma once
// Words for a start or an open that an antivirus most likely stopped. A freshly built,
// unsigned engine or a just-unpacked tool is often quarantined, and the system's error number
// alone tells the user nothing: these texts say which file, who most likely took it, and what
// brings it back.
#include <cstddef>

#include "common/text.h"

inline constexpr unsigned long kErrorVirusInfected = 225;  // ERROR_VIRUS_INFECTED
inline constexpr unsigned long kErrorVirusDeleted = 226;   // ERROR_VIRUS_DELETED
inline constexpr unsigned long kErrorFileNotFound = 2;     // ERROR_FILE_NOT_FOUND
inline constexpr unsigned long kErrorPathNotFound = 3;     // ERROR_PATH_NOT_FOUND

enum class GuardedFile { engine, tools_python, game_file };

// What happened to the file: nothing that points at an antivirus, blocked (the system refused
// it as infected), or removed (deleted as infected, or a file this program wrote itself that
// is no longer there when it is next needed).
enum class AntivirusCase { none, blocked, removed };

inline AntivirusCase antivirus_case(unsigned long error, bool written_here) {
  if (error == kErrorVirusInfected) return AntivirusCase::blocked;
  if (error == kErrorVirusDeleted) return AntivirusCase::removed;
  if (written_here && (error == kErrorFileNotFound || error == kErrorPathNotFound))
    return AntivirusCase::removed;
  return AntivirusCase::none;
}

inline const char* guarded_file_words(GuardedFile file) {
  switch (file) {
    case GuardedFile::engine: return "the engine";
    case GuardedFile::tools_python: return "the tools' Python";
    case GuardedFile::game_file: return "a file of the game";
  }
  return "a file";
}

// The setup's failure text (a lower-case clause) naming the file and its path: 0 when out
// holds it, -1 (out untouched) when nothing points at an antivirus.
inline int antivirus_clause(char* out, size_t size, unsigned long error, bool written_here,
                            GuardedFile file, const char* path) {
  AntivirusCase what = antivirus_case(error, written_here);
  if (what == AntivirusCase::none) return -1;
  format_into(out, size,
              "an antivirus most likely %s %s (%s); add the folder that holds TOLV-PC.exe to "
              "the antivirus's exclusions and start TOLV-PC again",
              what == AntivirusCase::blocked ? "blocked" : "removed", guarded_file_words(file),
              path);
  return 0;
}

// The engine launch's message (full sentences), or null when nothing points at an antivirus.
inline const char* antivirus_engine_message(unsigned long error, bool written_here) {
  switch (antivirus_case(error, written_here)) {
    case AntivirusCase::blocked:
      return "The engine (engine\\tolv_recomp.exe) could not be started: an antivirus most "
             "likely blocked it. Add the folder that holds TOLV-PC.exe to the antivirus's "
             "exclusions and start TOLV-PC again.";
    case AntivirusCase::removed:
      return "The engine (engine\\tolv_recomp.exe) is gone: an antivirus most likely removed "
             "it. Add the folder that holds TOLV-PC.exe to the antivirus's exclusions and start "
             "TOLV-PC again.";
    case AntivirusCase::none: break;
  }
  return nullptr;
}
