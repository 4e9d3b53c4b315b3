#pragma once
// The build kit's files and the build script's command lines. Paths are relative to the root
// folder (the launcher folder) and are made full with join_path, which turns '/' into the
// platform separator.
#include <cstddef>

#include "common/limits.h"

inline constexpr char kKitMarker[] = "kit/kit.json";        // presence only, never read
inline constexpr char kKitExpected[] = "kit/expected.txt";  // key engine_sha256
inline constexpr char kKitScript[] = "kit/build_engine.py";
inline constexpr char kToolsPython[] = "tools/python/python.exe";
inline constexpr char kToolsFolder[] = "tools";
inline constexpr char kToolsStamp[] = "tools/TOOLS.txt";
inline constexpr char kBuildFolder[] = "build";
inline constexpr char kBuildLog[] = "build/build.log";
inline constexpr char kBuildXbe[] = "build/default.xbe";
inline constexpr char kEngineStamp[] = "build/engine.sha256";
inline constexpr char kEngineIdentity[] = "build/engine.identity";  // the engine's digest by identity
inline constexpr char kBuildGenerated[] = "build/generated";
inline constexpr char kBuildWork[] = "build/work";
inline constexpr char kBuildObj[] = "build/obj";
inline constexpr char kBuildTmp[] = "build/tmp";  // also the script's home and temp folder
inline constexpr char kEngineExe[] = "engine/tolv_recomp.exe";

// Names the three downloads; tools/TOOLS.txt holds "tools=" + this when they are installed.
inline constexpr char kToolsVersion[] = "python-3.13.0-20241016+capstone-5.0.9+ziglang-0.13.0";
inline constexpr char kCapstoneWheel[] = "capstone-5.0.9-py3-none-win_amd64.whl";
inline constexpr char kZiglangWheel[] = "ziglang-0.13.0-py3-none-win_amd64.whl";

inline constexpr int kMaxRunArgs = 14;  // a run's own arguments; further ones are dropped

// The whole argument list of one run of the build script: the tools' Python, -E -s -u -X utf8,
// the script, --root ROOT, then the run's own arguments. argv is null-terminated and points
// into this record.
struct KitCommand {
  char python[kUtf8PathBytes];
  char script[kUtf8PathBytes];
  char root[kUtf8PathBytes];
  const char* argv[9 + kMaxRunArgs + 1];
};
void kit_command(KitCommand* command, const char* root, const char* const* run_args);

// A run's own arguments, null-terminated in argv, with the paths they name held here.
struct KitRunArgs {
  char first_path[kUtf8PathBytes];
  char second_path[kUtf8PathBytes];
  char test_gen[kUtf8PathBytes];
  const char* argv[7];
};
// Install run: --install-wheel CAPSTONE --install-wheel ZIGLANG --install-only, the wheels
// being in downloads_folder.
void kit_install_args(KitRunArgs* args, const char* downloads_folder);
// Build run: --xbe ROOT/build/default.xbe, then --test-gen VALUE when test_gen is not null
// (an empty value is still passed, as an empty argument).
void kit_build_args(KitRunArgs* args, const char* root, const char* test_gen);
