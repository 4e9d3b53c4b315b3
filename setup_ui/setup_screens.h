#pragma once
// What the setup window shows and how it moves from screen to screen, apart from the drawing:
// the window (setup_window.cpp) feeds it clicks, the close button and the worker's end, and
// draws the items it describes. The effects that need the platform (the worker, the child
// process, the stamp, the tools folder) go through SetupScreenOps, so this runs anywhere.
#include <cstddef>
#include <cstdint>

#include "setup/setup_types.h"

// choosing: after Yes, while the choose-game callback (the folder picker) runs. stopping: the
// build goes on behind the question whether to throw it away.
enum class SetupScreen { ask, building, failed, mismatch, cleanup, finished, choosing, stopping };

struct SetupScreenOps {
  void* context;
  // 0 when the worker runs; else -1 with the reason in the buffer.
  int (*start_worker)(void* context, char* reason, size_t reason_size);
  void (*cancel_build)(void* context);        // raise the cancel flag and end the child
  void (*accept_engine)(void* context);       // write_accepted_stamp with the built digest
  uint64_t (*measure_tools)(void* context);   // tools_size
  int (*delete_tools)(void* context);         // delete_tools
  // Shows the choosing screen before the choose-game callback blocks (may be null: a front
  // end with nothing on screen then).
  void (*show_choosing)(void* context);
  // Shows the build log in its folder (may be null: the failed screen then offers only Close).
  void (*open_log)(void* context);
};

struct SetupScreens {
  SetupScreen screen;
  int outcome;
  bool ended;  // the frame loop ends after this frame
  bool tools_were_ready;
  SetupRequest* request;
  SetupJob* job;
  const SetupScreenOps* ops;
  const char* question;
  const char* first_status;
  char failure_text[6208];
  char size_text[128];
  char cleanup_question[256];  // the cleanup screen's question, which its body starts with
  int delete_result;           // delete_tools's, once Delete was answered
  char body_text[6208];  // the mismatch or cleanup screen's wrapped text
  int chosen;             // the button shown as chosen, while chosen_on is the screen
  SetupScreen chosen_on;
  bool resumed;  // the mismatch question is about the engine an earlier start built
  char progress_detail[128];  // under the building screen's status: the time left, once known
};

// The start of a window: screen ask, outcome 1, the question and first status by whether the
// tools are ready.
void screens_start(SetupScreens* s, SetupRequest* request, SetupJob* job,
                   const SetupScreenOps* ops, bool tools_ready);

// The tools aren't installed, but their files are here (a tools pack, or an earlier setup's
// downloads): the question is the local tools' one, and nothing needs downloading.
void screens_tools_at_hand(SetupScreens* s);

// An earlier start built this engine (digest) and its mismatch question went unanswered or was
// refused: the screens start on that question, with log_path the build's log (empty when it is
// gone). No there asks whether to build again.
void screens_resume_mismatch(SetupScreens* s, const char* digest, const char* log_path);

// Answer 1 is the first button of the screen (Yes, Cancel, Close, Delete, Open the log), 2 the
// second (No, Keep, Close after Open the log). Cancel asks whether to stop, as closing does.
void screens_answer(SetupScreens* s, int answer);

// How many buttons the current screen shows: 0, 1 or 2.
int screens_button_count(const SetupScreens* s);

// The button shown as chosen (0 the first). A question that could throw work away starts on
// the answer that keeps it: No on Play anyway? and Stop building?, Keep on the cleanup, Close
// beside Open the log; the others on their first. The building screen's Cancel is chosen only
// by moving to it (-1 until then).
int screens_chosen(const SetupScreens* s);

// What the keys and a game controller's buttons mean here (the window tells them apart):
// press answers the chosen button (Enter, Space, A); escape the second, or the only one
// (Escape, B); next and previous move the choice round the buttons (Tab, Shift+Tab, the arrows,
// the D-pad).
enum class ScreenKey { press, escape, next, previous };
void screens_key(SetupScreens* s, ScreenKey key);

// The end of the screens without an answer (no box could be shown, or the stop was
// confirmed): ends the loop, cancelling a running build first. The answer that keeps finished
// work stands for it: Keep on the cleanup (outcome 0, the game starts), No on the mismatch
// (outcome 2; the built engine stays for the next start's question).
void screens_close(SetupScreens* s);

// The window's close box (Alt+F4): while building it asks first (the stopping screen), and a
// second close there confirms; elsewhere as screens_close.
void screens_close_box(SetupScreens* s);

// The worker has been joined; result is run_setup's.
void screens_worker_done(SetupScreens* s, int result);

// The items of one frame, top to bottom (the heading included): the drawing walks them by
// kind. The front ends that show a screen otherwise (the message boxes, the console) pick
// them by role: frame is the window's own heading, no screen's text.
// extra: a button beside the screen's own that only a front end with the operation shows (the
// failed screen's Open the log); the window draws it and the next button as a pair.
enum class ScreenItemKind { spacer, centred, wrapped, separator, progress, button_pair, button };
enum class ScreenItemRole { frame, space, title, question, body, status, buttons, extra };
struct ScreenItem {
  ScreenItemKind kind;
  float size_f;  // spacer height in units of the font size
  const char* text;
  const char* text2;  // the second button's label
  ScreenItemRole role;
};
constexpr int kMaxScreenItems = 16;

// Fills items for the current screen; status is the building screen's status text. Returns
// the count.
int describe_screen(const SetupScreens* s, const char* status, ScreenItem* items, int max);

// max(1, display height / 400).
float setup_ui_scale(float display_height);
