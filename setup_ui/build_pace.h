#pragma once
// Which stretch of the setup the building screen's time left follows, read from its status.
// Portable.
#include <cstddef>

// What the building screen's status says about the stretch: a download's file name with its
// megabytes done and in all ("Downloading the tools: NAME, X of Y MB"), else the build's shown
// fraction with 1 as its end. True for a download.
bool time_left_stretch(const char* status, double fraction, char* stretch, size_t stretch_size,
                       double* value, double* end);
