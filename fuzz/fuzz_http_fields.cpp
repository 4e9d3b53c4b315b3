// What a server sends in its headers, as the download reads it: Content-Length, Content-Range,
// the If-Range validator, and a redirect's Location resolved against the address asked. The
// input is split at NUL bytes into those texts. Every answer must stay in its buffer, and every
// accepted value must be one the download can use safely.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include <strings.h>

#include "download/http_fields.h"

namespace {

// The next NUL-separated part of the input, as its own terminated text.
std::string take_part(const uint8_t** data, size_t* size) {
  const uint8_t* end = static_cast<const uint8_t*>(memchr(*data, 0, *size));
  size_t n = end ? static_cast<size_t>(end - *data) : *size;
  std::string part(reinterpret_cast<const char*>(*data), n);
  size_t used = end ? n + 1 : n;
  *data += used;
  *size -= used;
  return part;
}

bool has_control_or_blank(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    if (*p <= 0x20 || *p == 0x7f) return true;
  return false;
}

// A value the function wrote into a buffer of exactly cap bytes: terminated within it.
void check_terminated(const char* out, size_t cap) {
  if (strnlen(out, cap) == cap) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string length_text = take_part(&data, &size);
  const std::string range_text = take_part(&data, &size);
  const std::string etag = take_part(&data, &size);
  const std::string date = take_part(&data, &size);
  const std::string base = take_part(&data, &size);
  const std::string location = take_part(&data, &size);

  uint64_t length = 0;
  if (parse_content_length(length_text.c_str(), &length) == 0) {
    // The length read back from its own decimal form is the same length.
    char again[32];
    snprintf(again, sizeof again, "%" PRIu64, length);
    uint64_t round = 0;
    if (parse_content_length(again, &round) != 0 || round != length) abort();
  }

  ContentRange range{};
  if (parse_content_range(range_text.c_str(), &range) == 0) {
    if (range.first > range.last) abort();
    if (range.complete_known && range.last >= range.complete) abort();
  }

  for (size_t cap : {size_t{1}, size_t{16}, size_t{256}}) {
    char* out = static_cast<char*>(malloc(cap));  // exact size, so ASan sees any overrun
    if (pick_validator(etag.c_str(), date.c_str(), out, cap) == 0) {
      check_terminated(out, cap);
      // Sent back in a request header: no line break or control character may pass.
      for (const unsigned char* p = reinterpret_cast<const unsigned char*>(out); *p; ++p)
        if (*p < 0x20 || *p == 0x7f) abort();
    }
    free(out);
  }

  for (size_t cap : {size_t{8}, size_t{64}, size_t{2048}}) {
    char* out = static_cast<char*>(malloc(cap));
    if (resolve_location(base.c_str(), location.c_str(), out, cap) == 0) {
      check_terminated(out, cap);
      // Schemes compare without case ("HTTPS://" is https).
      if (strncasecmp(out, "http://", 7) != 0 && strncasecmp(out, "https://", 8) != 0) abort();
      if (has_control_or_blank(out)) abort();
      char host[256];
      url_host(out, host, sizeof host);
      check_terminated(host, sizeof host);
    }
    free(out);
  }

  char host[64];
  if (url_host(base.c_str(), host, sizeof host) == 0) check_terminated(host, sizeof host);
  return 0;
}
