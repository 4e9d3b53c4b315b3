// Where a window goes on a small screen at a high scale: the whole frame (title bar and
// borders, as Windows draws them at that DPI) inside the monitor's work area.
#include <gtest/gtest.h>

#include <cmath>

#include "common/window_dpi.h"

namespace {

// The frame of a resizable window with a title bar at dpi: 8 pixels of border each side and
// 23 of caption at 100 %, both scaled.
FrameInsets frame_at(int dpi) {
  const int border = (8 * dpi + 48) / 96, caption = (23 * dpi + 48) / 96;
  return FrameInsets{border, border + caption, border, border};
}

// The taskbar at the bottom, 40 pixels at 100 %.
ScreenRect work_area(int width, int height, int dpi) {
  return ScreenRect{0, 0, width, height - (40 * dpi + 48) / 96};
}

TEST(DpiFit, TheWholeFrameStaysOnSmallScreens) {
  struct Case {
    int width, height, dpi;
  } cases[] = {{1366, 768, 96},  {1366, 768, 144}, {1366, 768, 168}, {1366, 768, 192},
               {1366, 768, 240}, {1920, 1080, 240}, {1280, 720, 288}, {800, 600, 96}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " +
                 std::to_string(c.dpi * 100 / 96) + " %");
    const FrameInsets f = frame_at(c.dpi);
    const ScreenRect work = work_area(c.width, c.height, c.dpi);
    const double scale = c.dpi / 96.0;
    const ScreenRect r = dpi_fit(work, f, 720, 400, scale);
    const int left = r.x - f.left, top = r.y - f.top;
    const int right = r.x + r.width + f.right, bottom = r.y + r.height + f.bottom;
    EXPECT_GE(left, work.x);
    EXPECT_GE(top, work.y);  // the title bar and its close box on the screen
    EXPECT_LE(right, work.x + work.width);
    EXPECT_LE(bottom, work.y + work.height);
    // At most the base size at the scale, with its shape.
    EXPECT_LE(r.width, static_cast<int>(720 * scale + 0.5));
    EXPECT_LE(r.height, static_cast<int>(400 * scale + 0.5));
    EXPECT_NEAR(r.width * 400.0 / 720.0, r.height, 1.0);
    // Centred: the margins either side differ by a pixel at most.
    EXPECT_LE(std::abs((left - work.x) - (work.x + work.width - right)), 1);
    EXPECT_LE(std::abs((top - work.y) - (work.y + work.height - bottom)), 1);
    // Where the full size fits, it is the full size.
    if (720 * scale + f.left + f.right <= work.width && 400 * scale + f.top + f.bottom <= work.height) {
      EXPECT_EQ(r.width, static_cast<int>(720 * scale + 0.5));
      EXPECT_EQ(r.height, static_cast<int>(400 * scale + 0.5));
    }
  }
}

// A second monitor to the left of the first and above it: negative coordinates.
TEST(DpiFit, MonitorsAwayFromTheOrigin) {
  const FrameInsets f = frame_at(192);
  const ScreenRect work{-1366, -200, 1366, 688};
  const ScreenRect r = dpi_fit(work, f, 720, 400, 2.0);
  EXPECT_GE(r.x - f.left, work.x);
  EXPECT_GE(r.y - f.top, work.y);
  EXPECT_LE(r.x + r.width + f.right, work.x + work.width);
  EXPECT_LE(r.y + r.height + f.bottom, work.y + work.height);
}

// A window moved so that part of its frame hangs off the monitor comes back inside, moved as
// little as that takes; one inside stays put.
TEST(DpiFit, KeepFrameInside) {
  const FrameInsets f = frame_at(144);
  const ScreenRect work{0, 0, 1920, 1040};
  struct Case {
    ScreenRect client, want;
  } cases[] = {
      {{100, 100, 1080, 600}, {100, 100, 1080, 600}},
      {{-50, -20, 1080, 600}, {f.left, f.top, 1080, 600}},
      {{1500, 700, 1080, 600}, {1920 - f.right - 1080, 1040 - f.bottom - 600, 1080, 600}},
  };
  for (const auto& c : cases) {
    const ScreenRect r = keep_frame_inside(work, f, c.client);
    EXPECT_EQ(r.x, c.want.x);
    EXPECT_EQ(r.y, c.want.y);
    EXPECT_EQ(r.width, c.want.width);
    EXPECT_EQ(r.height, c.want.height);
  }
}

}  // namespace
