#include "setup_ui/console_setup.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "setup/cleanup.h"
#include "setup_ui/glide.h"
#include "setup/pipeline.h"
#include "setup/stamp.h"

// One console setup at a time: the job is too large for the stack and lives for the process.
static SetupJob g_console_job;
static ProgressGlide g_console_glide;
static volatile int32_t g_console_cancel;  // never raised: nothing inside can cancel the console

static double now_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int console_report(void* context, double from, double to, double seconds, double span_seconds,
                   const char* status, const char* log_line) {
  auto* glide = static_cast<ProgressGlide*>(context);
  double now = now_seconds();
  glide_report(glide, now, from, to, seconds, span_seconds);
  if (status) {
    printf("[%3d%%] %s\n", static_cast<int>(100 * glide_value(glide, now)), status);
  } else if (log_line && getenv("TOLV_SETUP_VERBOSE")) {
    printf("       %s\n", log_line);
  }
  fflush(stdout);
  return 0;
}

static bool env_is(const char* name, const char* want) {
  const char* value = getenv(name);
  return value && strcmp(value, want) == 0;
}

static void say(const char* line) { printf("%s\n", line); fflush(stdout); }

// After a build: the mismatch question, then the tools question. Returns the outcome.
static int finish_console_setup(const SetupRequest* request, bool play_mismatch,
                                bool delete_after) {
  const SetupJob* job = &g_console_job;
  printf("engine %s (%s), generated code %s (%s)\n", job->engine_sha256, job->engine_status,
         job->generated_sha256, job->generated_status);
  if (strcmp(job->engine_status, "mismatch") == 0) {
    say("The engine built here isn't the one this release builds. Play anyway?");
    if (!play_mismatch) {
      say("No.");
      return kSetupFailed;
    }
    say("Yes.");
    write_accepted_stamp(request->root, job->engine_sha256);
  }
  printf("Delete the tools and the code made from your game (%.0f MB)?\n",
         static_cast<double>(tools_size(request->root)) / 1000000.0);
  if (!delete_after) {
    say("Keep.");
  } else {
    printf("Delete: %s\n", delete_tools(request->root) == 0 ? "done" : "some files stayed");
  }
  fflush(stdout);
  return kSetupReady;
}

int run_console_setup(SetupRequest* request) {
  bool answer_yes = env_is("TOLV_SETUP_ANSWER", "yes");
  bool play_mismatch = env_is("TOLV_SETUP_MISMATCH", "play");
  bool delete_after = env_is("TOLV_SETUP_TOOLS", "delete");
  bool ready = tools_ready(request->root);
  printf("No matching binary detected. %s\n",
         ready ? "Build now with local tools?" : "Download tools now and build?");
  if (!answer_yes) {
    say("No.");
    return kSetupDeclined;
  }
  say("Yes.");
  if (request->choose_game == nullptr ||
      request->choose_game(request->choose_context, request->game_folder,
                           sizeof request->game_folder) == 0) {
    return kSetupDeclined;
  }
  printf("the game: %s\n", request->game_folder);
  fflush(stdout);

  SetupJob* job = &g_console_job;
  memset(job, 0, sizeof *job);
  job->request = request;
  job->download_tools = ready ? 0 : 1;
  memset(&g_console_glide, 0, sizeof g_console_glide);
  g_console_cancel = 0;
  job->sink.report = console_report;
  job->sink.cancel = &g_console_cancel;
  job->sink.context = &g_console_glide;

  int result = run_setup(job);
  if (job->log) {
    fclose(job->log);
    job->log = nullptr;
  }
  if (result != 0) {
    printf("The engine couldn't be built: %s\nThe whole log is in: %s\n", job->message,
           job->log_path);
    fflush(stdout);
    return kSetupFailed;
  }
  return finish_console_setup(request, play_mismatch, delete_after);
}
