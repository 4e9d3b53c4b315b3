// The header fields of a default.xbe head, and how its title id and build date are shown.
#include "gamefiles/xbe_fields.h"

#include <cstring>

#include "common/le.h"
#include "common/text.h"

namespace {

// Reads at most 40 UTF-16 units, so out needs 41 bytes. Anything outside printable ASCII becomes
// '?', which keeps control characters out of the messages; a title in Japanese script shows as
// question marks.
void decode_title_name(const uint8_t* units, char* out) {
  int n = 0;
  for (; n < 40; ++n) {
    unsigned unit = le16(units + 2 * n);
    if (unit == 0) break;
    out[n] = (unit >= 32 && unit <= 126) ? static_cast<char>(unit) : '?';
  }
  out[n] = '\0';
}

}  // namespace

bool is_xbe_head(const uint8_t* head, size_t length) {
  return head != nullptr && length >= kXbeImageHeaderSize && memcmp(head, "XBEH", 4) == 0;
}

void read_xbe_fields(const uint8_t* head, size_t length, XbeFields* out) {
  // Clearing first is what gives the certificate fields their 0 or empty value on the early
  // returns below.
  memset(out, 0, sizeof *out);
  out->base_address = le32(head + 0x104);
  out->timestamp = le32(head + 0x114);
  out->certificate_address = le32(head + 0x118);
  out->section_count = le32(head + 0x11C);
  out->section_headers_address = le32(head + 0x120);
  if (out->certificate_address < out->base_address) return;
  uint64_t cert = out->certificate_address - out->base_address;
  // The first test keeps length - cert from wrapping in the second. For a full head of 16384 bytes
  // the certificate may start at 16208 at the latest.
  if (cert > length || kXbeCertificateUsed > length - cert) return;
  const uint8_t* c = head + cert;
  out->title_id = le32(c + 0x08);
  decode_title_name(c + 0x0C, out->title_name);
  out->region_flags = le32(c + 0xA0);
  out->version = le32(c + 0xAC);
}

// Days since 1970-01-01 to a proleptic Gregorian date (eras of 400 years from 0000-03-01).
void format_build_date(uint32_t timestamp, char* out, size_t size) {
  // Years are counted from March, so a leap day falls at a year's end and January and February (mp
  // 10 and 11) need the year raised by one. Stamp 0 gives 719468 days, era 4, yoe 369, doy 306, mp
  // 10: 1970-01-01.
  long days = static_cast<long>(timestamp / 86400u) + 719468;
  long era = days / 146097;
  long doe = days - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  long day = doy - (153 * mp + 2) / 5 + 1;
  long month = mp < 10 ? mp + 3 : mp - 9;
  long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  format_into(out, size, "%04ld-%02ld-%02ld", year, month, day);
}

void format_title_id(uint32_t title_id, char* out, size_t size) {
  // 0x4E540003 splits into 'N', 'T' and 3, shown as "NT-003".
  unsigned hi = title_id >> 24, second = (title_id >> 16) & 0xFF;
  if (hi >= 'A' && hi <= 'Z' && second >= 'A' && second <= 'Z')
    format_into(out, size, "%c%c-%03u", static_cast<int>(hi), static_cast<int>(second),
                title_id & 0xFFFF);
  else
    format_into(out, size, "%08X", title_id);
}
