/*
 * Builds Xbox executable headers in memory as one byte vector and stores such vectors on disk.
 * supported_xbe fills a spec from the shared reference table, the caller may change it, and
 * build_xbe lays out image header, certificate, section headers and section names back to back.
 * Addresses derived here are the base address plus the position in the vector. Section contents
 * are not generated, so raw addresses and sizes are just header values.
 */
#include "xbe_writer.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "gamefiles/xbe_reference.h"

namespace fixtures {
namespace {

constexpr uint32_t kImageHeaderSize = 0x178;
constexpr uint32_t kCertificateSize = 0x1D0;
constexpr uint32_t kSectionHeaderSize = 56;

// Grows the vector with zeros when the field reaches past its end.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Howard Hinnant's days_from_civil.
long days_from_civil(long y, unsigned m, unsigned d) {
  // January and February count as the end of the year before, which puts the leap day last in the
  // year.
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 era is 4 and doe 135080, so 584388 + 135080 - 719468 gives day 0.
  return era * 146097 + static_cast<long>(doe) - 719468;
}

}  // namespace

uint32_t timestamp_of_date(const char* date) {
  long y = 0;
  unsigned m = 0, d = 0;
  if (sscanf(date, "%ld-%u-%u", &y, &m, &d) != 3) throw std::runtime_error("bad date");
  return static_cast<uint32_t>(days_from_civil(y, m, d) * 86400 + 43200);
}

XbeSpec supported_xbe() {
  XbeSpec s;
  s.base_address = kXbeReference.base_address;
  s.title_id = kXbeReference.title_id;
  s.region_flags = 1;
  s.version = kXbeReference.version;
  s.timestamp = timestamp_of_date(kXbeReference.build_date);
  s.title_name = u"Neon Tide Runner";
  for (const XbeSectionRow& r : kXbeReference.sections)
    s.sections.push_back({r.name, r.virtual_address, r.virtual_size, r.raw_address, r.raw_size});
  return s;
}

std::vector<uint8_t> build_xbe(const XbeSpec& s) {
  std::vector<uint8_t> b(kImageHeaderSize, 0);
  b[0] = 'X', b[1] = 'B', b[2] = 'E', b[3] = 'H';
  const uint32_t cert_at = kImageHeaderSize;
  const uint32_t sections_at = cert_at + kCertificateSize;
  const uint32_t count = static_cast<uint32_t>(s.sections.size());
  // Has to stay equal to the vector's length while names are appended: with two sections the names
  // start at 840 + 112 = 952.
  uint32_t names_at = sections_at + count * kSectionHeaderSize;
  b.resize(names_at, 0);

  put32(b, 0x104, s.base_address);
  put32(b, 0x114, s.timestamp);
  put32(b, 0x118, s.certificate_address ? s.certificate_address : s.base_address + cert_at);
  put32(b, 0x11C, s.section_count_override != UINT32_MAX ? s.section_count_override : count);
  put32(b, 0x120,
        s.section_headers_address ? s.section_headers_address : s.base_address + sections_at);

  put32(b, cert_at + 0x00, kCertificateSize);
  put32(b, cert_at + 0x04, s.timestamp);
  put32(b, cert_at + 0x08, s.title_id);
  for (size_t i = 0; i < s.title_name.size() && i < 40; ++i) {
    b[cert_at + 0x0C + 2 * i] = static_cast<uint8_t>(s.title_name[i]);
    b[cert_at + 0x0C + 2 * i + 1] = static_cast<uint8_t>(s.title_name[i] >> 8);
  }
  put32(b, cert_at + 0xA0, s.region_flags);
  put32(b, cert_at + 0xAC, s.version);

  for (uint32_t k = 0; k < count; ++k) {
    const XbeSection& sec = s.sections[k];
    const size_t h = sections_at + k * kSectionHeaderSize;
    put32(b, h + 0x04, sec.virtual_address);
    put32(b, h + 0x08, sec.virtual_size);
    put32(b, h + 0x0C, sec.raw_address);
    put32(b, h + 0x10, sec.raw_size);
    put32(b, h + 0x14, s.base_address + names_at);
    for (char c : sec.name) b.push_back(static_cast<uint8_t>(c));
    b.push_back(0);
    names_at += static_cast<uint32_t>(sec.name.size() + 1);
  }
  while (b.size() % 4) b.push_back(0);
  // Taken after the padding but before length cuts or extends the image, so the stored size
  // describes the full headers.
  put32(b, 0x108, static_cast<uint32_t>(b.size()));  // size of headers
  if (s.length) b.resize(s.length, 0);
  return b;
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the stream, so a write that fails late still shows in the check that follows.
  out.close();
  if (!out) throw std::runtime_error("could not write " + path);
}

}  // namespace fixtures
