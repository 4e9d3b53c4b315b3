#pragma once
// How an engine's exit code is told to the player (portable): the decimal number Windows
// shows, the hexadecimal form people search for, and for the usual crash codes their name.
#include <cstddef>
#include <cstdint>

// The name of a common exception or status code (0xC0000005 "access violation"), else null.
const char* exit_code_name(uint32_t code);

// "3221225477, 0xC0000005: access violation", or "7, 0x00000007" for a code without a name;
// cut to size and terminated.
void describe_exit_code(uint32_t code, char* out, size_t size);
