/*
 * Picks run-log names out of a folder listing and works out which ones a rotation keeps, without
 * touching the disk. Callers fill one RunLogNames through add_run_log_name, then
 * plan_run_log_rotation sorts it, compacts it and sets keep. Nothing here initialises count, so it
 * must be zero before the first add.
 */
#include "launch/run_log_names.h"

namespace {

size_t length16(const char16_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

char16_t lower16(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// Only text is lowered, so ascii must already be lowercase.
bool iequal_ascii(const char16_t* text, const char* ascii, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (lower16(text[i]) != static_cast<char16_t>(ascii[i])) return false;
  return true;
}

int compare16(const char16_t* a, const char16_t* b) {
  while (*a && *a == *b) ++a, ++b;
  return (*a > *b) - (*a < *b);
}

}  // namespace

bool is_run_log_name(const char16_t* name) {
  size_t n = length16(name);
  // The length test comes first: it keeps name + n - 4 inside the string and stops prefix and
  // suffix sharing units.
  return n >= 8 && iequal_ascii(name, "run-", 4) && iequal_ascii(name + n - 4, ".log", 4);
}

void add_run_log_name(RunLogNames* list, const char16_t* name) {
  if (list->count >= kRunLogsConsidered || !is_run_log_name(name)) return;
  char16_t* slot = list->names[list->count++];
  size_t n = 0;
  for (; n < kRunLogNameUnits - 1 && name[n]; ++n) slot[n] = name[n];
  slot[n] = 0;
}

void order_run_logs(RunLogNames* list) {
  for (size_t i = 0; i < list->count; ++i) {
    for (size_t j = i + 1; j < list->count; ++j) {
      if (compare16(list->names[j], list->names[i]) <= 0) continue;
      char16_t held[kRunLogNameUnits];
      for (size_t k = 0; k < kRunLogNameUnits; ++k) held[k] = list->names[i][k];
      for (size_t k = 0; k < kRunLogNameUnits; ++k) list->names[i][k] = list->names[j][k];
      for (size_t k = 0; k < kRunLogNameUnits; ++k) list->names[j][k] = held[k];
    }
  }
}

bool plan_run_log_rotation(RunLogNames* list, const char16_t* incoming) {
  order_run_logs(list);
  size_t greater = 0;
  if (incoming != nullptr) {
    size_t kept = 0;
    for (size_t i = 0; i < list->count; ++i) {
      const int c = compare16(list->names[i], incoming);
      if (c == 0) continue;
      greater += c > 0 ? 1 : 0;
      // kept never passes i, so closing the gap overwrites no unread name.
      if (kept != i)
        for (size_t k = 0; k < kRunLogNameUnits; ++k) list->names[kept][k] = list->names[i][k];
      ++kept;
    }
    list->count = kept;
  }
  const bool stays = incoming != nullptr && greater < kRunLogsKept;
  // An incoming log that stays uses one place: with 7 listed and 2 greater, keep is 4 and
  // names[4..7) go.
  const size_t keep = stays ? kRunLogsKept - 1 : kRunLogsKept;
  list->keep = list->count < keep ? list->count : keep;
  return stays;
}
