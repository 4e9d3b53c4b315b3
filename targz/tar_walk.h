#pragma once
// The walk over the tar entries: headers, pax records and GNU long names, and the name rules,
// over a window of the inflated segments; each entry to be placed is handed to the writer.
#include <cstddef>
#include <cstdint>

#include "common/limits.h"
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
  char name[kUtf8PathBytes];
  char message[kMessageBytes] = "";
  bool failed = false;
};

// Walks the entries until the end of the archive or the first failure, which is left in
// k.message (a stream that stopped is judged by the caller).
void walk_tar(Walk& k);

}  // namespace targz_detail
