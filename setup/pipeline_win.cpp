// The setup pipeline: build log, tools (download, unpack, install), the game's default.xbe
// (judged and copied), the build run and the engine stamp. Every failure goes through
// job_fail, so it is both in job->message and in the log.
#include "setup/pipeline.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/antivirus.h"
#include "common/file_retry.h"
#include "common/fs.h"
#include "common/limits.h"
#include "common/text.h"
#include "common/wide_text.h"
#include "gamefiles/disc_image.h"
#include "gamefiles/game_check.h"
#include "gamefiles/game_judge.h"
#include "gamefiles/sniff.h"
#include "setup/cleanup.h"
#include "download/download.h"
#include "common/file_copy.h"
#include "setup/kill_points.h"
#include "setup/kit.h"
#include "setup/progress.h"
#include "setup/runner.h"
#include "common/sha256.h"
#include "setup/stamp.h"
#include "setup/tool_files.h"
#include "targz/targz.h"
#include "common/tree.h"
#include "common/key_value.h"

namespace {

constexpr double kDownloadsEnd = 0.0765;
constexpr double kToolsEnd = 0.09;
constexpr double kUnpackSeconds = 15;
constexpr uint64_t kMaxImageXbe = 67108864;  // read whole into memory: 64 MiB at most
constexpr size_t kCopyChunk = 65536;

struct Paths {
  char build[kUtf8PathBytes];
  char log[kUtf8PathBytes];
  char tools[kUtf8PathBytes];
  char downloads[kUtf8PathBytes];
  char tools_stamp[kUtf8PathBytes];
  char python[kUtf8PathBytes];
  char build_xbe[kUtf8PathBytes];
  char engine_stamp[kUtf8PathBytes];
  char engine[kUtf8PathBytes];
  char expected[kUtf8PathBytes];
};

// One pipeline at a time: these areas are process-wide, like the runner's job slot.
char g_download_paths[kToolCount][kUtf8PathBytes];
unsigned char g_copy_buffer[kCopyChunk];
Paths g_setup_paths;
// A process an earlier setup left running from the tools folder that couldn't be ended.
char g_unended[kUtf8PathBytes];

void make_paths(Paths* p, const char* root) {
  join_path(p->build, sizeof p->build, root, kBuildFolder);
  join_path(p->log, sizeof p->log, root, kBuildLog);
  join_path(p->tools, sizeof p->tools, root, kToolsFolder);
  join_path(p->downloads, sizeof p->downloads, p->tools, "downloads");
  join_path(p->tools_stamp, sizeof p->tools_stamp, root, kToolsStamp);
  join_path(p->python, sizeof p->python, root, kToolsPython);
  join_path(p->build_xbe, sizeof p->build_xbe, root, kBuildXbe);
  join_path(p->engine_stamp, sizeof p->engine_stamp, root, kEngineStamp);
  join_path(p->engine, sizeof p->engine, root, kEngineExe);
  join_path(p->expected, sizeof p->expected, root, kKitExpected);
}

// The kit's script, run by the tools' Python. When it was in place a moment ago (just unpacked,
// or found whole before the game was read), one the system can't find at the start was taken
// away meanwhile.
int run_script(SetupJob* job, const Paths& p, const char* const* run_args, bool python_there) {
  int result = run_build_script(job, run_args);
  const unsigned long error = child_start_error();
  char text[kMessageBytes];
  // (A quarantine or a policy block at the start the runner has put into words itself.)
  if (result < 0 && (error == kErrorFileNotFound || error == kErrorPathNotFound) &&
      antivirus_clause(text, sizeof text, error, python_there, GuardedFile::tools_python,
                       p.python) == 0) {
    job_fail(job, "%s", text);
  }
  return result;
}

uint64_t tool_weight(const ToolDownload& tool) {
  return tool.expected_size ? tool.expected_size : kUnsizedToolWeight;
}

// The downloads' reports go on to the job's sink; their log lines (each try that failed, with
// the bytes it received, and each file in place) go to the build log as well.
int download_report(void* context, double from, double to, double seconds, double span_seconds,
                    const char* status, const char* log_line) {
  auto* job = static_cast<SetupJob*>(context);
  if (log_line != nullptr) log_to_file(job, log_line);
  sink_report(&job->sink, from, to, seconds, span_seconds, status, log_line);
  return 0;
}

bool cancel_raised(const SetupJob* job) { return job->sink.cancel != nullptr && *job->sink.cancel != 0; }

// The player stopped the setup: that is all the log says, whatever the step that noticed.
int setup_cancelled(SetupJob* job) {
  copy_text(job->message, sizeof job->message, "cancelled");
  job_log(job, "the player cancelled the setup");
  return -1;
}

// --- the old tools ----------------------------------------------------------------------------

// What clearing the old tools keeps: in the downloads folder, each tool's file when it is the
// table's (found[i] then says so), and a part file with the meta file a later download goes on
// with. Everything else in the tools folder goes.
struct OldTools {
  SetupJob* job;
  const Paths* p;
  const ToolDownload* tools;
  bool found[kToolCount];
  bool looked[kToolCount];  // checked once: the folder is listed again after each removal
};

bool has_suffix_after(const char* name, const char* stem, const char* suffix) {
  const size_t n = strlen(stem);
  return strncmp(name, stem, n) == 0 && strcmp(name + n, suffix) == 0;
}

bool keep_download(OldTools* old, const char* name, bool is_folder) {
  if (is_folder) return false;
  char path[kUtf8PathBytes], stem[kUtf8PathBytes];
  for (int i = 0; i < kToolCount; ++i) {
    const ToolDownload& tool = old->tools[i];
    join_path(stem, sizeof stem, old->p->downloads, tool.file_name);
    if (strcmp(name, tool.file_name) == 0) {
      if (old->looked[i]) return old->found[i];
      old->looked[i] = true;
      old->found[i] = tool_file_checked(stem, tool);
      if (!old->found[i]) {
        char line[kMessageBytes];
        format_into(line, sizeof line, "%s in the downloads folder isn't the file it should be: it goes", name);
        job_log(old->job, line);
      }
      return old->found[i];
    }
    if (has_suffix_after(name, tool.file_name, ".part") || has_suffix_after(name, tool.file_name, ".part.meta")) {
      format_into(path, sizeof path, "%s.part", stem);
      const bool part = is_file(path);
      format_into(path, sizeof path, "%s.part.meta", stem);
      return part && is_file(path);
    }
  }
  return false;
}

struct Prune {
  OldTools* old;
  bool downloads;  // the folder listed is the downloads folder (else the tools folder)
  char name[kUtf8PathBytes];
};

// Stops at the first entry that goes.
int prune_visit(void* context, const char* name, bool is_folder) {
  auto* pr = static_cast<Prune*>(context);
  const bool keep = pr->downloads ? keep_download(pr->old, name, is_folder)
                                  : is_folder && strcmp(name, "downloads") == 0;
  if (keep) return 0;
  copy_text(pr->name, sizeof pr->name, name);
  return 1;
}

// Removes what the folder holds but keeps, one entry per listing (nothing is removed while
// the folder is being listed). 0, or -1 with the entry that stayed in why.
int prune_folder(OldTools* old, const char* folder, bool downloads, char* why, size_t why_size) {
  Prune pr = {old, downloads, ""};
  while (list_folder(folder, prune_visit, &pr) == 1) {
    char path[kUtf8PathBytes];
    join_path(path, sizeof path, folder, pr.name);
    if (remove_tree_explained(path, why, why_size) != 0) return -1;
  }
  return 0;
}

int clear_old_tools(SetupJob* job, const Paths& p, OldTools* old) {
  char why[kMessageBytes];
  const bool folder = is_dir(p.tools);
  if ((!folder && remove_tree_explained(p.tools, why, sizeof why) != 0) ||
      (folder && (prune_folder(old, p.tools, false, why, sizeof why) != 0 ||
                  prune_folder(old, p.downloads, true, why, sizeof why) != 0))) {
    if (g_unended[0] != '\0')
      return job_fail(job, "couldn't remove the old tools folder %s: %s. %s still runs from it: end it in Task "
                           "Manager, then start TOLV-PC again", p.tools, why, g_unended);
    return job_fail(job, "couldn't remove the old tools folder %s: %s", p.tools, why);
  }
  return 0;
}

int first_entry(void*, const char*, bool) { return 1; }

// After a download that failed or was cancelled, what it leaves stays for the next setup:
// the tools' files in place and a part file to go on with. A tools folder with none goes.
void leave_downloads(const Paths& p) {
  if (list_folder(p.downloads, first_entry, nullptr) != 1) remove_tree(p.tools);
}

// --- the downloads ----------------------------------------------------------------------------

// The three downloads fill 0 .. 0.0765 of the bar, each by its weight. A tool whose file is
// here already (checked while the old tools were cleared) is not asked for.
int download_tools_step(SetupJob* job, const Paths& p, const ToolDownload* tools,
                        const DownloadTimings* timings, const OldTools& old) {
  uint64_t total = 0, before = 0;
  for (int i = 0; i < kToolCount; ++i) total += tool_weight(tools[i]);
  const ProgressSink logged = {download_report, job->sink.cancel, job};
  char pack[128], elsewhere[256];
  tools_pack_name(pack, sizeof pack, job->request->root);
  format_into(elsewhere, sizeof elsewhere, "extract %s beside TOLV-PC.exe", pack);
  for (int i = 0; i < kToolCount; ++i) {
    const ToolDownload& tool = tools[i];
    join_path(g_download_paths[i], sizeof g_download_paths[i], p.downloads, tool.file_name);
    double from = kDownloadsEnd * static_cast<double>(before) / static_cast<double>(total);
    before += tool_weight(tool);
    double to = kDownloadsEnd * static_cast<double>(before) / static_cast<double>(total);
    if (old.found[i]) {
      char line[kMessageBytes];
      format_into(line, sizeof line, "%s is here already (size and SHA-256 %s checked): no download",
                  tool.file_name, tool.sha256);
      log_to_file(job, line);
      sink_report(&job->sink, to, -1, 0, 0, nullptr, line);
      continue;
    }
    job_log(job, tool.url);
    if (download_file(tool.url, g_download_paths[i], tool.sha256, tool.expected_size, &logged,
                      from, to, job->message, sizeof job->message, timings, elsewhere) != 0) {
      leave_downloads(p);
      if (cancel_raised(job)) return setup_cancelled(job);
      return job_fail(job, "%s", job->message);
    }
  }
  return 0;
}

int install_tools(SetupJob* job, const Paths& p, const ToolDownload* tools,
                  const DownloadTimings* timings) {
  // Files a tools pack brought take a moment to check.
  if (tool_files_at_hand(job->request->root))
    sink_report(&job->sink, 0, -1, 0, 0, "Checking the tools", nullptr);
  OldTools old = {job, &p, tools, {}, {}};
  if (clear_old_tools(job, p, &old) != 0) return -1;
  if (make_dirs(p.downloads) != 0) return job_fail(job, "couldn't make %s", p.downloads);
  if (download_tools_step(job, p, tools, timings, old) != 0) return -1;
  sink_report(&job->sink, kDownloadsEnd, kToolsEnd, kUnpackSeconds, kUnpackSeconds,
              "Unpacking the tools", nullptr);
  if (unpack_tar_gz(g_download_paths[0], p.tools, job->message, sizeof job->message, job->sink.cancel) != 0) {
    if (cancel_raised(job)) return setup_cancelled(job);  // the unpack stopped for it
    return job_fail(job, "%s", job->message);
  }
  if (cancel_raised(job)) return setup_cancelled(job);  // while unpacking
  KitRunArgs install;
  kit_install_args(&install, p.downloads);
  int exit_code = run_script(job, p, install.argv, is_file(p.python));
  if (exit_code != 0) {
    if (cancel_raised(job)) return setup_cancelled(job);
    if (job->message[0] == '\0') {
      job_fail(job, "the tools' Python couldn't install the tools (exit %d)", exit_code);
    }
    return -1;
  }
  remove_tree(p.downloads);
  char stamp[512];
  format_into(stamp, sizeof stamp, "tools=%s\n", kToolsVersion);
  if (write_text_file(p.tools_stamp, stamp) != 0) {
    const unsigned long error = GetLastError();
    if (error == 0) return job_fail(job, "couldn't write %s", p.tools_stamp);
    char what[kMessageBytes], why[kMessageBytes];
    format_into(what, sizeof what, "couldn't write %s", p.tools_stamp);
    describe_file_error(why, sizeof why, what, error);
    return job_fail(job, "%s", why);
  }
  job_log(job, "the tools are ready");
  return 0;
}

// Both paths name one file (the same path in other words, or a hard link): what the system
// says about the open files, not their names.
bool same_file(const char* a, const char* b) {
  FileIdentity first, second;
  return file_identity_at(a, &first) == 0 && file_identity_at(b, &second) == 0 &&
         same_file_identity(first, second);
}

int copy_folder_xbe(SetupJob* job, const char* folder, const char* dest) {
  char source[kUtf8PathBytes];
  join_path(source, sizeof source, folder, "default.xbe");
  // Copying a file onto itself would empty it first and then report success.
  if (same_file(source, dest)) {
    return job_fail(job, "%s is the release's own build folder: pick the folder that holds "
                         "your copy of the game", folder);
  }
  if (copy_in_pieces(source, dest, g_copy_buffer, sizeof g_copy_buffer) != 0) {
    return job_fail(job, "couldn't copy %s", source);
  }
  return 0;
}

// A default.xbe that is there but can't be opened is said as such, not as a folder without
// the game: what stopped it, and the system's reason.
int check_xbe_readable(SetupJob* job, const char* folder) {
  char source[kUtf8PathBytes];
  join_path(source, sizeof source, folder, "default.xbe");
  if (!is_file(source)) return 0;
  _doserrno = 0;
  FILE* in = open_utf8(source, "rb");
  if (in != nullptr) {
    fclose(in);
    return 0;
  }
  const int error = errno;
  const unsigned long system_error = static_cast<unsigned long>(_doserrno);
  char text[kMessageBytes];
  if (antivirus_clause(text, sizeof text, system_error, false, GuardedFile::game_file, source) == 0)
    return job_fail(job, "%s", text);
  return job_fail(job, "couldn't read %s: %s (error %lu)", source, strerror(error), system_error);
}

int read_game_from_folder(SetupJob* job, const char* folder, const char* dest) {
  if (check_xbe_readable(job, folder) != 0) return -1;
  char verdict_text[1024] = "";
  if (check_folder_xbe(folder, verdict_text, sizeof verdict_text) != 0) {
    return job_fail(job, "%s %s", "These files won't work with TOLV-PC.", verdict_text);
  }
  return copy_folder_xbe(job, folder, dest);
}

int write_whole_file(const char* path, const unsigned char* data, size_t size) {
  FILE* out = open_utf8(path, "wb");
  if (out == nullptr) return -1;
  bool ok = fwrite(data, 1, size, out) == size;
  if (fclose(out) != 0) ok = false;
  return ok ? 0 : -1;
}

int read_game_from_image(SetupJob* job, const char* image, const char* dest) {
  char verdict_text[1024] = "";
  char reader_text[512] = "";
  if (check_image_xbe(image, verdict_text, sizeof verdict_text) != 0) {
    return job_fail(job, "%s %s", "These files won't work with TOLV-PC.", verdict_text);
  }
  size_t got = 0;
  uint64_t full = 0;
  if (read_image_file(image, "default.xbe", nullptr, 0, &got, &full, reader_text,
                      sizeof reader_text) != 0 ||
      full == 0 || full > kMaxImageXbe) {
    return job_fail(job, "couldn't read default.xbe in %s: %s", image, reader_text);
  }
  auto* bytes = static_cast<unsigned char*>(malloc(static_cast<size_t>(full)));
  if (bytes == nullptr) return job_fail(job, "out of memory");
  int result = 0;
  if (read_image_file(image, "default.xbe", bytes, static_cast<size_t>(full), &got, &full,
                      reader_text, sizeof reader_text) != 0 ||
      got != full) {
    result = job_fail(job, "couldn't read default.xbe in %s: %s", image, reader_text);
  } else if (write_whole_file(dest, bytes, got) != 0) {
    result = job_fail(job, "couldn't write %s", dest);
  }
  free(bytes);
  return result;
}

int read_game(SetupJob* job, const char* test_gen, const char* dest) {
  if (test_gen) {
    // Test mode: the script makes up its generated code; the game is neither read nor judged.
    write_text_file(dest, "not a game: the setup's test\n");
    job_log(job, "TOLV_SETUP_TEST_GEN: made-up generated code, not the game's");
    return 0;
  }
  const char* game = job->request->game_folder;
  if (is_dir(game)) {
    // The choose-game callback hands on a folder whose disc images are none of them the game:
    // each is named rather than the folder's own default.xbe judged.
    constexpr char kWrongFiles[] = "These files won't work with TOLV-PC.";
    char listed[kMessageBytes - sizeof kWrongFiles];
    if (check_folder_images(game, listed, sizeof listed) != 0)
      return job_fail(job, "%s %s", kWrongFiles, listed);
    return read_game_from_folder(job, game, dest);
  }
  return read_game_from_image(job, game, dest);
}

// The engine the done line names is taken from the file on disk: the stamp and the mismatch
// question go by what will run, not by what the script said.
int take_built_engine(SetupJob* job, const Paths& p) {
  char digest[65];
  if (!is_file(p.engine)) {
    char text[kMessageBytes];
    antivirus_clause(text, sizeof text, kErrorFileNotFound, true, GuardedFile::engine, p.engine);
    return job_fail(job, "%s", text);
  }
  // An engine that can't start would only fail at every later start (error 193), so it is a
  // failed build, never a question about a mismatch.
  const int64_t got = read_file_head(p.engine, g_copy_buffer, sizeof g_copy_buffer);
  if (got < 0) return job_fail(job, "couldn't read the engine %s", p.engine);
  switch (engine_file_fault(g_copy_buffer, static_cast<size_t>(got), file_size_or_zero(p.engine))) {
    case EngineFault::kEmpty:
      return job_fail(job, "the build left an empty engine (%s is 0 bytes), so it can't run",
                      p.engine);
    case EngineFault::kNotAProgram:
      return job_fail(job, "the build left an engine that is not a Windows program (%s has no "
                           "MZ/PE header), so it can't run", p.engine);
    case EngineFault::kNone: break;
  }
  if (sha256_file(p.engine, digest) != 0) return job_fail(job, "couldn't read the engine %s", p.engine);
  if (strcmp(digest, job->engine_sha256) != 0) {
    char line[kMessageBytes];
    format_into(line, sizeof line, "the engine on disk has SHA-256 %s, not the %s the build reported",
                digest, job->engine_sha256);
    job_log(job, line);
    copy_text(job->engine_sha256, sizeof job->engine_sha256, digest);
  }
  char expected[128];
  if (read_key_value(p.expected, "engine_sha256", expected, sizeof expected) &&
      expected[0] != '\0' && strcmp(expected, digest) != 0) {
    copy_text(job->engine_status, sizeof job->engine_status, "mismatch");
  }
  return 0;
}

// A stamp that can't be written (a full disk) is said: without it every start would build
// again. Once there is room, the next start writes it from the build log.
int write_engine_stamp(SetupJob* job, const Paths& p) {
  char stamp[256];
  format_into(stamp, sizeof stamp, "engine_sha256=%s\n", job->engine_sha256);
  _doserrno = 0;
  if (write_stamp_file(p.engine_stamp, stamp) == 0) return 0;
  // The refused write's own error when there was one, else the failed move's.
  const unsigned long error = _doserrno != 0 ? static_cast<unsigned long>(_doserrno) : GetLastError();
  char what[kMessageBytes], why[kMessageBytes];
  format_into(what, sizeof what, "couldn't write %s", p.engine_stamp);
  if (error != 0) describe_file_error(why, sizeof why, what, error);
  else copy_text(why, sizeof why, what);
  const bool full = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
  const bool logged = job->log != nullptr && ferror(job->log) == 0;
  return job_fail(job, "%s. The engine itself is built: %sstart TOLV-PC again%s", why,
                  full ? "free some space on that disk and " : "",
                  logged ? ", and it is stamped without a new build" : "");
}

int build_and_stamp(SetupJob* job, const Paths& p, const char* test_gen) {
  if (cancel_raised(job)) return setup_cancelled(job);
  KitRunArgs build;
  kit_build_args(&build, job->request->root, test_gen);
  int exit_code = run_script(job, p, build.argv, true);  // the tools were found whole
  if (cancel_raised(job)) return setup_cancelled(job);
  if (exit_code != 0 || job->engine_sha256[0] == '\0') {
    if (job->message[0] == '\0') job_fail(job, "the build stopped (exit %d)", exit_code);
    return -1;
  }
  // From here a kill leaves an engine without its stamp: the next start stamps it from this
  // line when the engine on disk is this one (finish_engine_stamp).
  char ended[sizeof kBuildEndedLine + 64];
  format_into(ended, sizeof ended, "%s%s", kBuildEndedLine, job->engine_sha256);
  job_log(job, ended);
  if (take_built_engine(job, p) != 0) return -1;
  setup_point("engine built");
  if (write_engine_stamp(job, p) != 0) return -1;
  sink_report(&job->sink, 1, -1, 0, 0, "The engine is built", nullptr);
  return 0;
}

// What an earlier, killed setup can leave in the way of this one: a child of its own still
// holding the tools' files (ended here, and logged), and the mark of a cleanup that this
// setup supersedes (the player is asked again at its end).
void recover_at_setup_start(SetupJob* job, const char* root) {
  char* named = g_unended;
  char line[kMessageBytes];
  const int ended = end_stray_tools_processes(root, named, sizeof g_unended);
  if (ended > 0) {
    format_into(line, sizeof line, "ended %d process%s that an earlier setup left running from the tools folder",
                ended, ended == 1 ? "" : "es");
    job_log(job, line);
  }
  if (named[0] != '\0') {
    format_into(line, sizeof line, "%s, left running by an earlier setup, couldn't be ended", named);
    job_log(job, line);
  }
  char mark[kUtf8PathBytes];
  join_path(mark, sizeof mark, root, kCleanupMark);
  remove_tree(mark);
}

}  // namespace

int run_setup_with(SetupJob* job, const ToolDownload* tools, const DownloadTimings* timings) {
  const char* root = job->request->root;
  Paths& p = g_setup_paths;
  make_paths(&p, root);
  make_dirs(p.build);
  job->log = open_utf8(p.log, "wb");  // none: the setup goes on without a log
  // Only a log that is there is named to the player (one held open elsewhere still is).
  job->log_path[0] = '\0';
  if (job->log != nullptr || is_file(p.log)) copy_text(job->log_path, sizeof job->log_path, p.log);
  job->tools_progress_end = job->download_tools == 1 ? kToolsEnd : 0;
  recover_at_setup_start(job, root);
  if (job->download_tools == 1 && install_tools(job, p, tools, timings) != 0) return -1;
  if (!tools_ready(root)) return job_fail(job, "the tools folder isn't whole: %s", p.tools);
  sink_report(&job->sink, job->tools_progress_end, -1, 0, 0, "Reading the game", nullptr);
  const char* test_gen = getenv("TOLV_SETUP_TEST_GEN");
  if (read_game(job, test_gen, p.build_xbe) != 0) return -1;
  return build_and_stamp(job, p, test_gen);
}

void interrupt_setup() {
  cancel_child();
  cancel_download();
}
