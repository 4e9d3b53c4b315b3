// The setup front ends' portable logic: the progress glide, the time left's stretch, the window's
// screens, which front end runs, and an earlier start's unanswered engine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/file_copy.h"
#include "common/sha256.h"
#include "setup_ui/build_pace.h"
#include "setup_ui/front_end.h"
#include "setup_ui/glide.h"
#include "setup_ui/setup_screens.h"

// The glide starts at 0.2 and may cover 10/20 of the 0.4 left to 0.6, so its target is 0.4. It
// runs evenly to nine tenths of that 0.2 over the planned 10 seconds: 0.29 at half time, 0.38 at
// the end. After that it creeps towards 99% (0.398) without reaching it, so a late step still
// shows some movement and never claims to be done.
TEST(Glide, ShareOfTheRemainingWayOverThePlannedTime) {
  ProgressGlide g{};
  glide_report(&g, 100, 0.2, 0.6, 10, 20);
  EXPECT_DOUBLE_EQ(g.target, 0.4);
  EXPECT_DOUBLE_EQ(glide_value(&g, 100), 0.2);
  EXPECT_NEAR(glide_value(&g, 105), 0.2 + 0.2 * 0.45, 1e-12);
  EXPECT_NEAR(glide_value(&g, 110), 0.38, 1e-12);
  EXPECT_NEAR(glide_value(&g, 1e9), 0.398, 1e-6);
  EXPECT_LT(glide_value(&g, 1e9), 0.398);
}

// The third argument is the fraction reached, with -1 for a report that carries none. The later
// report of 0.1 is below the 0.3 already shown, so the bar stays at 0.3.
TEST(Glide, NeverMovesBackAndTextOnlyReportsLeaveIt) {
  ProgressGlide g{};
  glide_report(&g, 0, 0.3, -1, 0, 0);
  glide_report(&g, 1, 0.1, -1, 0, 0);
  EXPECT_DOUBLE_EQ(glide_value(&g, 2), 0.3);

  // A glide in flight is frozen where it shows, not where it was heading.
  glide_report(&g, 10, -1, 1, 10, 10);
  // Five of the ten planned seconds have passed on a glide from 0.3 to 1, so this is 0.3 + 0.7 *
  // 0.45 = 0.615. The value is taken from the glide itself because what matters below is that the
  // reports don't shift it.
  double shown = glide_value(&g, 15);
  glide_report(&g, 15, -1, -1, 0, 0);  // text only: still gliding
  EXPECT_DOUBLE_EQ(glide_value(&g, 15), shown);
  glide_report(&g, 15, -1, 1, 0, 0);  // a step of 0 seconds stops the bar where it is
  EXPECT_DOUBLE_EQ(glide_value(&g, 15), shown);
  // Asked much later as well, since a glide that was still running would show the same value at 15
  // and only differ afterwards.
  EXPECT_DOUBLE_EQ(glide_value(&g, 500), shown);
}

TEST(Glide, StepLineCases) {
  // Each row glides from 0 to 1, so the target equals the share of the way allowed: 30/600 gives
  // 0.05. In the last row the span isn't above the seconds either, yet zero seconds wins and
  // nothing moves.
  struct Case { double seconds, span, want_target; } cases[] = {
      {30, 600, 0.05},  // a twentieth of the remaining way
      {30, 20, 1.0},    // span not above seconds: the whole way
      {0, 0, 0.0},      // no glide
  };
  for (const auto& c : cases) {
    ProgressGlide g{};
    glide_report(&g, 0, -1, 1, c.seconds, c.span);
    EXPECT_DOUBLE_EQ(g.target, c.want_target) << c.seconds << "/" << c.span;
  }
}

TEST(Glide, HeldToTheUnitRange) {
  // The fields are filled in directly, without glide_report, so that the clamp in glide_value is
  // tested on its own with values outside 0 to 1.
  ProgressGlide over{1.5, 1.5, 0, 0};
  ProgressGlide under{-0.5, -0.5, 0, 0};
  EXPECT_EQ(glide_value(&over, 1), 1.0);
  EXPECT_EQ(glide_value(&under, 1), 0.0);
}

// Screens: a fake window records the effects asked of it.
struct FakeWindow {
  // Zero stands for a player who picks no game: fake_choose then leaves the buffer unwritten and
  // the screens end without starting a build.
  int chosen = 1;  // what the choose-game callback answers
  // Non-zero makes fake_start refuse with a reason, as a window that can't create its worker
  // would.
  int worker_fails = 0;
  // Kept in call order, so a test can check the sequence as well as which effects were asked for.
  std::vector<std::string> calls;
  int start_worker_calls = 0;
};

static int fake_choose(void* context, char* buffer, size_t size) {
  auto* w = static_cast<FakeWindow*>(context);
  w->calls.push_back("choose");
  if (w->chosen) snprintf(buffer, size, "C:\\games\\ntr");
  return w->chosen;
}
// Starts no thread: the tests play the worker themselves by calling screens_worker_done. This
// keeps every path single-threaded and lets a row choose the exact moment the build ends.
static int fake_start(void* context, char* reason, size_t size) {
  auto* w = static_cast<FakeWindow*>(context);
  w->calls.push_back("start");
  if (w->worker_fails) snprintf(reason, size, "out of threads");
  return w->worker_fails ? -1 : 0;
}
static void fake_cancel(void* context) { static_cast<FakeWindow*>(context)->calls.push_back("cancel"); }
static void fake_accept(void* context) { static_cast<FakeWindow*>(context)->calls.push_back("accept"); }
// The size is fixed so the cleanup question can be compared word for word: 523400000 bytes are
// shown there as 523 MB, in decimal megabytes with the fraction dropped.
static uint64_t fake_measure(void* context) {
  static_cast<FakeWindow*>(context)->calls.push_back("measure");
  return 523400000;
}
static int fake_delete(void* context) {
  static_cast<FakeWindow*>(context)->calls.push_back("delete");
  return 0;
}

// Joins the screens to a fake window and to a request and a job they can work on. The members
// point at one another, and the tests change window, ops and job after the constructor and expect
// the screens to notice. A copied or moved fixture would still point into the old one, so keep
// each in place.
struct ScreensFixture {
  FakeWindow window;
  SetupScreenOps ops{};
  SetupRequest request{};
  SetupJob job{};
  SetupScreens screens{};
  // Without the callback there is no way to ask for a game, so a Yes on the first screen ends the
  // setup there with outcome 1.
  explicit ScreensFixture(bool with_callback = true) {
    // open_log stays null here, which leaves Close as the failed screen's only button. Tests that
    // want the log button set it afterwards.
    ops = {&window, fake_start, fake_cancel, fake_accept, fake_measure, fake_delete, nullptr, nullptr};
    if (with_callback) {
      request.choose_game = fake_choose;
      request.choose_context = &window;
    }
    // The log path and the digest of 64 b's are recognisable values that the tests look for again
    // in the failure and mismatch texts.
    snprintf(job.log_path, sizeof job.log_path, "C:\\r\\build\\build.log");
    snprintf(job.engine_sha256, sizeof job.engine_sha256, "%s", std::string(64, 'b').c_str());
    // The last argument tells whether the tools are already there. False gives the question about
    // downloading them, true the one about building with local tools.
    screens_start(&screens, &request, &job, &ops, false);
  }
};

// Where a table row ends: its screen, whether the screens ended, their outcome and the
// window calls made on the way.
template <typename Row>
void expect_row_end(const ScreensFixture& f, const Row& c) {
  std::string calls;
  for (const auto& call : f.window.calls) calls += (calls.empty() ? "" : " ") + call;
  EXPECT_EQ(f.screens.screen, c.screen) << c.name;
  EXPECT_EQ(f.screens.ended, c.ended) << c.name;
  EXPECT_EQ(f.screens.outcome, c.outcome) << c.name;
  EXPECT_EQ(calls, c.calls) << c.name;
}

// One row per path through the screens: the events, then where it ends.
TEST(SetupScreensTest, Transitions) {
  // The first two are button positions, not words: yes presses the first button, which is Cancel
  // while building and Close after a failure. close ends the screens at once, while close_box
  // during a build first asks whether to stop.
  enum Ev { yes, no, close, close_box, done_ok, done_fail, done_mismatch };
  struct Case {
    const char* name;
    bool callback;
    int chosen;
    std::vector<Ev> events;
    // The screens stay where they were when they ended. A confirmed stop shows building here, not
    // stopping, as the answer leaves the question before the build is cancelled.
    SetupScreen screen;
    bool ended;
    // Starts at 1 and keeps that value until an answer decides otherwise, so rows that haven't
    // ended expect 1 too. A finished setup gives 0. A failure closed with its button or a refused
    // mismatch gives 2, but a failure whose window is closed stays at 1.
    int outcome;
    const char* calls;
  } cases[] = {
      {"no on ask", true, 1, {no}, SetupScreen::ask, true, 1, ""},
      {"close on ask", true, 1, {close}, SetupScreen::ask, true, 1, ""},
      {"yes without a callback", false, 1, {yes}, SetupScreen::ask, true, 1, ""},
      {"yes, no game", true, 0, {yes}, SetupScreen::ask, true, 1, "choose"},
      {"yes, game", true, 1, {yes}, SetupScreen::building, false, 1, "choose start"},
      {"close while building", true, 1, {yes, close}, SetupScreen::building, true, 1,
       "choose start cancel"},
      {"failure then close button", true, 1, {yes, done_fail, yes}, SetupScreen::failed, true, 2,
       "choose start"},
      {"failure then window closed", true, 1, {yes, done_fail, close}, SetupScreen::failed, true,
       1, "choose start"},
      {"built, delete", true, 1, {yes, done_ok, yes}, SetupScreen::finished, true, 0,
       "choose start measure delete"},
      {"built, keep", true, 1, {yes, done_ok, no}, SetupScreen::finished, true, 0,
       "choose start measure"},
      {"built, closed on cleanup: kept, and the game starts", true, 1, {yes, done_ok, close},
       SetupScreen::finished, true, 0, "choose start measure"},
      {"built, close box on cleanup: the same", true, 1, {yes, done_ok, close_box},
       SetupScreen::finished, true, 0, "choose start measure"},
      {"mismatch, play", true, 1, {yes, done_mismatch, yes, no}, SetupScreen::finished, true, 0,
       "choose start accept measure"},
      {"mismatch, refused", true, 1, {yes, done_mismatch, no}, SetupScreen::mismatch, true, 2,
       "choose start"},
      {"mismatch, closed: as No", true, 1, {yes, done_mismatch, close}, SetupScreen::mismatch,
       true, 2, "choose start"},
      {"mismatch, close box: as No", true, 1, {yes, done_mismatch, close_box},
       SetupScreen::mismatch, true, 2, "choose start"},
      {"the second answer on building does nothing", true, 1, {yes, no}, SetupScreen::building,
       false, 1, "choose start"},
      {"cancel asks first", true, 1, {yes, yes}, SetupScreen::stopping, false, 1, "choose start"},
      {"cancel, then yes: stopped", true, 1, {yes, yes, yes}, SetupScreen::building, true, 1,
       "choose start cancel"},
      {"cancel, then no: building on", true, 1, {yes, yes, no}, SetupScreen::building, false, 1,
       "choose start"},
      {"close box while building asks first", true, 1, {yes, close_box}, SetupScreen::stopping,
       false, 1, "choose start"},
      {"a second close box confirms", true, 1, {yes, close_box, close_box}, SetupScreen::building,
       true, 1, "choose start cancel"},
      {"the build ends while asked: nothing to stop", true, 1, {yes, close_box, done_ok},
       SetupScreen::cleanup, false, 1, "choose start measure"},
      {"a failure while asked shows it", true, 1, {yes, yes, done_fail}, SetupScreen::failed,
       false, 1, "choose start"},
  };
  for (const auto& c : cases) {
    ScreensFixture f(c.callback);
    // Set after the fixture is built, which works because fake_choose reads it through the context
    // pointer only when a Yes asks for a game.
    f.window.chosen = c.chosen;
    for (Ev e : c.events) {
      switch (e) {
        case yes: screens_answer(&f.screens, 1); break;
        case no: screens_answer(&f.screens, 2); break;
        case close: screens_close(&f.screens); break;
        case close_box: screens_close_box(&f.screens); break;
        // The status has to be in the job before screens_worker_done, which reads it to choose
        // between the cleanup and the mismatch question. A result of 0 alone doesn't tell them
        // apart.
        case done_ok: snprintf(f.job.engine_status, sizeof f.job.engine_status, "match");
                      screens_worker_done(&f.screens, 0); break;
        case done_fail: screens_worker_done(&f.screens, -1); break;
        case done_mismatch: snprintf(f.job.engine_status, sizeof f.job.engine_status, "mismatch");
                            screens_worker_done(&f.screens, 0); break;
      }
    }
    expect_row_end(f, c);
  }
}

// Flattens a screen into one string per item, its kind first, so that wording, order and spacing
// can be compared in one go. The texts are copied, so the result stays valid after the screens
// move on. The status may be null on screens that don't show one.
static std::vector<std::string> texts_of(const SetupScreens& s, const char* status) {
  ScreenItem items[kMaxScreenItems];
  int n = describe_screen(&s, status, items, kMaxScreenItems);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    const ScreenItem& it = items[i];
    switch (it.kind) {
      // Keeps three characters of the printed number, so 1.5 printed as 1.500000 becomes 1.5. This
      // holds for sizes below 10 with one decimal.
      case ScreenItemKind::spacer: out.push_back("spacer " + std::to_string(it.size_f).substr(0, 3)); break;
      case ScreenItemKind::centred: out.push_back(std::string("centred ") + it.text); break;
      case ScreenItemKind::wrapped: out.push_back(std::string("wrapped ") + it.text); break;
      case ScreenItemKind::separator: out.push_back("separator"); break;
      case ScreenItemKind::progress: out.push_back("progress"); break;
      case ScreenItemKind::button_pair: out.push_back(std::string("buttons ") + it.text + "|" + it.text2); break;
      case ScreenItemKind::button: out.push_back(std::string("button ") + it.text); break;
    }
  }
  return out;
}

TEST(SetupScreensTest, WhatEachScreenSays) {
  const std::vector<std::string> heading = {"spacer 1.5", "centred TOLV-PC", "separator", "spacer 1.0"};
  // Every screen opens with the same four items, so the expectations below list only what follows
  // them.
  auto with_heading = [&](std::vector<std::string> body) {
    std::vector<std::string> all = heading;
    all.insert(all.end(), body.begin(), body.end());
    return all;
  };
  ScreensFixture f;
  EXPECT_EQ(texts_of(f.screens, nullptr),
            with_heading({"centred No matching binary detected.",
                          "centred Download tools now and build?", "spacer 1.0", "buttons Yes|No"}));
  // A second set of screens on the same request, job and ops, differing only in the flag for tools
  // at hand. It is never answered, so it makes no window calls.
  SetupScreens ready{};
  screens_start(&ready, &f.request, &f.job, &f.ops, true);
  EXPECT_STREQ(ready.question, "Build now with local tools?");
  EXPECT_STREQ(ready.first_status, "Starting");
  EXPECT_STREQ(f.screens.first_status, "Downloading the tools");

  screens_answer(&f.screens, 1);
  EXPECT_EQ(texts_of(f.screens, "Reading the game"),
            with_heading({"centred Building the engine from your copy of the game.",
                          "centred This takes a few minutes, once.", "spacer 1.0", "progress",
                          "wrapped Reading the game", "spacer 1.0", "button Cancel"}));

  ScreensFixture failing;
  screens_answer(&failing.screens, 1);
  // Written before the worker is reported done, because the failure text is put together from the
  // message and the log path.
  snprintf(failing.job.message, sizeof failing.job.message, "the build stopped (exit 3)");
  screens_worker_done(&failing.screens, -1);
  EXPECT_EQ(texts_of(failing.screens, nullptr),
            with_heading({"centred The engine couldn't be built.", "spacer 0.5",
                          "wrapped the build stopped (exit 3)\n\nThe whole log is in:\nC:\\r\\build\\build.log",
                          "spacer 1.0", "button Close"}));

  ScreensFixture mismatching;
  screens_answer(&mismatching.screens, 1);
  snprintf(mismatching.job.engine_status, sizeof mismatching.job.engine_status, "mismatch");
  screens_worker_done(&mismatching.screens, 0);
  EXPECT_EQ(texts_of(mismatching.screens, nullptr),
            with_heading({"centred The engine built here isn't the one this release builds.",
                          "wrapped It may still work: the game you have may differ from the one "
                          "the release was made with. Its SHA-256 is " + std::string(64, 'b') +
                          ". The log is in:\nC:\\r\\build\\build.log",
                          "spacer 1.0", "centred Play anyway?", "buttons Yes|No"}));

  // Yes on the mismatch accepts the engine and measures what could be deleted, which is where the
  // 523 MB in the next question comes from.
  screens_answer(&mismatching.screens, 1);
  EXPECT_EQ(texts_of(mismatching.screens, nullptr),
            with_heading({"centred The engine is built.", "spacer 0.5",
                          "wrapped Delete the tools and the code made from your game (523 MB)? "
                          "The engine stays. Keep them to build again faster, for a new release.",
                          "spacer 1.0", "buttons Delete|Keep"}));

  // The second answer keeps the tools and ends the setup. The finished screen has nothing to ask,
  // so only the heading is left.
  screens_answer(&mismatching.screens, 2);
  EXPECT_EQ(texts_of(mismatching.screens, nullptr), heading);

  // The stop question keeps the bar and the time left in sight.
  ScreensFixture stopping;
  // The first answer starts the build. The same answer given again below presses Cancel, which
  // brings up the stop question.
  screens_answer(&stopping.screens, 1);
  // The time left is written straight into the screens here. While it is empty, as in the building
  // screen above, no line is shown for it.
  snprintf(stopping.screens.progress_detail, sizeof stopping.screens.progress_detail,
           "About 3 minutes left");
  screens_answer(&stopping.screens, 1);
  EXPECT_EQ(texts_of(stopping.screens, "step 2 of 7"),
            with_heading({"centred Building the engine from your copy of the game.", "spacer 1.0",
                          "progress", "wrapped step 2 of 7", "wrapped About 3 minutes left",
                          "spacer 1.0",
                          "centred Stop building? The engine's build will be thrown away.",
                          "buttons Yes|No"}));

  // Where the window can show the log, Open the log comes before Close.
  ScreensFixture logged;
  // A lambda without captures converts to the plain function pointer the ops hold. Setting it
  // after screens_start still counts, since the screens look at the ops through their pointer.
  logged.ops.open_log = [](void*) {};
  screens_answer(&logged.screens, 1);
  screens_worker_done(&logged.screens, -1);
  const std::vector<std::string> texts = texts_of(logged.screens, nullptr);
  EXPECT_EQ(std::vector<std::string>(texts.end() - 2, texts.end()),
            (std::vector<std::string>{"button Open the log", "button Close"}));
}

// A setup that could make no build log (its path left empty) names none, on either screen
// that would.
TEST(SetupScreensTest, NoLogNamedWhereNoneWasMade) {
  ScreensFixture failing;
  // Emptied before the first answer, so the path is already missing when the end of the build puts
  // the text together.
  failing.job.log_path[0] = '\0';
  screens_answer(&failing.screens, 1);
  snprintf(failing.job.message, sizeof failing.job.message, "couldn't make C:\\r\\build");
  screens_worker_done(&failing.screens, -1);
  // Compared whole rather than searched: the message must stand alone, with no blank lines or log
  // sentence left behind it.
  EXPECT_STREQ(failing.screens.failure_text, "couldn't make C:\\r\\build");

  ScreensFixture mismatching;
  mismatching.job.log_path[0] = '\0';
  screens_answer(&mismatching.screens, 1);
  snprintf(mismatching.job.engine_status, sizeof mismatching.job.engine_status, "mismatch");
  screens_worker_done(&mismatching.screens, 0);
  EXPECT_EQ(std::string(mismatching.screens.body_text),
            "It may still work: the game you have may differ from the one the release was made "
            "with. Its SHA-256 is " + std::string(64, 'b') + ".");
}

// Keys and controller buttons: the ask screen starts on Yes, a question that could throw work
// away on the answer that keeps it (the building screen's Cancel only once moved to); Enter
// presses the chosen one, Escape the second (or the only one), Tab and the arrows move round.
TEST(SetupScreensTest, KeysFromTheFirstFrame) {
  using K = ScreenKey;
  struct Case {
    const char* name;
    // Moving wraps round, so from Yes (0) both next and previous reach No (1). While building
    // nothing is chosen (-1): a second press does nothing, and one next moves to Cancel. The stop
    // question starts on No, so previous then press is what confirms the stop.
    std::vector<K> keys;  // from the ask screen; "built" comes after the first press that builds
    SetupScreen screen;
    bool ended;
    int outcome;
    const char* calls;
  } cases[] = {
      {"enter at once builds", {K::press}, SetupScreen::building, false, 1, "choose start"},
      {"tab then enter declines", {K::next, K::press}, SetupScreen::ask, true, 1, ""},
      {"back then enter declines", {K::previous, K::press}, SetupScreen::ask, true, 1, ""},
      {"round and back builds", {K::next, K::next, K::press}, SetupScreen::building, false, 1, "choose start"},
      {"escape declines", {K::escape}, SetupScreen::ask, true, 1, ""},
      {"a second enter does not cancel", {K::press, K::press}, SetupScreen::building, false, 1,
       "choose start"},
      {"tab then enter on building asks", {K::press, K::next, K::press}, SetupScreen::stopping,
       false, 1, "choose start"},
      {"escape on building asks", {K::press, K::escape}, SetupScreen::stopping, false, 1,
       "choose start"},
      {"enter on the question keeps building", {K::press, K::escape, K::press},
       SetupScreen::building, false, 1, "choose start"},
      {"escape on the question keeps building", {K::press, K::escape, K::escape},
       SetupScreen::building, false, 1, "choose start"},
      {"yes on the question stops", {K::press, K::escape, K::previous, K::press},
       SetupScreen::building, true, 1, "choose start cancel"},
  };
  for (const auto& c : cases) {
    ScreensFixture f;
    // Checked before any key, because a press in the very first frame must already have Yes to act
    // on.
    EXPECT_EQ(screens_chosen(&f.screens), 0) << c.name;
    for (K k : c.keys) screens_key(&f.screens, k);
    expect_row_end(f, c);
  }
}

// The first choice of every question: what a press of Enter or A would answer unseen.
TEST(SetupScreensTest, FirstChoiceOfEveryQuestion) {
  // The screens to reach, not events. The failed screen is listed twice because the log button
  // moves Close from index 0 to index 1.
  enum To { ask, building, stopping, failed, failed_with_log, mismatch, cleanup };
  struct Case {
    To to;
    // Counts the buttons from 0 in the order they are drawn, with -1 where none is chosen yet.
    int chosen;
    const char* label;
  } cases[] = {
      {ask, 0, "Yes"},        {building, -1, nullptr},      {stopping, 1, "No"},
      {failed, 0, "Close"},   {failed_with_log, 1, "Close"}, {mismatch, 1, "No"},
      {cleanup, 1, "Keep"},
  };
  for (const auto& c : cases) {
    ScreensFixture f;
    // Must be in place before the failure is reported, so that the failed screen opens with two
    // buttons and its first choice on Close.
    if (c.to == failed_with_log) f.ops.open_log = [](void* w) { static_cast<FakeWindow*>(w)->calls.push_back("log"); };
    if (c.to != ask) screens_answer(&f.screens, 1);
    // The first answer started the build, so this one presses Cancel and opens the stop question.
    if (c.to == stopping) screens_answer(&f.screens, 1);
    if (c.to == failed || c.to == failed_with_log) screens_worker_done(&f.screens, -1);
    // Set for every row, though only a build that ended with 0 has its status looked at.
    snprintf(f.job.engine_status, sizeof f.job.engine_status, "%s", c.to == mismatch ? "mismatch" : "match");
    if (c.to == mismatch || c.to == cleanup) screens_worker_done(&f.screens, 0);
    EXPECT_EQ(screens_chosen(&f.screens), c.chosen) << c.to;
    // While building there is no chosen button, so there is no label to compare and no press to
    // try.
    if (c.label == nullptr) continue;
    ScreenItem items[kMaxScreenItems];
    const int n = describe_screen(&f.screens, "", items, kMaxScreenItems);
    std::vector<std::string> labels;
    for (int i = 0; i < n; ++i) {
      // Collects the labels in drawing order, leaving out texts, spacers and the bar, so that an
      // index from screens_chosen can be used on them directly. A single button has a null text2
      // and adds one label.
      if (items[i].role != ScreenItemRole::buttons && items[i].role != ScreenItemRole::extra) continue;
      labels.push_back(items[i].text);
      if (items[i].text2) labels.push_back(items[i].text2);
    }
    // Stops the test here if the index is too high, as the next line would otherwise read past the
    // end of the labels.
    ASSERT_LT(c.chosen, static_cast<int>(labels.size())) << c.to;
    EXPECT_EQ(labels[c.chosen], c.label) << c.to;
    // Enter answers it: nothing is thrown away and the setup goes no further than that answer.
    const size_t calls_before = f.window.calls.size();
    // Only calls made by this press count. On the ask screen it rightly adds choose and start;
    // what it may not do on any screen is cancel, delete or accept.
    screens_key(&f.screens, ScreenKey::press);
    for (size_t i = calls_before; i < f.window.calls.size(); ++i) {
      EXPECT_NE(f.window.calls[i], "cancel") << c.to;
      EXPECT_NE(f.window.calls[i], "delete") << c.to;
      EXPECT_NE(f.window.calls[i], "accept") << c.to;
    }
  }
}

// Open the log beside Close: it shows the log and leaves the screen; Close and Escape end it.
TEST(SetupScreensTest, OpenTheLogBesideClose) {
  ScreensFixture f;
  f.ops.open_log = [](void* w) { static_cast<FakeWindow*>(w)->calls.push_back("log"); };
  screens_answer(&f.screens, 1);
  screens_worker_done(&f.screens, -1);
  EXPECT_EQ(screens_button_count(&f.screens), 2);
  // The log is opened once by its position and once by keys. The choice still rests on Close after
  // this, so previous moves to Open the log and the press records the second call.
  screens_answer(&f.screens, 1);
  screens_key(&f.screens, ScreenKey::previous);
  screens_key(&f.screens, ScreenKey::press);
  EXPECT_EQ(f.screens.screen, SetupScreen::failed);
  EXPECT_FALSE(f.screens.ended);
  // Escape takes the second button, which is Close here, and so ends with the same outcome 2 as
  // pressing it.
  screens_key(&f.screens, ScreenKey::escape);
  EXPECT_TRUE(f.screens.ended);
  EXPECT_EQ(f.screens.outcome, 2);
  EXPECT_EQ(f.window.calls, (std::vector<std::string>{"choose", "start", "log", "log"}));
}

TEST(SetupScreensTest, WorkerThatCantStartEndsOnTheFailedScreen) {
  ScreensFixture f;
  // Set before the answer, because the worker is started within screens_answer and its refusal
  // leads straight to the failed screen.
  f.window.worker_fails = 1;
  screens_answer(&f.screens, 1);
  EXPECT_EQ(f.screens.screen, SetupScreen::failed);
  EXPECT_FALSE(f.screens.ended);
  // Looks for the reason inside the text instead of comparing all of it, so other words or the
  // log's path may stand around it.
  EXPECT_NE(std::string(f.screens.failure_text).find("out of threads"), std::string::npos);
  screens_worker_done(&f.screens, 0);  // no worker: nothing changes
  EXPECT_EQ(f.screens.screen, SetupScreen::failed);
  // The failed screen still waits for its Close after a worker that never ran, and ends with 2
  // like any other failure.
  screens_answer(&f.screens, 1);
  EXPECT_EQ(f.screens.outcome, 2);
}

TEST(SetupScreensTest, UiScale) {
  // The scale is the height over 400 and doesn't go below 1: 1000 gives 2.5, while 300 gives 1 and
  // not 0.75.
  struct Case { float height, scale; } cases[] = {{400, 1}, {300, 1}, {800, 2}, {1000, 2.5f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(setup_ui_scale(c.height), c.scale) << c.height;
}

// The game's default.xbe is copied in pieces; a read that fails must fail the copy, never
// pass for the end of the file.
TEST(GameCopy, WholeCopiesAndFailures) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / "tolv-game-copy";
  // Clears what an interrupted run may have left, since a leftover copy.xbe could hide a copy that
  // wrote nothing.
  fs::remove_all(dir);
  fs::create_directories(dir / "folder");
  // With the buffer of 65536 bytes this takes three full pieces and a last one of 3392, so both a
  // full and a short read are covered.
  std::string bytes(200000, '\0');
  // i * 7 alone repeats every 256 bytes, which would make all full pieces identical. The i / 251
  // part shifts the pattern along the file, so pieces that are swapped or written twice show up in
  // the comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  { FILE* f = fopen((dir / "default.xbe").string().c_str(), "wb"); fwrite(bytes.data(), 1, bytes.size(), f); fclose(f); }
  unsigned char buffer[65536];
  auto copy = [&](const fs::path& from, const fs::path& to) {
    return copy_in_pieces(from.string().c_str(), to.string().c_str(), buffer, sizeof buffer);
  };
  ASSERT_EQ(copy(dir / "default.xbe", dir / "copy.xbe"), 0);
  // One byte longer than the source, so a copy with something extra at its end reads back longer
  // and fails. The string is then cut to the number of bytes really read.
  std::string back(bytes.size() + 1, '\0');
  FILE* f = fopen((dir / "copy.xbe").string().c_str(), "rb");
  ASSERT_TRUE(f);
  back.resize(fread(back.data(), 1, back.size(), f));
  fclose(f);
  EXPECT_EQ(back, bytes);
  // A folder in the source's place opens (natively) and then fails every read.
  EXPECT_EQ(copy(dir / "folder", dir / "from-folder.xbe"), -1);
  EXPECT_EQ(copy(dir / "missing.xbe", dir / "none.xbe"), -1);
  // The source is fine here but the target's folder doesn't exist: the copy must report that, not
  // create the folder.
  EXPECT_EQ(copy(dir / "default.xbe", dir / "no such folder" / "copy.xbe"), -1);
  fs::remove_all(dir);
}

// --- the stretch the time left follows -----------------------------------------------------

TEST(BuildPace, WhatTheStatusSays) {
  // The three outputs are filled in whatever the result. True means they describe one file's
  // download in megabytes, false that they hold the whole build's fraction, running to 1.
  char stretch[64];
  double value = 0, end = 0;
  EXPECT_TRUE(time_left_stretch("Downloading the tools: python.tar.gz, 3.5 of 25.0 MB", 0.01, stretch,
                                sizeof stretch, &value, &end));
  EXPECT_STREQ(stretch, "python.tar.gz");
  EXPECT_DOUBLE_EQ(value, 3.5);
  EXPECT_DOUBLE_EQ(end, 25.0);
  // A wait between tries, or any other status: the whole setup's fraction.
  for (const char* status : {"Downloading the tools: python.tar.gz, trying again in 4 s. The last try: "
                             "couldn't reach the server, 2 of 3",
                             "step 3 of 7: translating", ""}) {
    // The waiting status ends in "2 of 3", which looks like an amount but has no MB. Taking it for
    // one would measure the time left against the count of tries.
    EXPECT_FALSE(time_left_stretch(status, 0.4, stretch, sizeof stretch, &value, &end)) << status;
    EXPECT_STREQ(stretch, "the build");
    EXPECT_DOUBLE_EQ(value, 0.4);
    EXPECT_DOUBLE_EQ(end, 1);
  }
}

// --- which front end -----------------------------------------------------------------------

TEST(SetupFrontEndChoice, Table) {
  using F = SetupFrontEnd;
  struct Case {
    // Checked in this order: given answers win over everything, then assistive needs. A failed
    // window comes next, and only then does the console matter, choosing between console and
    // dialogs. With a working window it changes nothing.
    bool answer, assistive, window_failed, console;
    F front_end;
  } cases[] = {
      {true, false, false, false, F::console},  // a script's answers: the console, always
      {true, true, false, false, F::console},
      {false, true, false, false, F::dialogs},  // a screen reader or high contrast
      {false, true, false, true, F::dialogs},
      {false, false, false, false, F::window},
      {false, false, false, true, F::window},
      {false, false, true, true, F::console},   // no window, someone sees the console
      {false, false, true, false, F::dialogs},  // no window, no console
  };
  for (const auto& c : cases)
    EXPECT_EQ(pick_setup_front_end(c.answer, c.assistive, c.window_failed, c.console), c.front_end)
        << c.answer << c.assistive << c.window_failed << c.console;
}

// --- an earlier start's engine, its question unanswered ------------------------------------

namespace {
namespace fs = std::filesystem;

// Replaces the whole file and makes its folders first, so a row can rewrite one piece of the
// release. It returns void because ASSERT_NE needs that; a failed open marks the test as failed
// but leaves only this function.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  FILE* f = fopen(path.string().c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

// A release folder on disk just after a build whose engine isn't the expected one and hasn't been
// accepted. All instances share one path, and both constructor and destructor delete it, so only
// one may live at a time.
struct BuiltRelease {
  fs::path root = fs::temp_directory_path() / "tolv-unanswered";
  std::string digest;
  BuiltRelease() {
    fs::remove_all(root);
    write_text(root / "kit" / "kit.json", "{}");
    // A digest of 64 a's, which the small engine file below doesn't have, so the release starts
    // out mismatching.
    write_text(root / "kit" / "expected.txt", "engine_sha256=" + std::string(64, 'a') + "\n");
    write_text(root / "engine" / "tolv_recomp.exe", "MZ an engine that differs");
    char hex[65];
    // EXPECT rather than ASSERT, as a constructor can't use the macros that return early. The
    // digest is worked out from the file just written, so the stamp below agrees with the engine
    // on disk.
    EXPECT_EQ(sha256_file((root / "engine" / "tolv_recomp.exe").string().c_str(), hex), 0);
    digest = hex;
    write_text(root / "build" / "engine.sha256", "engine_sha256=" + digest + "\n");
    write_text(root / "build" / "build.log", "the build's log\n");
  }
  ~BuiltRelease() { fs::remove_all(root); }
};
}  // namespace

TEST(UnansweredEngine, WhenTheLastBuildsEngineWaitsForItsQuestion) {
  struct Case {
    const char* name;
    // Changes one thing in the fresh release. The question is open only while the stamp matches
    // the engine on disk, the release expects a different one, and the stamp has no accepted line
    // for it. Each row after the first breaks one of these or removes a file they rest on.
    void (*change)(BuiltRelease& r);
    bool unanswered;
  } cases[] = {
      {"built, mismatching, not accepted", [](BuiltRelease&) {}, true},
      {"accepted since", [](BuiltRelease& r) {
         write_text(r.root / "build" / "engine.sha256", "engine_sha256=" + r.digest + "\naccepted=" + r.digest + "\n");
       }, false},
      {"the release's own engine", [](BuiltRelease& r) {
         write_text(r.root / "kit" / "expected.txt", "engine_sha256=" + r.digest + "\n");
       }, false},
      {"the engine changed after the build", [](BuiltRelease& r) {
         // The stamp still holds the old digest, so this engine isn't the one the last build made
         // and there is no question to ask about it.
         write_text(r.root / "engine" / "tolv_recomp.exe", "MZ another engine");
       }, false},
      {"no engine", [](BuiltRelease& r) { fs::remove(r.root / "engine" / "tolv_recomp.exe"); }, false},
      {"no stamp", [](BuiltRelease& r) { fs::remove(r.root / "build" / "engine.sha256"); }, false},
      {"the release names no engine", [](BuiltRelease& r) { fs::remove(r.root / "kit" / "expected.txt"); }, false},
  };
  for (const auto& c : cases) {
    // Built anew for every row and deleted at the end of it, so one row's change can't reach the
    // next.
    BuiltRelease r;
    c.change(r);
    char digest[65], log_path[4096];
    EXPECT_EQ(built_engine_unanswered(r.root.string().c_str(), digest, log_path, sizeof log_path),
              c.unanswered) << c.name;
    // The digest and the log path are checked only where there is an engine to ask about.
    if (!c.unanswered) continue;
    EXPECT_EQ(std::string(digest), r.digest) << c.name;
    // Compares the files rather than the spelling of the paths, so mixed separators don't matter.
    // The log has to exist for this, which is why BuiltRelease writes one.
    EXPECT_TRUE(fs::equivalent(fs::path(log_path), r.root / "build" / "build.log")) << c.name;
  }
}

// The next start opens on the question about that engine: Yes accepts exactly it and goes to the
// cleanup; No asks whether to build again; closing is No. Nothing is built on the way.
TEST(UnansweredEngine, TheNextStartAsksAboutIt) {
  // One release serves all rows: the fake window only records accept, so the stamp on disk stays
  // unanswered from row to row.
  BuiltRelease r;
  enum Ev { yes, no, close };
  struct Case {
    const char* name;
    // No differs here from a mismatch straight after a build, where it ends the setup with 2. Here
    // it leads on to the ask screen, and only closing ends with 2.
    std::vector<Ev> events;
    SetupScreen screen;
    bool ended;
    int outcome;
    const char* calls;
  } cases[] = {
      {"play it", {yes}, SetupScreen::cleanup, false, 1, "accept measure"},
      {"play it, keep the tools", {yes, no}, SetupScreen::finished, true, 0, "accept measure"},
      {"refused: build again?", {no}, SetupScreen::ask, false, 1, ""},
      {"refused, build again", {no, yes}, SetupScreen::building, false, 1, "choose start"},
      {"refused, no build", {no, no}, SetupScreen::ask, true, 1, ""},
      {"closed: as No, the engine stays", {close}, SetupScreen::mismatch, true, 2, ""},
  };
  for (const auto& c : cases) {
    ScreensFixture f;
    // Wipes the fixture's own digest and log path, so the values checked below can only have come
    // from screens_resume_mismatch.
    memset(&f.job, 0, sizeof f.job);
    char digest[65], log_path[4096];
    ASSERT_TRUE(built_engine_unanswered(r.root.string().c_str(), digest, log_path, sizeof log_path));
    screens_resume_mismatch(&f.screens, digest, log_path);
    ASSERT_EQ(f.screens.screen, SetupScreen::mismatch) << c.name;
    // The resumed question keeps the rule of a fresh one: a press made without looking must not
    // accept an engine that differs.
    EXPECT_EQ(screens_chosen(&f.screens), 1) << c.name;  // No first
    EXPECT_EQ(std::string(f.job.engine_sha256), r.digest) << c.name;  // what Yes accepts
    EXPECT_NE(std::string(f.screens.body_text).find(r.digest), std::string::npos) << c.name;
    for (Ev e : c.events) {
      if (e == close) screens_close(&f.screens);
      else screens_answer(&f.screens, e == yes ? 1 : 2);
    }
    expect_row_end(f, c);
  }
}
