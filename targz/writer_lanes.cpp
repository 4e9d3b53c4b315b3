#include "targz/writer_lanes.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/text.h"

namespace targz_detail {

namespace {

// How far the writer may fall behind before the inflater waits for it (beyond the entry the
// walk is reading, which is held whole whatever its size).
constexpr int kLiveSegments = 32;
constexpr int kJobSlots = 64;
// A writer is woken when this many entries wait for it (or the walk must wait for it), not
// for each one: a wake-up per small file costs more than writing it.
constexpr int kWakeBatch = 8;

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

// --- the folder record ---

// Folders are told apart as the disk tells them: on Windows without regard to ASCII case.
uint64_t folder_key(const char* path, size_t length) {
  uint64_t hash = 14695981039346656037ull;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
#ifdef _WIN32
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c | 0x20);
#endif
    if (c == '\\') c = '/';
    hash = (hash ^ c) * 1099511628211ull;
  }
  return hash != 0 ? hash : 1;
}

// Past this many folders the record stops growing: 8 MiB of slots.
constexpr size_t kMostFolderSlots = size_t{1} << 19;
// Past this many bytes of root paths, later roots are not kept.
constexpr size_t kMostRootBytes = size_t{1} << 20;

FolderRecord::Slot* find_slot(FolderRecord& r, uint64_t key) {
  if (r.capacity == 0) return nullptr;
  for (size_t i = key & (r.capacity - 1);; i = (i + 1) & (r.capacity - 1))
    if (r.slots[i].key == key || r.slots[i].key == 0) return &r.slots[i];
}

int folder_state(Writer& w, uint64_t key) {
  std::lock_guard<std::mutex> hold(w.folders.lock);
  FolderRecord::Slot* slot = find_slot(w.folders, key);
  return slot != nullptr && slot->key == key ? slot->state : 0;
}

void record_folder(Writer& w, uint64_t key, int state) {
  FolderRecord& r = w.folders;
  std::lock_guard<std::mutex> hold(r.lock);
  if (r.used * 2 >= r.capacity) {
    const size_t grown = r.capacity == 0 ? 256 : r.capacity * 2;
    if (grown > kMostFolderSlots) return;
    auto* slots = static_cast<FolderRecord::Slot*>(calloc(grown, sizeof(FolderRecord::Slot)));
    if (slots == nullptr) return;
    FolderRecord old = {};
    old.slots = r.slots;
    old.capacity = r.capacity;
    r.slots = slots;
    r.capacity = grown;
    for (size_t i = 0; i < old.capacity; ++i)
      if (old.slots[i].key != 0) *find_slot(r, old.slots[i].key) = old.slots[i];
    free(old.slots);
  }
  FolderRecord::Slot* slot = find_slot(r, key);
  if (slot->key == 0) ++r.used;
  slot->key = key;
  if (state > slot->state) slot->state = state;  // made by one lane, met by another
}

void record_root(Writer& w, const char* path) {
  FolderRecord& r = w.folders;
  std::lock_guard<std::mutex> hold(r.lock);
  const size_t n = strlen(path) + 1;
  if (r.roots == nullptr && (r.roots = static_cast<char*>(malloc(kMostRootBytes))) == nullptr) {
    r.roots_lost = true;
    return;
  }
  if (r.roots_used + n > kMostRootBytes) {
    r.roots_lost = true;
    return;
  }
  memcpy(r.roots + r.roots_used, path, n);
  r.roots_used += n;
}

// Where the folder above path[0, length) ends; 0 when there is none to make (a drive alone).
size_t parent_length(const char* path, size_t length) {
  size_t at = length;
  while (at > 0 && path[at - 1] != '/' && path[at - 1] != '\\') --at;
  if (at <= 1) return 0;
  --at;
  if (at == 2 && path[1] == ':') return 0;
  return at;
}

// The system's words for the failure a sink call just gave, taken on the thread that made it.
void note_reason(Writer& w, Lane& lane, int error) {
  if (w.sink->describe != nullptr) w.sink->describe(w.sink->context, error, lane.failed_reason, sizeof lane.failed_reason);
  else copy_text(lane.failed_reason, sizeof lane.failed_reason, strerror(error));
}

// Makes the folder path[0, length) and those above it that are missing, each with one call
// when the one above is known: from the top of a deep path down, every folder is made once.
// 0, or the error with the folder in lane.failed_path; *made: the unpack made it.
int ensure_folder(Writer& w, Lane& lane, char* path, size_t length, bool* made) {
  const uint64_t key = folder_key(path, length);
  const int state = folder_state(w, key);
  if (state != 0) {
    *made = state == kFolderMade;
    return 0;
  }
  const TarSink& sink = *w.sink;
  const char keep = path[length];
  path[length] = 0;
  *made = false;
  int error = sink.make_dir(sink.context, path, made);
  const size_t parent = parent_length(path, length);
  bool parent_made = false;
  if (error == ENOENT && parent > 0) {
    error = ensure_folder(w, lane, path, parent, &parent_made);
    if (error == 0) error = sink.make_dir(sink.context, path, made);
  } else if (error == 0 && parent > 0) {
    parent_made = folder_state(w, folder_key(path, parent)) == kFolderMade;
  }
  if (error == 0) {
    record_folder(w, key, *made ? kFolderMade : kFolderThere);
    if (*made && !parent_made) record_root(w, path);
  } else if (!lane.failed_folder || lane.failed_path[0] == 0) {
    lane.failed_folder = true;
    copy_text(lane.failed_path, sizeof lane.failed_path, path);
    note_reason(w, lane, error);
  }
  path[length] = keep;
  return error;
}

// --- the writer: folders and files, in the archive's order ---

int fail_file(Writer& w, Lane& lane, const char* path, int error) {
  lane.failed_folder = false;
  copy_text(lane.failed_path, sizeof lane.failed_path, path);
  note_reason(w, lane, error);
  return error;
}

int run_job(Writer& w, Lane& lane, Job& job) {
  const TarSink& sink = *w.sink;
  lane.failed_path[0] = 0;
  lane.failed_folder = false;
  bool folder_made = false;
  if (job.type == '5') return ensure_folder(w, lane, job.path, strlen(job.path), &folder_made);
  if (job.opens) {
    const size_t parent = parent_length(job.path, strlen(job.path));
    if (parent > 0) {
      const int error = ensure_folder(w, lane, job.path, parent, &folder_made);
      if (error != 0) return error;
    }
  }
  if (!is_file_type(job.type)) return 0;
  bool created = false;
  int error = job.opens ? sink.open_file(sink.context, job.path, &lane.handle, folder_made ? nullptr : &created) : 0;
  if (error != 0) {
    lane.handle = -1;
    return fail_file(w, lane, job.path, error);
  }
  if (created) record_root(w, job.path);
  for_each_piece(job.first, job.offset, job.length, [&](Segment*, const unsigned char* data, size_t n) {
    if (error == 0) error = sink.write_file(sink.context, lane.handle, data, n);
  });
  if (job.closes || error != 0) {
    int closed = sink.close_file(sink.context, lane.handle);
    lane.handle = -1;
    if (error == 0) error = closed;
  }
  return error != 0 ? fail_file(w, lane, job.path, error) : 0;
}

// A job runs unless an entry before it in the archive has failed.
// A cancel drops the jobs still queued.
bool job_is_due(const Writer& w, const Job& job) {
  return job.number < w.failed_number.load() && (w.cancel == nullptr || *w.cancel == 0);
}

// Hands the job's data and the job itself back; the writer's lock is held.
void finish_job_locked(Writer& w, Lane& lane, Job* job, int error) {
  for_each_piece(job->first, job->offset, job->length,
                 [&](Segment* s, const unsigned char*, size_t) { release_segment_locked(w, s); });
  if (error != 0 && job->number < w.failed_number.load()) {
    w.error = error;
    w.failed_folder = lane.failed_folder;
    copy_text(w.failed_path, sizeof w.failed_path, lane.failed_path[0] != 0 ? lane.failed_path : job->path);
    copy_text(w.failed_reason, sizeof w.failed_reason, lane.failed_path[0] != 0 ? lane.failed_reason : strerror(error));
    w.failed_number.store(job->number);
  }
  job->next = w.free_jobs;
  w.free_jobs = job;
  if (w.lanes > 0 && &lane != &w.inline_lane) {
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

}  // namespace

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

void submit_job(Writer& w, Job* job) {
  Lane* queued_on = nullptr;
  bool batch_ready = false;
  {
    std::unique_lock<std::mutex> hold(w.lock);
    job->number = w.next_number++;
    for_each_piece(job->first, job->offset, job->length, [](Segment* s, const unsigned char*, size_t) { ++s->refs; });
    // A name that may be another's short form waits for every lane to finish, then is made
    // here, before anything after it is queued.
    if (w.lanes > 0 && tar_name_may_be_alias(job->path)) wait_for_room(w, hold, [] { return true; });
    else if (w.lanes > 0) {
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

void start_writer_lanes(Writer& w) {
  int started = w.in_turn ? w.lanes : 0;
  for (; started < w.lanes; ++started) {
    w.lane[started].writer = &w;
    if (pthread_create(&w.lane[started].thread, nullptr, writer_main, &w.lane[started]) != 0) break;
  }
  w.lanes = started;  // no thread at all: the walk writes each entry itself
}

void finish_writer_lanes(Writer& w) {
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
}

void remove_what_was_made(Writer& w) {
  FolderRecord& r = w.folders;
  size_t end = r.roots_used;
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && r.roots[start - 1] != 0) --start;
    w.sink->remove(w.sink->context, r.roots + start);
    end = start;
  }
  r.roots_used = 0;
}

void free_writer_memory(Writer& w) {
  free(w.folders.slots);
  free(w.folders.roots);
  w.folders.slots = nullptr;
  w.folders.roots = nullptr;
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

}  // namespace targz_detail

namespace {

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

bool tar_name_may_be_alias(const char* path) {
  for (const char* tilde = strchr(path, '~'); tilde != nullptr; tilde = strchr(tilde + 1, '~'))
    if (tilde[1] >= '0' && tilde[1] <= '9') return true;
  return false;
}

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
