// Whether a default.xbe is the supported build, and if not, what it is instead. Only the
// memory layout decides; the certificate only chooses the words.
#include <cstdio>
#include <cstring>

#include "common/fs.h"
#include "common/le.h"
#include "common/text.h"
#include "gamefiles/game_check.h"
#include "gamefiles/xbe_fields.h"
#include "gamefiles/xbe_reference.h"

bool is_xbe_head(const uint8_t* head, size_t length) {
  return head != nullptr && length >= kXbeImageHeaderSize && memcmp(head, "XBEH", 4) == 0;
}

static void decode_title_name(const uint8_t* units, char* out) {
  int n = 0;
  for (; n < 40; ++n) {
    unsigned unit = le16(units + 2 * n);
    if (unit == 0) break;
    out[n] = (unit >= 32 && unit <= 126) ? static_cast<char>(unit) : '?';
  }
  out[n] = '\0';
}

void read_xbe_fields(const uint8_t* head, size_t length, XbeFields* out) {
  memset(out, 0, sizeof *out);
  out->base_address = le32(head + 0x104);
  out->timestamp = le32(head + 0x114);
  out->certificate_address = le32(head + 0x118);
  out->section_count = le32(head + 0x11C);
  out->section_headers_address = le32(head + 0x120);
  if (out->certificate_address < out->base_address) return;
  uint64_t cert = out->certificate_address - out->base_address;
  if (cert > length || kXbeCertificateUsed > length - cert) return;
  const uint8_t* c = head + cert;
  out->title_id = le32(c + 0x08);
  decode_title_name(c + 0x0C, out->title_name);
  out->region_flags = le32(c + 0xA0);
  out->version = le32(c + 0xAC);
}

// Days since 1970-01-01 to a proleptic Gregorian date (eras of 400 years from 0000-03-01).
void format_build_date(uint32_t timestamp, char* out, size_t size) {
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

static bool layout_matches(const uint8_t* head, size_t length, const XbeFields& f) {
  const XbeReference& ref = kXbeReference;
  if (f.base_address != ref.base_address || f.section_count != kXbeSectionCount) return false;
  if (f.section_headers_address < ref.base_address) return false;
  uint64_t table = f.section_headers_address - ref.base_address;
  for (int k = 0; k < kXbeSectionCount; ++k) {
    uint64_t end = table + kXbeSectionHeaderSize * (k + 1);
    if (end > length) return false;
    const uint8_t* h = head + end - kXbeSectionHeaderSize;
    const XbeSectionRow& row = ref.sections[k];
    if (le32(h + 0x04) != row.virtual_address || le32(h + 0x08) != row.virtual_size)
      return false;
    if (le32(h + 0x0C) != row.raw_address || le32(h + 0x10) != row.raw_size)
      return false;
  }
  return true;
}

static bool has_keyword(const char* name, const char* keyword) {
  size_t n = strlen(name), k = strlen(keyword);
  for (size_t at = 0; at + k <= n; ++at) {
    size_t i = 0;
    while (i < k) {
      char c = name[at + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (c != keyword[i]) break;
      ++i;
    }
    if (i == k) return true;
  }
  return false;
}

void format_title_id(uint32_t title_id, char* out, size_t size) {
  unsigned hi = title_id >> 24, second = (title_id >> 16) & 0xFF;
  if (hi >= 'A' && hi <= 'Z' && second >= 'A' && second <= 'Z')
    format_into(out, size, "%c%c-%03u", static_cast<int>(hi), static_cast<int>(second),
                title_id & 0xFFFF);
  else
    format_into(out, size, "%08X", title_id);
}

static void format_regions(uint32_t flags, char* out, size_t size) {
  static const char* const kFormats[3] = {"%sNorth America", "%sJapan",
                                          "%sEurope and the rest of the world (PAL)"};
  out[0] = '\0';
  for (int bit = 0; bit < 3; ++bit) {
    if (!(flags & (1u << bit))) continue;
    char joined[96];
    format_into(joined, sizeof joined, kFormats[bit], out[0] ? " + " : "");
    size_t used = strlen(out);
    format_into(out + used, size - used, "%s", joined);
  }
  if (out[0] == '\0') format_into(out, size, "none given (%08X)", flags);
}

static void explain(const XbeFields& f, char* message, size_t size) {
  const XbeReference& ref = kXbeReference;
  char title[16], date[24], regions[96];
  format_title_id(f.title_id, title, sizeof title);
  format_build_date(f.timestamp, date, sizeof date);
  if (f.title_id != ref.title_id) {
    if (has_keyword(f.title_name, "tolv") || has_keyword(f.title_name, "neon tide"))
      format_into(message, size,
                  "This is a disc with more than Neon Tide Runner on it: its default.xbe is "
                  "\"%s\" (%s, built %s), not the game's own.",
                  f.title_name, title, date);
    else
      format_into(message, size,
                  "These are another game's files, not Neon Tide Runner's: their default.xbe "
                  "is \"%s\" (%s, built %s).",
                  f.title_name[0] ? f.title_name : "?", title, date);
    return;
  }
  switch (f.region_flags & 7) {
    case 4:
      format_into(message, size,
                  "These are the files of a European (PAL) build of Neon Tide Runner (version "
                  "%u, built %s), not of the standalone US disc.",
                  f.version, date);
      return;
    case 2:
      format_into(message, size,
                  "These are the files of a Japanese-region build of Neon Tide Runner (version "
                  "%u, built %s), not of the standalone US disc.",
                  f.version, date);
      return;
    case 1:
      format_into(message, size,
                  "These are Neon Tide Runner's files for North America, but not the build "
                  "TOLV-PC is made from: their default.xbe is version %u, built %s, where the "
                  "standalone US disc's is version %u, built %s. The TOLV on the Apex Circuit + "
                  "TOLV combo disc (the copy that came with the Xbox) is a build like this.",
                  f.version, date, ref.version, ref.build_date);
      return;
    default:
      format_regions(f.region_flags, regions, sizeof regions);
      format_into(message, size,
                  "These are the files of another build of Neon Tide Runner (region %s, version "
                  "%u, built %s), not of the standalone US disc.",
                  regions, f.version, date);
  }
}

int check_xbe_build(const uint8_t* head, size_t length, char* message, size_t message_size) {
  if (message != nullptr && message_size > 0) message[0] = '\0';
  if (!is_xbe_head(head, length)) {
    format_into(message, message_size,
                "Their default.xbe is not an Xbox program: the file is damaged, or it is not "
                "the game's.");
    return kXbeOtherBuild;
  }
  XbeFields fields;
  read_xbe_fields(head, length, &fields);
  if (layout_matches(head, length, fields)) return kXbeSupported;
  explain(fields, message, message_size);
  return kXbeOtherBuild;
}

int check_folder_xbe(const char* folder, char* message, size_t message_size) {
  if (message != nullptr && message_size > 0) message[0] = '\0';
  char path[4096];
  format_into(path, sizeof path, "%s/default.xbe", folder);
  // A folder of that name cannot be opened on Windows; treat it the same everywhere.
  FILE* file = is_dir(path) ? nullptr : open_utf8(path, "rb");
  if (file == nullptr) {
    format_into(message, message_size,
                "There is no default.xbe in %s, so it is not the game's folder: the game's has "
                "default.xbe and Media in it.",
                folder);
    return kXbeMissing;
  }
  uint8_t head[kXbeHeadMax];
  size_t length = fread(head, 1, sizeof head, file);
  fclose(file);
  return check_xbe_build(head, length, message, message_size);
}
