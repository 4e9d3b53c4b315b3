#pragma once
// The header values a download relies on, read from what a server sent: its length, the range
// a partial answer holds, the validator a later request sends back, and where a redirect
// leads. Every input is untrusted terminated text; nothing is read past its terminator and
// every output is cut to its buffer only by refusing (an output that doesn't fit is an error,
// never a shortened value).
#include <cstddef>
#include <cstdint>

// Content-Length: decimal digits, blanks around them allowed, or a list of equal values that a
// proxy may have joined with commas. 0 with the length; -1 for anything else (empty, a sign,
// other characters, differing values, more than 2^64 - 1).
int parse_content_length(const char* text, uint64_t* length);

// Content-Range of a 206: "bytes FIRST-LAST/COMPLETE", or "bytes FIRST-LAST/*" when the
// server doesn't know the whole length. 0 with the values; -1 when malformed, when FIRST is
// past LAST, or when LAST is not below a known COMPLETE.
struct ContentRange {
  uint64_t first;
  uint64_t last;
  uint64_t complete;  // the whole file's length; 0 when unknown
  bool complete_known;
};
int parse_content_range(const char* text, ContentRange* range);

// The validator that If-Range sends back: a strong ETag (quoted, not W/), else a Last-Modified
// date; either may be null or empty. 0 with it in out (empty when the answer has neither); -1
// when the answer has one that can't be sent back as it came (control characters, a malformed
// ETag and no date, or too long for out): the bytes of such an answer must not be continued.
int pick_validator(const char* etag, const char* last_modified, char* out, size_t size);

// Where a redirect's Location leads from the URL of the answer that sent it: an absolute http
// or https URL, one without a scheme ("//host/..."), a path from the root, a query, or a path
// beside the current one. A fragment is dropped. 0 with the absolute URL in out; -1 for
// another scheme, an empty Location, blanks or control characters (in either), a base that isn't http(s),
// or a result that doesn't fit.
int resolve_location(const char* base_url, const char* location, char* out, size_t size);

// The host of an absolute http or https URL, without user information or port (an IPv6
// address keeps its brackets). 0 with it in out; -1 when there is none or it doesn't fit.
int url_host(const char* url, char* out, size_t size);
