#include "gamefiles/game_files_check.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include <pthread.h>

#include "common/limits.h"
#include "common/sha256.h"
#include "common/text.h"

namespace {

constexpr size_t kMostRecordBytes = 64 << 20;

// What a start can compare without reading: the identity tells a change only with a file id
// and a change time.
bool tells_changes(const FileState& id) {
  return id.change_time != 0 && (id.file_id[0] | id.file_id[1]) != 0;
}

bool same_state(const FileState& a, const FileState& b) {
  return a.volume == b.volume && a.file_id[0] == b.file_id[0] && a.file_id[1] == b.file_id[1] &&
         a.size == b.size && a.write_time == b.write_time && a.change_time == b.change_time;
}

size_t index_of(const GameFilesCheck* check, const GameFileEntry* entry) {
  return static_cast<size_t>(entry - check->list->entries);
}

// Exactly digits hex digits at *at (the record writes them padded); moves past them.
bool read_hex(const char** at, int digits, unsigned long long* value) {
  unsigned long long v = 0;
  for (int i = 0; i < digits; ++i) {
    const char c = (*at)[i];
    const int d = c >= '0' && c <= '9' ? c - '0' : (c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1);
    if (d < 0) return false;
    v = v << 4 | static_cast<unsigned>(d);
  }
  *at += digits;
  *value = v;
  return true;
}

// A decimal number (a '-' first where signed) ended by a space; moves past the space.
bool read_decimal(const char** at, bool is_signed, long long* value) {
  const char* p = *at;
  const bool negative = is_signed && *p == '-';
  if (negative) ++p;
  unsigned long long v = 0;
  const char* digits = p;
  for (; *p >= '0' && *p <= '9' && p - digits < 20; ++p) v = v * 10 + static_cast<unsigned>(*p - '0');
  if (p == digits || *p != ' ') return false;
  *value = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
  *at = p + 1;
  return true;
}

// One record line: "<volume> <file id> <size> <write time> <change time> <path>", as
// fill_record writes it (read by hand: a start reads one line per listed file).
bool parse_record_line(const char* line, FileState* id, const char** path) {
  unsigned long long volume = 0, high = 0, low = 0;
  long long size = 0, write_time = 0, change_time = 0;
  const char* at = line;
  if (!read_hex(&at, 16, &volume) || *at++ != ' ' || !read_hex(&at, 16, &high) ||
      !read_hex(&at, 16, &low) || *at++ != ' ' || !read_decimal(&at, false, &size) ||
      !read_decimal(&at, true, &write_time) || !read_decimal(&at, true, &change_time))
    return false;
  *id = FileState{volume, {low, high}, static_cast<uint64_t>(size), write_time, change_time};
  *path = at;
  return true;
}

// The entry a record line names: the record lists them in the list's order, so the one after
// the last found is tried before the lookup.
const GameFileEntry* recorded_entry(const GameFilesList* list, size_t* next, const char* path) {
  const size_t length = strlen(path);
  const GameFileEntry* entry = nullptr;
  if (*next < list->count && list->entries[*next].path_length == length &&
      memcmp(listed_path(list, list->entries[*next]), path, length) == 0)
    entry = &list->entries[*next];
  else
    entry = find_listed_file(list, path, length);
  if (entry != nullptr) *next = static_cast<size_t>(entry - list->entries) + 1;
  return entry;
}

void settle_unreadable(GameFilesCheck* check, size_t index, const char* path, const char* why) {
  check->state[index] = kGameFileUnreadable;
  int expected = 0;
  if (check->reason_taken.compare_exchange_strong(expected, 1))
    format_into(check->reason, sizeof check->reason, "%s", why);
  (void)path;
}

// The path as Windows shows it.
void shown_path(const char* path, char* out, size_t size) {
  copy_text(out, size, path);
  for (char* p = out; *p; ++p)
    if (*p == '/') *p = '\\';
}

}  // namespace

int init_game_files_check(GameFilesCheck* check, const GameFilesList* list) {
  check->list = list;
  const size_t n = list->count ? list->count : 1;
  check->state = static_cast<uint8_t*>(calloc(n, 1));
  check->remembered = static_cast<FileState*>(calloc(n, sizeof(FileState)));
  check->has_remembered = static_cast<uint8_t*>(calloc(n, 1));
  check->order = static_cast<size_t*>(calloc(n, sizeof(size_t)));
  check->planned = 0;
  check->folder_known = false;
  check->remembered_changed = false;
  check->next = 0;
  check->bytes_done = 0;
  check->bytes_total = 0;
  check->hashed = 0;
  check->cancel = 0;
  check->reason[0] = '\0';
  check->reason_taken = 0;
  check->settle_ticks = 2 * kFileTicksPerSecond;
  if (check->state && check->remembered && check->has_remembered && check->order) return 0;
  free_game_files_check(check);
  return -1;
}

void free_game_files_check(GameFilesCheck* check) {
  free(check->state);
  free(check->remembered);
  free(check->has_remembered);
  free(check->order);
  check->order = nullptr;
  check->state = nullptr;
  check->remembered = nullptr;
  check->has_remembered = nullptr;
}

bool load_remembered_files(GameFilesCheck* check, const char* path, const char* folder) {
  char* text = nullptr;
  size_t size = 0;
  if (read_whole_file(path, kMostRecordBytes, &text, &size) != 0) return false;
  char list_digest[65], header[kUtf8PathBytes + 96];
  digest_to_text(check->list->digest, list_digest);
  format_into(header, sizeof header, "# TOLV-PC: game files found good\nfolder=%s\nlist=%s\n",
              folder, list_digest);
  const size_t header_length = strlen(header);
  bool ok = size >= header_length && memcmp(text, header, header_length) == 0;
  size_t next = 0;
  for (char* line = text + header_length; ok && line < text + size;) {
    char* end = strchr(line, '\n');
    if (end == nullptr) break;  // a record cut short: its last line counts for nothing
    *end = '\0';
    FileState id;
    const char* file = nullptr;
    if (parse_record_line(line, &id, &file)) {
      const GameFileEntry* entry = recorded_entry(check->list, &next, file);
      if (entry != nullptr && entry->size == id.size) {
        const size_t i = index_of(check, entry);
        check->remembered[i] = id;
        check->has_remembered[i] = 1;
      }
    }
    line = end + 1;
  }
  free(text);
  check->folder_known = ok;
  return ok;
}

namespace {

struct RecordWriter {
  const GameFilesCheck* check;
  const char* folder;
};

bool fill_record(void* context, FILE* out) {
  auto* w = static_cast<RecordWriter*>(context);
  const GameFilesCheck* check = w->check;
  char list_digest[65];
  digest_to_text(check->list->digest, list_digest);
  if (fprintf(out, "# TOLV-PC: game files found good\nfolder=%s\nlist=%s\n", w->folder,
              list_digest) < 0)
    return false;
  for (size_t i = 0; i < check->list->count; ++i) {
    if (!check->has_remembered[i]) continue;
    const FileState& id = check->remembered[i];
    if (fprintf(out, "%016llx %016llx%016llx %llu %lld %lld %s\n",
                static_cast<unsigned long long>(id.volume),
                static_cast<unsigned long long>(id.file_id[1]),
                static_cast<unsigned long long>(id.file_id[0]),
                static_cast<unsigned long long>(id.size), static_cast<long long>(id.write_time),
                static_cast<long long>(id.change_time),
                listed_path(check->list, check->list->entries[i])) < 0)
      return false;
  }
  return true;
}

}  // namespace

int save_remembered_files(const GameFilesCheck* check, const char* path, const char* folder) {
  RecordWriter writer = {check, folder};
  return write_file_whole(path, fill_record, &writer);
}

long note_seen_file(GameFilesCheck* check, const char* path, size_t length, const FileState& seen) {
  const GameFileEntry* entry = find_listed_file(check->list, path, length);
  if (entry == nullptr) return -1;
  const size_t i = index_of(check, entry);
  if (seen.size != entry->size)
    check->state[i] = kGameFileWrongSize;
  else if (check->has_remembered[i] && tells_changes(seen) && same_state(seen, check->remembered[i]))
    check->state[i] = kGameFileGood;
  else
    check->state[i] = kGameFileToHash;
  return static_cast<long>(i);
}

size_t plan_hashing(GameFilesCheck* check) {
  size_t count = 0;
  check->bytes_total = 0;
  const GameFileEntry* entries = check->list->entries;
  for (size_t i = 0; i < check->list->count; ++i) {
    if (check->state[i] != kGameFileToHash) continue;
    check->order[count++] = i;
    check->bytes_total += entries[i].size;
  }
  // Ties in list order, so that a run is the same every time.
  std::stable_sort(check->order, check->order + count,
                   [entries](size_t a, size_t b) { return entries[a].size > entries[b].size; });
  check->planned = count;
  check->next = 0;
  check->bytes_done = 0;
  check->hashed = 0;
  return count;
}

void hash_listed_file(GameFilesCheck* check, size_t index, const char* path, uint8_t* buffer,
                      size_t buffer_size) {
  const GameFileEntry& entry = check->list->entries[index];
  const int fd = open_read_fd(path);
  if (fd < 0) {
    char why[kGameFileReasonBytes];
    // Opened again only for the system's own words.
    if (read_file_head(path, nullptr, 0, why, sizeof why) >= 0) copy_text(why, sizeof why, strerror(errno));
    settle_unreadable(check, index, path, why);
    return;
  }
  ++check->hashed;
  FileState before{}, after{};
  const bool known = file_state_fd(fd, &before) == 0;
  Sha256 hash;
  sha256_init(&hash, kSha256Auto);
  uint64_t offset = 0;
  int64_t n = 0;
  while (check->cancel.load(std::memory_order_relaxed) == 0 &&
         ((n = read_at_fd(fd, buffer, buffer_size, offset)) > 0 || (n < 0 && errno == EINTR))) {
    if (n < 0) continue;
    sha256_update(&hash, buffer, static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
    check->bytes_done.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
  }
  const int error = errno;
  const bool stable = known && file_state_fd(fd, &after) == 0 && same_state(before, after);
  close_fd(fd);
  if (check->cancel.load() != 0) return;  // left to hash: nothing is settled by a cancel
  if (n < 0) {
    settle_unreadable(check, index, path, strerror(error));
    return;
  }
  char text[65];
  sha256_final_text(&hash, text);
  uint8_t digest[32];
  parse_digest_text(text, 64, digest);
  if (offset != entry.size) {
    check->state[index] = kGameFileWrongSize;  // it changed size since the walk
    return;
  }
  if (memcmp(digest, entry.digest, 32) != 0) {
    check->state[index] = kGameFileDamaged;
    return;
  }
  check->state[index] = kGameFileGood;
  // Remembered only for bytes that stood still while they were read, and settled before.
  if (stable && tells_changes(before) && file_time_now() - before.change_time >= check->settle_ticks) {
    check->remembered[index] = before;
    check->has_remembered[index] = 1;
    check->remembered_changed = true;
  }
}

int hash_worker_count(int cores) {
  return cores < 1 ? 1 : (cores < kMostHashWorkers ? cores : kMostHashWorkers);
}

void hash_planned_files(GameFilesCheck* check, const char* folder, uint8_t* buffer,
                        size_t buffer_size) {
  char path[kUtf8PathBytes];
  for (;;) {
    if (check->cancel.load() != 0) return;
    const size_t at = check->next.fetch_add(1);
    if (at >= check->planned) return;
    const size_t i = check->order[at];
    join_path(path, sizeof path, folder, listed_path(check->list, check->list->entries[i]));
    hash_listed_file(check, i, path, buffer, buffer_size);
  }
}

size_t count_game_file_problems(const GameFilesCheck* check) {
  size_t n = 0;
  for (size_t i = 0; i < check->list->count; ++i) n += check->state[i] != kGameFileGood;
  return n;
}

void format_game_files_warning(const GameFilesCheck* check, char* out, size_t size) {
  out[0] = '\0';
  const size_t problems = count_game_file_problems(check);
  if (problems == 0) return;
  size_t used = static_cast<size_t>(
      format_into(out, size, "%s of the game's files %s not as on the disc:\n",
                  problems == 1 ? "One" : "Some", problems == 1 ? "is" : "are"));
  int named = 0;
  for (size_t i = 0; i < check->list->count && named < kMostNamedFiles; ++i) {
    const uint8_t state = check->state[i];
    if (state == kGameFileGood) continue;
    char path[kUtf8PathBytes];
    shown_path(listed_path(check->list, check->list->entries[i]), path, sizeof path);
    const char* what = state == kGameFileMissing     ? "is missing"
                       : state == kGameFileWrongSize ? "has the wrong size"
                       : state == kGameFileDamaged   ? "is damaged: its contents differ from the disc's"
                       : state == kGameFileToHash    ? "was not checked"
                                                     : "could not be read: ";
    used += static_cast<size_t>(format_into(out + used, size - used, "\n%s %s%s", path, what,
                                            state == kGameFileUnreadable ? check->reason : ""));
    ++named;
  }
  if (problems > kMostNamedFiles)
    used += static_cast<size_t>(
        format_into(out + used, size - used, "\nand %llu more", static_cast<unsigned long long>(problems - kMostNamedFiles)));
  format_into(out + used, size - used,
              "\n\nThe game may crash or misbehave with these files. Copy the game from the disc "
              "again, or unpack its disc image again.\n\nStart the game anyway?");
}

void remembered_record_name(const char* folder, char* out, size_t size) {
  Sha256 hash;
  sha256_init(&hash, kSha256Auto);
  for (const char* p = folder; *p; ++p) {
    char c = *p;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c == '/') c = '\\';
    sha256_update(&hash, &c, 1);
  }
  char text[65];
  sha256_final_text(&hash, text);
  format_into(out, size, "game-files-%.16s.txt", text);
}

namespace {

// The hashers' bounds: the copies of what the extraction wrote that they may be behind by, in
// pieces of the copy's size, and the files begun and not yet settled. A file that outruns
// the pieces is read back from the disk from there on, so the extraction never waits for a
// digest (one file's SHA-256 is slower than writing it) but for a free job.
constexpr int kMostUnpackHashers = 4;
constexpr int kUnpackPieces = 8;
constexpr size_t kUnpackPieceBytes = kCopyChunk;
constexpr int kUnpackJobs = 32;

struct UnpackPiece {
  uint8_t* data;
  size_t count;
  int next;  // the file's next piece, or the next free one; -1: none
};

// One file between its begin and the hashers' verdict.
struct UnpackJob {
  long index;          // its listed entry; -1: the job is free
  uint64_t order;      // its place in the unpack
  Sha256 hash;
  int first, last;     // its pieces to hash, oldest first (-1: none)
  uint64_t written;    // bytes the extraction wrote
  uint64_t hashed;     // bytes hashed, from the pieces and the disk
  bool from_disk;      // the pieces ran out: the bytes after them are read back
  bool unknown;        // they could not be read back: the file stays to check
  int fd;              // open to read back, or -1
  bool ended;          // closed: every piece is queued
  bool busy;           // a hasher has it
  char path[kUtf8PathBytes];
};

}  // namespace

struct UnpackHashers {
  std::mutex lock;
  std::condition_variable work;  // a piece or an end queued, or the hashers told to end
  std::condition_variable room;  // a piece or a job freed
  UnpackPiece pieces[kUnpackPieces];
  int free_piece;
  UnpackJob jobs[kUnpackJobs];
  int open_jobs;
  uint64_t begun;
  long damaged;            // the first damaged file written, or -1
  uint64_t damaged_order;
  bool ending, dropping;   // the hashers end when idle; or at once, settling nothing more
  pthread_t threads[kMostUnpackHashers];
  int thread_count;
  int threads_begun;       // each hasher's read-back buffer is the one of its number
  uint8_t* memory;         // the pieces, then one read-back buffer per hasher
};

namespace {

void refuse_damaged(const GameFilesCheck* check, size_t index, char* error, size_t error_size) {
  char shown[kUtf8PathBytes];
  shown_path(listed_path(check->list, check->list->entries[index]), shown, sizeof shown);
  format_into(error, error_size,
              "%s in the disc image is damaged: its contents differ from the disc's. Unpacking "
              "the image again would not help: make the image again from the disc, or get "
              "another copy of it.",
              shown);
}

// Whether the file hashed into hash is the listed one.
bool written_as_listed(const GameFileEntry& entry, Sha256* hash) {
  char text[65];
  uint8_t digest[32];
  sha256_final_text(hash, text);
  parse_digest_text(text, 64, digest);
  return hash->length == entry.size && memcmp(digest, entry.digest, 32) == 0;
}

// The identity of a file written, for the record once it is found good.
bool written_identity(const char* path, FileState* id) {
  const int fd = open_read_fd(path);
  const bool known = fd >= 0 && file_state_fd(fd, id) == 0 && tells_changes(*id);
  if (fd >= 0) close_fd(fd);
  return known;
}

void remember_written(GameFilesCheck* check, size_t index, const FileState& id) {
  check->remembered[index] = id;
  check->has_remembered[index] = 1;
  check->remembered_changed = true;
}

bool reads_back(const UnpackJob& job) { return job.from_disk && !job.unknown && job.hashed < job.written; }

// The oldest job with work a hasher may take: a piece, bytes to read back, or its verdict once
// ended and all hashed.
UnpackJob* next_job(UnpackHashers* h) {
  UnpackJob* best = nullptr;
  for (UnpackJob& job : h->jobs)
    if (job.index >= 0 && !job.busy && (job.first >= 0 || reads_back(job) || job.ended) &&
        (best == nullptr || job.order < best->order))
      best = &job;
  return best;
}

// Reads back and hashes the job's bytes from hashed up to until (what was written when the
// hasher took it), through buffer; unknown when they can't be read. Runs unlocked: the job
// is this hasher's while busy.
void hash_written_back(UnpackJob* job, uint64_t until, uint8_t* buffer) {
  if (job->fd < 0) job->fd = open_read_fd(job->path);
  uint64_t at = job->hashed;
  while (job->fd >= 0 && at < until) {
    const uint64_t left = until - at;
    const int64_t n = read_at_fd(job->fd, buffer, left < kUnpackPieceBytes ? left : kUnpackPieceBytes, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sha256_update(&job->hash, buffer, static_cast<size_t>(n));
    at += static_cast<uint64_t>(n);
  }
  job->unknown = at < until;
  job->hashed = at;
}

void close_read_back(UnpackJob* job) {
  if (job->fd >= 0) close_fd(job->fd);
  job->fd = -1;
}

void* hasher_main(void* context) {
  auto* u = static_cast<UnpackCheck*>(context);
  UnpackHashers* h = u->hashers;
  GameFilesCheck* check = u->check;
  std::unique_lock<std::mutex> held(h->lock);
  uint8_t* read_back = h->memory + (kUnpackPieces + h->threads_begun++) * kUnpackPieceBytes;
  for (;;) {
    UnpackJob* job = h->dropping ? nullptr : next_job(h);
    if (job == nullptr) {
      if (h->dropping || (h->ending && h->open_jobs == 0)) break;
      h->work.wait(held);
      continue;
    }
    job->busy = true;
    if (job->first >= 0) {
      UnpackPiece& piece = h->pieces[job->first];
      const int taken = job->first;
      job->first = piece.next;
      if (job->first < 0) job->last = -1;
      held.unlock();
      sha256_update(&job->hash, piece.data, piece.count);
      held.lock();
      job->hashed += piece.count;
      piece.next = h->free_piece;
      h->free_piece = taken;
      job->busy = false;
      h->room.notify_all();
      continue;
    }
    if (reads_back(*job)) {
      const uint64_t until = job->written;
      held.unlock();
      hash_written_back(job, until, read_back);
      held.lock();
      job->busy = false;
      continue;
    }
    const size_t i = static_cast<size_t>(job->index);
    held.unlock();
    close_read_back(job);
    const bool unknown = job->unknown;
    const bool good = !unknown && written_as_listed(check->list->entries[i], &job->hash);
    FileState id;
    const bool known = good && written_identity(job->path, &id);
    held.lock();
    // A file that could not be read back is left for the first start's check to read.
    check->state[i] = unknown ? kGameFileToHash : (good ? kGameFileGood : kGameFileDamaged);
    if (known) remember_written(check, i, id);
    if (!good && !unknown && (h->damaged < 0 || job->order < h->damaged_order)) {
      h->damaged = job->index;
      h->damaged_order = job->order;
    }
    job->index = -1;
    job->busy = false;
    --h->open_jobs;
    h->room.notify_all();
    if (h->ending && h->open_jobs == 0) h->work.notify_all();
  }
  return nullptr;
}

// The threads and their buffers, at the first listed file; false when none could be had.
bool start_hashers(UnpackCheck* u) {
  auto* h = new (std::nothrow) UnpackHashers();
  uint8_t* memory = h ? static_cast<uint8_t*>(malloc((kUnpackPieces + kMostUnpackHashers) * kUnpackPieceBytes))
                      : nullptr;
  if (memory == nullptr) {
    delete h;
    return false;
  }
  h->memory = memory;
  for (int p = 0; p < kUnpackPieces; ++p)
    h->pieces[p] = UnpackPiece{memory + p * kUnpackPieceBytes, 0, p + 1 < kUnpackPieces ? p + 1 : -1};
  h->free_piece = 0;
  for (UnpackJob& job : h->jobs) job.index = -1, job.fd = -1;
  h->damaged = -1;
  u->hashers = h;
  const unsigned cores = std::thread::hardware_concurrency();
  const int wanted = cores == 0 ? 1 : (cores < kMostUnpackHashers ? static_cast<int>(cores) : kMostUnpackHashers);
  for (int t = 0; t < wanted; ++t)
    if (pthread_create(&h->threads[h->thread_count], nullptr, hasher_main, u) == 0) ++h->thread_count;
  if (h->thread_count > 0) return true;
  free(memory);
  delete h;
  u->hashers = nullptr;
  return false;
}

// Waits for every file's verdict (or, when dropping, for the hashers to leave off) and ends
// the threads. 0, or -1 with the first damaged file named.
int stop_hashers(UnpackCheck* u, bool dropping, char* error, size_t error_size) {
  UnpackHashers* h = u->hashers;
  if (h == nullptr) return 0;
  {
    std::lock_guard<std::mutex> held(h->lock);
    h->ending = true;
    h->dropping = dropping;
    h->work.notify_all();
  }
  for (int t = 0; t < h->thread_count; ++t) pthread_join(h->threads[t], nullptr);
  for (UnpackJob& job : h->jobs) close_read_back(&job);  // of files dropped unsettled
  const long damaged = h->damaged;
  free(h->memory);
  delete h;
  u->hashers = nullptr;
  if (dropping || damaged < 0) return 0;
  refuse_damaged(u->check, static_cast<size_t>(damaged), error, error_size);
  return -1;
}

void unpack_begin(void* context, const char* path, uint64_t) {
  auto* u = static_cast<UnpackCheck*>(context);
  const size_t length = strlen(path);
  u->index = -1;
  if (length <= u->target_length + 1) return;
  const char* relative = path + u->target_length + 1;
  const GameFileEntry* entry = find_listed_file(u->check->list, relative, strlen(relative));
  if (entry == nullptr) return;
  u->index = static_cast<long>(index_of(u->check, entry));
  if (u->hashers == nullptr && !u->alone) u->alone = !start_hashers(u);
  if (u->alone) {
    sha256_init(&u->hash, kSha256Auto);
    return;
  }
  UnpackHashers* h = u->hashers;
  std::unique_lock<std::mutex> held(h->lock);
  h->room.wait(held, [h] { return h->open_jobs < kUnpackJobs; });
  int j = 0;
  while (h->jobs[j].index >= 0) ++j;
  UnpackJob& job = h->jobs[j];
  job.index = u->index;
  job.order = h->begun++;
  sha256_init(&job.hash, kSha256Auto);
  job.first = job.last = -1;
  job.written = job.hashed = 0;
  job.from_disk = job.unknown = false;
  job.ended = job.busy = false;
  copy_text(job.path, sizeof job.path, path);
  ++h->open_jobs;
  u->job = j;
}

void unpack_piece(void* context, const void* data, size_t count) {
  auto* u = static_cast<UnpackCheck*>(context);
  if (u->index < 0) return;
  if (u->alone) {
    sha256_update(&u->hash, data, count);
    return;
  }
  UnpackHashers* h = u->hashers;
  UnpackJob& job = h->jobs[u->job];
  for (size_t done = 0; done < count;) {
    const size_t n = count - done < kUnpackPieceBytes ? count - done : kUnpackPieceBytes;
    std::unique_lock<std::mutex> held(h->lock);
    if (job.from_disk || h->free_piece < 0) {
      // The hashers are behind: they read the rest of this file back once written.
      job.from_disk = true;
      job.written += count - done;
      h->work.notify_one();
      return;
    }
    const int p = h->free_piece;
    UnpackPiece& piece = h->pieces[p];
    h->free_piece = piece.next;
    held.unlock();  // the piece is this thread's until it is queued
    memcpy(piece.data, static_cast<const uint8_t*>(data) + done, n);
    piece.count = n;
    piece.next = -1;
    held.lock();
    if (job.last >= 0)
      h->pieces[job.last].next = p;
    else
      job.first = p;
    job.last = p;
    job.written += n;
    h->work.notify_one();
    done += n;
  }
}

int unpack_end(void* context, const char* path, char* error, size_t error_size) {
  auto* u = static_cast<UnpackCheck*>(context);
  if (u->index < 0) return 0;
  const size_t i = static_cast<size_t>(u->index);
  if (u->alone) {
    if (!written_as_listed(u->check->list->entries[i], &u->hash)) {
      u->check->state[i] = kGameFileDamaged;
      refuse_damaged(u->check, i, error, error_size);
      return -1;
    }
    u->check->state[i] = kGameFileGood;
    FileState id;
    if (written_identity(path, &id)) remember_written(u->check, i, id);
    return 0;
  }
  UnpackHashers* h = u->hashers;
  std::unique_lock<std::mutex> held(h->lock);
  h->jobs[u->job].ended = true;
  h->work.notify_one();
  if (h->damaged < 0) return 0;
  // A file behind is damaged: the files before it are settled first, so that the first of
  // several damaged is the one named.
  h->room.wait(held, [h] { return h->open_jobs == 0; });
  held.unlock();
  return stop_hashers(u, false, error, error_size);
}

int unpack_finish(void* context, bool stopped, char* error, size_t error_size) {
  return stop_hashers(static_cast<UnpackCheck*>(context), stopped, error, error_size);
}

}  // namespace

void init_unpack_check(UnpackCheck* unpack, GameFilesCheck* check, const char* target) {
  unpack->check = check;
  unpack->target_length = strlen(target);
  unpack->index = -1;
  unpack->job = -1;
  unpack->hashers = nullptr;
  unpack->alone = false;
  unpack->watch = ExtractWatch{unpack, unpack_begin, unpack_piece, unpack_end, unpack_finish};
}
