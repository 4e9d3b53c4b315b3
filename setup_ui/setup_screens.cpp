#include "setup_ui/setup_screens.h"

#include <cstring>

#include "common/text.h"

static const char kReadyQuestion[] = "Build now with local tools?";
static const char kDownloadQuestion[] = "Download tools now and build?";

void screens_start(SetupScreens* s, SetupRequest* request, SetupJob* job,
                   const SetupScreenOps* ops, bool tools_ready) {
  memset(s, 0, sizeof *s);
  s->screen = SetupScreen::ask;
  s->outcome = kSetupDeclined;
  s->tools_were_ready = tools_ready;
  s->request = request;
  s->job = job;
  s->ops = ops;
  s->question = tools_ready ? kReadyQuestion : kDownloadQuestion;
  s->first_status = tools_ready ? "Starting" : "Downloading the tools";
}

void screens_tools_at_hand(SetupScreens* s) {
  if (s->tools_were_ready) return;
  s->question = kReadyQuestion;
  s->first_status = "Checking the tools";
}

static const char kStopQuestion[] = "Stop building? The engine's build will be thrown away.";

static void end_with(SetupScreens* s, int outcome) {
  s->outcome = outcome;
  s->ended = true;
}

static void start_build(SetupScreens* s) {
  SetupRequest* request = s->request;
  if (request->choose_game == nullptr) {
    end_with(s, kSetupDeclined);
    return;
  }
  // The question is answered: while the picker is open the window says what it waits for.
  s->screen = SetupScreen::choosing;
  if (s->ops->show_choosing != nullptr) s->ops->show_choosing(s->ops->context);
  if (request->choose_game(request->choose_context, request->game_folder,
                           sizeof request->game_folder) == 0) {
    s->screen = SetupScreen::ask;  // no game: the setup ends where it was asked
    end_with(s, kSetupDeclined);
    return;
  }
  char reason[512] = "";
  if (s->ops->start_worker(s->ops->context, reason, sizeof reason) != 0) {
    // Nothing would ever end the building screen: say so instead of waiting forever.
    format_into(s->failure_text, sizeof s->failure_text,
                "The setup couldn't start its work (%s). Nothing was changed; start TOLV-PC "
                "again to try once more.",
                reason[0] ? reason : "no thread");
    s->screen = SetupScreen::failed;
    return;
  }
  s->screen = SetupScreen::building;
}

static void show_cleanup(SetupScreens* s) {
  double mb = static_cast<double>(s->ops->measure_tools(s->ops->context)) / 1000000.0;
  format_into(s->size_text, sizeof s->size_text, "%.0f MB", mb);
  format_into(s->cleanup_question, sizeof s->cleanup_question,
              "Delete the tools and the code made from your game (%s)?", s->size_text);
  format_into(s->body_text, sizeof s->body_text,
              "%s The engine stays. Keep them to build again faster, for a new release.",
              s->cleanup_question);
  s->screen = SetupScreen::cleanup;
}

static void show_mismatch(SetupScreens* s) {
  const SetupJob* job = s->job;
  // An empty log path: no log could be made (or an earlier start's is gone), and none is named.
  const bool logged = job->log_path[0] != '\0';
  format_into(s->body_text, sizeof s->body_text,
              "It may still work: the game you have may differ from the one the release was "
              "made with. Its SHA-256 is %s.%s%s",
              job->engine_sha256, logged ? " The log is in:\n" : "", job->log_path);
  s->screen = SetupScreen::mismatch;
}

// The failed screen offers the log where the front end can show it and there is one.
static bool offers_log(const SetupScreens* s) {
  return s->ops->open_log != nullptr && s->job->log_path[0] != '\0';
}

void screens_resume_mismatch(SetupScreens* s, const char* digest, const char* log_path) {
  SetupJob* job = s->job;
  copy_text(job->engine_sha256, sizeof job->engine_sha256, digest);
  copy_text(job->engine_status, sizeof job->engine_status, "mismatch");
  copy_text(job->log_path, sizeof job->log_path, log_path);
  s->resumed = true;
  show_mismatch(s);
}

void screens_answer(SetupScreens* s, int answer) {
  if (s->ended || (answer != 1 && answer != 2)) return;
  switch (s->screen) {
    case SetupScreen::ask:
      if (answer == 1) start_build(s);
      else end_with(s, kSetupDeclined);
      break;
    case SetupScreen::failed:
      // With Open the log beside it, Close is the second button.
      if (answer == screens_button_count(s)) end_with(s, kSetupFailed);
      else if (answer == 1) s->ops->open_log(s->ops->context);
      break;
    case SetupScreen::mismatch:
      if (answer == 1) {
        s->ops->accept_engine(s->ops->context);
        show_cleanup(s);
      } else if (s->resumed) {
        // The engine of an earlier start refused: the question that can build it again.
        s->resumed = false;
        s->screen = SetupScreen::ask;
      } else {
        end_with(s, kSetupFailed);
      }
      break;
    case SetupScreen::cleanup:
      if (answer == 1) s->delete_result = s->ops->delete_tools(s->ops->context);
      s->screen = SetupScreen::finished;
      end_with(s, kSetupReady);
      break;
    case SetupScreen::building:
      if (answer == 1) s->screen = SetupScreen::stopping;
      break;
    case SetupScreen::stopping:
      if (answer == 1) screens_close(s);
      else s->screen = SetupScreen::building;
      break;
    case SetupScreen::finished:
    case SetupScreen::choosing:
      break;
  }
}

int screens_button_count(const SetupScreens* s) {
  switch (s->screen) {
    case SetupScreen::ask:
    case SetupScreen::mismatch:
    case SetupScreen::cleanup:
    case SetupScreen::stopping:
      return 2;
    case SetupScreen::failed:
      return offers_log(s) ? 2 : 1;
    case SetupScreen::building:
      return 1;
    case SetupScreen::finished:
    case SetupScreen::choosing:
      break;
  }
  return 0;
}

int screens_chosen(const SetupScreens* s) {
  if (s->chosen_on == s->screen) return s->chosen;
  switch (s->screen) {
    case SetupScreen::building:
      // Cancel waits to be chosen: the Enter that started the build, pressed twice, must not
      // stop it.
      return -1;
    case SetupScreen::mismatch:
    case SetupScreen::cleanup:
    case SetupScreen::stopping:
    case SetupScreen::failed:
      return screens_button_count(s) - 1;
    default:
      return 0;
  }
}

void screens_key(SetupScreens* s, ScreenKey key) {
  const int count = screens_button_count(s);
  if (s->ended || count == 0) return;
  switch (key) {
    case ScreenKey::press:
      if (screens_chosen(s) >= 0) screens_answer(s, screens_chosen(s) + 1);
      break;
    case ScreenKey::escape:
      screens_answer(s, count);
      break;
    case ScreenKey::next:
    case ScreenKey::previous:
      // Two buttons at most: either way is the other one (or the only one).
      s->chosen = (screens_chosen(s) + 1) % count;
      s->chosen_on = s->screen;
      break;
  }
}

void screens_close(SetupScreens* s) {
  if (s->ended) return;
  switch (s->screen) {
    case SetupScreen::cleanup:
      screens_answer(s, 2);  // Keep: the engine is built and the game starts
      return;
    case SetupScreen::mismatch:
      // No, and nothing more: the engine stays, and the next start asks about it again.
      end_with(s, kSetupFailed);
      return;
    case SetupScreen::stopping:
      s->screen = SetupScreen::building;  // the question is answered: the bar says it stops
      s->ops->cancel_build(s->ops->context);
      break;
    case SetupScreen::building:
      s->ops->cancel_build(s->ops->context);
      break;
    default:
      break;
  }
  end_with(s, kSetupDeclined);
}

void screens_close_box(SetupScreens* s) {
  if (s->ended) return;
  if (s->screen == SetupScreen::building) s->screen = SetupScreen::stopping;
  else screens_close(s);
}

void screens_worker_done(SetupScreens* s, int result) {
  // A build that ended while its stop was asked about has nothing left to stop.
  if (s->screen != SetupScreen::building && s->screen != SetupScreen::stopping) return;
  const SetupJob* job = s->job;
  // An empty log path: no log could be made, and none is named.
  const bool logged = job->log_path[0] != '\0';
  if (result != 0) {
    format_into(s->failure_text, sizeof s->failure_text, "%s%s%s", job->message,
                logged ? "\n\nThe whole log is in:\n" : "", job->log_path);
    s->screen = SetupScreen::failed;
  } else if (strcmp(job->engine_status, "mismatch") == 0) {
    show_mismatch(s);
  } else {
    show_cleanup(s);
  }
}

namespace {
struct ItemList {
  ScreenItem* items;
  int max;
  int count;
  void add(ScreenItemKind kind, ScreenItemRole role, const char* text,
           const char* text2 = nullptr, float size_f = 0) {
    if (count < max) items[count++] = ScreenItem{kind, size_f, text, text2, role};
  }
  void spacer(float f, ScreenItemRole role = ScreenItemRole::space) {
    add(ScreenItemKind::spacer, role, nullptr, nullptr, f);
  }
  void centred(const char* text, ScreenItemRole role = ScreenItemRole::title) {
    add(ScreenItemKind::centred, role, text);
  }
  void wrapped(const char* text, ScreenItemRole role = ScreenItemRole::body) {
    add(ScreenItemKind::wrapped, role, text);
  }
  void buttons(const char* first, const char* second) {
    add(second ? ScreenItemKind::button_pair : ScreenItemKind::button, ScreenItemRole::buttons,
        first, second);
  }
  // The bar, the status under it, and the time left when there is one.
  void progress(const char* status, const char* detail) {
    add(ScreenItemKind::progress, ScreenItemRole::status, nullptr);
    wrapped(status ? status : "", ScreenItemRole::status);
    if (detail != nullptr && detail[0] != '\0') wrapped(detail, ScreenItemRole::status);
  }
  // A heading, a half line, a paragraph and a line: the failed and cleanup screens' body.
  void headed_text(const char* heading, const char* text) {
    centred(heading);
    spacer(0.5f);
    wrapped(text);
    spacer(1);
  }
};
}  // namespace

int describe_screen(const SetupScreens* s, const char* status, ScreenItem* items, int max) {
  ItemList list{items, max, 0};
  list.spacer(1.5f, ScreenItemRole::frame);
  list.centred("TOLV-PC", ScreenItemRole::frame);
  list.add(ScreenItemKind::separator, ScreenItemRole::frame, nullptr);
  list.spacer(1, ScreenItemRole::frame);
  switch (s->screen) {
    case SetupScreen::ask:
      list.centred("No matching binary detected.");
      list.centred(s->question, ScreenItemRole::question);
      list.spacer(1);
      list.buttons("Yes", "No");
      break;
    case SetupScreen::building:
      list.centred("Building the engine from your copy of the game.");
      list.centred("This takes a few minutes, once.");
      list.spacer(1);
      list.progress(status, s->progress_detail);
      list.spacer(1);
      list.buttons("Cancel", nullptr);
      break;
    case SetupScreen::stopping:
      // The build goes on behind the question: its bar stays in sight.
      list.centred("Building the engine from your copy of the game.");
      list.spacer(1);
      list.progress(status, s->progress_detail);
      list.spacer(1);
      list.centred(kStopQuestion, ScreenItemRole::question);
      list.buttons("Yes", "No");
      break;
    case SetupScreen::failed:
      list.headed_text("The engine couldn't be built.", s->failure_text);
      if (offers_log(s)) list.add(ScreenItemKind::button, ScreenItemRole::extra, "Open the log");
      list.buttons("Close", nullptr);
      break;
    case SetupScreen::mismatch:
      list.centred("The engine built here isn't the one this release builds.");
      list.wrapped(s->body_text);
      list.spacer(1);
      list.centred("Play anyway?", ScreenItemRole::question);
      list.buttons("Yes", "No");
      break;
    case SetupScreen::cleanup:
      list.headed_text("The engine is built.", s->body_text);
      list.buttons("Delete", "Keep");
      break;
    case SetupScreen::choosing:
      list.centred("Choose the game's folder or disc image\u2026", ScreenItemRole::status);
      break;
    case SetupScreen::finished:
      break;
  }
  return list.count;
}

float setup_ui_scale(float display_height) {
  float scale = display_height / 400.0f;
  return scale > 1.0f ? scale : 1.0f;
}
