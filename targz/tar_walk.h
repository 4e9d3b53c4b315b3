#pragma once
// The walk over the tar entries: headers, pax records and GNU long names, and the name rules,
// over a window of the inflated segments; each entry to be placed is handed to the writer.
#include <cstddef>
#include <cstdint>

#include "common/limits.h"
#include "common/text.h"
#include "targz/gzip_stream.h"
#include "targz/writer_lanes.h"

namespace targz_detail {

struct Walk {
  const char* archive;
  const char* dest;
  Inflater* in;
  Writer* w;
  // The window: tar data from the walk's position (cur + off) to the end of last.
  Segment* cur = nullptr;
  Segment* last = nullptr;
  size_t off = 0;
  uint64_t avail = 0;
  char pending[kUtf8PathBytes] = "";
  bool pending_too_long = false;  // the pending name did not fit: the entry is refused
  bool has_pending_size = false;  // a pax "size=" for the next entry
  uint64_t pending_size = 0;
  char name[kUtf8PathBytes];
  bool name_too_long = false;
  // The first failure: its text, with the archive's path and then, when the text has a
  // second %s, failure_name.
  const char* failure = nullptr;
  char failure_name[kUtf8PathBytes] = "";
  bool failed = false;
};

// The failure texts the walk and the unpack give.
extern const char kCutShort[];
extern const char kDamaged[];

// format with path and then second into out; each path (second too when second_is_path) cut
// in its middle so that the words around them and a reason that is not a path fit whole.
void format_with_paths(char* out, size_t size, const char* format, const char* path,
                       const char* second = nullptr, bool second_is_path = false);

// Walks the entries until the end of the archive or the first failure, which is left in
// k.failure (a stream that stopped is judged by the caller).
void walk_tar(Walk& k);

}  // namespace targz_detail
