#include "download/http_fields.h"

#include <cstring>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

const char* skip_blanks(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// Reads a decimal number; null when there is no digit or it passes 2^64 - 1.
const char* read_number(const char* p, uint64_t* value) {
  if (!is_digit(*p)) return nullptr;
  uint64_t v = 0;
  for (; is_digit(*p); ++p) {
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    if (v > (UINT64_MAX - digit) / 10) return nullptr;
    v = v * 10 + digit;
  }
  *value = v;
  return p;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_nocase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix)
    if (lower(*text) != *prefix) return false;
  return true;
}

// Text that can go back to a server inside a header as it came: printable ASCII only, so
// nothing can end the header line or start another.
bool sendable(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    if (*p < 0x20 || *p > 0x7e) return false;
  return true;
}

bool strong_etag(const char* etag) {
  const size_t n = strlen(etag);
  if (n < 2 || etag[0] != '"' || etag[n - 1] != '"') return false;
  for (size_t i = 1; i + 1 < n; ++i)
    if (etag[i] == '"') return false;
  return sendable(etag);
}

// Builds text from pieces; ok stays false once a piece doesn't fit.
struct Builder {
  char* out;
  size_t size;
  size_t length = 0;
  bool ok = true;
  Builder(char* o, size_t s) : out(o), size(s) {
    if (size == 0) ok = false;
    else out[0] = '\0';
  }
  Builder& add(const char* piece, size_t n) {
    if (!ok || n >= size - length) {
      ok = false;
      return *this;
    }
    memcpy(out + length, piece, n);
    length += n;
    out[length] = '\0';
    return *this;
  }
  Builder& add(const char* piece) { return add(piece, strlen(piece)); }
};

// Length of "http://" or "https://" at the start of url (any case), else 0.
size_t http_scheme_length(const char* url) {
  if (starts_with_nocase(url, "http://")) return 7;
  if (starts_with_nocase(url, "https://")) return 8;
  return 0;
}

// The end of the authority that starts at p: the first '/', '?' or '#', or the text's end.
const char* authority_end(const char* p) {
  while (*p && *p != '/' && *p != '?' && *p != '#') ++p;
  return p;
}

// A scheme as a URL starts it ("name:"), whatever the name; its length with the colon, else 0.
size_t scheme_length(const char* text, size_t n) {
  if (n == 0 || !((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) return 0;
  for (size_t i = 1; i < n; ++i) {
    const char c = text[i];
    if (c == ':') return i + 1;
    const bool name_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '+' ||
                           c == '-' || c == '.';
    if (!name_char) return 0;
  }
  return 0;
}

}  // namespace

int parse_content_length(const char* text, uint64_t* length) {
  if (text == nullptr) return -1;
  const char* p = text;
  bool have = false;
  uint64_t value = 0;
  for (;;) {
    uint64_t v = 0;
    p = read_number(skip_blanks(p), &v);
    if (p == nullptr || (have && v != value)) return -1;
    value = v;
    have = true;
    p = skip_blanks(p);
    if (*p == '\0') break;
    if (*p++ != ',') return -1;
  }
  *length = value;
  return 0;
}

int parse_content_range(const char* text, ContentRange* range) {
  if (text == nullptr || !starts_with_nocase(text, "bytes")) return -1;
  const char* p = text + 5;
  if (*p != ' ' && *p != '\t') return -1;
  ContentRange r = {};
  p = read_number(skip_blanks(p), &r.first);
  if (p == nullptr || *p != '-') return -1;
  p = read_number(p + 1, &r.last);
  if (p == nullptr || *p != '/' || r.first > r.last) return -1;
  ++p;
  if (*p == '*') {
    ++p;
  } else {
    p = read_number(p, &r.complete);
    if (p == nullptr || r.last >= r.complete) return -1;
    r.complete_known = true;
  }
  if (*skip_blanks(p) != '\0') return -1;
  *range = r;
  return 0;
}

int pick_validator(const char* etag, const char* last_modified, char* out, size_t size) {
  if (size == 0) return -1;
  out[0] = '\0';
  const bool has_etag = etag != nullptr && etag[0] != '\0';
  const bool has_date = last_modified != nullptr && last_modified[0] != '\0';
  // A weak ETag only promises the same meaning, not the same bytes: it can't vouch for a join.
  const bool weak = has_etag && strncmp(etag, "W/", 2) == 0;
  if (has_etag && !weak && strong_etag(etag)) return Builder(out, size).add(etag).ok ? 0 : -1;
  if (has_date) return sendable(last_modified) && Builder(out, size).add(last_modified).ok ? 0 : -1;
  return has_etag && !weak ? -1 : 0;
}

int resolve_location(const char* base_url, const char* location, char* out, size_t size) {
  if (base_url == nullptr || location == nullptr) return -1;
  const size_t base_scheme = http_scheme_length(base_url);
  if (base_scheme == 0) return -1;
  // The base is the address last asked, and part of it passes into the result: it must be as
  // clean as a Location.
  for (const char* p = base_url; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c <= 0x20 || c == 0x7f) return -1;
  }
  size_t n = 0;  // the Location without its fragment
  for (; location[n] != '\0' && location[n] != '#'; ++n) {
    const unsigned char c = static_cast<unsigned char>(location[n]);
    if (c <= 0x20 || c == 0x7f) return -1;
  }
  if (n == 0) return -1;
  char url[8192];
  Builder b(url, sizeof url);
  if (scheme_length(location, n) != 0) {
    // Only http and https, and only with an authority.
    if (http_scheme_length(location) == 0) return -1;
    b.add(location, n);
  } else if (n >= 2 && location[0] == '/' && location[1] == '/') {
    b.add(base_url, base_scheme - 2).add(location, n);  // the base's "http:" or "https:"
  } else {
    const char* path = authority_end(base_url + base_scheme);
    const char* path_end = path;
    while (*path_end && *path_end != '?' && *path_end != '#') ++path_end;
    const char* keep_end = path;  // a path from the root keeps scheme and authority
    const char* glue = "";
    if (location[0] == '?') {
      keep_end = path_end;
    } else if (location[0] != '/') {
      // Beside the current path: keep it up to its last slash ("/" when it has none).
      glue = "/";
      for (const char* p = path; p < path_end; ++p)
        if (*p == '/') {
          keep_end = p + 1;
          glue = "";
        }
    }
    b.add(base_url, static_cast<size_t>(keep_end - base_url)).add(glue).add(location, n);
  }
  char host[512];
  if (!b.ok || url_host(url, host, sizeof host) != 0) return -1;
  return Builder(out, size).add(url).ok ? 0 : -1;
}

int url_host(const char* url, char* out, size_t size) {
  if (url == nullptr) return -1;
  const size_t scheme = http_scheme_length(url);
  if (scheme == 0) return -1;
  const char* start = url + scheme;
  const char* end = authority_end(start);
  for (const char* p = start; p < end; ++p)
    if (*p == '@') start = p + 1;  // user information ends at the last '@'
  const char* host_end = start;
  if (*start == '[') {
    while (host_end < end && *host_end != ']') ++host_end;
    if (host_end == end) return -1;
    ++host_end;
  } else {
    while (host_end < end && *host_end != ':') ++host_end;
  }
  if (host_end == start) return -1;
  return Builder(out, size).add(start, static_cast<size_t>(host_end - start)).ok ? 0 : -1;
}
