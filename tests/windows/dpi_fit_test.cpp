// Both of the launcher's own windows at the display scale the Wine prefix is set to (its
// LogPixels; dpi_fit.sh runs this at 96, 144 and 192): the sizes they take, the fonts they draw
// with, and every text inside its control. Screenshots go to TOLV_SCREENSHOT_DIR when set.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <string>
#include <vector>

#include <windows.h>

#include <SDL.h>

#include "common/progress_window.h"
#include "common/window_dpi.h"
#include "gamefiles/unpack_window.h"
#include "setup_ui/setup_window_hooks.h"
#include "ui_driver_unpack.h"

namespace {

UINT expected_dpi() {
  const char* dpi = getenv("TOLV_EXPECT_DPI");
  return dpi ? static_cast<UINT>(atoi(dpi)) : 96;
}

// A binary PPM, top row first.
void write_ppm(const std::string& name, int w, int h, const std::vector<uint8_t>& rgb) {
  const char* dir = getenv("TOLV_SCREENSHOT_DIR");
  if (dir == nullptr || w <= 0 || h <= 0) return;
  std::string path = std::string(dir) + "\\" + name + "-" + std::to_string(expected_dpi()) + ".ppm";
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  fprintf(f, "P6\n%d %d\n255\n", w, h);
  fwrite(rgb.data(), 1, rgb.size(), f);
  fclose(f);
}

void shoot_window(HWND window, const std::string& name) {
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  RECT r;
  GetClientRect(window, &r);
  HDC dc = GetDC(window);
  HDC mem = CreateCompatibleDC(dc);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = r.right;
  info.bmiHeader.biHeight = -r.bottom;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bitmap);
  BitBlt(mem, 0, 0, r.right, r.bottom, dc, 0, 0, SRCCOPY);
  std::vector<uint8_t> rgb(static_cast<size_t>(r.right) * r.bottom * 3);
  const auto* p = static_cast<const uint8_t*>(bits);
  for (size_t i = 0; i < rgb.size() / 3; ++i) {
    rgb[i * 3] = p[i * 4 + 2];
    rgb[i * 3 + 1] = p[i * 4 + 1];
    rgb[i * 3 + 2] = p[i * 4];
  }
  SelectObject(mem, old);
  DeleteObject(bitmap);
  DeleteDC(mem);
  ReleaseDC(window, dc);
  write_ppm(name, r.right, r.bottom, rgb);
}

void pump_for(DWORD ms) {
  DWORD start = GetTickCount();
  MSG msg;
  while (GetTickCount() - start < ms) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(10);
  }
}

// Lets the window draw, keeps its picture, then closes it and drops the quit it posts.
void shoot_and_close(HWND window, const std::string& name) {
  pump_for(300);
  shoot_window(window, name);
  DestroyWindow(window);
  MSG msg;
  PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
}

// Each control's text, in its own font, inside the control: a static wraps at its width and
// must not need more height; a button's text needs a margin each side.
void expect_texts_fit(HWND window) {
  const UINT dpi = expected_dpi();
  LOGFONTW message = {};
  HFONT reference = create_message_font(dpi);
  GetObjectW(reference, sizeof message, &message);
  DeleteObject(reference);
  UnpackWindowView v = read_unpack_window(window);
  RECT client;
  GetClientRect(window, &client);
  HDC dc = GetDC(window);
  for (const UnpackControl& c : v.controls) {
    SCOPED_TRACE(std::string(c.cls.begin(), c.cls.end()));
    EXPECT_GE(c.rect.left, 0);
    EXPECT_GE(c.rect.top, 0);
    EXPECT_LE(c.rect.right, client.right);
    EXPECT_LE(c.rect.bottom, client.bottom);
    if (c.text.empty()) continue;
    ASSERT_TRUE(c.has_font);
    EXPECT_EQ(c.font.lfHeight, message.lfHeight);
    EXPECT_STREQ(c.font.lfFaceName, message.lfFaceName);
    HFONT font = CreateFontIndirectW(&c.font);
    HGDIOBJ old = SelectObject(dc, font);
    const int width = c.rect.right - c.rect.left, height = c.rect.bottom - c.rect.top;
    if (_wcsicmp(c.cls.c_str(), L"Button") == 0) {
      SIZE need = {};
      GetTextExtentPoint32W(dc, c.text.c_str(), static_cast<int>(c.text.size()), &need);
      EXPECT_LE(need.cx + scale_to_dpi(12, dpi), width) << "Cancel is cramped";
      EXPECT_LE(need.cy + scale_to_dpi(6, dpi), height);
    } else {
      RECT need = {0, 0, width, 0};
      DrawTextW(dc, c.text.c_str(), -1, &need, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
      EXPECT_LE(need.right, width);
      EXPECT_LE(need.bottom, height) << "cut off";
    }
    SelectObject(dc, old);
    DeleteObject(font);
  }
  ReleaseDC(window, dc);
}

TEST(DpiFit, UnpackWindow) {
  UnpackJob job = {};
  create_unpack_window(&job);
  ASSERT_NE(job.window, nullptr);
  const UINT dpi = expected_dpi();
  EXPECT_EQ(window_dpi(job.window), dpi) << "the prefix's LogPixels did not take";
  RECT client;
  GetClientRect(job.window, &client);
  EXPECT_EQ(client.right, scale_to_dpi(420, dpi));
  EXPECT_GE(client.bottom, scale_to_dpi(120, dpi));
  // The longest texts it shows: the first one, the label at 100 %, and Cancel.
  SetWindowTextW(job.label, L"Unpacking the disc image... 100%");
  expect_texts_fit(job.window);
  SetWindowTextW(job.label, L"Unpacking the disc image... (this happens once)");
  expect_texts_fit(job.window);
  shoot_and_close(job.window, "unpack");
}

LRESULT CALLBACK plain_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return progress_window_proc(window, message, wparam, lparam);
}

// The setup's progress window without OpenGL: three rows of two lines, with texts as long as
// the setup's.
TEST(DpiFit, SetupProgressWindow) {
  ProgressWindowSpec spec = {
      L"TOLVDpiFit", plain_proc, nullptr,
      {{L"The setup's usual window couldn't open (no OpenGL 3.0 or 2.1 here: Could not create GL "
        L"context: The requested resource is in use.). It shows its progress here instead.", 2},
       {L"Building the engine from your copy of the game. This takes a few minutes, once.", 2},
       {L"100%  step 7 of 7: linking the engine and writing its digest", 2}},
      3};
  ProgressWindowParts parts;
  open_progress_window(&spec, &parts);
  ASSERT_NE(parts.window, nullptr);
  expect_texts_fit(parts.window);
  shoot_and_close(parts.window, "setup-progress");
}

// --- the setup window ------------------------------------------------------------------------

struct SetupShot {
  SetupWindowFrame frame{};
  std::vector<uint8_t> rgb;  // bottom row first
  int turns = 0;
};

typedef void(__stdcall* GlReadPixelsFn)(int, int, int, int, unsigned, unsigned, void*);

void shot_before(void* context, const SetupWindowFrame* last, SetupWindowInput* input) {
  auto* s = static_cast<SetupShot*>(context);
  input->redraw = true;
  if (++s->turns > 400 || (last->frame >= 3 && !s->rgb.empty())) input->close = true;
}

void shot_after(void* context, const SetupWindowFrame* frame) {
  auto* s = static_cast<SetupShot*>(context);
  s->frame = *frame;
  if (frame->frame < 3) return;
  auto read = reinterpret_cast<GlReadPixelsFn>(SDL_GL_GetProcAddress("glReadPixels"));
  if (read == nullptr) return;
  s->rgb.resize(static_cast<size_t>(frame->width) * frame->height * 3);
  read(0, 0, frame->width, frame->height, 0x1907 /* GL_RGB */, 0x1401 /* GL_UNSIGNED_BYTE */,
       s->rgb.data());
}

int no_pipeline(SetupJob*) { return -1; }

TEST(DpiFit, SetupWindow) {
  SetupRequest request{};
  snprintf(request.root, sizeof request.root, "C:\\tolv-dpi-fit");
  SetupShot shot;
  SetupWindowHooks hooks{&shot, shot_before, shot_after, no_pipeline, 5, nullptr};
  EXPECT_EQ(run_setup_window_with(&request, &hooks), 1);
  const float scale = static_cast<float>(expected_dpi()) / 96.0f;
  EXPECT_EQ(shot.frame.width, static_cast<int>(720 * scale + 0.5f));
  EXPECT_EQ(shot.frame.height, static_cast<int>(400 * scale + 0.5f));
  EXPECT_FLOAT_EQ(shot.frame.ui_scale, scale);
  // Drawn at 1.35 x the scale x 13 pixels, from an atlas made at that size.
  EXPECT_FLOAT_EQ(shot.frame.font_size, 13 * 1.35f * scale);
  EXPECT_FLOAT_EQ(shot.frame.font_pixels, shot.frame.font_size);
  ASSERT_FALSE(shot.rgb.empty());
  std::vector<uint8_t> top_first(shot.rgb.size());
  const size_t row = static_cast<size_t>(shot.frame.width) * 3;
  for (int y = 0; y < shot.frame.height; ++y)
    memcpy(&top_first[y * row], &shot.rgb[(shot.frame.height - 1 - y) * row], row);
  write_ppm("setup", shot.frame.width, shot.frame.height, top_first);
}

// The setup window's whole frame (title bar and borders as the system draws them at this DPI)
// on the monitor's work area, centred, its client area at most 720 x 400 times the scale with
// that shape: the setup_window_fit entry runs this on a 1366 x 768 screen at 175, 200 and 250 %.
struct FramePlace {
  RECT outer{}, client{}, work{};
  bool seen = false;
  int turns = 0;
};

void place_before(void* context, const SetupWindowFrame* last, SetupWindowInput* input) {
  auto* p = static_cast<FramePlace*>(context);
  input->redraw = true;
  if (++p->turns > 400 || (last->frame >= 2 && p->seen)) input->close = true;
}

void place_after(void* context, const SetupWindowFrame* frame) {
  auto* p = static_cast<FramePlace*>(context);
  if (frame->frame < 2 || p->seen) return;
  HWND window = FindWindowW(L"SDL_app", L"TOLV-PC");
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  POINT origin = {0, 0};
  if (window == nullptr || !GetWindowRect(window, &p->outer) || !GetClientRect(window, &p->client) ||
      !ClientToScreen(window, &origin) ||
      !GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor))
    return;
  OffsetRect(&p->client, origin.x, origin.y);
  p->work = monitor.rcWork;
  p->seen = true;
}

TEST(DpiFit, SetupWindowFrameOnTheWorkArea) {
  SetupRequest request{};
  snprintf(request.root, sizeof request.root, "C:\\tolv-dpi-fit");
  FramePlace place;
  SetupWindowHooks hooks{&place, place_before, place_after, no_pipeline, 5, nullptr};
  EXPECT_EQ(run_setup_window_with(&request, &hooks), 1);
  ASSERT_TRUE(place.seen);
  const RECT& o = place.outer;
  const RECT& w = place.work;
  printf("work area %ldx%ld at %ld,%ld; frame %ldx%ld at %ld,%ld; client %ldx%ld\n", w.right - w.left,
         w.bottom - w.top, w.left, w.top, o.right - o.left, o.bottom - o.top, o.left, o.top,
         place.client.right - place.client.left, place.client.bottom - place.client.top);
  EXPECT_GE(o.left, w.left);
  EXPECT_GE(o.top, w.top) << "the title bar is off the screen";
  EXPECT_LE(o.right, w.right);
  EXPECT_LE(o.bottom, w.bottom);
  EXPECT_LE(std::abs((o.left - w.left) - (w.right - o.right)), 1);
  EXPECT_LE(std::abs((o.top - w.top) - (w.bottom - o.bottom)), 1);
  const double scale = static_cast<double>(expected_dpi()) / 96.0;
  const long cw = place.client.right - place.client.left, ch = place.client.bottom - place.client.top;
  EXPECT_LE(cw, static_cast<long>(720 * scale + 0.5));
  EXPECT_LE(ch, static_cast<long>(400 * scale + 0.5));
  EXPECT_NEAR(cw * 400.0 / 720.0, static_cast<double>(ch), 1.0);
}

}  // namespace
