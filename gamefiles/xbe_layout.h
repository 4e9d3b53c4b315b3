#pragma once
// The reference-table form of a default.xbe's layout, for `tolv-tool xbe-layout`.
#include <cstddef>
#include <cstdint>

// The head's base address, title id, version, build date and section table, as C++ source
// in the form of gamefiles/xbe_reference.cpp, so it can be pasted there. Returns the number
// of section rows written (the section headers that lie within the head, at most 64).
int format_xbe_layout(const uint8_t* head, size_t length, char* out, size_t size);
