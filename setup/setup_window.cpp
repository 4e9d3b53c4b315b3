// The setup window: SDL2, an OpenGL context (3.0, else 2.1) and Dear ImGui. The screens and
// their texts live in setup_screens.cpp; this file draws them, runs the frame loop and the
// worker thread, and falls back to the console when no window can be made.
#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "imgui_impl_opengl2.h"
#include "imgui_impl_opengl3.h"
#include "imgui_impl_sdl.h"
#include "setup/cleanup.h"
#include "setup/console_setup.h"
#include "setup/download.h"
#include "setup/glide.h"
#include "setup/pipeline.h"
#include "setup/runner.h"
#include "setup/setup_entry.h"
#include "setup/setup_screens.h"
#include "setup/setup_window_hooks.h"
#include "setup/stamp.h"

// Shared by the window's thread and the worker; reset when a window starts.
struct WindowProgress {
  SDL_mutex* lock;
  ProgressGlide glide;
  char status_text[512];
  volatile int32_t cancel_flag;  // 0 to 1 only, written by the window's thread
  int32_t done;                  // set under lock; read once a frame without it
  int32_t result;
};

static WindowProgress window_progress;
static SetupJob window_job;
static int (*window_pipeline)(SetupJob* job) = run_setup;

static double window_now() { return static_cast<double>(SDL_GetTicks64()) / 1000.0; }

static int window_report(void*, double from, double to, double seconds, double span_seconds,
                         const char* status, const char*) {
  WindowProgress* p = &window_progress;
  SDL_LockMutex(p->lock);
  glide_report(&p->glide, window_now(), from, to, seconds, span_seconds);
  // Once cancelled, the status says so until the window ends.
  if (status && !p->cancel_flag) copy_text(p->status_text, sizeof p->status_text, status);
  SDL_UnlockMutex(p->lock);
  return 0;
}

static int SDLCALL setup_worker(void* data) {
  auto* job = static_cast<SetupJob*>(data);
  int result = window_pipeline(job);
  if (job->log) {
    fclose(job->log);
    job->log = nullptr;
  }
  SDL_LockMutex(window_progress.lock);
  window_progress.result = result;
  __atomic_store_n(&window_progress.done, 1, __ATOMIC_RELEASE);
  SDL_UnlockMutex(window_progress.lock);
  return 0;
}

typedef void(__stdcall* GlViewportFn)(int, int, int, int);
typedef void(__stdcall* GlClearColorFn)(float, float, float, float);
typedef void(__stdcall* GlClearFn)(unsigned int);

struct SetupWindow {
  SDL_Window* window;
  SDL_GLContext gl;
  bool gl3;
  GlViewportFn gl_viewport;
  GlClearColorFn gl_clear_color;
  GlClearFn gl_clear;
  SDL_Thread* worker;
  SetupScreens screens;
  SetupScreenOps ops;
  ImGuiStyle base_style;
  float ui_scale;
  const SetupWindowHooks* hooks;
  SetupWindowFrame frame;
  int frame_count;
  float bar_width;  // the progress bar's inner width in pixels, as last drawn
};

// What the last frame showed, to tell whether the next one would look any different.
struct ShownState {
  SetupScreen screen;
  int bar_pixels;     // filled width of the bar, whole pixels
  char percent[32];   // the bar's own text
  char status[512];
  int owed;           // frames still to draw after input (the library settles over a few)
  uint64_t next_sample;  // SDL ticks at which the building screen next looks at the glide
};

// While building the glide is sampled this often, counted from one sample's start to the next
// so that drawing takes from the wait: a bar that moves is redrawn up to 50 times a second,
// which leaves room for a busy machine's late wake-ups above 30. Input wakes the loop at once.
constexpr int kBuildingWakeMs = 20;
// Other screens change only through input; the loop still looks up now and then.
constexpr int kIdleWakeMs = 250;
// A key press moves the focus in the frame after the one that saw it, and a click needs the
// frame that shows the button pressed: a few frames after any input.
constexpr int kFramesAfterInput = 3;

static SetupWindow setup_window;

// --- effects the screens ask for -------------------------------------------------------------

static int window_start_worker(void* context, char* reason, size_t reason_size) {
  auto* w = static_cast<SetupWindow*>(context);
  SetupJob* job = &window_job;
  memset(job, 0, sizeof *job);
  job->request = w->screens.request;
  job->download_tools = w->screens.tools_were_ready ? 0 : 1;
  job->sink.report = window_report;
  job->sink.cancel = &window_progress.cancel_flag;
  job->sink.context = nullptr;
  SDL_LockMutex(window_progress.lock);
  memset(&window_progress.glide, 0, sizeof window_progress.glide);
  copy_text(window_progress.status_text, sizeof window_progress.status_text,
            w->screens.first_status);
  window_progress.done = 0;
  window_progress.result = 0;
  SDL_UnlockMutex(window_progress.lock);
  w->worker = SDL_CreateThread(setup_worker, "setup", job);
  if (w->worker == nullptr) {
    copy_text(reason, reason_size, SDL_GetError());
    return -1;
  }
  return 0;
}

// Stops the build at whatever it does: the flag for the pipeline, and from this thread the
// child process and the download's blocked request, so the worker returns at once.
static void window_cancel_build(void*) {
  SDL_LockMutex(window_progress.lock);
  window_progress.cancel_flag = 1;
  copy_text(window_progress.status_text, sizeof window_progress.status_text, "Cancelling\u2026");
  SDL_UnlockMutex(window_progress.lock);
  cancel_child();
  cancel_download();
}

static void window_accept_engine(void* context) {
  auto* w = static_cast<SetupWindow*>(context);
  write_accepted_stamp(w->screens.request->root, window_job.engine_sha256);
}

static uint64_t window_measure_tools(void* context) {
  return tools_size(static_cast<SetupWindow*>(context)->screens.request->root);
}

static int window_delete_tools(void* context) {
  return delete_tools(static_cast<SetupWindow*>(context)->screens.request->root);
}

// --- drawing ---------------------------------------------------------------------------------

static ImVec4 lerp_colour(const ImVec4& a, const ImVec4& b, float t) {
  return ImVec4(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t,
                a.w + (b.w - a.w) * t);
}

static ImVec4 with_alpha(const ImVec4& c, float alpha) { return ImVec4(c.x, c.y, c.z, alpha); }

// The green look of the setup on the library's dark defaults. Names of newer library versions
// map onto 1.86's: TabSelected -> TabActive, TabDimmed -> TabUnfocused, TabDimmedSelected ->
// TabUnfocusedActive, NavCursor -> NavHighlight; TextLink, CheckboxSelectedBg and
// TabSelectedOverline have no counterpart here and nothing in this window would show them.
void apply_setup_style(ImGuiStyle* style) {
  *style = ImGuiStyle();  // the library's defaults, dark colours
  style->WindowPadding = ImVec2(10, 10);
  style->WindowRounding = 4;
  style->ChildRounding = 4;
  style->PopupRounding = 4;
  style->FramePadding.y = 4;
  style->FrameRounding = 4;
  style->ItemSpacing.y = 6;
  style->GrabRounding = 4;

  const ImVec4 a(57 / 255.0f, 124 / 255.0f, 45 / 255.0f, 1);
  const ImVec4 l(146 / 255.0f, 200 / 255.0f, 62 / 255.0f, 1);
  const ImVec4 d(a.x * 0.75f, a.y * 0.75f, a.z * 0.75f, 1);
  ImVec4* c = style->Colors;
  c[ImGuiCol_FrameBgHovered] = lerp_colour(c[ImGuiCol_FrameBg], a, 0.40f);
  c[ImGuiCol_FrameBgActive] = lerp_colour(c[ImGuiCol_FrameBg], a, 0.65f);
  c[ImGuiCol_TitleBgActive] = lerp_colour(c[ImGuiCol_TitleBg], a, 0.80f);
  c[ImGuiCol_CheckMark] = l;
  c[ImGuiCol_SliderGrab] = a;
  c[ImGuiCol_SliderGrabActive] = l;
  c[ImGuiCol_Button] = with_alpha(a, 0.60f);
  c[ImGuiCol_ButtonHovered] = a;
  c[ImGuiCol_ButtonActive] = d;
  c[ImGuiCol_Header] = with_alpha(a, 0.70f);
  c[ImGuiCol_HeaderHovered] = with_alpha(a, 0.90f);
  c[ImGuiCol_HeaderActive] = d;
  c[ImGuiCol_SeparatorHovered] = with_alpha(a, c[ImGuiCol_SeparatorHovered].w);
  c[ImGuiCol_SeparatorActive] = a;
  c[ImGuiCol_ResizeGrip] = with_alpha(l, c[ImGuiCol_ResizeGrip].w);
  c[ImGuiCol_ResizeGripHovered] = with_alpha(l, c[ImGuiCol_ResizeGripHovered].w);
  c[ImGuiCol_ResizeGripActive] = with_alpha(l, c[ImGuiCol_ResizeGripActive].w);
  c[ImGuiCol_PlotHistogram] = a;
  c[ImGuiCol_PlotHistogramHovered] = a;
  c[ImGuiCol_TextSelectedBg] = with_alpha(l, c[ImGuiCol_TextSelectedBg].w);
  c[ImGuiCol_NavHighlight] = l;
  c[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 0.40f);
  c[ImGuiCol_TabHovered] = c[ImGuiCol_HeaderHovered];
  c[ImGuiCol_Tab] = lerp_colour(c[ImGuiCol_Header], c[ImGuiCol_TitleBgActive], 0.80f);
  c[ImGuiCol_TabActive] = lerp_colour(c[ImGuiCol_HeaderActive], c[ImGuiCol_TitleBgActive], 0.60f);
  c[ImGuiCol_TabUnfocused] = lerp_colour(c[ImGuiCol_Tab], c[ImGuiCol_TitleBg], 0.80f);
  c[ImGuiCol_TabUnfocusedActive] = lerp_colour(c[ImGuiCol_TabActive], c[ImGuiCol_TitleBg], 0.40f);
}

static void record_button(const char* label) {
  SetupWindowFrame* f = &setup_window.frame;
  if (f->button_count >= 2) return;
  ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
  if (ImGui::IsItemFocused() && !GImGui->NavDisableHighlight) f->focused = f->button_count;
  f->buttons[f->button_count++] = SetupWindowButton{label, lo.x, lo.y, hi.x, hi.y};
}

static bool setup_button(const char* label, float width) {
  bool clicked = ImGui::Button(label, ImVec2(width, 0));
  record_button(label);
  return clicked;
}

int button_pair(const char* first, const char* second) {
  float w = 7 * ImGui::GetFontSize();
  float shift = (ImGui::GetContentRegionAvail().x - 2 * w - ImGui::GetStyle().ItemSpacing.x) / 2;
  if (shift > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + shift);
  if (setup_button(first, w)) return 1;
  ImGui::SameLine();
  return setup_button(second, w) ? 2 : 0;
}

static void centred_line(const char* text) {
  float width = ImGui::CalcTextSize(text).x;
  float avail = ImGui::GetContentRegionAvail().x;
  if (width < avail) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - width) / 2);
  ImGui::TextUnformatted(text);
}

static void spacer(float height) { ImGui::Dummy(ImVec2(0, height)); }

// Draws the current screen; returns the answer clicked (0 for none).
static int draw_screen(SetupWindow* w, double progress, const char* status) {
  ScreenItem items[kMaxScreenItems];
  int n = describe_screen(&w->screens, status, items, kMaxScreenItems);
  int answer = 0;
  for (int i = 0; i < n && answer == 0; ++i) {
    const ScreenItem& it = items[i];
    float f = ImGui::GetFontSize();
    switch (it.kind) {
      case ScreenItemKind::spacer: spacer(it.size_f * f); break;
      case ScreenItemKind::centred: centred_line(it.text); break;
      case ScreenItemKind::wrapped: ImGui::TextWrapped("%s", it.text); break;
      case ScreenItemKind::separator: ImGui::Separator(); break;
      case ScreenItemKind::progress:
        ImGui::ProgressBar(static_cast<float>(progress), ImVec2(-FLT_MIN, 0));
        w->bar_width = ImGui::GetItemRectSize().x - 2 * ImGui::GetStyle().FrameBorderSize;
        break;
      case ScreenItemKind::button_pair: answer = button_pair(it.text, it.text2); break;
      case ScreenItemKind::button:
        ImGui::SetCursorPosX((ImGui::GetWindowWidth() - 7 * f) / 2);
        if (setup_button(it.text, 7 * f)) answer = 1;
        break;
    }
  }
  return answer;
}

static void apply_ui_scale(SetupWindow* w) {
  float scale = setup_ui_scale(ImGui::GetIO().DisplaySize.y);
  if (scale == w->ui_scale) return;
  ImGuiStyle& style = ImGui::GetStyle();
  style = w->base_style;
  style.ScaleAllSizes(scale);
  ImGui::GetIO().FontGlobalScale = 1.35f * scale;
  w->ui_scale = scale;
}

// --- the frame loop --------------------------------------------------------------------------

// Keyboard answers as people expect them on Windows: Enter presses the focused button like
// Space, and Tab moves to the next button (Shift+Tab the one before) like the arrows.
static void translate_key(SDL_Event* event) {
  if (event->type != SDL_KEYDOWN && event->type != SDL_KEYUP) return;
  SDL_Keysym* key = &event->key.keysym;
  switch (key->scancode) {
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER:
      key->scancode = SDL_SCANCODE_SPACE;
      key->sym = SDLK_SPACE;
      break;
    case SDL_SCANCODE_TAB: {
      const bool back = (key->mod & KMOD_SHIFT) != 0;
      key->scancode = back ? SDL_SCANCODE_LEFT : SDL_SCANCODE_RIGHT;
      key->sym = back ? SDLK_LEFT : SDLK_RIGHT;
      key->mod = static_cast<Uint16>(key->mod & ~KMOD_SHIFT);
      break;
    }
    default:
      break;
  }
}

static void take_event(SetupWindow* w, SDL_Event* event) {
  translate_key(event);
  ImGui_ImplSDL2_ProcessEvent(event);
  bool close = event->type == SDL_QUIT ||
               (event->type == SDL_WINDOWEVENT && event->window.event == SDL_WINDOWEVENT_CLOSE);
  if (close) screens_close(&w->screens);
}

// Waits up to wait_ms for the first event (0: none), then takes every pending one. True when
// any arrived.
static bool pump_events(SetupWindow* w, int wait_ms) {
  SDL_Event event;
  bool any = false;
  if (wait_ms > 0 && SDL_WaitEventTimeout(&event, wait_ms)) {
    take_event(w, &event);
    any = true;
  }
  while (SDL_PollEvent(&event)) {
    take_event(w, &event);
    any = true;
  }
  return any;
}

// Joins a worker that has set done. A window that is closing only waits for it; a window that
// goes on turns to the screen the result asks for.
static void join_finished_worker(SetupWindow* w) {
  if (w->worker == nullptr) return;
  if (__atomic_load_n(&window_progress.done, __ATOMIC_ACQUIRE) != 1) return;
  SDL_WaitThread(w->worker, nullptr);
  w->worker = nullptr;
  if (!w->screens.ended) screens_worker_done(&w->screens, window_progress.result);
}

static void read_progress(double* value, char* status, size_t status_size) {
  SDL_LockMutex(window_progress.lock);
  *value = glide_value(&window_progress.glide, window_now());
  SDL_UnlockMutex(window_progress.lock);
  SDL_LockMutex(window_progress.lock);
  copy_text(status, status_size, window_progress.status_text);
  SDL_UnlockMutex(window_progress.lock);
}

static void hook_before_frame(SetupWindow* w, SetupWindowInput* input) {
  memset(input, 0, sizeof *input);
  if (w->hooks == nullptr || w->hooks->before_frame == nullptr) return;
  w->hooks->before_frame(w->hooks->context, &w->frame, input);
  if (input->close) {
    SDL_Event quit;
    memset(&quit, 0, sizeof quit);
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
  }
  if (input->resize_width > 0 && input->resize_height > 0) {
    SDL_SetWindowSize(w->window, input->resize_width, input->resize_height);
  }
}

static void new_frames(SetupWindow* w) {
  if (w->gl3) ImGui_ImplOpenGL3_NewFrame();
  else ImGui_ImplOpenGL2_NewFrame();
  ImGui_ImplSDL2_NewFrame();
}

static void render(SetupWindow* w) {
  ImGui::Render();
  if (w->gl_viewport && w->gl_clear_color && w->gl_clear) {
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(w->window, &width, &height);
    w->gl_viewport(0, 0, width, height);
    w->gl_clear_color(0.06f, 0.06f, 0.08f, 1.0f);
    w->gl_clear(0x00004000);  // GL_COLOR_BUFFER_BIT
  }
  if (w->gl3) ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  else ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
}

static void note_frame(SetupWindow* w, double progress, const char* status) {
  SetupWindowFrame* f = &w->frame;
  f->frame = w->frame_count;
  f->screen = w->screens.screen;
  SDL_GL_GetDrawableSize(w->window, &f->width, &f->height);
  f->ui_scale = w->ui_scale;
  f->font_size = ImGui::GetFontSize();
  f->frame_padding_y = ImGui::GetStyle().FramePadding.y;
  f->window_rounding = ImGui::GetStyle().WindowRounding;
  f->gl3 = w->gl3;
  f->progress = progress;
  copy_text(f->status, sizeof f->status, status);
}

// A focus that is not shown is no focus, and a new screen starts without one: the first Tab,
// arrow or D-pad press then lands on the screen's first button and shows it, and Enter, Space
// or A press nothing that the user can't see.
static void forget_hidden_focus(const SetupWindow* w) {
  ImGuiContext& g = *GImGui;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const bool new_screen = w->frame.frame < 0 || w->frame.screen != w->screens.screen;
  if (g.NavWindow != window || !(new_screen || g.NavDisableHighlight)) return;
  ImGui::SetNavID(0, ImGuiNavLayer_Main, 0, ImRect());
  g.NavInitRequest = false;
  g.NavInitResultId = 0;
}

// Draws one frame with the given input from the hook; returns the answer clicked (0: none).
static int draw_frame(SetupWindow* w, const SetupWindowInput& input, double progress,
                      const char* status) {
  new_frames(w);
  ImGuiIO& io = ImGui::GetIO();
  if (input.mouse) {
    io.MousePos = ImVec2(input.mouse_x, input.mouse_y);
    io.MouseDown[0] = input.mouse_down;
  }
  apply_ui_scale(w);
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::Begin("setup", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
  forget_hidden_focus(w);
  w->frame.button_count = 0;
  w->frame.focused = -1;
  int answer = draw_screen(w, progress, status);
  // Moving past the last button comes round to the first (and back), for keys and pads alike.
  ImGui::NavMoveRequestTryWrapping(ImGui::GetCurrentWindow(), ImGuiNavMoveFlags_LoopX);
  ImGui::End();
  render(w);
  note_frame(w, progress, status);
  if (w->hooks && w->hooks->after_draw) w->hooks->after_draw(w->hooks->context, &w->frame);
  SDL_GL_SwapWindow(w->window);
  ++w->frame_count;
  return answer;
}

static void bar_key(const SetupWindow* w, double progress, int* pixels, char* percent,
                    size_t percent_size) {
  const float fraction = static_cast<float>(progress);
  *pixels = static_cast<int>(fraction * w->bar_width);
  format_into(percent, percent_size, "%.0f%%", fraction * 100 + 0.01f);  // the bar's own text
}

// One turn of the loop: the hook, the events (waiting for them when nothing else is due), the
// worker's end, and a frame only when it would show something new.
static void run_turn(SetupWindow* w, ShownState* shown, int idle_wait_ms) {
  SetupWindowInput input;
  hook_before_frame(w, &input);
  const bool hooked = input.mouse || input.close || input.resize_width > 0 || input.redraw;
  const bool building = w->screens.screen == SetupScreen::building;
  const uint64_t now = SDL_GetTicks64();
  int wait_ms = idle_wait_ms;
  if (building) wait_ms = shown->next_sample > now ? static_cast<int>(shown->next_sample - now) : 0;
  if (shown->owed > 0 || hooked) wait_ms = 0;
  if (pump_events(w, wait_ms) && shown->owed < kFramesAfterInput) shown->owed = kFramesAfterInput;
  join_finished_worker(w);
  if (w->screens.ended && w->worker == nullptr) return;

  double progress = 0;
  char status[512] = "";
  int pixels = 0;
  char percent[32] = "";
  if (w->screens.screen == SetupScreen::building) {
    const uint64_t sampled = SDL_GetTicks64();
    if (sampled >= shown->next_sample) shown->next_sample = sampled + kBuildingWakeMs;
    read_progress(&progress, status, sizeof status);
    bar_key(w, progress, &pixels, percent, sizeof percent);
  }
  const bool changed = w->screens.screen != shown->screen || pixels != shown->bar_pixels ||
                       strcmp(percent, shown->percent) != 0 || strcmp(status, shown->status) != 0;
  if (!changed && !hooked && shown->owed == 0) return;
  if (shown->owed > 0) --shown->owed;

  int answer = draw_frame(w, input, progress, status);
  shown->screen = w->screens.screen;
  // The bar's width is known once it has been drawn: take the key again with it.
  if (shown->screen == SetupScreen::building) bar_key(w, progress, &pixels, percent, sizeof percent);
  shown->bar_pixels = pixels;
  copy_text(shown->percent, sizeof shown->percent, percent);
  copy_text(shown->status, sizeof shown->status, status);
  if (answer) screens_answer(&w->screens, answer);
}

// Runs until the screens end and no worker is left: after a close while building the window
// keeps drawing and answering until the worker has returned.
static void run_loop(SetupWindow* w) {
  ShownState shown;
  memset(&shown, 0, sizeof shown);
  shown.screen = SetupScreen::finished;  // differs from the first screen: the first turn draws
  shown.owed = kFramesAfterInput;
  const int idle_wait_ms =
      w->hooks && w->hooks->idle_wait_ms > 0 ? w->hooks->idle_wait_ms : kIdleWakeMs;
  while (!w->screens.ended || w->worker != nullptr) run_turn(w, &shown, idle_wait_ms);
}

// --- start and end ---------------------------------------------------------------------------

static int console_instead(const char* what, SetupRequest* request) {
  fprintf(stderr, "setup: %s (%s): the console's way instead\n", what, SDL_GetError());
  fflush(stderr);
  return run_console_setup(request);
}

// Window and OpenGL context, 3.0 first and 2.1 after. 0, or -1 with SDL undone and the
// console's outcome in *outcome.
static int open_window(SetupWindow* w, SetupRequest* request, int* outcome) {
  SDL_SetHint(SDL_HINT_VIDEO_HIGHDPI_DISABLED, "0");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
    *outcome = console_instead("no window", request);
    return -1;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  w->window = SDL_CreateWindow("TOLV-PC", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 720, 400,
                               SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE |
                                   SDL_WINDOW_ALLOW_HIGHDPI);
  if (w->window == nullptr) {
    *outcome = console_instead("no window", request);
    SDL_Quit();
    return -1;
  }
  w->gl = SDL_GL_CreateContext(w->window);
  w->gl3 = w->gl != nullptr;
  if (w->gl == nullptr) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    w->gl = SDL_GL_CreateContext(w->window);
  }
  if (w->gl == nullptr) {
    fprintf(stderr, "setup: no OpenGL (%s): the console's way instead\n", SDL_GetError());
    fflush(stderr);
    SDL_DestroyWindow(w->window);
    SDL_Quit();
    *outcome = run_console_setup(request);
    return -1;
  }
  SDL_GL_MakeCurrent(w->window, w->gl);
  SDL_GL_SetSwapInterval(1);
  w->gl_viewport = reinterpret_cast<GlViewportFn>(SDL_GL_GetProcAddress("glViewport"));
  w->gl_clear_color = reinterpret_cast<GlClearColorFn>(SDL_GL_GetProcAddress("glClearColor"));
  w->gl_clear = reinterpret_cast<GlClearFn>(SDL_GL_GetProcAddress("glClear"));
  return 0;
}

// The built-in font has no ellipsis, which the cancelling status needs: one is drawn into the
// font atlas as three one-pixel full stops in a cell of the font's width (13 px: 7 wide, the
// full stop on rows 9 and 10).
static void add_ellipsis_glyph(ImFont* font) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  const int rect = atlas->AddCustomRectFontGlyph(font, 0x2026, 7, 2, 7, ImVec2(0, 9));
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  atlas->GetTexDataAsAlpha8(&pixels, &width, &height);  // builds the atlas
  const ImFontAtlasCustomRect* r = atlas->GetCustomRectByIndex(rect);
  if (pixels == nullptr || r == nullptr) return;
  for (int y = 0; y < r->Height; ++y) {
    unsigned char* row = pixels + (r->Y + y) * width + r->X;
    for (int x = 0; x < r->Width; ++x) row[x] = (x % 2 == 1 && x < 6) ? 0xFF : 0x00;
  }
}

static void start_ui(SetupWindow* w) {
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // started from a shortcut, the working folder is anyone's
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
  ImFontConfig font;
  font.SizePixels = 13;
  copy_text(font.Name, sizeof font.Name, "ProggyClean.ttf, 13px");
  add_ellipsis_glyph(io.Fonts->AddFontDefault(&font));
  apply_setup_style(&ImGui::GetStyle());
  w->base_style = ImGui::GetStyle();
  ImGui_ImplSDL2_InitForOpenGL(w->window, w->gl);
  // 1.86's OpenGL 3 back end refuses a context older than 3.0; the 2.1 one gets the
  // fixed-function back end instead.
  if (w->gl3) w->gl3 = ImGui_ImplOpenGL3_Init(nullptr);
  if (!w->gl3) ImGui_ImplOpenGL2_Init();
}

static void close_window(SetupWindow* w) {
  if (w->gl3) ImGui_ImplOpenGL3_Shutdown();
  else ImGui_ImplOpenGL2_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DeleteContext(w->gl);
  SDL_DestroyWindow(w->window);
  SDL_DestroyMutex(window_progress.lock);
  window_progress.lock = nullptr;
  SDL_Quit();
}

int run_setup_window_with(SetupRequest* request, const SetupWindowHooks* hooks) {
  if (getenv("TOLV_SETUP_ANSWER")) return run_console_setup(request);
  bool ready = tools_ready(request->root);
  SetupWindow* w = &setup_window;
  memset(static_cast<void*>(w), 0, sizeof *w);
  w->hooks = hooks;
  w->frame.frame = -1;
  window_pipeline = hooks && hooks->pipeline ? hooks->pipeline : run_setup;
  int outcome = kSetupDeclined;
  if (open_window(w, request, &outcome) != 0) return outcome;
  start_ui(w);
  memset(static_cast<void*>(&window_progress), 0, sizeof window_progress);
  window_progress.lock = SDL_CreateMutex();
  w->ops = SetupScreenOps{w, window_start_worker, window_cancel_build, window_accept_engine,
                          window_measure_tools, window_delete_tools};
  screens_start(&w->screens, request, &window_job, &w->ops, ready);
  run_loop(w);
  if (w->worker) {
    window_cancel_build(w);
    SDL_WaitThread(w->worker, nullptr);
    w->worker = nullptr;
  }
  close_window(w);
  return w->screens.outcome;
}

int run_setup_window(SetupRequest* request) { return run_setup_window_with(request, nullptr); }
