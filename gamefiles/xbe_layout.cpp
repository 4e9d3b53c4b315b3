// The reference-table form of a default.xbe's layout, for `tolv-tool xbe-layout`.
#include "gamefiles/xbe_layout.h"

#include <cstring>

#include "common/le.h"
#include "common/text.h"
#include "gamefiles/xbe_fields.h"

namespace {

// Appends to a bounded text, always terminated.
struct Text {
  char* out;
  size_t size;
  // Characters written so far, without the terminator.
  size_t used;
  void add(const char* s) {
    // Once only the terminator's byte is left, further text is dropped; this also keeps size -
    // used from wrapping.
    if (used + 1 >= size) return;
    used += static_cast<size_t>(format_into(out + used, size - used, "%s", s));
  }
};

// The section's name: the text at its name address, if that lies in the head.
void section_name(const uint8_t* head, size_t length, uint32_t base, uint32_t address, char* name) {
  // Set first, so that every early return leaves a printable name.
  copy_text(name, 16, "?");
  if (address < base || address - base >= length) return;
  size_t at = address - base, n = 0;
  // The name ends up inside a C++ string literal, so a quote or backslash stops the scan just as a
  // control character does.
  while (n < 15 && at + n < length && head[at + n] >= 32 && head[at + n] <= 126 &&
         head[at + n] != '"' && head[at + n] != '\\')
    ++n;
  // Only a zero byte counts as a proper end. A name of more than 15 characters, or one running
  // past the head, stays "?" rather than being cut.
  if (n == 0 || at + n >= length || head[at + n] != 0) return;
  memcpy(name, head + at, n);
  name[n] = '\0';
}

}  // namespace

// The head must have passed is_xbe_head, since read_xbe_fields relies on it. The returned count
// includes rows whose text no longer fitted into out.
int format_xbe_layout(const uint8_t* head, size_t length, char* out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  out[0] = '\0';
  Text text{out, size, 0};
  XbeFields f;
  read_xbe_fields(head, length, &f);
  char title[16], date[24], line[160];
  format_title_id(f.title_id, title, sizeof title);
  format_build_date(f.timestamp, date, sizeof date);
  text.add("const XbeReference kXbeReference = {\n");
  format_into(line, sizeof line, "    0x%08X,    // base address\n", f.base_address);
  text.add(line);
  format_into(line, sizeof line, "    0x%08X,    // title id (%s)\n", f.title_id, title);
  text.add(line);
  format_into(line, sizeof line, "    0x%08X,    // version\n", f.version);
  text.add(line);
  format_into(line, sizeof line, "    \"%s\",  // build date\n", date);
  text.add(line);
  text.add("    {\n");
  int rows = 0;
  // A table address below the base becomes the largest offset, so the first test in the loop fails
  // and no row is written.
  uint64_t table = f.section_headers_address >= f.base_address
                       ? f.section_headers_address - f.base_address : UINT64_MAX;
  for (uint32_t k = 0; k < f.section_count && k < 64; ++k) {
    // Dividing the test this way avoids wrapping: the offset is checked before it is subtracted,
    // and the cap of 64 rows keeps the product at 3584 or less.
    if (table > length || kXbeSectionHeaderSize * (k + 1) > length - table) break;
    const uint8_t* h = head + table + kXbeSectionHeaderSize * k;
    char name[16];
    section_name(head, length, f.base_address, le32(h + 0x14), name);
    format_into(line, sizeof line, "        {\"%s\", 0x%08X, 0x%08X, 0x%08X, 0x%08X},\n", name,
                le32(h + 0x04), le32(h + 0x08), le32(h + 0x0C),
                le32(h + 0x10));
    text.add(line);
    ++rows;
  }
  text.add("    },\n};\n");
  return rows;
}
