#include "targz/targz.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/text.h"
#include "targz/gzip_stream.h"
#include "targz/tar_walk.h"
#include "targz/writer_lanes.h"

// The archive is inflated as a stream into a few reused segments and each entry goes to a
// writer thread as soon as its data is all there, so inflating overlaps making the files and
// no memory is touched for the whole tar. Fresh memory costs more than inflating here: each
// first touch of a page is a fault.
//
// gzip_stream.cpp inflates, tar_walk.cpp walks the entries, writer_lanes.cpp makes them
// through the sink, disk_sink.cpp is the disk's input and sink; this file runs them together.

using namespace targz_detail;

namespace {

// After the walk's end, the stream is read on this far at most: far enough for the zero
// padding tar programs add (GNU tar fills a 10 KiB record) and the trailer that closes the
// member, whose check finds damage anywhere in the data. An archive that goes on further
// holds what no tar program put there, and reading it all could take minutes: it is refused.
constexpr uint64_t kMostAfterEnd = 1 << 20;

const char kAfterEnd[] = "%s holds data after its end";

// Whatever the walk ended with, inflates what is left of the stream, up to kMostAfterEnd.
void finish_stream(Walk& k) {
  if (k.in->state != Stream::kFlowing) return;
  Segment* scratch = take_segment(*k.w);
  if (scratch == nullptr) {
    k.in->state = Stream::kDamaged;
    return;
  }
  for (uint64_t read = 0; k.in->state == Stream::kFlowing && read <= kMostAfterEnd;)
    read += inflate_into(*k.in, scratch->data, scratch->capacity);
  release_segment(*k.w, scratch);
}

// The first failure's message, in this order: a file that can't be read, damaged data, a
// cancel, then the entries' own failures in the archive's order.
int judge(const Walk& k, const Writer& w, char* message, size_t size) {
  const Stream state = k.in->state;
  if (state == Stream::kUnreadable) {
    format_with_paths(message, size, "%s isn't a .tar.gz", k.archive);
  } else if (state == Stream::kDamaged || k.in->produced == 0) {
    format_with_paths(message, size, kDamaged, k.archive);
  } else if (state == Stream::kCancelled) {
    copy_text(message, size, "cancelled");
  } else if (writing_failed(w)) {
    if (w.error == ENOSPC) {
      format_with_paths(message, size, "couldn't write %s: is the disk full?", w.failed_path);
    } else {
      format_with_paths(message, size, w.failed_folder ? "couldn't make the folder %s: %s" : "couldn't write %s: %s",
                        w.failed_path, w.failed_reason);
    }
  } else if (k.failed) {
    format_with_paths(message, size, k.failure, k.archive, k.failure_name, true);
  } else if (state == Stream::kFlowing) {
    format_with_paths(message, size, kAfterEnd, k.archive);
  } else {
    return 0;
  }
  return -1;
}

// Runs the walk with the writer beside it; on a failure, what the unpack made goes again.
int walk_and_write(Walk& k, Writer& w, char* message, size_t size) {
  start_writer_lanes(w);
  walk_tar(k);
  if (k.cur != nullptr) {
    Segment* s = k.cur;
    k.cur = k.last = nullptr;
    while (s != nullptr) {
      Segment* next = s->next;
      release_segment(w, s);
      s = next;
    }
  }
  if (!k.failed) finish_stream(k);
  finish_writer_lanes(w);
  const int result = judge(k, w, message, size);
  if (result != 0) remove_what_was_made(w);
  return result;
}

}  // namespace

int unpack_tar_gz_from(const char* archive, const TarGzInput& input, const char* dest,
                       const TarSink& sink, int writers, char* message, size_t size) {
  // The state holds the input buffer and the walk's names: on the heap, not the stack.
  Inflater* in = new (std::nothrow) Inflater;
  Walk* k = new (std::nothrow) Walk;
  Writer* w = new (std::nothrow) Writer;
  const size_t buffer_size = input.size < kInputBytes ? static_cast<size_t>(input.size) : kInputBytes;
  unsigned char* buffer = static_cast<unsigned char*>(malloc(buffer_size > 0 ? buffer_size : 1));
  int result = -1;
  if (in == nullptr || k == nullptr || w == nullptr || buffer == nullptr) {
    format_with_paths(message, size, "%s is empty", archive);
  } else {
    in->input = &input;
    in->buffer = buffer;
    in->buffer_size = buffer_size;
    in->cancel = input.cancel;
    w->sink = &sink;
    w->cancel = input.cancel;
    w->in_turn = (writers & kTarInTurn) != 0;
    writers &= ~kTarInTurn;
    w->lanes = writers < 0 ? 0 : writers > kMostWriters ? kMostWriters : writers;
    // Inflated tar is rarely under four times the archive.
    const uint64_t guess = (input.size * 4 + kBlock - 1) / kBlock * kBlock;
    w->new_capacity = guess < kFirstSegmentLeast ? kFirstSegmentLeast : guess > kSegmentBytes ? kSegmentBytes : static_cast<size_t>(guess);
    k->archive = archive;
    k->dest = dest;
    k->in = in;
    k->w = w;
    int b0 = header_byte(*in), b1 = header_byte(*in), b2 = header_byte(*in), flags = header_byte(*in);
    if (b0 != 0x1F || b1 != 0x8B || b2 != 0x08 || flags < 0) {
      format_with_paths(message, size, "%s isn't a .tar.gz", archive);
    } else if (!skip_header_bytes(*in, 6) || !skip_gzip_header(*in, flags)) {
      format_with_paths(message, size, in->state == Stream::kUnreadable ? "%s isn't a .tar.gz" : kCutShort, archive);
    } else if (inflateInit2(&in->z, -MAX_WBITS) != Z_OK) {
      format_with_paths(message, size, kDamaged, archive);
    } else {
      in->z_ready = true;
      result = walk_and_write(*k, *w, message, size);
    }
    if (in->z_ready) inflateEnd(&in->z);
    free_writer_memory(*w);
  }
  free(buffer);
  delete w;
  delete k;
  delete in;
  return result;
}
