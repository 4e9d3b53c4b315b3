#pragma once
// Buffer capacities shared by every layer, in the units each buffer holds.
#include <cstddef>

constexpr size_t kPathUnits = 260;           // wide path of the folder set: 259 units + terminator
constexpr size_t kGamePathUnits = 520;       // wide game path and the paths below it
constexpr size_t kUtf8GamePathBytes = 1040;  // UTF-8 copy of a kGamePathUnits path
constexpr size_t kMessageBytes = 2048;       // a message box's text, in units or bytes
constexpr size_t kUtf8PathBytes = 4096;      // UTF-8 path in the setup and the file helpers
