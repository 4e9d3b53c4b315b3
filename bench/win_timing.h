/*
 * Turns performance counter ticks into milliseconds and takes medians from a sorted copy; an even
 * count gives the upper middle, so 1, 2, 3, 4 yields 3.
 */
#pragma once
// The Windows benches' clock and medians.
#include <windows.h>

#include <algorithm>
#include <vector>

inline double now_ms() {
  LARGE_INTEGER t, f;
  QueryPerformanceCounter(&t);
  QueryPerformanceFrequency(&f);
  return 1000.0 * static_cast<double>(t.QuadPart) / static_cast<double>(f.QuadPart);
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
