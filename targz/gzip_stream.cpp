#include "targz/gzip_stream.h"

namespace targz_detail {

namespace {

// More compressed bytes into the buffer; false at the end of the file, on a failed read or
// once the caller cancelled (each read is at most kInputBytes, so a cancel is seen within
// one buffer's inflating).
bool read_more(Inflater& in) {
  if (in.cancel != nullptr && *in.cancel != 0) {
    in.state = Stream::kCancelled;
    return false;
  }
  if (in.read_at >= in.input->size) return false;
  uint64_t left = in.input->size - in.read_at;
  size_t want = left < in.buffer_size ? static_cast<size_t>(left) : in.buffer_size;
  int64_t got = in.input->read(in.input->context, in.buffer, want, in.read_at);
  if (got <= 0) {
    in.state = Stream::kUnreadable;
    return false;
  }
  in.read_at += static_cast<uint64_t>(got);
  in.z.next_in = in.buffer;
  in.z.avail_in = static_cast<uInt>(got);
  return true;
}

}  // namespace

int header_byte(Inflater& in) {
  if (in.z.avail_in == 0 && !read_more(in)) return -1;
  --in.z.avail_in;
  return *in.z.next_in++;
}

bool skip_header_bytes(Inflater& in, size_t count) {
  for (; count > 0; --count)
    if (header_byte(in) < 0) return false;
  return true;
}

namespace {

bool skip_zero_terminated(Inflater& in) {
  for (;;) {
    int b = header_byte(in);
    if (b <= 0) return b == 0;
  }
}

// A little-endian 32-bit trailer word; false at the end of the file.
bool read_le32(Inflater& in, uint32_t* value) {
  *value = 0;
  for (int i = 0; i < 4; ++i) {
    const int b = header_byte(in);
    if (b < 0) return false;
    *value |= static_cast<uint32_t>(b) << (8 * i);
  }
  return true;
}

// A member's DEFLATE data ended: its trailer must match what it gave, and what follows is
// either the next member or the end of the stream.
void end_member(Inflater& in) {
  uint32_t crc, length;
  if (!read_le32(in, &crc) || !read_le32(in, &length) || crc != in.crc ||
      length != static_cast<uint32_t>(in.member_bytes)) {
    if (in.state == Stream::kFlowing) in.state = Stream::kDamaged;
    return;
  }
  const int b0 = header_byte(in);
  if (b0 < 0) {
    if (in.state == Stream::kFlowing) in.state = Stream::kEnded;
    return;
  }
  const int b1 = header_byte(in);
  if (b0 != 0x1F || b1 != 0x8B) {
    // Bytes after the last member that don't begin another one are ignored, as gzip does.
    if (in.state == Stream::kFlowing) in.state = Stream::kEnded;
    return;
  }
  const int method = header_byte(in), flags = header_byte(in);
  if (method != 0x08 || flags < 0 || !skip_header_bytes(in, 6) || !skip_gzip_header(in, flags) ||
      inflateReset(&in.z) != Z_OK) {
    if (in.state == Stream::kFlowing) in.state = Stream::kDamaged;
    return;
  }
  in.crc = 0;
  in.member_bytes = 0;
}

}  // namespace

bool skip_gzip_header(Inflater& in, int flags) {
  if (flags & 0x04) {
    int lo = header_byte(in), hi = header_byte(in);
    if (lo < 0 || hi < 0 || !skip_header_bytes(in, static_cast<size_t>(lo | (hi << 8)))) return false;
  }
  if ((flags & 0x08) && !skip_zero_terminated(in)) return false;
  if ((flags & 0x10) && !skip_zero_terminated(in)) return false;
  if ((flags & 0x02) && !skip_header_bytes(in, 2)) return false;
  return in.z.avail_in > 0 || read_more(in);
}

size_t inflate_into(Inflater& in, unsigned char* out, size_t capacity) {
  in.z.next_out = out;
  in.z.avail_out = static_cast<uInt>(capacity);
  while (in.z.avail_out > 0 && in.state == Stream::kFlowing) {
    if (in.z.avail_in == 0 && !read_more(in)) {
      // The data ends before the final block.
      if (in.state == Stream::kFlowing) in.state = Stream::kDamaged;
      break;
    }
    unsigned char* const from = in.z.next_out;
    const int r = inflate(&in.z, Z_NO_FLUSH);
    const size_t made = static_cast<size_t>(in.z.next_out - from);
    in.crc = static_cast<uint32_t>(crc32(in.crc, from, static_cast<uInt>(made)));
    in.member_bytes += made;
    in.produced += made;
    if (r == Z_STREAM_END) end_member(in);
    else if (r != Z_OK && r != Z_BUF_ERROR) in.state = Stream::kDamaged;
  }
  return capacity - in.z.avail_out;
}

}  // namespace targz_detail
