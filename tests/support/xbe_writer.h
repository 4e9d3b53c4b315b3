#pragma once
// Synthetic default.xbe files for tests, demos and fuzz seeds. The supported build's layout
// comes from the same reference table the build check uses (gamefiles/xbe_reference.cpp), so
// the fixtures follow any change to it.
//
//   XbeSpec spec = supported_xbe();          // passes the build check
//   spec.region_flags = 4;                   // ... now a PAL build with the same layout
//   spec.sections[3].raw_size += 0x1000;     // ... now another build
//   std::vector<uint8_t> bytes = build_xbe(spec);
//   write_bytes("dir/default.xbe", bytes);
#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

struct XbeSection {
  std::string name;
  uint32_t virtual_address, virtual_size, raw_address, raw_size;
};

struct XbeSpec {
  uint32_t base_address;
  uint32_t title_id;
  uint32_t region_flags;  // bit 0 North America, 1 Japan, 2 rest of the world
  uint32_t version;
  uint32_t timestamp;     // seconds since 1970 (UTC)
  std::u16string title_name;  // 40 units at most are written; 0-terminated when shorter
  std::vector<XbeSection> sections;
  // Header fields that are normally derived; 0 means "derive". section_count_override uses
  // UINT32_MAX as its "derive" value so that 0 can be written.
  uint32_t section_count_override = UINT32_MAX;
  uint32_t certificate_address = 0;      // default: right after the 376-byte image header
  uint32_t section_headers_address = 0;  // default: right after the certificate
  size_t length = 0;  // bytes returned: 0 = every header and name; otherwise cut or zero-padded
};

// The supported build: reference layout, title id and version, region North America, a
// timestamp at noon of the reference build date, title "Neon Tide Runner".
XbeSpec supported_xbe();

// The file's bytes (little-endian, as the Xbox loader reads them).
std::vector<uint8_t> build_xbe(const XbeSpec& spec);

// Noon UTC of "YYYY-MM-DD", as a time/date stamp.
uint32_t timestamp_of_date(const char* date);

// Writes bytes to a file (created or truncated); throws std::runtime_error on failure.
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace fixtures
