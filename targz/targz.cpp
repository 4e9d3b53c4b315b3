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

// Whatever the walk ended with, inflates the rest of the stream, so that damage anywhere
// in it is found as it was when the whole archive was inflated first.
void finish_stream(Walk& k) {
  if (k.in->state != Stream::kFlowing) return;
  Segment* scratch = take_segment(*k.w);
  if (scratch == nullptr) {
    k.in->state = Stream::kDamaged;
    return;
  }
  while (k.in->state == Stream::kFlowing) inflate_into(*k.in, scratch->data, scratch->capacity);
  release_segment(*k.w, scratch);
}

// Runs the walk with the writer beside it; the message of the first failure, in the order
// the whole-archive unpacker had: a file that can't be read, damaged data, then the entries'
// own failures in the archive's order.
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
  finish_stream(k);
  finish_writer_lanes(w);
  int result = -1;
  if (k.in->state == Stream::kUnreadable) {
    format_into(message, size, "%s isn't a .tar.gz", k.archive);
  } else if (k.in->state == Stream::kDamaged || k.in->z.total_out == 0) {
    format_into(message, size, "%s couldn't be unpacked (its data is damaged)", k.archive);
  } else if (writing_failed(w)) {
    if (w.error == ENOSPC) format_into(message, size, "couldn't write %s: is the disk full?", w.failed_path);
    else format_into(message, size, "couldn't write %s: %s", w.failed_path, strerror(w.error));
  } else if (k.failed) {
    copy_text(message, size, k.message);
  } else {
    result = 0;
  }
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
    format_into(message, size, "%s is empty", archive);
  } else {
    in->input = &input;
    in->buffer = buffer;
    in->buffer_size = buffer_size;
    w->sink = &sink;
    w->in_turn = (writers & kTarInTurn) != 0;
    writers &= ~kTarInTurn;
    w->lanes = writers < 0 ? 0 : writers > kMostWriters ? kMostWriters : writers;
    for (Lane& lane : w->lane) lane.made[0] = 0;
    w->inline_lane.made[0] = 0;
    // Inflated tar is rarely under four times the archive.
    const uint64_t guess = (input.size * 4 + kBlock - 1) / kBlock * kBlock;
    w->new_capacity = guess < kFirstSegmentLeast ? kFirstSegmentLeast : guess > kSegmentBytes ? kSegmentBytes : static_cast<size_t>(guess);
    k->archive = archive;
    k->dest = dest;
    k->in = in;
    k->w = w;
    int b0 = header_byte(*in), b1 = header_byte(*in), b2 = header_byte(*in), flags = header_byte(*in);
    if (b0 != 0x1F || b1 != 0x8B || b2 != 0x08 || flags < 0) {
      format_into(message, size, "%s isn't a .tar.gz", archive);
    } else if (!skip_header_bytes(*in, 6) || !skip_gzip_header(*in, flags)) {
      format_into(message, size, in->state == Stream::kUnreadable ? "%s isn't a .tar.gz" : "%s is cut short", archive);
    } else if (inflateInit2(&in->z, -MAX_WBITS) != Z_OK) {
      format_into(message, size, "%s couldn't be unpacked (its data is damaged)", archive);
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
