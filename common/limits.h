#pragma once
// Capacities of the fixed buffers that cross subsystems, named once.
#include <cstddef>

constexpr size_t kUtf8PathBytes = 4096;  // a UTF-8 path of the setup and disc-image code
