#pragma once
// Capacities of the fixed-size text buffers shared across the program.

constexpr int kPathUnits = 260;            // a wide path of the launcher, terminator included
constexpr int kGamePathUnits = 520;        // a wide path under the game or unpack folder
constexpr int kUtf8GamePathBytes = 1040;   // a UTF-8 copy of a kGamePathUnits path
constexpr int kMessageBytes = 2048;        // a failure or message text
constexpr int kUtf8PathBytes = 4096;       // a UTF-8 path in the setup
