// The setup window: SDL2, an OpenGL context (3.0, else 2.1) and Dear ImGui. The screens and
// their texts live in setup_screens.cpp, the work behind them in front_end.cpp; this file
// draws them, runs the frame loop and the worker's thread. Which front end runs, and the
// fallback when no window can be made, is front_end_win.cpp's.
#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <SDL_syswm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/show_in_folder.h"
#include "common/text.h"
#include "common/time_left.h"
#include "common/window_dpi.h"
#include "imgui.h"
#include "imgui_impl_opengl2.h"
#include "imgui_impl_opengl3.h"
#include "imgui_impl_sdl.h"
#include "setup/stamp.h"
#include "setup_ui/build_pace.h"
#include "setup_ui/front_end.h"
#include "setup_ui/glide.h"
#include "setup_ui/setup_screens.h"
#include "setup_ui/setup_window.h"
#include "setup_ui/setup_window_hooks.h"

// Shared by the window's thread and the worker; reset when a window starts.
struct WindowProgress {
  SDL_mutex* lock;
  ProgressGlide glide;
  char status_text[512];
  bool cancelled;  // written by the window's thread
};

static WindowProgress window_progress;
static SetupJob window_job;

static double window_now() { return static_cast<double>(SDL_GetTicks64()) / 1000.0; }

static int window_report(void*, double from, double to, double seconds, double span_seconds,
                         const char* status, const char*) {
  WindowProgress* p = &window_progress;
  SDL_LockMutex(p->lock);
  glide_report(&p->glide, window_now(), from, to, seconds, span_seconds);
  // Once cancelled, the status says so until the window ends.
  if (status && !p->cancelled) copy_text(p->status_text, sizeof p->status_text, status);
  SDL_UnlockMutex(p->lock);
  return 0;
}

static int SDLCALL setup_worker(void* data) {
  run_setup_work(static_cast<SetupWork*>(data));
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
  SetupWork work;  // the screens and the job's plumbing
  ImGuiStyle base_style;
  float ui_scale;
  float font_pixels;  // the size the font atlas was made at
  float dpi_scale;    // the monitor's scale the window's size was made for (1 at 100 %)
  const SetupWindowHooks* hooks;
  SetupWindowFrame frame;
  int frame_count;
  float bar_width;  // the progress bar's inner width in pixels, as last drawn
  TimeLeft time_left;
};

// The screens that show the build's bar (the stop question keeps it in sight).
static bool shows_progress(SetupScreen screen) {
  return screen == SetupScreen::building || screen == SetupScreen::stopping;
}

// What the last frame showed, to tell whether the next one would look any different.
struct ShownState {
  SetupScreen screen;
  int bar_pixels;     // filled width of the bar, whole pixels
  char percent[32];   // the bar's own text
  char status[512];
  char detail[128];   // the time left under it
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
  auto* work = static_cast<SetupWork*>(context);
  prepare_setup_job(work, window_report, nullptr);
  SDL_LockMutex(window_progress.lock);
  memset(&window_progress.glide, 0, sizeof window_progress.glide);
  copy_text(window_progress.status_text, sizeof window_progress.status_text,
            work->screens.first_status);
  SDL_UnlockMutex(window_progress.lock);
  memset(&setup_window.time_left, 0, sizeof setup_window.time_left);
  work->screens.progress_detail[0] = '\0';
  setup_window.worker = SDL_CreateThread(setup_worker, "setup", work);
  if (setup_window.worker == nullptr) {
    copy_text(reason, reason_size, SDL_GetError());
    return -1;
  }
  return 0;
}

// Cancel, or the window closed while building: the status says so from now on.
static void window_cancel_build(void* context) {
  SDL_LockMutex(window_progress.lock);
  window_progress.cancelled = true;
  copy_text(window_progress.status_text, sizeof window_progress.status_text, "Cancelling\u2026");
  SDL_UnlockMutex(window_progress.lock);
  cancel_setup_work(static_cast<SetupWork*>(context));
}

static void window_show_choosing(void* context);

// The failed screen's Open the log: the log in its folder, as the crash message offers.
static void window_open_log(void* context) {
  const SetupJob* job = static_cast<SetupWork*>(context)->job;
  const SetupWindowHooks* hooks = setup_window.hooks;
  if (hooks != nullptr && hooks->open_log != nullptr) hooks->open_log(hooks->context, job->log_path);
  else show_in_folder(job->log_path);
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

static void record_button(const char* label, bool chosen) {
  SetupWindowFrame* f = &setup_window.frame;
  if (f->button_count >= 2) return;
  ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
  if (chosen) f->focused = f->button_count;
  f->buttons[f->button_count++] = SetupWindowButton{label, lo.x, lo.y, hi.x, hi.y};
}

// The screen's index-th button. The chosen one (what Enter, Space and A press) is drawn
// brighter and ringed, from the first frame on, so a player without a mouse sees what a press
// will do.
static bool setup_button(const char* label, float width, int index) {
  const bool chosen = index == screens_chosen(&setup_window.work.screens);
  const ImGuiStyle& style = ImGui::GetStyle();
  if (chosen) ImGui::PushStyleColor(ImGuiCol_Button, style.Colors[ImGuiCol_ButtonHovered]);
  bool clicked = ImGui::Button(label, ImVec2(width, 0));
  if (chosen) {
    ImGui::PopStyleColor();
    const float gap = 0.2f * ImGui::GetFontSize();
    const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddRect(ImVec2(lo.x - gap, lo.y - gap), ImVec2(hi.x + gap, hi.y + gap),
                                        ImGui::GetColorU32(ImGuiCol_NavHighlight),
                                        style.FrameRounding + gap, 0, 2 * setup_window.ui_scale);
  }
  record_button(label, chosen);
  return clicked;
}

int button_pair(const char* first, const char* second) {
  // 7 F, or wider for a label that needs it (Open the log), the two alike.
  const float margin = 2 * ImGui::GetStyle().FramePadding.x + ImGui::GetFontSize();
  float w = 7 * ImGui::GetFontSize();
  const float widest = ImGui::CalcTextSize(first).x > ImGui::CalcTextSize(second).x
                           ? ImGui::CalcTextSize(first).x
                           : ImGui::CalcTextSize(second).x;
  if (widest + margin > w) w = widest + margin;
  float shift = (ImGui::GetContentRegionAvail().x - 2 * w - ImGui::GetStyle().ItemSpacing.x) / 2;
  if (shift > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + shift);
  if (setup_button(first, w, 0)) return 1;
  ImGui::SameLine();
  return setup_button(second, w, 1) ? 2 : 0;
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
  int n = describe_screen(&w->work.screens, status, items, kMaxScreenItems);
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
        if (it.role == ScreenItemRole::extra && i + 1 < n) {
          answer = button_pair(it.text, items[++i].text);  // beside the screen's own button
          break;
        }
        ImGui::SetCursorPosX((ImGui::GetWindowWidth() - 7 * f) / 2);
        if (setup_button(it.text, 7 * f, 0)) answer = 1;
        break;
    }
  }
  return answer;
}

// The built-in font has no ellipsis, which the cancelling status needs: one is drawn into the
// font atlas as three full stops in a cell of the font's width (at 13 px: 7 wide, one-pixel
// stops on rows 9 and 10), scaled to the size the atlas is made at.
static void add_ellipsis_glyph(ImFont* font, float pixels) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  const float s = pixels / 13;
  const int cell = static_cast<int>(7 * s + 0.5f), dot = s < 1.5f ? 1 : static_cast<int>(s + 0.5f);
  const int rect = atlas->AddCustomRectFontGlyph(font, 0x2026, cell, 2 * dot, static_cast<float>(cell),
                                                 ImVec2(0, static_cast<float>(static_cast<int>(9 * s + 0.5f))));
  unsigned char* texels = nullptr;
  int width = 0, height = 0;
  atlas->GetTexDataAsAlpha8(&texels, &width, &height);  // builds the atlas
  const ImFontAtlasCustomRect* r = atlas->GetCustomRectByIndex(rect);
  if (texels == nullptr || r == nullptr) return;
  for (int y = 0; y < r->Height; ++y) {
    unsigned char* row = texels + (r->Y + y) * width + r->X;
    for (int x = 0; x < r->Width; ++x) row[x] = 0x00;
    for (int stop = 0; stop < 3; ++stop) {
      const int from = static_cast<int>((1 + 2 * stop) * s + 0.5f);
      for (int x = from; x < from + dot && x < r->Width; ++x) row[x] = 0xFF;
    }
  }
}

// The font atlas made at the size the text is drawn at: glyphs rendered for that size stay
// sharp, where a 13-pixel atlas stretched by the scale would blur.
static void build_font(SetupWindow* w, float pixels) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  atlas->Clear();
  ImFontConfig font;
  font.SizePixels = pixels;
  format_into(font.Name, sizeof font.Name, "ProggyClean.ttf, %.1fpx", pixels);
  add_ellipsis_glyph(atlas->AddFontDefault(&font), pixels);
  if (w->gl3) {
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
  } else {
    ImGui_ImplOpenGL2_DestroyFontsTexture();
    ImGui_ImplOpenGL2_CreateFontsTexture();
  }
  w->font_pixels = pixels;
}

static void apply_ui_scale(SetupWindow* w) {
  float scale = setup_ui_scale(ImGui::GetIO().DisplaySize.y);
  if (scale == w->ui_scale) return;
  ImGuiStyle& style = ImGui::GetStyle();
  style = w->base_style;
  style.ScaleAllSizes(scale);
  build_font(w, 13 * 1.35f * scale);
  ImGui::GetIO().FontGlobalScale = 1;
  w->ui_scale = scale;
}

// --- the monitor's scale -------------------------------------------------------------------

// The scale Windows gives the display (1 at 96 DPI, 2 at 200 %); 1 when it can't be read.
static float display_scale(const SetupWindow* w, int display) {
  if (w->hooks && w->hooks->display_scale) return w->hooks->display_scale(w->hooks->context, display);
  float ddpi = 0, hdpi = 0, vdpi = 0;
  if (display < 0 || SDL_GetDisplayDPI(display, &ddpi, &hdpi, &vdpi) != 0 || vdpi <= 0) return 1;
  return vdpi / 96.0f;
}

static HWND native_window(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  return SDL_GetWindowWMInfo(window, &info) == SDL_TRUE ? info.info.win.window : nullptr;
}

// The frame round the client area as Windows draws it at the window's DPI (its title bar and
// borders), and the work area of the monitor the window is on. False when either can't be
// read.
static bool frame_and_work_area(HWND hwnd, FrameInsets* frame, ScreenRect* work) {
  RECT outer, client;
  POINT origin = {0, 0};
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  if (hwnd == nullptr || !GetWindowRect(hwnd, &outer) || !GetClientRect(hwnd, &client) ||
      !ClientToScreen(hwnd, &origin) ||
      !GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor))
    return false;
  *frame = FrameInsets{origin.x - outer.left, origin.y - outer.top,
                       outer.right - (origin.x + client.right),
                       outer.bottom - (origin.y + client.bottom)};
  const RECT& r = monitor.rcWork;
  *work = ScreenRect{r.left, r.top, r.right - r.left, r.bottom - r.top};
  return true;
}

// Puts the window's client area at client, the frame round it.
static void place_client(HWND hwnd, const FrameInsets& frame, const ScreenRect& client) {
  SetWindowPos(hwnd, nullptr, client.x - frame.left, client.y - frame.top,
               client.width + frame.left + frame.right, client.height + frame.top + frame.bottom,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

// The first placement: base x base at the display's scale, made smaller until the frame fits
// the monitor's work area, centred there.
static void place_window(SetupWindow* w, int base_width, int base_height) {
  HWND hwnd = native_window(w->window);
  FrameInsets frame;
  ScreenRect work;
  if (!frame_and_work_area(hwnd, &frame, &work)) return;
  place_client(hwnd, frame, dpi_fit(work, frame, base_width, base_height, w->dpi_scale));
}

// The window moved to a display of another scale: its size follows, kept whole on that
// monitor, and the ui scale follows the size as on any resize.
static void follow_display_scale(SetupWindow* w) {
  const int display = SDL_GetWindowDisplayIndex(w->window);
  const float scale = display_scale(w, display);
  if (scale == w->dpi_scale || scale <= 0) return;
  HWND hwnd = native_window(w->window);
  FrameInsets frame;
  ScreenRect work;
  RECT client;
  POINT origin = {0, 0};
  if (frame_and_work_area(hwnd, &frame, &work) && GetClientRect(hwnd, &client) &&
      ClientToScreen(hwnd, &origin) && client.right > 0 && client.bottom > 0) {
    ScreenRect sized = dpi_fit(work, frame, client.right, client.bottom, scale / w->dpi_scale);
    sized.x = origin.x;
    sized.y = origin.y;
    place_client(hwnd, frame, keep_frame_inside(work, frame, sized));
  }
  w->dpi_scale = scale;
}

// --- the frame loop --------------------------------------------------------------------------

// Keys and a game controller's buttons, as people expect them in a Windows dialog: Enter and
// Space press the chosen button, Escape the second one, Tab and the arrows move; A, B and the
// D-pad the same. A held key's repeats press nothing: they would run through the screens.
static bool screen_key_of(const SDL_Event* event, ScreenKey* key) {
  if (event->type == SDL_KEYDOWN && event->key.repeat == 0) {
    switch (event->key.keysym.scancode) {
      case SDL_SCANCODE_RETURN:
      case SDL_SCANCODE_KP_ENTER:
      case SDL_SCANCODE_SPACE: *key = ScreenKey::press; return true;
      case SDL_SCANCODE_ESCAPE: *key = ScreenKey::escape; return true;
      case SDL_SCANCODE_TAB:
        *key = (event->key.keysym.mod & KMOD_SHIFT) ? ScreenKey::previous : ScreenKey::next;
        return true;
      case SDL_SCANCODE_LEFT:
      case SDL_SCANCODE_UP: *key = ScreenKey::previous; return true;
      case SDL_SCANCODE_RIGHT:
      case SDL_SCANCODE_DOWN: *key = ScreenKey::next; return true;
      default: return false;
    }
  }
  if (event->type == SDL_CONTROLLERBUTTONDOWN) {
    switch (event->cbutton.button) {
      case SDL_CONTROLLER_BUTTON_A: *key = ScreenKey::press; return true;
      case SDL_CONTROLLER_BUTTON_B: *key = ScreenKey::escape; return true;
      case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
      case SDL_CONTROLLER_BUTTON_DPAD_UP: *key = ScreenKey::previous; return true;
      case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
      case SDL_CONTROLLER_BUTTON_DPAD_DOWN: *key = ScreenKey::next; return true;
      default: return false;
    }
  }
  return false;
}

static void take_event(SetupWindow* w, SDL_Event* event) {
  ImGui_ImplSDL2_ProcessEvent(event);
  // A controller sends button events once it is open; SDL announces those present at start too.
  if (event->type == SDL_CONTROLLERDEVICEADDED) SDL_GameControllerOpen(event->cdevice.which);
  ScreenKey key;
  if (screen_key_of(event, &key)) screens_key(&w->work.screens, key);
  bool close = event->type == SDL_QUIT ||
               (event->type == SDL_WINDOWEVENT && event->window.event == SDL_WINDOWEVENT_CLOSE);
  // The close box asks before a build is thrown away; a second close confirms.
  if (close) screens_close_box(&w->work.screens);
  if (event->type == SDL_WINDOWEVENT && (event->window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED ||
                                         event->window.event == SDL_WINDOWEVENT_MOVED)) {
    follow_display_scale(w);
  }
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
  if (__atomic_load_n(&w->work.done, __ATOMIC_ACQUIRE) != 1) return;
  SDL_WaitThread(w->worker, nullptr);
  w->worker = nullptr;
  if (!w->work.screens.ended) screens_worker_done(&w->work.screens, w->work.result);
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
  f->screen = w->work.screens.screen;
  SDL_GL_GetDrawableSize(w->window, &f->width, &f->height);
  f->ui_scale = w->ui_scale;
  f->font_size = ImGui::GetFontSize();
  f->font_pixels = w->font_pixels;
  f->has_ellipsis = ImGui::GetFont()->FindGlyphNoFallback(0x2026) != nullptr;
  f->frame_padding_y = ImGui::GetStyle().FramePadding.y;
  f->window_rounding = ImGui::GetStyle().WindowRounding;
  f->gl3 = w->gl3;
  f->progress = progress;
  copy_text(f->status, sizeof f->status, status);
  copy_text(f->detail, sizeof f->detail, w->work.screens.progress_detail);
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
  w->frame.button_count = 0;
  w->frame.focused = -1;
  int answer = draw_screen(w, progress, status);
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

// The time left under the status, from the download's megabytes or the build's progress.
static void note_time_left(SetupWindow* w, double progress, const char* status) {
  char stretch[64];
  double value = 0, end = 1;
  const bool download = time_left_stretch(status, progress, stretch, sizeof stretch, &value, &end);
  const double left = time_left_update(&w->time_left, stretch, window_now(), value, end);
  format_time_left(w->work.screens.progress_detail, sizeof w->work.screens.progress_detail, left,
                   download);
}

// One turn of the loop: the hook, the events (waiting for them when nothing else is due), the
// worker's end, and a frame only when it would show something new.
static void run_turn(SetupWindow* w, ShownState* shown, int idle_wait_ms) {
  SetupWindowInput input;
  hook_before_frame(w, &input);
  const bool hooked = input.mouse || input.close || input.resize_width > 0 || input.redraw;
  const bool building = shows_progress(w->work.screens.screen);
  const uint64_t now = SDL_GetTicks64();
  int wait_ms = idle_wait_ms;
  if (building) wait_ms = shown->next_sample > now ? static_cast<int>(shown->next_sample - now) : 0;
  if (shown->owed > 0 || hooked) wait_ms = 0;
  if (pump_events(w, wait_ms) && shown->owed < kFramesAfterInput) shown->owed = kFramesAfterInput;
  join_finished_worker(w);
  if (w->work.screens.ended && w->worker == nullptr) return;

  double progress = 0;
  char status[512] = "";
  int pixels = 0;
  char percent[32] = "";
  char* detail = w->work.screens.progress_detail;
  if (shows_progress(w->work.screens.screen)) {
    const uint64_t sampled = SDL_GetTicks64();
    if (sampled >= shown->next_sample) shown->next_sample = sampled + kBuildingWakeMs;
    read_progress(&progress, status, sizeof status);
    bar_key(w, progress, &pixels, percent, sizeof percent);
    note_time_left(w, progress, status);
  }
  const bool changed = w->work.screens.screen != shown->screen || pixels != shown->bar_pixels ||
                       strcmp(percent, shown->percent) != 0 || strcmp(status, shown->status) != 0 ||
                       strcmp(detail, shown->detail) != 0;
  if (!changed && !hooked && shown->owed == 0) return;
  if (shown->owed > 0) --shown->owed;

  int answer = draw_frame(w, input, progress, status);
  shown->screen = w->work.screens.screen;
  // The bar's width is known once it has been drawn: take the key again with it.
  if (shows_progress(shown->screen)) bar_key(w, progress, &pixels, percent, sizeof percent);
  copy_text(shown->detail, sizeof shown->detail, detail);
  shown->bar_pixels = pixels;
  copy_text(shown->percent, sizeof shown->percent, percent);
  copy_text(shown->status, sizeof shown->status, status);
  if (answer) screens_answer(&w->work.screens, answer);
}

// The picker blocks this thread until it closes: the window shows the choosing screen first,
// and again whenever the picker's own loop hands it a paint (moved over, uncovered).
static bool drawing_choice = false;

static void window_show_choosing(void*) {
  if (drawing_choice) return;
  drawing_choice = true;
  SetupWindowInput none;
  memset(&none, 0, sizeof none);
  draw_frame(&setup_window, none, 0, "");
  drawing_choice = false;
}

static int SDLCALL redraw_while_choosing(void*, SDL_Event* event) {
  if (event->type == SDL_WINDOWEVENT && event->window.event == SDL_WINDOWEVENT_EXPOSED &&
      setup_window.work.screens.screen == SetupScreen::choosing && !setup_window.work.screens.ended)
    window_show_choosing(nullptr);
  return 0;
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
  while (!w->work.screens.ended || w->worker != nullptr) run_turn(w, &shown, idle_wait_ms);
}

// --- start and end ---------------------------------------------------------------------------

// Window and OpenGL context, 3.0 first and 2.1 after. 0, or -1 with SDL undone and why in
// *failure.
static int open_window(SetupWindow* w, SetupWindowFailure* failure) {
  char* error = failure->error;
  const size_t error_size = sizeof failure->error;
  SDL_SetHint(SDL_HINT_VIDEO_HIGHDPI_DISABLED, "0");
  // Alt+F4 would come as a close and a quit: one close, which asks while building.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
    copy_text(error, error_size, SDL_GetError());
    SDL_Quit();
    failure->what = "no window";
    failure->why = "no window could be made";
    return -1;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  // 720 x 400 at 100 %, in the pixels of the display it opens on (sizes are pixels: the
  // ui scale follows them). Made hidden, then placed once its frame can be measured.
  w->dpi_scale = display_scale(w, 0);
  w->window = SDL_CreateWindow("TOLV-PC", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 720,
                               400,
                               SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE |
                                   SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
  if (w->window == nullptr) {
    copy_text(error, error_size, SDL_GetError());
    SDL_Quit();
    failure->what = "no window";
    failure->why = "no OpenGL window could be made";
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
    copy_text(error, error_size, SDL_GetError());
    SDL_DestroyWindow(w->window);
    SDL_Quit();
    failure->what = "no OpenGL";
    failure->why = "no OpenGL 3.0 or 2.1 here";
    return -1;
  }
  place_window(w, 720, 400);
  SDL_ShowWindow(w->window);
  SDL_GL_MakeCurrent(w->window, w->gl);
  SDL_GL_SetSwapInterval(1);
  w->gl_viewport = reinterpret_cast<GlViewportFn>(SDL_GL_GetProcAddress("glViewport"));
  w->gl_clear_color = reinterpret_cast<GlClearColorFn>(SDL_GL_GetProcAddress("glClearColor"));
  w->gl_clear = reinterpret_cast<GlClearFn>(SDL_GL_GetProcAddress("glClear"));
  return 0;
}

static void start_ui(SetupWindow* w) {
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // started from a shortcut, the working folder is anyone's
  io.LogFilename = nullptr;
  // Keys and controller buttons are the screens' own (screen_key_of): the library's navigation
  // would start with no button chosen and press a hidden focus.
  // The font comes with the first frame, at the size the window draws at (build_font).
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

int run_opengl_window(SetupRequest* request, const SetupWindowHooks* hooks, int* outcome,
                      SetupWindowFailure* failure) {
  bool ready = tools_ready(request->root);
  SetupWindow* w = &setup_window;
  memset(static_cast<void*>(w), 0, sizeof *w);
  w->hooks = hooks;
  w->frame.frame = -1;
  if (open_window(w, failure) != 0) return -1;
  start_ui(w);
  memset(static_cast<void*>(&window_progress), 0, sizeof window_progress);
  window_progress.lock = SDL_CreateMutex();
  start_setup_work(&w->work, request, &window_job, ready, window_start_worker, window_cancel_build);
  if (hooks && hooks->pipeline) w->work.pipeline = hooks->pipeline;
  w->work.ops.show_choosing = window_show_choosing;
  w->work.ops.open_log = window_open_log;
  SDL_AddEventWatch(redraw_while_choosing, nullptr);
  run_loop(w);
  SDL_DelEventWatch(redraw_while_choosing, nullptr);
  if (w->worker) {
    window_cancel_build(&w->work);
    SDL_WaitThread(w->worker, nullptr);
    w->worker = nullptr;
  }
  close_window(w);
  *outcome = w->work.screens.outcome;
  return 0;
}
