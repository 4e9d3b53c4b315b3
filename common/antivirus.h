#pragma once
// Words for a start or an open that an antivirus or a Windows policy most likely stopped. A
// freshly built, unsigned engine or a just-unpacked tool is often quarantined or blocked, and
// the system's error number alone tells the user nothing: these texts say which file, who most
// likely stopped it, and what brings it back.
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

// Which protection refused to start a program, by the error CreateProcess gave.
enum class PolicyBlock {
  kNone,
  kAppControl,   // Smart App Control or an App Control (code integrity) policy
  kAdminPolicy,  // a rule the PC's administrator set: group policy, software restriction,
                 // or a code integrity policy that is itself out of order
};

inline PolicyBlock policy_block(unsigned long error) {
  switch (error) {
    case 577:   // ERROR_INVALID_IMAGE_HASH: the signature the policy asks for is missing
    case 4551:  // ERROR_SYSTEM_INTEGRITY_POLICY_VIOLATION
    case 4556:  // ERROR_SYSTEM_INTEGRITY_REPUTATION_MALICIOUS
    case 4557:  // ERROR_SYSTEM_INTEGRITY_REPUTATION_PUA
    case 4558:  // ERROR_SYSTEM_INTEGRITY_REPUTATION_DANGEROUS_EXT
    case 4559:  // ERROR_SYSTEM_INTEGRITY_REPUTATION_OFFLINE
    case 4580:  // ERROR_SYSTEM_INTEGRITY_REPUTATION_UNFRIENDLY_FILE
    case 4581:  // ERROR_SYSTEM_INTEGRITY_REPUTATION_UNATTAINABLE
    case 4582:  // ERROR_SYSTEM_INTEGRITY_REPUTATION_EXPLICIT_DENY_FILE
      return PolicyBlock::kAppControl;
    case 787:   // ERROR_ACCESS_DISABLED_NO_SAFER_UI_BY_POLICY
    case 1260:  // ERROR_ACCESS_DISABLED_BY_POLICY
    case 4550:  // ERROR_SYSTEM_INTEGRITY_ROLLBACK_DETECTED
    case 4552:  // ERROR_SYSTEM_INTEGRITY_INVALID_POLICY
    case 4553:  // ERROR_SYSTEM_INTEGRITY_POLICY_NOT_SIGNED
    case 4554:  // ERROR_SYSTEM_INTEGRITY_TOO_MANY_POLICIES
    case 4555:  // ERROR_SYSTEM_INTEGRITY_SUPPLEMENTAL_POLICY_NOT_AUTHORIZED
      return PolicyBlock::kAdminPolicy;
    default:
      return PolicyBlock::kNone;
  }
}

inline const char* guarded_file_words(GuardedFile file) {
  switch (file) {
    case GuardedFile::engine: return "the engine";
    case GuardedFile::tools_python: return "the tools' Python";
    case GuardedFile::game_file: return "a file of the game";
  }
  return "a file";
}

// Who blocked it and what the user can do, after "blocked %s (%s) (error %lu): ".
inline const char* policy_block_reason(PolicyBlock block) {
  return block == PolicyBlock::kAppControl
             ? "Smart App Control or an App Control policy does not trust it"
             : "a policy of this PC's administrator does not allow it";
}
inline const char* policy_block_remedy(PolicyBlock block) {
  return block == PolicyBlock::kAppControl
             ? "allow it in Windows Security (App & browser control), or ask the PC's "
               "administrator to allow it"
             : "ask the PC's administrator to allow it";
}

// The setup's failure text for a program Windows refused to start by policy (a lower-case
// clause, with the error number): 0 when out holds it, -1 (out untouched) for any other error.
inline int policy_clause(char* out, size_t size, unsigned long error, GuardedFile file,
                         const char* path) {
  const PolicyBlock block = policy_block(error);
  if (block == PolicyBlock::kNone) return -1;
  format_into(out, size, "Windows blocked %s (%s) (error %lu): %s; %s", guarded_file_words(file),
              path, error, policy_block_reason(block), policy_block_remedy(block));
  return 0;
}

// The engine launch's message for a start refused by policy (full sentences, UTF-8): 0 when
// out holds it, -1 (out untouched) for any other error.
inline int policy_engine_message(char* out, size_t size, unsigned long error, const char* path) {
  const PolicyBlock block = policy_block(error);
  if (block == PolicyBlock::kNone) return -1;
  format_into(out, size,
              "Windows blocked the engine (%s) from starting (error %lu): %s.\n\nTo play, %s.",
              path, error, policy_block_reason(block), policy_block_remedy(block));
  return 0;
}

// The setup's failure text (a lower-case clause) naming the file and its path: 0 when out
// holds it, -1 (out untouched) when nothing points at an antivirus or a policy.
inline int antivirus_clause(char* out, size_t size, unsigned long error, bool written_here,
                            GuardedFile file, const char* path) {
  if (policy_clause(out, size, error, file, path) == 0) return 0;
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
