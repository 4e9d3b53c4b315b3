#pragma once
// Reading the header fields of a default.xbe head: shared by the build check and by
// `tolv-tool xbe-layout`.
#include <cstddef>
#include <cstdint>

constexpr size_t kXbeHeadMax = 16384;        // every caller reads at most this much
constexpr size_t kXbeImageHeaderSize = 376;  // the fields below all lie within it
constexpr size_t kXbeSectionHeaderSize = 56;
constexpr size_t kXbeCertificateUsed = 176;  // the certificate bytes the check reads

struct XbeFields {
  uint32_t base_address;
  uint32_t timestamp;
  uint32_t certificate_address;
  uint32_t section_count;
  uint32_t section_headers_address;
  // From the certificate, or 0 / empty when it lies outside the head.
  uint32_t title_id;
  uint32_t region_flags;
  uint32_t version;
  char title_name[41];
};

// True when the head is long enough and starts with "XBEH".
bool is_xbe_head(const uint8_t* head, size_t length);

// Fills every field; the head must pass is_xbe_head.
void read_xbe_fields(const uint8_t* head, size_t length, XbeFields* out);

// The calendar date (UTC) of a time/date stamp, "YYYY-MM-DD".
void format_build_date(uint32_t timestamp, char* out, size_t size);

// "AB-007" when the title id's top two bytes are capitals, else "%08X".
void format_title_id(uint32_t title_id, char* out, size_t size);
