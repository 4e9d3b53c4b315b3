// CPU use of the setup window while a build runs, against the same window on its question
// screen drawn at every turn, where frames are paced by the swap alone (no vsync under Xvfb):
// the cost of a window that draws all the time. The build is a stand-in that waits like the
// real worker does on its child's pipe, reporting a step line now and then; the bar glides
// between reports. Also printed: how the bar's drawn width moved from frame to frame.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "setup_ui/setup_window_hooks.h"

namespace {

double now_ms() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return 1000.0 * static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

double process_cpu_ms() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  auto ms = [](FILETIME t) {
    return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10000.0;
  };
  return ms(kernel) + ms(user);
}

struct Phase {
  std::vector<double> frames;
  double last = 0, wall_start = 0, cpu_start = 0, wall = 0, cpu = 0;
  void frame(double t) {
    if (last > 0) frames.push_back(t - last);
    else { wall_start = t; cpu_start = process_cpu_ms(); }
    last = t;
  }
  void finish() {
    wall = last - wall_start;
    cpu = process_cpu_ms() - cpu_start;
  }
  double percentile(double p) const {
    if (frames.empty()) return 0;
    std::vector<double> v = frames;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
  }
};

struct Bench {
  double seconds = 10;
  int ask_frames = 600;
  Phase ask, building;
  int last_pixels = -1;
  double last_move = 0;   // time of the last frame that moved the bar
  double last_frame = 0;  // time of the last frame on the building screen
  Phase jumps;  // gaps before the frames that moved the bar by more than a pixel
  int moved_one = 0, moved_more = 0, unmoved = 0;
  int ask_seen = 0;
  bool clicked = false;
  int click_phase = 0;
  float cx = 0, cy = 0;
  std::atomic<int> stop{0};
} bench;

int stand_in_build(SetupJob* job) {
  const ProgressSink& s = job->sink;
  s.report(s.context, 0.09, -1, 0, 0, "Reading the game", nullptr);
  // A fast stretch first (a download: about 100 pixels a second), then slow build steps.
  s.report(s.context, -1, 0.4, 2, 2, "Downloading the tools", nullptr);
  for (int i = 0; i < 25 && !*s.cancel; ++i) Sleep(100);
  double end = now_ms() + bench.seconds * 1000;
  int step = 0;
  while (now_ms() < end && !*s.cancel) {
    char text[64];
    snprintf(text, sizeof text, "step %d: translating", ++step);
    s.report(s.context, -1, 1, 2, 60, text, nullptr);
    for (int i = 0; i < 20 && !*s.cancel; ++i) Sleep(100);
  }
  return -1;
}

void before(void*, const SetupWindowFrame* last, SetupWindowInput* input) {
  if (last->frame < 0) return;
  if (last->screen == SetupScreen::ask && !bench.clicked) {
    input->redraw = true;  // the reference: a frame at every turn
    if (++bench.ask_seen < bench.ask_frames) return;
    if (bench.click_phase == 0) {
      for (int i = 0; i < last->button_count; ++i) {
        if (last->buttons[i].label[0] == 'Y') {
          bench.cx = (last->buttons[i].x0 + last->buttons[i].x1) / 2;
          bench.cy = (last->buttons[i].y0 + last->buttons[i].y1) / 2;
        }
      }
    }
    input->mouse = true;
    input->mouse_x = bench.cx;
    input->mouse_y = bench.cy;
    input->mouse_down = bench.click_phase == 1;
    if (++bench.click_phase > 2) bench.clicked = true;
    return;
  }
  if (last->screen == SetupScreen::failed) input->close = true;
}

void after(void*, const SetupWindowFrame* frame) {
  double t = now_ms();
  if (frame->screen == SetupScreen::ask && !bench.clicked) bench.ask.frame(t);
  if (frame->screen != SetupScreen::building) return;
  bench.building.frame(t);
  // The bar's inner width at ui scale 1: the window less its padding on both sides.
  const int pixels = static_cast<int>(frame->progress * (frame->width - 20));
  if (bench.last_pixels >= 0) {
    const int step = pixels - bench.last_pixels;
    if (step == 0) ++bench.unmoved;
    else if (step == 1) ++bench.moved_one;
    else ++bench.moved_more;
    // A jump of more than a pixel means the bar moved faster than frames came: the frames
    // then must come at least 30 times a second.
    if (step > 1 && bench.last_move > 0) bench.jumps.frames.push_back(t - bench.last_frame);
    if (step != 0) bench.last_move = t;
  }
  bench.last_frame = t;
  bench.last_pixels = pixels;
}

int choose(void*, char* buffer, size_t size) {
  snprintf(buffer, size, "C:\\game");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) bench.seconds = atof(argv[1]);
  static SetupRequest request;
  GetTempPathA(sizeof request.root, request.root);
  request.choose_game = choose;
  SetupWindowHooks hooks{nullptr, before, after, stand_in_build, 0, nullptr};
  run_setup_window_with(&request, &hooks);
  bench.ask.finish();
  bench.building.finish();
  auto print = [](const char* name, const Phase& p) {
    printf("%-48s frames %5zu  median %6.2f ms  p99 %6.2f ms  CPU %5.1f%% of one core\n", name,
           p.frames.size(), p.percentile(0.5), p.percentile(0.99),
           p.wall > 0 ? 100.0 * p.cpu / p.wall : 0.0);
  };
  print("question screen drawn at every turn (reference)", bench.ask);
  print("building (draws when the bar or text changes)", bench.building);
  const double building_cpu = bench.building.wall > 0 ? 100.0 * bench.building.cpu / bench.building.wall : 0;
  if (bench.ask.wall > 0 && bench.building.wall > 0 && bench.ask.cpu > 0) {
    printf("CPU while building / reference: %.2f\n",
           (bench.building.cpu / bench.building.wall) / (bench.ask.cpu / bench.ask.wall));
  }
  printf("CPU while building: %.1f%% of one core (goal < 10%%)\n", building_cpu);
  printf("bar: %d frames moved it by one pixel, %d by more, %d redrew it unmoved (its text, the status)\n",
         bench.moved_one, bench.moved_more, bench.unmoved);
  printf("frames where the bar jumped more than a pixel came after: median %.0f ms, p90 %.0f ms\n"
         "  (goal <= 33 ms, 30 frames a second; the reference's own p99 frame time, %.0f ms, is\n"
         "  this machine's noise)\n",
         bench.jumps.percentile(0.5), bench.jumps.percentile(0.9), bench.ask.percentile(0.99));
  return 0;
}
