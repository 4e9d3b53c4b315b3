#pragma once
// The one build of default.xbe the engine is translated from. Its values live in
// xbe_reference.cpp, in the form `tolv-tool xbe-layout` prints, so a verified disc's values
// can be pasted over them.
#include <cstdint>

constexpr int kXbeSectionCount = 11;

struct XbeSectionRow {
  const char* name;
  uint32_t virtual_address;
  uint32_t virtual_size;
  uint32_t raw_address;
  uint32_t raw_size;
};

struct XbeReference {
  uint32_t base_address;
  uint32_t title_id;
  uint32_t version;
  const char* build_date;  // "YYYY-MM-DD", the date of the header's time/date stamp (UTC)
  XbeSectionRow sections[kXbeSectionCount];
};

extern const XbeReference kXbeReference;
