#pragma once
// Moments of the setup where a kill is too short to hit by timing: a child made and not yet
// running, an engine built and not yet stamped, a cleanup half done. The product leaves the
// hook null; the tests' kill-point build of the launcher sets it, ends itself at the moment it
// names, and the next start shows what such a kill leaves. Windows only.
using SetupPointFn = void (*)(const char* point);
extern SetupPointFn g_setup_point;

inline void setup_point(const char* point) {
  if (g_setup_point != nullptr) g_setup_point(point);
}
