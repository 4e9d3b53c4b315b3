#include "setup_ui/console_setup.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "setup/stamp.h"
#include "setup_ui/front_end.h"
#include "setup_ui/glide.h"

// One console setup at a time: the job and the screens are too large for the stack and live
// for the process.
static SetupJob g_console_job;
static SetupWork g_console_work;
static ProgressGlide g_console_glide;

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

// The worker runs on the calling thread once the screens have moved to building: here the
// job is only made ready.
static int console_start_worker(void* context, char*, size_t) {
  auto* work = static_cast<SetupWork*>(context);
  printf("the game: %s\n", work->screens.request->game_folder);
  fflush(stdout);
  prepare_setup_job(work, console_report, &g_console_glide);
  memset(&g_console_glide, 0, sizeof g_console_glide);
  return 0;
}

// The screen's question in one line: its title and question lines; the cleanup screen's is the
// start of its body.
static void say_question(const SetupScreens* s, const ScreenItem* items, int n) {
  if (s->screen == SetupScreen::cleanup) {
    say(s->cleanup_question);
    return;
  }
  char line[1024] = "";
  for (int i = 0; i < n; ++i) {
    if (items[i].role != ScreenItemRole::title && items[i].role != ScreenItemRole::question)
      continue;
    const size_t used = strlen(line);
    format_into(line + used, sizeof line - used, "%s%s", used ? " " : "", items[i].text);
  }
  say(line);
}

// Asks the current screen and answers it as the environment says, echoing the button taken:
// its label, and for Delete how the deleting went.
static void ask_screen(SetupScreens* s, bool first) {
  ScreenItem items[kMaxScreenItems];
  const int n = describe_screen(s, nullptr, items, kMaxScreenItems);
  say_question(s, items, n);
  const ScreenItem* buttons = nullptr;
  for (int i = 0; i < n; ++i)
    if (items[i].role == ScreenItemRole::buttons) buttons = &items[i];
  if (buttons == nullptr || buttons->text2 == nullptr) {  // no question to answer here
    screens_close(s);
    return;
  }
  char echo[128];
  if (!first) {
    format_into(echo, sizeof echo, "%s.", buttons->text2);
    say(echo);
    screens_answer(s, 2);
  } else if (s->screen == SetupScreen::cleanup) {
    const char* label = buttons->text;
    screens_answer(s, 1);
    printf("%s: %s\n", label, s->delete_result == 0 ? "done" : "some files stayed");
    fflush(stdout);
  } else {
    format_into(echo, sizeof echo, "%s.", buttons->text);
    say(echo);
    screens_answer(s, 1);
  }
}

// The build on this thread, its result line, and the screen it leads to (the failed one
// closed at once: the console has nothing to ask there).
static void run_console_build(SetupWork* work) {
  SetupScreens* s = &work->screens;
  const int result = run_setup_work(work);
  const SetupJob* job = work->job;
  if (result != 0) {
    printf("The engine couldn't be built: %s\n", job->message);
    if (job->log_path[0] != '\0') printf("The whole log is in: %s\n", job->log_path);
    fflush(stdout);
  } else {
    printf("engine %s (%s), generated code %s (%s)\n", job->engine_sha256, job->engine_status,
           job->generated_sha256, job->generated_status);
  }
  screens_worker_done(s, result);
  if (s->screen == SetupScreen::failed) screens_answer(s, screens_button_count(s));  // its Close
}

int run_console_setup(SetupRequest* request) {
  bool answer_yes = env_is("TOLV_SETUP_ANSWER", "yes");
  bool play_mismatch = env_is("TOLV_SETUP_MISMATCH", "play");
  bool delete_after = env_is("TOLV_SETUP_TOOLS", "delete");
  SetupWork* work = &g_console_work;
  // Nothing inside can cancel the console: the flag stays down.
  start_setup_work(work, request, &g_console_job, tools_ready(request->root), console_start_worker,
                   nullptr);
  SetupScreens* s = &work->screens;
  // Each screen is answered by its own variable; an earlier start's engine may come first.
  while (!s->ended) {
    switch (s->screen) {
      case SetupScreen::building: run_console_build(work); break;
      case SetupScreen::mismatch: ask_screen(s, play_mismatch); break;
      case SetupScreen::cleanup: ask_screen(s, delete_after); break;
      default: ask_screen(s, answer_yes); break;
    }
  }
  return s->outcome;
}
