#include "targz/targz.h"

#include <pthread.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <new>

#include "common/device_names.h"
#include "common/fs.h"
#include "common/limits.h"
#include "common/text.h"

// The archive is inflated as a stream into a few reused segments and each entry goes to a
// writer thread as soon as its data is all there, so inflating overlaps making the files and
// no memory is touched for the whole tar. Fresh memory costs more than inflating here: each
// first touch of a page is a fault.

namespace {

constexpr size_t kBlock = 512;
constexpr uint64_t kSmallestGzip = 19;  // 10-byte header, empty final block, 8-byte trailer
// Segment sizes are multiples of kBlock, so that a tar header never straddles two segments.
// The first one is sized after the archive, so a small archive takes little memory.
constexpr size_t kSegmentBytes = 64 * 1024;
constexpr size_t kFirstSegmentLeast = 8 * kBlock;
constexpr size_t kInputBytes = 64 * 1024;
// How far the writer may fall behind before the inflater waits for it (beyond the entry the
// walk is reading, which is held whole whatever its size).
constexpr int kLiveSegments = 32;
// Larger files are written as their data comes instead of being held whole first.
constexpr uint64_t kStreamAbove = 1 << 20;
constexpr int kJobSlots = 64;
// A writer is woken when this many entries wait for it (or the walk must wait for it), not
// for each one: a wake-up per small file costs more than writing it.
constexpr int kWakeBatch = 8;
constexpr int kMostWriters = 4;
// Writer threads for files on disk. Measured under Wine on a Python-like tree of 4,800 entries:
// one takes 2.14 s, two 1.75 to 1.98 s, four 1.86 s; natively, where inflating is the cost,
// two match one.
constexpr int kDiskWriters = 2;

// --- the tar data, in segments shared by the walk and the writer ---

struct Segment {
  Segment* next;       // the following tar data
  Segment* free_next;  // on the free list
  size_t capacity;
  size_t length;       // the capacity, except at the end of the stream
  int refs;            // the walk's window, plus one per queued entry whose data lies here
  unsigned char* data;  // just after the record
};

// An entry handed to the writer: a folder, a file and its data, or another kind whose
// parent folders are made. A large file comes as several jobs, the first opening it and the
// last closing it.
struct Job {
  Job* next;
  uint64_t number;  // the entry's place in the archive, for the first failure
  char type;
  bool opens;
  bool closes;
  char path[kUtf8PathBytes];
  Segment* first;  // the data starts at first->data + offset and runs on through next
  size_t offset;
  uint64_t length;
};

// One writer thread's queue. Every entry of one path goes to the same lane, in the archive's
// order, so a large file's pieces and a name given twice are written as they come; different
// paths are made side by side (on Windows, creating and closing small files is where an
// unpack spends its time, and a scanner checks each file as it is closed).
struct Writer;

struct Lane {
  Writer* writer = nullptr;
  Job* head = nullptr;
  Job* tail = nullptr;
  int queued = 0;
  std::condition_variable work;  // a job came, or the queues closed
  char made[kUtf8PathBytes];     // the last parent folder known to be there
  int handle = -1;               // the file being written
  pthread_t thread;
};

struct Writer {
  const TarSink* sink;
  int lanes = 0;  // writer threads; 0: the walk's thread writes each entry itself
  bool in_turn = false;  // the lanes are run by the walk's thread, no thread of their own
  Lane lane[kMostWriters];
  std::mutex lock;
  std::condition_variable room;  // a job finished
  Job* free_jobs = nullptr;
  int jobs = 0;
  int queued = 0;  // in all lanes
  bool closed = false;
  Segment* free_segments = nullptr;
  int live_segments = 0;
  size_t new_capacity = kSegmentBytes;
  uint64_t next_number = 0;
  // The place of the first failure in the archive's order (none: the largest number): later
  // jobs are dropped, earlier ones still run.
  std::atomic<uint64_t> failed_number{UINT64_MAX};
  int error = 0;
  char failed_path[kUtf8PathBytes];
  Lane inline_lane;  // the walk's own, without threads
};

bool is_file_type(char type) { return type == '0' || type == '7' || type == 0; }

void release_segment_locked(Writer& w, Segment* s) {
  if (--s->refs > 0) return;
  s->free_next = w.free_segments;
  w.free_segments = s;
  --w.live_segments;
  w.room.notify_all();
}

// The first item of a free list, taken off it; null when the list is empty.
template <typename T>
T* pop_free(T*& head, T* T::*link) {
  T* item = head;
  if (item != nullptr) head = item->*link;
  return item;
}

// Waits, with the lock held in hold, while full() says the pool is spent and the writer still
// has queued work that will hand items back; the writer is woken first so it can. Lanes run
// in turn are run here instead.
bool run_batch(Writer& w, Lane& lane, bool wait);

template <typename Full>
void wait_for_room(Writer& w, std::unique_lock<std::mutex>& hold, Full full) {
  while (full() && w.queued > 0) {
    if (w.in_turn) {
      hold.unlock();
      for (int i = 0; i < w.lanes; ++i) run_batch(w, w.lane[i], false);
      hold.lock();
      continue;
    }
    for (int i = 0; i < w.lanes; ++i)
      if (w.lane[i].queued > 0) w.lane[i].work.notify_one();
    w.room.wait(hold);
  }
}

// A segment for more tar data. While the writer lags far behind, waits for it to hand
// memory back instead of taking more. Null when there is no memory.
Segment* take_segment(Writer& w) {
  std::unique_lock<std::mutex> hold(w.lock);
  wait_for_room(w, hold, [&] { return w.free_segments == nullptr && w.live_segments >= kLiveSegments; });
  Segment* s = pop_free(w.free_segments, &Segment::free_next);
  if (s == nullptr) {
    s = static_cast<Segment*>(malloc(sizeof(Segment) + w.new_capacity));
    if (s == nullptr) return nullptr;
    s->capacity = w.new_capacity;
    s->data = reinterpret_cast<unsigned char*>(s + 1);
    w.new_capacity = kSegmentBytes;
  }
  ++w.live_segments;
  s->next = nullptr;
  s->length = 0;
  s->refs = 1;
  return s;
}

void release_segment(Writer& w, Segment* s) {
  std::lock_guard<std::mutex> hold(w.lock);
  release_segment_locked(w, s);
}

// Calls f(segment, bytes, count) for each piece of the length bytes from first + offset.
// Never looks past the last piece's segment: the walk may be linking the next one.
template <typename F>
void for_each_piece(Segment* s, size_t offset, uint64_t length, F f) {
  while (length > 0) {
    size_t n = s->length - offset;
    if (n > length) n = static_cast<size_t>(length);
    length -= n;
    Segment* next = length > 0 ? s->next : nullptr;
    f(s, s->data + offset, n);  // may hand s back
    s = next;
    offset = 0;
  }
}

// --- the writer: folders and files, in the archive's order ---

void make_parent_dirs(Writer& w, Lane& lane, char* path) {
  char* slash = strrchr(path, '/');
  char* backslash = strrchr(path, '\\');
  char* cut = slash > backslash ? slash : backslash;
  if (cut == nullptr) return;
  char keep = *cut;
  *cut = 0;
  // Entries of one folder come together: one creation for the lot.
  if (strcmp(path, lane.made) != 0 && w.sink->make_dirs(w.sink->context, path) == 0)
    copy_text(lane.made, sizeof lane.made, path);
  *cut = keep;
}

int run_job(Writer& w, Lane& lane, Job& job) {
  const TarSink& sink = *w.sink;
  if (job.type == '5') {
    sink.make_dirs(sink.context, job.path);
    return 0;
  }
  if (job.opens) make_parent_dirs(w, lane, job.path);
  if (!is_file_type(job.type)) return 0;
  int error = job.opens ? sink.open_file(sink.context, job.path, &lane.handle) : 0;
  if (error != 0) {
    lane.handle = -1;
    return error;
  }
  for_each_piece(job.first, job.offset, job.length, [&](Segment*, const unsigned char* data, size_t n) {
    if (error == 0) error = sink.write_file(sink.context, lane.handle, data, n);
  });
  if (job.closes || error != 0) {
    int closed = sink.close_file(sink.context, lane.handle);
    lane.handle = -1;
    if (error == 0) error = closed;
  }
  return error;
}

// A job runs unless an entry before it in the archive has failed.
bool job_is_due(const Writer& w, const Job& job) { return job.number < w.failed_number.load(); }

bool writing_failed(const Writer& w) { return w.failed_number.load() != UINT64_MAX; }

// Hands the job's data and the job itself back; the writer's lock is held.
void finish_job_locked(Writer& w, Lane& lane, Job* job, int error) {
  for_each_piece(job->first, job->offset, job->length,
                 [&](Segment* s, const unsigned char*, size_t) { release_segment_locked(w, s); });
  if (error != 0 && job->number < w.failed_number.load()) {
    w.error = error;
    copy_text(w.failed_path, sizeof w.failed_path, job->path);
    w.failed_number.store(job->number);
  }
  job->next = w.free_jobs;
  w.free_jobs = job;
  if (w.lanes > 0) {
    --w.queued;
    --lane.queued;
  }
}

// Finishes a list of jobs under one taking of the lock.
void finish_jobs(Writer& w, Lane& lane, Job* jobs, int error) {
  if (jobs == nullptr) return;
  std::lock_guard<std::mutex> hold(w.lock);
  while (jobs != nullptr) {
    Job* next = jobs->next;
    finish_job_locked(w, lane, jobs, error);
    jobs = next;
  }
  w.room.notify_all();
}

// Takes all the lane's queued jobs at once (waiting for some when wait says so) and runs them
// in order, then hands them back together: a lock and a wake-up per batch, not per small file.
// A failed job is handed back at once, so that the jobs after it, in this batch or any other
// lane, are dropped. False when there was none: the queues are closed.
bool run_batch(Writer& w, Lane& lane, bool wait) {
  Job* batch;
  {
    std::unique_lock<std::mutex> hold(w.lock);
    while (wait && lane.head == nullptr && !w.closed) lane.work.wait(hold);
    batch = lane.head;
    if (batch == nullptr) return false;
    lane.head = lane.tail = nullptr;
  }
  Job* done = nullptr;
  Job** done_tail = &done;
  while (batch != nullptr) {
    Job* job = batch;
    batch = job->next;
    job->next = nullptr;
    const int error = job_is_due(w, *job) ? run_job(w, lane, *job) : 0;
    if (error != 0) {
      finish_jobs(w, lane, job, error);
      continue;
    }
    *done_tail = job;
    done_tail = &job->next;
  }
  finish_jobs(w, lane, done, 0);
  return true;
}

void writer_lane(Writer& w, Lane& lane) {
  while (run_batch(w, lane, true)) {
  }
}

void* writer_main(void* context) {
  auto* lane = static_cast<Lane*>(context);
  writer_lane(*lane->writer, *lane);
  return nullptr;
}

// A job slot; waits while the writer has all of them. Null when there is no memory.
Job* take_job(Writer& w) {
  std::unique_lock<std::mutex> hold(w.lock);
  wait_for_room(w, hold, [&] { return w.free_jobs == nullptr && w.jobs >= kJobSlots; });
  Job* job = pop_free(w.free_jobs, &Job::next);
  if (job == nullptr) {
    job = static_cast<Job*>(malloc(sizeof(Job)));
    if (job == nullptr) return nullptr;
    ++w.jobs;
  }
  job->next = nullptr;
  return job;
}

// The job holds every segment its data lies in until the writer is done with it.
void submit_job(Writer& w, Job* job) {
  Lane* queued_on = nullptr;
  bool batch_ready = false;
  {
    std::lock_guard<std::mutex> hold(w.lock);
    job->number = w.next_number++;
    for_each_piece(job->first, job->offset, job->length, [](Segment* s, const unsigned char*, size_t) { ++s->refs; });
    if (w.lanes > 0) {
      Lane& lane = w.lane[tar_writer_lane(job->path, w.lanes)];
      if (lane.tail != nullptr) lane.tail->next = job; else lane.head = job;
      lane.tail = job;
      ++w.queued;
      batch_ready = ++lane.queued >= kWakeBatch;
      if (batch_ready && !w.in_turn) lane.work.notify_one();
      queued_on = &lane;
    }
  }
  if (queued_on == nullptr)
    finish_jobs(w, w.inline_lane, job, job_is_due(w, *job) ? run_job(w, w.inline_lane, *job) : 0);
  else if (batch_ready && w.in_turn)
    run_batch(w, *queued_on, false);
}

// --- the compressed stream ---

enum class Stream { kFlowing, kEnded, kDamaged, kUnreadable };

struct Inflater {
  const TarGzInput* input;
  uint64_t read_at = 0;
  z_stream z{};
  bool z_ready = false;
  Stream state = Stream::kFlowing;
  unsigned char* buffer = nullptr;
  size_t buffer_size = 0;
};

// More compressed bytes into the buffer; false at the end of the file or on a failed read.
bool read_more(Inflater& in) {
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

// One byte of the gzip header; -1 at the end of the file.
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

bool skip_zero_terminated(Inflater& in) {
  for (;;) {
    int b = header_byte(in);
    if (b <= 0) return b == 0;
  }
}

// Reads the gzip member's header (RFC 1952) up to the raw DEFLATE data. False when the
// header runs to the end of the file.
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

// Inflates into out until it is full or the stream stops; the bytes made.
size_t inflate_into(Inflater& in, unsigned char* out, size_t capacity) {
  in.z.next_out = out;
  in.z.avail_out = static_cast<uInt>(capacity);
  while (in.z.avail_out > 0 && in.state == Stream::kFlowing) {
    if (in.z.avail_in == 0 && !read_more(in)) {
      // The data ends before the final block.
      if (in.state == Stream::kFlowing) in.state = Stream::kDamaged;
      break;
    }
    int r = inflate(&in.z, Z_NO_FLUSH);
    if (r == Z_STREAM_END) in.state = Stream::kEnded;
    else if (r != Z_OK && r != Z_BUF_ERROR) in.state = Stream::kDamaged;
  }
  return capacity - in.z.avail_out;
}

// --- the walk over the tar entries ---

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

void walk_fail(Walk& k, const char* format, const char* a, const char* b = nullptr) {
  format_into(k.message, sizeof k.message, format, a, b);
  k.failed = true;
}

// One more segment of tar data at the end of the window; false when the stream has none.
bool grow(Walk& k) {
  if (k.in->state != Stream::kFlowing) return false;
  Segment* s = take_segment(*k.w);
  if (s == nullptr) {
    k.in->state = Stream::kDamaged;
    return false;
  }
  s->length = inflate_into(*k.in, s->data, s->capacity);
  if (s->length == 0) {
    release_segment(*k.w, s);
    return false;
  }
  if (k.last != nullptr) {
    k.last->next = s;
  } else {
    k.cur = s;
    k.off = 0;
  }
  k.last = s;
  k.avail += s->length;
  return true;
}

bool need(Walk& k, uint64_t count) {
  while (k.avail < count)
    if (!grow(k)) return false;
  return true;
}

// Moves the walk's position on, handing back the segments it leaves.
void advance(Walk& k, uint64_t count) {
  k.avail -= count;
  while (k.cur != nullptr) {
    size_t room = k.cur->length - k.off;
    if (count < room) {
      k.off += static_cast<size_t>(count);
      return;
    }
    count -= room;
    Segment* done = k.cur;
    k.cur = done->next;
    k.off = 0;
    if (k.cur == nullptr) k.last = nullptr;
    release_segment(*k.w, done);
  }
}

// The segment holding the byte at bytes past the walk's position, and its offset there.
Segment* locate(const Walk& k, uint64_t at, size_t* offset_in) {
  Segment* s = k.cur;
  uint64_t offset = k.off + at;
  while (offset >= s->length) offset -= s->length, s = s->next;
  *offset_in = static_cast<size_t>(offset);
  return s;
}

// Copies count bytes of the window from at bytes past the position.
void copy_out(const Walk& k, uint64_t at, char* out, size_t count) {
  if (count == 0) return;
  size_t offset;
  Segment* s = locate(k, at, &offset);
  for (size_t done = 0; done < count; s = s->next, offset = 0) {
    size_t n = s->length - offset;
    if (n > count - done) n = count - done;
    memcpy(out + done, s->data + offset, n);
    done += n;
  }
}

void entry_name(const char* header, char* pending, char* name) {
  if (pending[0] != 0) {
    copy_text(name, kUtf8PathBytes, pending);
    pending[0] = 0;
    return;
  }
  size_t at = 0;
  if (memcmp(header + 257, "ustar", 5) == 0 && header[345] != 0) {
    at = strnlen(header + 345, 155);
    memcpy(name, header + 345, at);
    name[at++] = '/';
  }
  const size_t n = strnlen(header, 100);
  memcpy(name + at, header, n);
  name[at + n] = 0;
}

// The pax header's "path=" record becomes the pending name. Its data is read in place when
// it lies in one segment.
void read_pax_entry(Walk& k, uint64_t size) {
  if (size == 0) return;
  Segment* s = k.cur;
  size_t at = k.off + kBlock;
  if (at == s->length) s = s->next, at = 0;
  if (at + size <= s->length) {
    read_pax_path(reinterpret_cast<const char*>(s->data + at), static_cast<size_t>(size), k.pending, kUtf8PathBytes);
    return;
  }
  char* data = static_cast<char*>(malloc(static_cast<size_t>(size)));
  if (data == nullptr) return;
  copy_out(k, kBlock, data, static_cast<size_t>(size));
  read_pax_path(data, static_cast<size_t>(size), k.pending, kUtf8PathBytes);
  free(data);
}

enum class Target { kSkip, kUnsafe, kPlace };

// The entry's name without its final slashes, and whether it may be placed.
// Whether the destination folder, a separator and a name of this length fit one path (as
// join_path makes it) without being cut.
bool destination_fits(const char* dest, size_t name_length) {
  const size_t d = strlen(dest);
  const size_t separator = d > 0 && (dest[d - 1] == '/' || dest[d - 1] == '\\') ? 0 : 1;
  return d + separator + name_length < kUtf8PathBytes;
}

Target entry_target(Walk& k) {
  size_t n = strlen(k.name);
  while (n > 0 && k.name[n - 1] == '/') k.name[--n] = 0;
  if (n == 0) return Target::kSkip;
  // A path cut to fit would name another file: one Windows changes again, or one ending in "..".
  return tar_path_is_safe(k.name) && destination_fits(k.dest, n) ? Target::kPlace : Target::kUnsafe;
}

// Hands count bytes of data from at bytes past the walk's position to the writer.
bool submit(Walk& k, char type, uint64_t at, uint64_t count, bool opens, bool closes) {
  Job* job = take_job(*k.w);
  if (job == nullptr) {
    walk_fail(k, "%s couldn't be unpacked (its data is damaged)", k.archive);
    return false;
  }
  job->type = type;
  job->opens = opens;
  job->closes = closes;
  join_path(job->path, sizeof job->path, k.dest, k.name);
  job->first = nullptr;
  job->offset = 0;
  job->length = count;
  if (count > 0) job->first = locate(k, at, &job->offset);
  submit_job(*k.w, job);
  return true;
}

// A large file, header and all, written piece by piece as the stream gives its data.
void stream_file(Walk& k, char type, uint64_t size, uint64_t padded) {
  advance(k, kBlock);
  bool opened = false;
  for (uint64_t left = size; left > 0;) {
    if (writing_failed(*k.w)) return;
    if (k.avail == 0 && !grow(k)) {
      if (opened) submit(k, type, 0, 0, false, true);
      return walk_fail(k, "%s is cut short", k.archive);
    }
    const uint64_t n = left < k.avail ? left : k.avail;
    if (!submit(k, type, 0, n, !opened, n == left)) return;
    opened = true;
    advance(k, n);
    left -= n;
  }
  if (!need(k, padded - size)) return walk_fail(k, "%s is cut short", k.archive);
  advance(k, padded - size);
}

// Walks the entries until the end of the archive or the first failure, which is left in
// k.message (a stream that stopped is judged by the caller).
void walk_tar(Walk& k) {
  while (!writing_failed(*k.w)) {
    if (!need(k, kBlock)) return;
    const char* header = reinterpret_cast<const char*>(k.cur->data + k.off);
    if (header[0] == 0) return;
    const uint64_t size = read_octal(header + 124, 12);
    const uint64_t padded = (size + kBlock - 1) / kBlock * kBlock;
    const char type = header[156];
    const bool streamed = is_file_type(type) && size > kStreamAbove;
    if (!streamed && !need(k, kBlock + padded)) return walk_fail(k, "%s is cut short", k.archive);
    entry_name(header, k.pending, k.name);
    if (type == 'x') {
      read_pax_entry(k, size);
    } else if (type == 'L') {
      size_t n = size < kUtf8PathBytes - 1 ? static_cast<size_t>(size) : kUtf8PathBytes - 1;
      copy_out(k, kBlock, k.pending, n);
      k.pending[n] = 0;
    } else if (type != 'g') {
      const Target target = entry_target(k);
      // A streamed entry is checked for its whole length only now, as the others were.
      if (target != Target::kPlace && streamed && !need(k, kBlock + padded))
        return walk_fail(k, "%s is cut short", k.archive);
      if (target == Target::kUnsafe)
        return walk_fail(k, "%s holds a file outside its folder: %s", k.archive, k.name);
      if (target == Target::kPlace && streamed) {
        stream_file(k, type, size, padded);
        if (k.failed) return;
        continue;
      }
      if (target == Target::kPlace && !submit(k, type, kBlock, is_file_type(type) ? size : 0, true, true)) return;
    }
    advance(k, kBlock + padded);
  }
}

// --- the disk ---

int disk_make_dirs(void*, const char* path) { return is_dir(path) ? 0 : make_dirs(path); }

int disk_open(void*, const char* path, int* handle) {
  errno = 0;
  *handle = open_write_fd(path);
  if (*handle >= 0) return 0;
  return errno != 0 ? errno : ENOENT;
}

int disk_write(void*, int handle, const void* data, size_t count) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    errno = 0;
    int64_t n = write_fd(handle, p, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno != 0 ? errno : EIO;
    // A write that takes nothing and names no error: the volume has no room left (the
    // Windows run-time library says the same).
    if (n == 0) return ENOSPC;
    p += n;
    count -= static_cast<size_t>(n);
  }
  return 0;
}

int disk_close(void*, int handle) {
  errno = 0;
  if (close_write_fd(handle) == 0) return 0;
  return errno != 0 ? errno : EIO;
}

struct DiskInput {
  int fd;
};

int64_t disk_read(void* context, void* buffer, size_t count, uint64_t offset) {
  int fd = static_cast<DiskInput*>(context)->fd;
  size_t done = 0;
  while (done < count) {
    int64_t n = read_at_fd(fd, static_cast<char*>(buffer) + done, count - done, offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done > 0 ? static_cast<int64_t>(done) : -1;
}

// atol over data[0, length): blanks, a sign and digits, never past the end. Values beyond
// any record length are clamped.
long long bounded_atol(const char* p, size_t length) {
  size_t i = 0;
  while (i < length && (p[i] == ' ' || (p[i] >= '\t' && p[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < length && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
  long long value = 0;
  for (; i < length && p[i] >= '0' && p[i] <= '9'; ++i) {
    value = value * 10 + (p[i] - '0');
    if (value > (1LL << 40)) value = 1LL << 40;
  }
  return negative ? -value : value;
}

bool component_is_safe(const char* p, size_t n) {
  if (n == 0 || (n == 1 && p[0] == '.')) return true;
  if (n == 2 && p[0] == '.' && p[1] == '.') return false;
  // Windows drops a final dot or blank, so the file would take another name.
  if (p[n - 1] == '.' || p[n - 1] == ' ') return false;
  return !is_windows_device_name(p, n, true);
}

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

void free_writer_memory(Writer& w) {
  while (w.free_segments != nullptr) {
    Segment* s = w.free_segments;
    w.free_segments = s->free_next;
    free(s);
  }
  while (w.free_jobs != nullptr) {
    Job* j = w.free_jobs;
    w.free_jobs = j->next;
    free(j);
  }
}

// Runs the walk with the writer beside it; the message of the first failure, in the order
// the whole-archive unpacker had: a file that can't be read, damaged data, then the entries'
// own failures in the archive's order.
int walk_and_write(Walk& k, Writer& w, char* message, size_t size) {
  int started = w.in_turn ? w.lanes : 0;
  for (; started < w.lanes; ++started) {
    w.lane[started].writer = &w;
    if (pthread_create(&w.lane[started].thread, nullptr, writer_main, &w.lane[started]) != 0) break;
  }
  w.lanes = started;  // no thread at all: the walk writes each entry itself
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
  if (w.lanes > 0 && w.in_turn) {
    for (int i = 0; i < w.lanes; ++i) run_batch(w, w.lane[i], false);
  } else if (w.lanes > 0) {
    {
      std::lock_guard<std::mutex> hold(w.lock);
      w.closed = true;
      for (int i = 0; i < w.lanes; ++i) w.lane[i].work.notify_one();
    }
    for (int i = 0; i < w.lanes; ++i) pthread_join(w.lane[i].thread, nullptr);
  }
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

// Each byte's part in the lane's hash: 0 for a UTF-8 continuation byte (its sequence counts
// once, through its lead byte).
struct LaneFold {
  unsigned char of[256];
  constexpr LaneFold() : of() {
    for (int c = 0; c < 256; ++c) {
      int v = c >= 'A' && c <= 'Z' ? c | 0x20 : c == '\\' ? '/' : c;
      if (v == 'i' || v == 's' || v == 'k' || c >= 0xC0) v = '*';
      if (c >= 0x80 && c < 0xC0) v = 0;
      of[c] = static_cast<unsigned char>(v);
    }
  }
};
constexpr LaneFold kLaneFold;

}  // namespace

// Two names that fold together differ only where both have a letter, and an ASCII letter's
// only partners outside ASCII are those of i and s (dotless i, long s) and k (Kelvin sign).
// So the lane comes from the path with ASCII letters in lower case, except i, s and k, which
// count as one wildcard together with every other character (a whole UTF-8 sequence, through
// its lead byte), and with both separators as one.
int tar_writer_lane(const char* path, int lanes) {
  uint32_t hash = 2166136261u;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p; ++p) {
    const unsigned char c = kLaneFold.of[*p];
    if (c != 0) hash = (hash ^ c) * 16777619u;
  }
  return lanes > 0 ? static_cast<int>(hash % static_cast<uint32_t>(lanes)) : 0;
}

uint64_t read_octal(const char* field, size_t width) {
  size_t i = 0;
  while (i < width && (field[i] == 0 || field[i] == ' ')) ++i;
  uint64_t value = 0;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) value = value * 8 + (field[i] - '0');
  return value;
}

bool tar_path_is_safe(const char* name) {
  if (name[0] == 0 || name[0] == '/' || name[0] == '\\') return false;
  if (strchr(name, ':') != nullptr) return false;
  for (const char* component = name;;) {
    const size_t n = strcspn(component, "/\\");
    if (!component_is_safe(component, n)) return false;
    if (component[n] == 0) return true;
    component += n + 1;
  }
}

bool read_pax_path(const char* data, size_t size, char* name, size_t name_size) {
  bool found = false;
  size_t at = 0;
  while (at < size) {
    const char* blank = static_cast<const char*>(memchr(data + at, ' ', size - at));
    if (blank == nullptr) break;
    long long length = bounded_atol(data + at, size - at);
    if (length < 1 || static_cast<unsigned long long>(length) > size - at) break;
    const size_t end = at + static_cast<size_t>(length);
    const size_t keyword = static_cast<size_t>(blank - data) + 1;
    // "path=" and the record's final line feed must both lie inside the record.
    if (keyword + 5 < end && memcmp(data + keyword, "path=", 5) == 0) {
      size_t value = keyword + 5;
      size_t n = end - 1 - value;
      if (name_size > 0) {
        if (n > name_size - 1) n = name_size - 1;
        memcpy(name, data + value, n);
        name[n] = 0;
      }
      found = true;
    }
    at = end;
  }
  return found;
}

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

int unpack_tar_gz(const char* archive, const char* dest, char* message, size_t size) {
  DiskInput file{open_read_fd(archive)};
  if (file.fd < 0) return format_into(message, size, "couldn't open %s: %s", archive, strerror(errno)), -1;
  // Sizes of 2 GiB or more count as empty, as unreadable ones do.
  int64_t length = file_size_fd(file.fd);
  if (length < static_cast<int64_t>(kSmallestGzip) || length > INT32_MAX) {
    close_fd(file.fd);
    return format_into(message, size, "%s is empty", archive), -1;
  }
  const TarGzInput input{&file, static_cast<uint64_t>(length), disk_read};
  const TarSink disk{nullptr, disk_make_dirs, disk_open, disk_write, disk_close};
  int result = unpack_tar_gz_from(archive, input, dest, disk, kDiskWriters, message, size);
  close_fd(file.fd);
  return result;
}
