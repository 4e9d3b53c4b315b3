#pragma once
// What the setup window shows and how it moves from screen to screen, apart from the drawing:
// the window (setup_window.cpp) feeds it clicks, the close button and the worker's end, and
// draws the items it describes. The effects that need the platform (the worker, the child
// process, the stamp, the tools folder) go through SetupScreenOps, so this runs anywhere.
#include <cstddef>
#include <cstdint>

#include "setup/setup_types.h"

// choosing: after Yes, while the choose-game callback (the folder picker) runs.
enum class SetupScreen { ask, building, failed, mismatch, cleanup, finished, choosing };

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
};

// The start of a window: screen ask, outcome 1, the question and first status by whether the
// tools are ready.
void screens_start(SetupScreens* s, SetupRequest* request, SetupJob* job,
                   const SetupScreenOps* ops, bool tools_ready);

// The tools aren't installed, but their files are here (a tools pack, or an earlier setup's
// downloads): the question is the local tools' one, and nothing needs downloading.
void screens_tools_at_hand(SetupScreens* s);

// Answer 1 is the first button of the screen (Yes, Cancel, Close, Delete), 2 the second (No,
// Keep). Cancel does what closing the window does.
void screens_answer(SetupScreens* s, int answer);

// How many buttons the current screen shows: 0, 1 or 2.
int screens_button_count(const SetupScreens* s);

// The button shown as chosen (0 the first): every screen starts on its first, except that the
// building screen's Cancel is chosen only by moving to it (-1 until then).
int screens_chosen(const SetupScreens* s);

// What the keys and a game controller's buttons mean here (the window tells them apart):
// press answers the chosen button (Enter, Space, A); escape the second, or the only one
// (Escape, B); next and previous move the choice round the buttons (Tab, Shift+Tab, the arrows,
// the D-pad).
enum class ScreenKey { press, escape, next, previous };
void screens_key(SetupScreens* s, ScreenKey key);

// The window was closed: ends the loop, cancelling a running build first.
void screens_close(SetupScreens* s);

// The worker has been joined; result is run_setup's.
void screens_worker_done(SetupScreens* s, int result);

// The items of one frame, top to bottom (the heading included): the drawing walks them by
// kind. The front ends that show a screen otherwise (the message boxes, the console) pick
// them by role: frame is the window's own heading, no screen's text.
enum class ScreenItemKind { spacer, centred, wrapped, separator, progress, button_pair, button };
enum class ScreenItemRole { frame, space, title, question, body, status, buttons };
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
