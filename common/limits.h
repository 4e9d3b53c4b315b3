#pragma once
// Sizes of the fixed buffers that several layers share.
#include <cstddef>

constexpr size_t kPathUnits = 260;           // a wide path without the long form, terminator included
constexpr size_t kGamePathUnits = 520;       // a wide game path, terminator included
constexpr size_t kUtf8GamePathBytes = 1040;  // a UTF-8 copy of a kGamePathUnits path
constexpr size_t kMessageBytes = 2048;       // a failure text for the user or the log
constexpr size_t kUtf8PathBytes = 4096;      // a UTF-8 path in the setup and the disc-image code
