// The setup window under Wine + Xvfb: real SDL2, OpenGL and Dear ImGui, driven through the
// window's hook (mouse, keys, a virtual game controller, close, resize) with a stand-in
// pipeline on the worker thread.
// Each screen is read back from the frame buffer and saved as a PNG in the test's folder.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include <SDL.h>

#include "common/fs.h"
#include "download/download.h"
#include "setup/kit.h"
#include "setup_ui/setup_entry.h"
#include "setup_ui/setup_window_hooks.h"
#include "tests/support/loopback_server.h"
#include "xbe_writer.h"

namespace fs = std::filesystem;

namespace {

// The build tree's programs are host paths; under Wine they are on drive Z:.
fs::path host_path(const char* path) {
  std::string p = path;
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  return fs::path(p);
}

// --- a minimal PNG writer (stored deflate blocks), enough to look at a screenshot ------------

uint32_t crc32_of(const uint8_t* p, size_t n, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

void chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  put32(png, static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  put32(png, crc32_of(body.data(), body.size()));
}

void write_png(const fs::path& path, int w, int h, const std::vector<uint8_t>& rgb_bottom_up) {
  std::vector<uint8_t> raw;
  for (int y = h - 1; y >= 0; --y) {
    raw.push_back(0);
    const uint8_t* row = rgb_bottom_up.data() + static_cast<size_t>(y) * w * 3;
    raw.insert(raw.end(), row, row + w * 3);
  }
  std::vector<uint8_t> z = {0x78, 0x01};
  uint32_t a = 1, b = 0;
  for (uint8_t c : raw) { a = (a + c) % 65521; b = (b + a) % 65521; }
  for (size_t i = 0; i < raw.size(); i += 65535) {
    size_t n = std::min<size_t>(65535, raw.size() - i);
    z.push_back(i + n == raw.size() ? 1 : 0);
    z.push_back(n & 0xFF); z.push_back(n >> 8);
    z.push_back(~n & 0xFF); z.push_back((~n >> 8) & 0xFF);
    z.insert(z.end(), raw.begin() + i, raw.begin() + i + n);
  }
  put32(z, (b << 16) | a);
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  put32(ihdr, w); put32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", {});
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
}

struct Shot {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  // Pixels that differ from the clear colour, and distinct colours: a drawn screen has text,
  // a bar or buttons on it.
  double drawn_share() const {
    size_t drawn = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
      if (std::abs(rgb[i] - 15) > 6 || std::abs(rgb[i + 1] - 15) > 6 || std::abs(rgb[i + 2] - 20) > 6) ++drawn;
    }
    return rgb.empty() ? 0 : static_cast<double>(drawn) / (rgb.size() / 3);
  }
  size_t colours() const {
    std::set<uint32_t> seen;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) seen.insert(rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]);
    return seen.size();
  }
};

typedef void(__stdcall* GlReadPixelsFn)(int, int, int, int, unsigned, unsigned, void*);
typedef void(__stdcall* GlPixelStoreiFn)(unsigned, int);

Shot read_frame(int w, int h) {
  auto read_pixels = reinterpret_cast<GlReadPixelsFn>(SDL_GL_GetProcAddress("glReadPixels"));
  auto pixel_store = reinterpret_cast<GlPixelStoreiFn>(SDL_GL_GetProcAddress("glPixelStorei"));
  Shot shot;
  if (!read_pixels || w <= 0 || h <= 0) return shot;
  if (pixel_store) pixel_store(0x0D05 /* GL_PACK_ALIGNMENT */, 1);
  shot.width = w;
  shot.height = h;
  shot.rgb.resize(static_cast<size_t>(w) * h * 3);
  read_pixels(0, 0, w, h, 0x1907 /* GL_RGB */, 0x1401 /* GL_UNSIGNED_BYTE */, shot.rgb.data());
  return shot;
}

// --- the stand-in pipeline, steered by the test ----------------------------------------------

enum class Plan { fail, mismatch, built, wait_for_cancel };

struct PipelineScript {
  Plan plan = Plan::built;
  std::atomic<int> release{0};  // the pipeline waits for this before it ends
  std::atomic<int> saw_cancel{0};
  std::atomic<int> ran{0};
  int linger_ms = 0;  // how long the pipeline takes to end after it saw the cancel
} script;

int stand_in_pipeline(SetupJob* job) {
  script.ran = 1;
  char build[4096];
  join_path(build, sizeof build, job->request->root, "build");
  make_dirs(build);  // as the real pipeline's first step does
  const ProgressSink& s = job->sink;
  s.report(s.context, 0.09, -1, 0, 0, "Reading the game", nullptr);
  s.report(s.context, -1, 1, 0.001, 0.00125, "step 3 of 7: translating the code", nullptr);
  snprintf(job->log_path, sizeof job->log_path, "C:\\release\\build\\build.log");
  while (!script.release) {
    if (*s.cancel) {
      script.saw_cancel = 1;
      SDL_Delay(script.linger_ms);
      snprintf(job->message, sizeof job->message, "cancelled");
      return -1;
    }
    SDL_Delay(5);
  }
  switch (script.plan) {
    case Plan::fail:
      snprintf(job->message, sizeof job->message,
               "error: the translator ran out of memory at 0x0001f2c0");
      return -1;
    case Plan::mismatch:
    case Plan::built:
      snprintf(job->engine_sha256, sizeof job->engine_sha256, "%s", std::string(64, 'c').c_str());
      snprintf(job->engine_status, sizeof job->engine_status, "%s",
               script.plan == Plan::mismatch ? "mismatch" : "match");
      return 0;
    case Plan::wait_for_cancel:
      return 0;
  }
  return 0;
}

// --- the driver: one scenario is a list of steps, each waiting for a screen --------------------

// How a step presses its button: the mouse, or the focus moved and the button pressed with
// Tab and Enter, with the arrows and Space, or with a game controller's D-pad and A.
enum class Way { mouse, tab_enter, arrows_space, pad };

struct Step {
  SetupScreen screen;   // wait until the frame shows this screen...
  int settle_frames;    // ...for this many frames (the bar moves, the layout settles)
  const char* shot;     // save the frame under this name (null: none)
  const char* click;    // then click this button (null: none)
  bool close = false;   // or close the window
  bool release = false; // or let the pipeline end
  int resize_h = 0;     // or resize the window to 720 x resize_h
  const char* wait_file = nullptr;  // (relative to the root) exists before the step acts
  Way way = Way::mouse;             // how click is pressed
  float move_to_scale = 0;          // or move the window to a display of this scale
};

// One press of a driven session: on this screen, this key (sent to the window as the keyboard
// would send it) or this virtual controller button.
enum class Input { enter, space, tab, shift_tab, right, escape, pad_a, pad_b, pad_right };
struct SessionPress {
  SetupScreen on;
  Input input;
};

struct Driver {
  std::vector<Step> steps;
  size_t at = 0;
  int seen = 0;
  int click_phase = 0;  // 1: mouse down over the button, 2: up over it
  float cx = 0, cy = 0;
  fs::path shot_dir;
  fs::path root;
  std::map<std::string, Shot> shots;
  std::map<std::string, SetupWindowFrame> frames;
  SetupWindowFrame last{};
  int frames_drawn = 0;
  int turns = 0;
  int closed_at_turn = 0;
  uint64_t closed_at_ms = 0;
  std::set<std::string> statuses_after_close;  // the status texts of frames drawn after it
  int cancel_seen_on_question = 0;  // the pipeline saw a cancel while Stop building? showed
  std::string log_opened;           // what Open the log was asked to show
  // Keys and the controller: a pending key up, turns to wait for the focus to settle, moves made.
  SDL_Scancode key_down = SDL_SCANCODE_UNKNOWN;
  int pad_down = -1;
  int cool = 0;
  int moves = 0;
  SDL_Joystick* pad = nullptr;
  std::vector<std::string> focus_seen;  // the focused button's label after each move
  bool focus_before_keys = false;       // a focus was shown before any key or button was used
  bool used_keys = false;
  int pressed = 0;  // buttons pressed with keys or the controller
  const char* focus_shot = nullptr;     // save the first frame that shows a focus under this name
  float display_scale = 1;  // the scale of the display the window is on
  // The window opens a controller when SDL announces it: the virtual one is attached before the
  // first press, and the window gets a few turns to open it.
  bool wants_pad = false;
  int pad_settle = 0;
  int first_focused = -2;               // the button chosen in the very first frame
  std::map<int, Shot> ask_by_choice;    // the ask screen with each button chosen
  // A driven session (keyboard messages to the window, the virtual controller's buttons).
  std::vector<SessionPress> session;
  size_t session_at = 0;
  int session_phase = 0;
};

float driver_display_scale(void* context, int) { return static_cast<Driver*>(context)->display_scale; }

const SetupWindowButton* find_button(const SetupWindowFrame* f, const char* label) {
  for (int i = 0; i < f->button_count; ++i) {
    if (strcmp(f->buttons[i].label, label) == 0) return &f->buttons[i];
  }
  return nullptr;
}

void push_key(SDL_Scancode code, bool down) {
  SDL_Event e;
  memset(&e, 0, sizeof e);
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = code;
  e.key.keysym.sym = SDL_GetKeyFromScancode(code);
  SDL_PushEvent(&e);
}

// A virtual controller that SDL maps as a game controller, attached on first use.
SDL_Joystick* attach_pad() {
  int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                        SDL_CONTROLLER_BUTTON_MAX, 0);
  if (index < 0) {
    ADD_FAILURE() << "no virtual controller: " << SDL_GetError();
    return nullptr;
  }
  return SDL_JoystickOpen(index);
}

// Moves the focus to the step's button with its keys or controller, then presses it. True
// once the press has been released.
bool press_by_focus(Driver* d, const Step& step, const SetupWindowFrame* last, SetupWindowInput* input) {
  input->redraw = true;
  if (d->key_down != SDL_SCANCODE_UNKNOWN) {
    push_key(d->key_down, false);
    d->key_down = SDL_SCANCODE_UNKNOWN;
    return false;
  }
  if (d->pad_down >= 0) {
    SDL_JoystickSetVirtualButton(d->pad, d->pad_down, SDL_RELEASED);
    d->pad_down = -1;
    return false;
  }
  if (d->cool > 0) {
    --d->cool;
    return d->cool == 0 && d->moves < 0;  // a press was made: done when the focus has settled
  }
  if (d->moves < 0) return false;
  if (d->moves == 0) d->focus_seen.clear();
  if (d->moves == 0 && !d->used_keys && last->focused >= 0) d->focus_before_keys = true;
  d->used_keys = true;
  const bool there = last->focused >= 0 && strcmp(last->buttons[last->focused].label, step.click) == 0;
  if (d->moves > 0) d->focus_seen.push_back(last->focused >= 0 ? last->buttons[last->focused].label : "");
  if (!there && d->moves >= 6) {
    std::string seen;
    for (const std::string& label : d->focus_seen) seen += " [" + label + "]";
    ADD_FAILURE() << "the focus never reached " << step.click << "; it was on" << seen;
    input->close = true;
    return true;
  }
  if (step.way == Way::pad) {
    if (d->pad == nullptr) d->pad = attach_pad();
    if (d->pad == nullptr) {
      input->close = true;
      return true;
    }
    d->pad_down = there ? SDL_CONTROLLER_BUTTON_A : SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
    SDL_JoystickSetVirtualButton(d->pad, d->pad_down, SDL_PRESSED);
  } else {
    const bool tab = step.way == Way::tab_enter;
    d->key_down = there ? (tab ? SDL_SCANCODE_RETURN : SDL_SCANCODE_SPACE)
                        : (tab ? SDL_SCANCODE_TAB : SDL_SCANCODE_RIGHT);
    push_key(d->key_down, true);
  }
  if (there) ++d->pressed;
  d->moves = there ? -1 : d->moves + 1;
  d->cool = 4;
  return false;
}

HWND setup_hwnd() { return FindWindowW(L"SDL_app", L"TOLV-PC"); }

// What the keyboard driver posts for a key: the virtual key and its scan code in lParam (SDL
// reads both), with the previous-state and transition bits of a key up.
void post_key(UINT vk, bool down) {
  const UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
  const bool extended = vk == VK_RIGHT || vk == VK_LEFT || vk == VK_UP || vk == VK_DOWN;
  LPARAM lparam = 1 | (static_cast<LPARAM>(scan) << 16) | (extended ? (1 << 24) : 0);
  if (!down) lparam |= (1u << 30) | (1u << 31);
  PostMessageW(setup_hwnd(), down ? WM_KEYDOWN : WM_KEYUP, vk, lparam);
}

// Sends (down) or releases (up) the session press.
void send_press(Driver* d, Input in, bool down) {
  auto pad = [&](int button) {
    if (d->pad == nullptr) d->pad = attach_pad();
    if (d->pad) SDL_JoystickSetVirtualButton(d->pad, button, down ? SDL_PRESSED : SDL_RELEASED);
  };
  switch (in) {
    case Input::enter: post_key(VK_RETURN, down); break;
    case Input::space: post_key(VK_SPACE, down); break;
    case Input::tab: post_key(VK_TAB, down); break;
    case Input::shift_tab:
      if (down) post_key(VK_SHIFT, true);
      post_key(VK_TAB, down);
      if (!down) post_key(VK_SHIFT, false);
      break;
    case Input::right: post_key(VK_RIGHT, down); break;
    case Input::escape: post_key(VK_ESCAPE, down); break;
    case Input::pad_a: pad(SDL_CONTROLLER_BUTTON_A); break;
    case Input::pad_b: pad(SDL_CONTROLLER_BUTTON_B); break;
    case Input::pad_right: pad(SDL_CONTROLLER_BUTTON_DPAD_RIGHT); break;
  }
}

// A session: each press waits for its screen to have been drawn twice, goes down in one turn
// and up in the next, then the window gets a few turns to act on it.
void drive_session(Driver* d, const SetupWindowFrame* last, SetupWindowInput* input) {
  if (d->session_at >= d->session.size() || last->frame < 0) return;
  const SessionPress& p = d->session[d->session_at];
  input->redraw = true;
  if (d->session_phase == 0) {
    if (last->screen != p.on) { d->seen = 0; return; }
    if (++d->seen < 2) return;
    send_press(d, p.input, true);
    ++d->pressed;
    d->session_phase = 1;
  } else if (d->session_phase == 1) {
    send_press(d, p.input, false);
    d->session_phase = 2;
  } else if (++d->session_phase > 5) {
    d->session_phase = 0;
    d->seen = 0;
    ++d->session_at;
  }
}

void driver_before(void* context, const SetupWindowFrame* last, SetupWindowInput* input) {
  auto* d = static_cast<Driver*>(context);
  if (++d->turns > 4000) {  // a scenario that went astray ends instead of hanging the run
    if (d->turns == 4001) ADD_FAILURE() << "stuck on screen " << static_cast<int>(last->screen);
    input->close = true;
    return;
  }
  if (d->wants_pad && d->pad == nullptr && last->frame >= 0) {
    d->pad = attach_pad();
    d->pad_settle = 4;
  }
  if (d->pad_settle > 0) {
    --d->pad_settle;
    input->redraw = true;
    return;
  }
  if (!d->session.empty()) {
    drive_session(d, last, input);
    return;
  }
  if (d->click_phase) {  // finish a click: down in one frame, up over the button in the next
    input->mouse = true;
    input->mouse_x = d->cx;
    input->mouse_y = d->cy;
    input->mouse_down = d->click_phase == 1;
    if (++d->click_phase > 2) d->click_phase = 0;
    return;
  }
  if (d->at >= d->steps.size() || last->frame < 0) return;
  const Step& step = d->steps[d->at];
  if (d->moves != 0 || d->key_down != SDL_SCANCODE_UNKNOWN || d->pad_down >= 0) {
    if (!press_by_focus(d, step, last, input)) return;
    d->moves = 0;
    d->seen = 0;
    ++d->at;
    return;
  }
  if (last->screen != step.screen) { d->seen = 0; return; }
  if (step.shot && !d->shots.count(step.shot)) input->redraw = true;  // the shot needs a frame
  if (++d->seen < step.settle_frames) return;
  if (step.wait_file && !fs::exists(d->root / step.wait_file)) return;
  if (step.click && step.way != Way::mouse) {
    press_by_focus(d, step, last, input);
    return;
  }
  if (step.click) {
    const SetupWindowButton* b = find_button(last, step.click);
    if (b == nullptr) {  // a click's own frame stops drawing at the button clicked
      input->redraw = true;
      return;
    }
    d->cx = (b->x0 + b->x1) / 2;
    d->cy = (b->y0 + b->y1) / 2;
    input->mouse = true;
    input->mouse_x = d->cx;
    input->mouse_y = d->cy;
    input->mouse_down = false;  // hover first, as a real pointer would
    d->click_phase = 1;
  }
  if (step.close) {
    input->close = true;
    d->closed_at_turn = d->turns;
    d->closed_at_ms = GetTickCount64();
  }
  if (step.release) script.release = 1;
  if (step.resize_h) {
    input->resize_width = 720;
    input->resize_height = step.resize_h;
  }
  if (step.move_to_scale > 0) {  // as SDL reports a move onto another display
    d->display_scale = step.move_to_scale;
    SDL_Event moved;
    memset(&moved, 0, sizeof moved);
    moved.type = SDL_WINDOWEVENT;
    moved.window.event = SDL_WINDOWEVENT_DISPLAY_CHANGED;
    SDL_PushEvent(&moved);
    input->redraw = true;
  }
  d->seen = 0;
  ++d->at;
}

void driver_after(void* context, const SetupWindowFrame* frame) {
  auto* d = static_cast<Driver*>(context);
  d->last = *frame;
  ++d->frames_drawn;
  if (frame->frame == 0) d->first_focused = frame->focused;
  if (frame->screen == SetupScreen::ask && !d->ask_by_choice.count(frame->focused))
    d->ask_by_choice[frame->focused] = read_frame(frame->width, frame->height);
  if (d->closed_at_turn != 0 && frame->screen == SetupScreen::building) d->statuses_after_close.insert(frame->status);
  if (frame->screen == SetupScreen::stopping && script.saw_cancel) d->cancel_seen_on_question = 1;
  if (d->focus_shot && frame->focused >= 0 && !d->shots.count(d->focus_shot)) {
    Shot shot = read_frame(frame->width, frame->height);
    write_png(d->shot_dir / (std::string(d->focus_shot) + ".png"), shot.width, shot.height, shot.rgb);
    d->shots[d->focus_shot] = shot;
    d->frames[d->focus_shot] = *frame;
  }
  if (d->at >= d->steps.size()) return;
  const Step& step = d->steps[d->at];
  // The shot is taken on the frame the step will act on (settle reached on the next before).
  if (step.shot && frame->screen == step.screen && d->seen + 1 >= step.settle_frames &&
      !d->shots.count(step.shot)) {
    Shot shot = read_frame(frame->width, frame->height);
    write_png(d->shot_dir / (std::string(step.shot) + ".png"), shot.width, shot.height, shot.rgb);
    d->shots[step.shot] = shot;
    d->frames[step.shot] = *frame;
  }
}

struct ChooseLog {
  int calls = 0;
  int give = 1;
  std::string folder = "C:\\games\\Neon Tide Runner";
};

int choose_game(void* context, char* buffer, size_t size) {
  auto* log = static_cast<ChooseLog*>(context);
  ++log->calls;
  if (log->give) snprintf(buffer, size, "%s", log->folder.c_str());
  return log->give;
}

class SetupWindowTest : public testing::Test {
 protected:
  fs::path dir;
  SetupRequest request{};
  ChooseLog choose;
  Driver driver;

  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (Xvfb)";
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::temp_directory_path() / (std::string("tolv-window-") + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "root");
    fs::current_path(dir);
    snprintf(request.root, sizeof request.root, "%s", (dir / "root").string().c_str());
    request.choose_game = choose_game;
    request.choose_context = &choose;
    script.plan = Plan::built;
    script.release = 0;
    script.saw_cancel = 0;
    script.ran = 0;
    script.linger_ms = 0;
    driver.shot_dir = dir;
    driver.root = dir / "root";
    if (const char* keep = getenv("TOLV_SCREENSHOT_DIR")) driver.shot_dir = keep;
    fs::create_directories(driver.shot_dir);
  }

  void TearDown() override {
    if (dir.empty()) return;  // skipped
    fs::current_path(fs::temp_directory_path());
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(dir, ec);
  }

  int run() {
    SetupWindowHooks hooks{&driver, driver_before, driver_after, stand_in_pipeline, 5, driver_display_scale};
    return run_setup_window_with(&request, &hooks);
  }

  void expect_drawn(const char* name) {
    ASSERT_TRUE(driver.shots.count(name)) << name << " was never shown";
    const Shot& s = driver.shots[name];
    EXPECT_EQ(s.width, 720) << name;
    EXPECT_EQ(s.height, 400) << name;
    EXPECT_GT(s.drawn_share(), 0.01) << name;
    EXPECT_GT(s.colours(), 8u) << name;
  }
};

TEST_F(SetupWindowTest, NoOnAskDeclinesWithoutAskingForTheGame) {
  driver.steps = {{SetupScreen::ask, 3, "ask", "No"}};
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(choose.calls, 0);
  EXPECT_EQ(script.ran, 0);
  expect_drawn("ask");
}

TEST_F(SetupWindowTest, YesWithoutAGameClosesTheWindow) {
  choose.give = 0;
  driver.steps = {{SetupScreen::ask, 3, nullptr, "Yes"}};
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(choose.calls, 1);
  EXPECT_EQ(script.ran, 0);
}

TEST_F(SetupWindowTest, FailureShowsTheMessageAndCloseGivesTwo) {
  script.plan = Plan::fail;
  driver.steps = {{SetupScreen::ask, 3, nullptr, "Yes"},
                  {SetupScreen::building, 40, "building", nullptr, false, true},
                  {SetupScreen::failed, 3, "failed", "Close"}};
  EXPECT_EQ(run(), 2);
  EXPECT_EQ(choose.calls, 1);
  expect_drawn("building");
  expect_drawn("failed");
  // The bar moved from the report at 9% toward the step's target, and the status came along.
  EXPECT_GT(driver.frames["building"].progress, 0.09);
  EXPECT_LT(driver.frames["building"].progress, 0.9);
}

// Open the log beside Close, Close chosen first: the log is shown and the screen stays.
void note_log_opened(void* context, const char* path) { static_cast<Driver*>(context)->log_opened = path; }

TEST_F(SetupWindowTest, FailedScreenOpensTheLog) {
  script.plan = Plan::fail;
  script.release = 1;
  driver.steps = {{SetupScreen::ask, 2, nullptr, "Yes"},
                  {SetupScreen::failed, 3, "failed-log", "Open the log"},
                  {SetupScreen::failed, 3, nullptr, "Close"}};
  SetupWindowHooks hooks{&driver, driver_before, driver_after, stand_in_pipeline, 5, driver_display_scale};
  hooks.open_log = note_log_opened;
  EXPECT_EQ(run_setup_window_with(&request, &hooks), 2);
  EXPECT_EQ(driver.log_opened, "C:\\release\\build\\build.log");
  const SetupWindowFrame& f = driver.frames["failed-log"];
  ASSERT_EQ(f.button_count, 2);
  EXPECT_STREQ(f.buttons[0].label, "Open the log");
  EXPECT_STREQ(f.buttons[1].label, "Close");
  EXPECT_EQ(f.focused, 1);
  EXPECT_FLOAT_EQ(f.buttons[0].y0, f.buttons[1].y0);  // side by side
  expect_drawn("failed-log");
}

// A build that moves 1 % a second: no time left at first, then one, under the status.
int steady_pipeline(SetupJob* job) {
  const ProgressSink& s = job->sink;
  for (int tenth = 0; tenth <= 80 && !*s.cancel; ++tenth) {
    s.report(s.context, 0.1 + tenth * 0.001, -1, 0, 0, "step 2 of 7: translating the code", nullptr);
    SDL_Delay(100);
  }
  snprintf(job->engine_status, sizeof job->engine_status, "match");
  return 0;
}

TEST_F(SetupWindowTest, TheTimeLeftShowsOnceTheProgressIsSteady) {
  struct Seen {
    std::set<std::string> early, late;
    uint64_t start = 0;
  } seen;
  driver.steps = {{SetupScreen::ask, 2, nullptr, "Yes"},
                  {SetupScreen::cleanup, 2, "time-left", "Keep"}};
  static Seen* g_seen;
  g_seen = &seen;
  SetupWindowHooks hooks{&driver, driver_before,
                         [](void* context, const SetupWindowFrame* frame) {
                           driver_after(context, frame);
                           if (frame->screen != SetupScreen::building) return;
                           if (g_seen->start == 0) g_seen->start = GetTickCount64();
                           const uint64_t at = GetTickCount64() - g_seen->start;
                           if (at < 4000) g_seen->early.insert(frame->detail);
                           if (at > 7000) g_seen->late.insert(frame->detail);
                         },
                         steady_pipeline, 5, driver_display_scale};
  EXPECT_EQ(run_setup_window_with(&request, &hooks), 0);
  EXPECT_EQ(seen.early, std::set<std::string>{""});
  EXPECT_EQ(seen.late, std::set<std::string>{"About 2 minutes left"});
}

TEST_F(SetupWindowTest, ClosingTheFailedScreenGivesOne) {
  script.plan = Plan::fail;
  script.release = 1;
  driver.steps = {{SetupScreen::ask, 2, nullptr, "Yes"},
                  {SetupScreen::failed, 2, nullptr, nullptr, true}};
  EXPECT_EQ(run(), 1);
}

TEST_F(SetupWindowTest, MismatchPlayedWritesTheAcceptanceThenCleanup) {
  script.plan = Plan::mismatch;
  script.release = 1;
  driver.steps = {{SetupScreen::ask, 2, nullptr, "Yes"},
                  {SetupScreen::mismatch, 3, "mismatch", "Yes"},
                  {SetupScreen::cleanup, 3, "cleanup", "Keep"}};
  EXPECT_EQ(run(), 0);
  expect_drawn("mismatch");
  expect_drawn("cleanup");
  // Each question starts on the answer that throws nothing away: No, and Keep.
  const SetupWindowFrame& asked = driver.frames["mismatch"];
  ASSERT_EQ(asked.focused, 1);
  EXPECT_STREQ(asked.buttons[asked.focused].label, "No");
  const SetupWindowFrame& cleanup = driver.frames["cleanup"];
  ASSERT_EQ(cleanup.focused, 1);
  EXPECT_STREQ(cleanup.buttons[cleanup.focused].label, "Keep");
  std::ifstream stamp(dir / "root" / "build" / "engine.sha256", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(stamp)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "engine_sha256=" + std::string(64, 'c') + "\naccepted=" + std::string(64, 'c') + "\n");
}

TEST_F(SetupWindowTest, MismatchRefusedGivesTwo) {
  script.plan = Plan::mismatch;
  script.release = 1;
  driver.steps = {{SetupScreen::ask, 2, nullptr, "Yes"}, {SetupScreen::mismatch, 2, nullptr, "No"}};
  EXPECT_EQ(run(), 2);
  EXPECT_FALSE(fs::exists(dir / "root" / "build" / "engine.sha256"));
}

TEST_F(SetupWindowTest, CleanupDeleteRemovesTheToolsAndClosingItKeepsThem) {
  fs::create_directories(dir / "root" / "tools" / "python");
  std::ofstream(dir / "root" / "tools" / "python" / "python.exe") << std::string(1500000, 'p');
  fs::create_directories(dir / "root" / "engine");
  std::ofstream(dir / "root" / "engine" / "tolv_recomp.exe") << "engine";
  script.release = 1;
  driver.steps = {{SetupScreen::ask, 2, nullptr, "Yes"}, {SetupScreen::cleanup, 2, nullptr, "Delete"}};
  EXPECT_EQ(run(), 0);
  EXPECT_FALSE(fs::exists(dir / "root" / "tools"));
  EXPECT_TRUE(fs::exists(dir / "root" / "engine" / "tolv_recomp.exe"));

  Driver again;
  again.shot_dir = driver.shot_dir;
  again.steps = {{SetupScreen::ask, 2, nullptr, "Yes"}, {SetupScreen::cleanup, 2, nullptr, nullptr, true}};
  fs::create_directories(dir / "root" / "tools" / "python");
  std::ofstream(dir / "root" / "tools" / "python" / "python.exe") << "tool";
  driver = again;
  EXPECT_EQ(run(), 0);  // the engine is built: closing keeps the tools and the game starts
  EXPECT_TRUE(fs::exists(dir / "root" / "tools" / "python" / "python.exe"));
}

// The close box while building asks "Stop building?" with No chosen; the build goes on behind
// the question, and a second close (or Yes) stops it.
TEST_F(SetupWindowTest, ClosingWhileBuildingAsksThenCancelsAndWaitsForTheWorker) {
  script.plan = Plan::wait_for_cancel;
  script.linger_ms = 400;
  driver.steps = {{SetupScreen::ask, 2, nullptr, "Yes"},
                  {SetupScreen::building, 5, nullptr, nullptr, true},
                  {SetupScreen::stopping, 5, "stop-question", nullptr, true},
                  {SetupScreen::building, 2, "cancelling", nullptr}};
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(driver.cancel_seen_on_question, 0);  // nothing stopped while it asked
  EXPECT_EQ(driver.frames["stop-question"].focused, 1);
  EXPECT_STREQ(driver.frames["stop-question"].buttons[1].label, "No");
  expect_drawn("stop-question");
  EXPECT_EQ(script.saw_cancel, 1);  // the worker saw the flag before the window returned
  // Meanwhile the window went on taking its events (a window that stops is "Not responding"),
  // and said that the close was taken.
  EXPECT_GE(driver.turns - driver.closed_at_turn, 10);
  EXPECT_EQ(driver.statuses_after_close, std::set<std::string>{"Cancelling\u2026"});
  expect_drawn("cancelling");
}

// The real download, blocked waiting for an answer that never comes (time-outs and a stall
// window longer than the test): the close interrupts it and the window ends within a second.
std::string g_silent_url;
int blocked_download(SetupJob* job) {
  char build[4096], dest[4096];
  join_path(build, sizeof build, job->request->root, "build");
  make_dirs(build);
  join_path(dest, sizeof dest, build, "tool.whl");
  DownloadTimings t = kDownloadTimings;
  t.wait_steps[0] = t.wait_steps[1] = t.wait_steps[2] = 1;
  return download_file(g_silent_url.c_str(), dest, std::string(64, '0').c_str(), 0, &job->sink, 0, 0.0765,
                       job->message, sizeof job->message, &t);
}

TEST_F(SetupWindowTest, ClosingDuringABlockedDownloadEndsTheWindowWithinASecond) {
  ServerOptions silent;
  silent.max_seconds = 30;
  LoopbackServer server({Reply::kStall}, "", silent);
  ASSERT_TRUE(server.listening());
  g_silent_url = server.url();
  std::atomic<bool> stop{false};
  std::thread watcher([&] {  // the close waits until the request is out and the call blocks
    for (int i = 0; i < 1000 && !stop && server.requests() == 0; ++i) Sleep(10);
    Sleep(300);
    std::ofstream(dir / "root" / "asked");
  });
  driver.steps = {{SetupScreen::ask, 2, nullptr, "Yes"},
                  {SetupScreen::building, 2, nullptr, nullptr, true, false, 0, "asked"},
                  {SetupScreen::stopping, 2, nullptr, nullptr, true}};  // the second close confirms
  SetupWindowHooks hooks{&driver, driver_before, driver_after, blocked_download, 5, nullptr};
  EXPECT_EQ(run_setup_window_with(&request, &hooks), 1);
  const uint64_t took = GetTickCount64() - driver.closed_at_ms;
  stop = true;
  watcher.join();
  ASSERT_NE(driver.closed_at_ms, 0u);
  printf("the window ended %llu ms after the close, during a blocked download\n",
         static_cast<unsigned long long>(took));
  EXPECT_LT(took, 1000u);
  EXPECT_EQ(server.requests(), 1);
}

TEST_F(SetupWindowTest, CancelButtonAsksAsClosingDoes) {
  script.plan = Plan::wait_for_cancel;
  driver.steps = {{SetupScreen::ask, 2, nullptr, "Yes"},
                  {SetupScreen::building, 5, nullptr, "Cancel"},
                  {SetupScreen::stopping, 3, nullptr, "No"},
                  {SetupScreen::building, 5, nullptr, "Cancel"},
                  {SetupScreen::stopping, 3, nullptr, "Yes"}};
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(driver.cancel_seen_on_question, 0);
  EXPECT_EQ(script.saw_cancel, 1);
}

TEST_F(SetupWindowTest, UiScaleFollowsTheWindowHeight) {
  driver.steps = {{SetupScreen::ask, 2, nullptr, nullptr, false, false, 800},
                  {SetupScreen::ask, 4, "ask-800", nullptr},
                  {SetupScreen::ask, 1, nullptr, nullptr, false, false, 300},
                  {SetupScreen::ask, 4, "ask-300", "No"}};
  EXPECT_EQ(run(), 1);
  const SetupWindowFrame& big = driver.frames["ask-800"];
  EXPECT_EQ(big.height, 800);
  EXPECT_FLOAT_EQ(big.ui_scale, 2);
  EXPECT_FLOAT_EQ(big.font_size, 13 * 1.35f * 2);
  EXPECT_FLOAT_EQ(big.font_pixels, big.font_size);  // an atlas made at that size, not stretched
  EXPECT_FLOAT_EQ(big.frame_padding_y, 8);
  EXPECT_FLOAT_EQ(big.window_rounding, 8);
  const SetupWindowFrame& small = driver.frames["ask-300"];
  EXPECT_EQ(small.height, 300);
  EXPECT_FLOAT_EQ(small.ui_scale, 1);
  EXPECT_FLOAT_EQ(small.font_size, 13 * 1.35f);
  EXPECT_FLOAT_EQ(small.frame_padding_y, 4);
}

// A move to a display of 150 % and back: the window's size follows the scale, the ui scale
// follows the size, and the font atlas is made again at the size drawn.
TEST_F(SetupWindowTest, FollowsAMoveToADisplayOfAnotherScale) {
  Step to_150{SetupScreen::ask, 2, nullptr, nullptr};
  to_150.move_to_scale = 1.5f;
  Step back{SetupScreen::ask, 1, nullptr, nullptr};
  back.move_to_scale = 1;
  driver.steps = {to_150, {SetupScreen::ask, 4, "ask-150", nullptr}, back,
                  {SetupScreen::ask, 4, "ask-100", "No"}};
  EXPECT_EQ(run(), 1);
  const SetupWindowFrame& big = driver.frames["ask-150"];
  EXPECT_EQ(big.width, 1080);
  EXPECT_EQ(big.height, 600);
  EXPECT_FLOAT_EQ(big.ui_scale, 1.5f);
  EXPECT_FLOAT_EQ(big.font_size, 13 * 1.35f * 1.5f);
  EXPECT_FLOAT_EQ(big.font_pixels, 13 * 1.35f * 1.5f);
  const SetupWindowFrame& small = driver.frames["ask-100"];
  EXPECT_EQ(small.width, 720);
  EXPECT_EQ(small.height, 400);
  EXPECT_FLOAT_EQ(small.font_pixels, 13 * 1.35f);
  // Each atlas made again keeps the ellipsis the cancelling status needs.
  EXPECT_TRUE(big.has_ellipsis);
  EXPECT_TRUE(small.has_ellipsis);
}

// The real pipeline with the tools present: the kit's script (an instruction file for the
// stand-in Python) starts and keeps running; closing the window ends it and its child.
TEST_F(SetupWindowTest, ClosingWhileTheBuildScriptRunsEndsTheChild) {
  fs::path r = dir / "root";
  fs::create_directories(r / "tools" / "python");
  fs::copy_file(host_path(TOLV_STAND_IN_PYTHON), r / "tools" / "python" / "python.exe");
  std::ofstream(r / "tools" / "TOOLS.txt", std::ios::binary) << "tools=" << kToolsVersion << "\n";
  fs::create_directories(r / "kit");
  std::ofstream(r / "kit" / "build_engine.py", std::ios::binary)
      << "pid child.txt\nprint step 10 100 Translating the code\nsleep 60000\n";
  fs::create_directories(dir / "game");
  std::vector<uint8_t> xbe = fixtures::build_xbe(fixtures::supported_xbe());
  std::ofstream(dir / "game" / "default.xbe", std::ios::binary)
      .write(reinterpret_cast<const char*>(xbe.data()), xbe.size());
  choose.folder = (dir / "game").string();
  driver.steps = {{SetupScreen::ask, 2, nullptr, "Yes"},
                  {SetupScreen::building, 40, "building-real", nullptr, true, false, 0, "child.txt"},
                  {SetupScreen::stopping, 2, nullptr, nullptr, true}};  // the second close confirms
  SetupWindowHooks hooks{&driver, driver_before, driver_after, nullptr, 5, nullptr};  // the real pipeline
  DWORD started = GetTickCount();
  EXPECT_EQ(run_setup_window_with(&request, &hooks), 1);
  EXPECT_LT(GetTickCount() - started, 20000u);
  std::ifstream pid_file(r / "child.txt");
  DWORD pid = 0;
  pid_file >> pid;
  ASSERT_NE(pid, 0u);
  HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (child) {  // gone already, or ending: it must not outlive the window by more than a moment
    EXPECT_EQ(WaitForSingleObject(child, 2000), WAIT_OBJECT_0);
    CloseHandle(child);
  }
}

// Every button of every screen answered without a mouse: the focus moved with Tab or the
// arrows and the button pressed with Enter or Space, or the same with a game controller's D-pad
// and A. A button is chosen, and shown so, from the first frame.
TEST_F(SetupWindowTest, EveryButtonAnswersToKeysAndAGameController) {
  struct Press { SetupScreen screen; const char* button; };
  struct Run {
    Way way;
    Plan plan;
    std::vector<Press> presses;
    int outcome;
    bool stamped, tools_kept;
  } runs[] = {
      {Way::tab_enter, Plan::mismatch,
       {{SetupScreen::ask, "Yes"}, {SetupScreen::mismatch, "Yes"}, {SetupScreen::cleanup, "Delete"}}, 0, true, false},
      {Way::pad, Plan::mismatch,
       {{SetupScreen::ask, "Yes"}, {SetupScreen::mismatch, "Yes"}, {SetupScreen::cleanup, "Keep"}}, 0, true, true},
      {Way::arrows_space, Plan::mismatch, {{SetupScreen::ask, "Yes"}, {SetupScreen::mismatch, "No"}}, 2, false, true},
      {Way::pad, Plan::mismatch, {{SetupScreen::ask, "Yes"}, {SetupScreen::mismatch, "No"}}, 2, false, true},
      {Way::arrows_space, Plan::built, {{SetupScreen::ask, "No"}}, 1, false, true},
      {Way::pad, Plan::built, {{SetupScreen::ask, "No"}}, 1, false, true},
      {Way::tab_enter, Plan::fail, {{SetupScreen::ask, "Yes"}, {SetupScreen::failed, "Close"}}, 2, false, true},
      {Way::pad, Plan::fail, {{SetupScreen::ask, "Yes"}, {SetupScreen::failed, "Close"}}, 2, false, true},
      {Way::arrows_space, Plan::built, {{SetupScreen::ask, "Yes"}, {SetupScreen::cleanup, "Keep"}}, 0, false, true},
      {Way::pad, Plan::built, {{SetupScreen::ask, "Yes"}, {SetupScreen::cleanup, "Delete"}}, 0, false, false},
  };
  const fs::path root = dir / "root";
  int n = 0;
  for (const Run& r : runs) {
    SCOPED_TRACE("run " + std::to_string(n));
    fs::remove_all(root / "build");
    fs::create_directories(root / "tools" / "python");
    std::ofstream(root / "tools" / "python" / "python.exe") << "tool";
    script.plan = r.plan;
    script.release = 1;
    choose.calls = 0;
    driver = Driver();
    driver.shot_dir = dir;
    driver.root = root;
    driver.wants_pad = r.way == Way::pad;
    for (const Press& p : r.presses)
      driver.steps.push_back(Step{p.screen, 2, nullptr, p.button, false, false, 0, nullptr, r.way});
    EXPECT_EQ(run(), r.outcome);
    EXPECT_EQ(driver.pressed, static_cast<int>(r.presses.size()));
    EXPECT_TRUE(driver.focus_before_keys);
    EXPECT_EQ(driver.first_focused, 0);
    EXPECT_EQ(choose.calls, strcmp(r.presses[0].button, "Yes") == 0 ? 1 : 0);
    EXPECT_EQ(fs::exists(root / "build" / "engine.sha256"), r.stamped);
    EXPECT_EQ(fs::exists(root / "tools" / "python" / "python.exe"), r.tools_kept);
    ++n;
  }
}

// A driven session from the first frame: the keys as the keyboard sends them to the window, and
// a virtual game controller's buttons. Yes is chosen at once, so Enter builds and Tab then
// Enter declines; Escape and B press the second button; the building screen's Cancel answers
// Escape and B, or Enter once chosen, and asks "Stop building?" as closing the window does,
// with No chosen. Keep and No come first where work could be thrown away.
TEST_F(SetupWindowTest, DrivenSessionFromTheFirstFrame) {
  using S = SetupScreen;
  struct Case {
    const char* what;
    Plan plan;
    std::vector<SessionPress> presses;
    int outcome;
    int chose;        // calls of the choose-game callback (the build started)
    bool cancelled;   // the pipeline saw the cancel flag
    bool tools_kept;
  } cases[] = {
      {"Enter at once builds; Tab, Enter on building asks; Tab, Enter stops", Plan::wait_for_cancel,
       {{S::ask, Input::enter}, {S::building, Input::tab}, {S::building, Input::enter},
        {S::stopping, Input::tab}, {S::stopping, Input::enter}}, 1, 1, true, true},
      {"Escape on building asks first; Escape, Enter keep building; Shift+Tab, Space stop",
       Plan::wait_for_cancel,
       {{S::ask, Input::enter}, {S::building, Input::escape}, {S::stopping, Input::escape},
        {S::building, Input::escape}, {S::stopping, Input::enter}, {S::building, Input::escape},
        {S::stopping, Input::shift_tab}, {S::stopping, Input::space}}, 1, 1, true, true},
      {"Tab then Enter declines", Plan::built, {{S::ask, Input::tab}, {S::ask, Input::enter}}, 1, 0, false, true},
      {"Shift+Tab then Enter declines", Plan::built,
       {{S::ask, Input::shift_tab}, {S::ask, Input::enter}}, 1, 0, false, true},
      {"Right then Space declines", Plan::built, {{S::ask, Input::right}, {S::ask, Input::space}}, 1, 0, false, true},
      {"Escape declines", Plan::built, {{S::ask, Input::escape}}, 1, 0, false, true},
      {"Enter builds, Enter keeps the tools (Keep comes first)", Plan::built,
       {{S::ask, Input::enter}, {S::cleanup, Input::enter}}, 0, 1, false, true},
      {"Enter builds, Tab, Enter deletes the tools", Plan::built,
       {{S::ask, Input::enter}, {S::cleanup, Input::tab}, {S::cleanup, Input::enter}}, 0, 1, false, false},
      {"Enter builds, Enter on the mismatch refuses (No comes first)", Plan::mismatch,
       {{S::ask, Input::enter}, {S::mismatch, Input::enter}}, 2, 1, false, true},
      {"Space builds, Escape keeps the tools", Plan::built,
       {{S::ask, Input::space}, {S::cleanup, Input::escape}}, 0, 1, false, true},
      {"A builds, B keeps the tools", Plan::built, {{S::ask, Input::pad_a}, {S::cleanup, Input::pad_b}}, 0, 1, false, true},
      {"D-pad then A declines", Plan::built, {{S::ask, Input::pad_right}, {S::ask, Input::pad_a}}, 1, 0, false, true},
      {"B declines", Plan::built, {{S::ask, Input::pad_b}}, 1, 0, false, true},
      {"A builds, B on building asks, D-pad and A stop", Plan::wait_for_cancel,
       {{S::ask, Input::pad_a}, {S::building, Input::pad_b}, {S::stopping, Input::pad_right},
        {S::stopping, Input::pad_a}}, 1, 1, true, true},
  };
  const fs::path root = dir / "root";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root / "build");
    fs::create_directories(root / "tools" / "python");
    std::ofstream(root / "tools" / "python" / "python.exe") << "tool";
    script.plan = c.plan;
    script.release = c.plan == Plan::wait_for_cancel ? 0 : 1;
    script.saw_cancel = 0;
    choose.calls = 0;
    driver = Driver();
    driver.shot_dir = dir;
    driver.root = root;
    driver.session = c.presses;
    for (const SessionPress& p : c.presses)
      driver.wants_pad |= p.input == Input::pad_a || p.input == Input::pad_b || p.input == Input::pad_right;
    EXPECT_EQ(run(), c.outcome);
    EXPECT_EQ(driver.pressed, static_cast<int>(c.presses.size())) << "the window ended before every press";
    EXPECT_EQ(driver.first_focused, 0);
    EXPECT_EQ(choose.calls, c.chose);
    EXPECT_EQ(script.saw_cancel, c.cancelled ? 1 : 0);
    EXPECT_EQ(driver.cancel_seen_on_question, 0);
    EXPECT_EQ(fs::exists(root / "tools" / "python" / "python.exe"), c.tools_kept);
    if (driver.pad) SDL_JoystickClose(driver.pad);
  }
  // The chosen button is drawn apart: the ask screen with Yes chosen and with No chosen differ.
  Driver shown;
  shown.session = {{SetupScreen::ask, Input::tab}, {SetupScreen::ask, Input::escape}};
  driver = shown;
  EXPECT_EQ(run(), 1);
  ASSERT_TRUE(driver.ask_by_choice.count(0) && driver.ask_by_choice.count(1));
  EXPECT_NE(driver.ask_by_choice[0].rgb, driver.ask_by_choice[1].rgb);
  const char* keep = getenv("TOLV_SCREENSHOT_DIR");
  const fs::path shots = keep ? fs::path(keep) : dir;
  for (const auto& [chosen, shot] : driver.ask_by_choice)
    write_png(shots / ("ask-chosen-" + std::to_string(chosen) + ".png"), shot.width, shot.height, shot.rgb);
}

// A screen reader or high contrast (forced through the hook): no drawn window; the system's
// own message box asks the same question, its text readable as a screen reader reads it.
struct BoxSeen {
  std::wstring text;
  std::atomic<bool> answered{false};
};

BOOL CALLBACK answer_box(HWND window, LPARAM context) {
  auto* seen = reinterpret_cast<BoxSeen*>(context);
  wchar_t cls[32] = L"";
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != GetCurrentProcessId() || !GetClassNameW(window, cls, 32) || wcscmp(cls, L"#32770") != 0)
    return TRUE;
  wchar_t text[2048] = L"";
  GetDlgItemTextW(window, 0xFFFF, text, 2048);
  seen->text = text;
  PostMessageW(window, WM_COMMAND, IDNO, 0);
  seen->answered = true;
  return FALSE;
}

TEST_F(SetupWindowTest, AScreenReaderGetsTheSystemsDialogs) {
  BoxSeen seen;
  std::atomic<bool> stop{false};
  std::thread answerer([&] {
    for (int i = 0; i < 1000 && !stop && !seen.answered; ++i) {
      EnumWindows(answer_box, reinterpret_cast<LPARAM>(&seen));
      Sleep(20);
    }
  });
  SetupWindowHooks hooks{&driver, driver_before, driver_after, stand_in_pipeline, 5, driver_display_scale};
  hooks.assistive_display = [](void*) { return true; };
  EXPECT_EQ(run_setup_window_with(&request, &hooks), 1);
  stop = true;
  answerer.join();
  EXPECT_EQ(driver.frames_drawn, 0);  // the drawn window never opened
  EXPECT_EQ(seen.text, L"No matching binary detected.\n\nDownload tools now and build?");
  EXPECT_EQ(choose.calls, 0);
}

// Run by a second test entry with MESA_GL_VERSION_OVERRIDE=2.1, which makes the 3.0 request
// fail: the 2.1 context and the OpenGL 2 back end must draw the same screen.
TEST_F(SetupWindowTest, OldOpenGlStillDraws) {
  driver.steps = {{SetupScreen::ask, 3, "ask-gl", "No"}};
  EXPECT_EQ(run(), 1);
  expect_drawn("ask-gl");
  const char* forced = getenv("MESA_GL_VERSION_OVERRIDE");
  EXPECT_EQ(driver.frames["ask-gl"].gl3, !(forced && strcmp(forced, "2.1") == 0));
}

}  // namespace

// Run by a test entry of its own, in a Wine session without a display.
TEST(SetupWindowNoDisplay, FallsBackToTheConsoleWithOneLine) {
  if (getenv("DISPLAY")) GTEST_SKIP() << "needs a session without a display";
  SetupRequest request{};
  fs::path dir = fs::temp_directory_path() / "tolv-window-nodisplay";
  fs::create_directories(dir);
  fs::current_path(dir);
  snprintf(request.root, sizeof request.root, "%s", dir.string().c_str());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int outcome = run_setup_window(&request);
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(outcome, 1);
  EXPECT_EQ(err.rfind("setup: no window (", 0), 0u) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  EXPECT_NE(err.find("): the console's way instead\n"), std::string::npos) << err;
  EXPECT_EQ(out, "No matching binary detected. Download tools now and build?\nNo.\n");
}
