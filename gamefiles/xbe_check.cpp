// Whether a default.xbe is the supported build, and if not, what it is instead. Only the
// memory layout decides; the certificate only chooses the words.
#include <cstdio>
#include <cstring>

#include "common/fs.h"
#include "common/le.h"
#include "common/limits.h"
#include "common/text.h"
#include "gamefiles/game_check.h"
#include "gamefiles/xbe_fields.h"
#include "gamefiles/xbe_reference.h"

// Title id, version, build date and section names play no part here, so a rename alone would not
// fail a file. The length is what was really read: a head that ends before the last section header
// is a mismatch, never a partial match.
static bool layout_matches(const uint8_t* head, size_t length, const XbeFields& f) {
  const XbeReference& ref = kXbeReference;
  if (f.base_address != ref.base_address || f.section_count != kXbeSectionCount) return false;
  // The subtraction below is unsigned: an address under the base would wrap round to a huge offset
  // instead of going negative.
  if (f.section_headers_address < ref.base_address) return false;
  uint64_t table = f.section_headers_address - ref.base_address;
  for (int k = 0; k < kXbeSectionCount; ++k) {
    // The offset just past header k. With a table at offset 512, header 0 ends at 568 and the last
    // one (k = 10) at 512 + 56 * 11 = 1128, so the head must hold at least 1128 bytes. The sum is
    // 64-bit, so a table offset near the 32-bit limit cannot wrap and pass the length test.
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

// Substring search that folds only the name to lower case, and only A to Z, so the keyword must be
// given in lower case. "TOLV Demo" contains "tolv"; a keyword of "Tolv" would never be found.
static bool has_keyword(const char* name, const char* keyword) {
  size_t n = strlen(name), k = strlen(keyword);
  // Written as a sum because n - k would wrap when the keyword is longer than the name; this way
  // the loop is simply not entered.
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

// Names the regions of the three low flag bits, joined by " + ": flags 5 give "North America +
// Europe and the rest of the world (PAL)". Higher bits are not named, so 0x80000000 alone reads
// "none given (80000000)". All three names joined take 62 characters, which the caller's 96 bytes
// hold.
static void format_regions(uint32_t flags, char* out, size_t size) {
  static const char* const kFormats[3] = {"%sNorth America", "%sJapan",
                                          "%sEurope and the rest of the world (PAL)"};
  out[0] = '\0';
  for (int bit = 0; bit < 3; ++bit) {
    if (!(flags & (1u << bit))) continue;
    char joined[96];
    // Text already in out means a name came before this one, so the separator leads every name but
    // the first.
    format_into(joined, sizeof joined, kFormats[bit], out[0] ? " + " : "");
    size_t used = strlen(out);
    format_into(out + used, size - used, "%s", joined);
  }
  if (out[0] == '\0') format_into(out, size, "none given (%08X)", flags);
}

// Runs only after the layout failed to match. The order of the tests matters: the title id comes
// first because the version, date and region sentences all take for granted that this is the same
// game.
static void explain(const XbeFields& f, char* message, size_t size) {
  const XbeReference& ref = kXbeReference;
  char title[16], date[24], regions[96];
  format_title_id(f.title_id, title, sizeof title);
  format_build_date(f.timestamp, date, sizeof date);
  // A certificate outside the head leaves title id 0 and an empty name, which also lands here and
  // is shown as "?" with id 00000000.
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
  // The date is compared as text, so the reference's build_date has to keep the exact form
  // format_build_date writes.
  if ((f.region_flags & 7) == 1 && f.version == ref.version && strcmp(date, ref.build_date) == 0) {
    // The supported build's own version and date with another layout: this file was changed.
    format_into(message, size,
                "Their default.xbe has the version and build date of the standalone US disc's "
                "(version %u, built %s) but not its layout: the file was changed (patched, "
                "damaged or cut short). Use an unmodified copy of the game's files.",
                f.version, date);
    return;
  }
  // Only a single region gets its own sentence. Flags 0 and mixtures such as 3 or 7 go to the
  // default, which spells the regions out.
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
    // North America with the reference's version and date has returned above, so here at least one
    // of the two differs and printing both pairs tells the user something.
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
  // Must come before read_xbe_fields, which reads header offsets up to 0x123 without looking at
  // the length.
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
  char path[kUtf8PathBytes];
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
  // A file shorter than the buffer is no error here: the checks that follow work from the count
  // really read. Of a longer file only the first 16384 bytes are judged.
  size_t length = fread(head, 1, sizeof head, file);
  fclose(file);
  return check_xbe_build(head, length, message, message_size);
}
