#include "common/window_dpi.h"

namespace {

int clamp_start(int start, int length, int area_start, int area_length) {
  if (start + length > area_start + area_length) start = area_start + area_length - length;
  return start < area_start ? area_start : start;
}

}  // namespace

ScreenRect dpi_fit(const ScreenRect& work, const FrameInsets& frame, int base_width,
                   int base_height, double scale) {
  if (base_width <= 0 || base_height <= 0 || !(scale > 0)) scale = 1;
  if (base_width <= 0) base_width = 1;
  if (base_height <= 0) base_height = 1;
  const double room_w = work.width - frame.left - frame.right;
  const double room_h = work.height - frame.top - frame.bottom;
  double factor = scale;
  if (room_w / base_width < factor) factor = room_w / base_width;
  if (room_h / base_height < factor) factor = room_h / base_height;
  // Rounded down once the room decides: a pixel more would put the frame over the edge.
  const bool fitted = factor < scale;
  int width = static_cast<int>(fitted ? base_width * factor : base_width * factor + 0.5);
  int height = static_cast<int>(fitted ? base_height * factor : base_height * factor + 0.5);
  if (width < 1) width = 1;
  if (height < 1) height = 1;
  const int outer_w = width + frame.left + frame.right;
  const int outer_h = height + frame.top + frame.bottom;
  // Halves rounded towards the top left; an odd pixel goes below and to the right.
  const int x = work.x + (work.width - outer_w) / 2;
  const int y = work.y + (work.height - outer_h) / 2;
  return ScreenRect{x + frame.left, y + frame.top, width, height};
}

ScreenRect keep_frame_inside(const ScreenRect& work, const FrameInsets& frame,
                             const ScreenRect& client) {
  const int outer_w = client.width + frame.left + frame.right;
  const int outer_h = client.height + frame.top + frame.bottom;
  const int x = clamp_start(client.x - frame.left, outer_w, work.x, work.width);
  const int y = clamp_start(client.y - frame.top, outer_h, work.y, work.height);
  return ScreenRect{x + frame.left, y + frame.top, client.width, client.height};
}
