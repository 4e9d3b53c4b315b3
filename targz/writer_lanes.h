#pragma once
// The writer: the tar data in segments shared by the walk and the writer lanes, the entries
// handed to those as jobs, and the lanes that make folders and files through the sink, on
// threads of their own or in turn on the walk's.
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "common/limits.h"
#include "targz/targz.h"

namespace targz_detail {

constexpr size_t kBlock = 512;
// Segment sizes are multiples of kBlock, so that a tar header never straddles two segments.
// The first one is sized after the archive, so a small archive takes little memory.
constexpr size_t kSegmentBytes = 64 * 1024;
constexpr size_t kFirstSegmentLeast = 8 * kBlock;
constexpr int kMostWriters = 4;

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
  int handle = -1;               // the file being written
  bool failed_folder = false;    // the last failure: making failed_path, a folder
  char failed_path[kUtf8PathBytes];
  char failed_reason[512];       // in the system's words
  pthread_t thread;
};

// The folders the unpack has met, by a hash of their path, and whether it made each: a folder
// is made once, and a file in a folder made here needs no look first. The paths of what was
// made in folders that were there before (roots) are kept, to remove again when the unpack
// fails. Both are bounded: a record that is full stops growing (later folders are asked of
// the disk again; later roots are not removed).
struct FolderRecord {
  std::mutex lock;
  struct Slot {
    uint64_t key;  // 0: empty
    int state;     // kFolderThere or kFolderMade
  };
  Slot* slots = nullptr;
  size_t capacity = 0;  // a power of two
  size_t used = 0;
  char* roots = nullptr;  // paths one after another, each terminated
  size_t roots_used = 0;
  bool roots_lost = false;
};
constexpr int kFolderThere = 1;
constexpr int kFolderMade = 2;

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
  bool failed_folder = false;
  char failed_path[kUtf8PathBytes];
  char failed_reason[512];
  Lane inline_lane;  // the walk's own, without threads, and the entries made between drains
  FolderRecord folders;
  const volatile int32_t* cancel = nullptr;  // raised: queued jobs are dropped
};

inline bool is_file_type(char type) { return type == '0' || type == '7' || type == 0; }

inline bool writing_failed(const Writer& w) { return w.failed_number.load() != UINT64_MAX; }

// A segment for more tar data. While the writer lags far behind, waits for it to hand
// memory back instead of taking more. Null when there is no memory.
Segment* take_segment(Writer& w);

void release_segment(Writer& w, Segment* s);

// A job slot; waits while the writer has all of them. Null when there is no memory.
Job* take_job(Writer& w);

// The job holds every segment its data lies in until the writer is done with it.
void submit_job(Writer& w, Job* job);

// Starts a thread for each of the writer's lanes, unless they run in turn; with none started
// at all, the walk writes each entry itself.
void start_writer_lanes(Writer& w);

// Once the walk is done: runs the lanes' last jobs in turn, or closes the queues and waits
// for the threads.
void finish_writer_lanes(Writer& w);

// After a failure: removes what the unpack made (the roots, newest first).
void remove_what_was_made(Writer& w);

void free_writer_memory(Writer& w);

}  // namespace targz_detail
