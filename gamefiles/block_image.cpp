#include "gamefiles/block_image.h"

#include <lz4.h>
#include <pthread.h>

#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "common/le.h"
#include "common/text.h"
#include "gamefiles/names.h"

namespace {

constexpr uint32_t kCsoHeaderBytes = 24;
constexpr uint32_t kCciHeaderBytes = 32;
constexpr uint32_t kCompressedBit = 0x80000000u;
constexpr int kIndexShift = 2;
constexpr uint32_t kLz4Bound = LZ4_COMPRESSBOUND(kImageBlockSize);  // LZ4 bytes of one block
// The most stored bytes a block's data takes: CSO's 4-byte length and LZ4 bytes, or 2048 plain
// bytes, then up to 3 bytes of padding.
constexpr uint32_t kMaxStoredBlock = 4 + kLz4Bound + 3;
constexpr uint32_t kStagingBytes = kReadAheadBlocks * kMaxStoredBlock;
constexpr uint32_t kSmallStaging = 8 * kMaxStoredBlock;  // until a long read needs more
constexpr uint32_t kMiddleStaging = 32 * kMaxStoredBlock;
constexpr uint32_t kParallelBlocks = 64;  // fewer are decompressed on the reading thread
constexpr uint32_t kClaimBlocks = 16;     // blocks a decoding thread takes at a time
constexpr size_t kFaultBytes = 320;
constexpr uint64_t kNoBlock = UINT64_MAX;

uint64_t entry_position(uint32_t entry) { return uint64_t{entry & ~kCompressedBit} << kIndexShift; }

// One block to decompress: its stored bytes, and where its 2048 plain bytes go.
struct DecodeTask {
  const uint8_t* stored;
  uint32_t length;  // stored bytes available (its place in the file, at most kMaxStoredBlock)
  bool compressed;
  uint8_t* out;
  int status;  // a DecodeStatus
};

enum DecodeStatus : int { kDecoded = 0, kLengthTooLarge, kLengthPastPlace, kNotOneBlock };

// Decompresses one block (CSO or CCI framing) into its 2048 bytes.
int decode_block(BlockFormat format, const DecodeTask& t) {
  if (!t.compressed) {
    memcpy(t.out, t.stored, kImageBlockSize);
    return kDecoded;
  }
  const uint8_t* lz4 = nullptr;
  uint32_t lz4_length = 0;
  if (format == kBlockCso) {
    const uint32_t length = le32(t.stored);
    if (length & kCompressedBit) {  // "the next bytes are not compressed"
      if ((length & ~kCompressedBit) != kImageBlockSize) return kNotOneBlock;
      if (4 + kImageBlockSize > t.length) return kLengthPastPlace;
      memcpy(t.out, t.stored + 4, kImageBlockSize);
      return kDecoded;
    }
    if (length > kLz4Bound) return kLengthTooLarge;
    if (4 + length > t.length) return kLengthPastPlace;
    lz4 = t.stored + 4, lz4_length = length;
  } else {
    const uint32_t padding = t.stored[0];
    if (padding > 3 || 1 + padding >= t.length) return kLengthPastPlace;
    lz4 = t.stored + 1, lz4_length = t.length - 1 - padding;
  }
  const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(lz4),
                                    reinterpret_cast<char*>(t.out), static_cast<int>(lz4_length),
                                    static_cast<int>(kImageBlockSize));
  return n == static_cast<int>(kImageBlockSize) ? kDecoded : kNotOneBlock;
}

// A few threads beside the reading one. Blocks are claimed under the lock a few at a time, so
// a thread touches only tasks of the batch in hand, and a batch ends when all are decoded.
struct DecodePool {
  BlockFormat format;
  pthread_t threads[kMaxDecodeThreads];
  int thread_count;
  std::mutex lock;
  std::condition_variable work, done;
  DecodeTask* tasks;
  uint32_t count, claimed, finished;
  bool stop;
};

// Claims and decodes blocks of the batch until none are left to claim; lock is held on entry
// and on return.
void decode_claimed(DecodePool* pool, std::unique_lock<std::mutex>& held) {
  while (pool->claimed < pool->count) {
    const uint32_t first = pool->claimed;
    const uint32_t end = pool->count - first < kClaimBlocks ? pool->count : first + kClaimBlocks;
    pool->claimed = end;
    DecodeTask* tasks = pool->tasks;
    held.unlock();
    for (uint32_t i = first; i < end; ++i) tasks[i].status = decode_block(pool->format, tasks[i]);
    held.lock();
    pool->finished += end - first;
    if (pool->finished == pool->count) pool->done.notify_all();
  }
}

void* decode_thread(void* context) {
  auto* pool = static_cast<DecodePool*>(context);
  std::unique_lock<std::mutex> held(pool->lock);
  for (;;) {
    pool->work.wait(held, [pool] { return pool->stop || pool->claimed < pool->count; });
    if (pool->stop) return nullptr;
    decode_claimed(pool, held);
  }
}

void stop_pool(DecodePool* pool) {
  {
    std::lock_guard<std::mutex> held(pool->lock);
    pool->stop = true;
  }
  pool->work.notify_all();
  for (int i = 0; i < pool->thread_count; ++i) pthread_join(pool->threads[i], nullptr);
  pool->thread_count = 0;
}

// Starts up to helpers threads; fewer (even none) when the system refuses more.
void start_pool(DecodePool* pool, BlockFormat format, int helpers) {
  pool->format = format;
  pool->tasks = nullptr;
  pool->count = pool->claimed = pool->finished = 0;
  pool->stop = false;
  pool->thread_count = 0;
  for (int i = 0; i < helpers && i < kMaxDecodeThreads; ++i) {
    if (pthread_create(&pool->threads[i], nullptr, decode_thread, pool) != 0) break;
    ++pool->thread_count;
  }
}

void run_pool(DecodePool* pool, DecodeTask* tasks, uint32_t count) {
  std::unique_lock<std::mutex> held(pool->lock);
  pool->tasks = tasks;
  pool->count = count;
  pool->claimed = pool->finished = 0;
  pool->work.notify_all();
  decode_claimed(pool, held);
  pool->done.wait(held, [pool] { return pool->finished == pool->count; });
}

}  // namespace

struct BlockImage {
  BlockFormat format;
  BlockPart parts[2];
  char names[2][256];
  uint64_t part_size[2];
  int part_count;
  uint64_t first_block[2];   // CCI: the image's first block in each part
  uint64_t block_count[2];   // CCI: the blocks of each part
  uint64_t index_at[2];      // where each part's index lies (CSO: all of it in the first)
  uint64_t data_start[2];    // no block's data lies before this in the part
  uint64_t blocks;           // of the whole image
  // CSO in two parts: the first block of the second part, once the index has been read that
  // far (entries [0, scanned) have been looked at).
  uint64_t boundary;
  uint64_t scanned;
  uint64_t last_position;    // of entry scanned - 1
  uint8_t* staging;          // stored bytes of one fetch
  uint32_t staging_size;
  uint8_t small_staging[kSmallStaging];
  uint32_t entries[kReadAheadBlocks + 1];
  DecodeTask tasks[kReadAheadBlocks];
  uint64_t edge_block[2];    // the last blocks decoded for a part of a read, kept for the next
  uint8_t edge[2][kImageBlockSize];
  int threads;
  bool pool_started;
  DecodePool pool;
  // Read-ahead: after a long read, a thread of its own fetches and decodes the blocks that
  // follow into ahead while the caller writes out what it got. Until it is done, nothing else
  // touches the parts or the fetch state: a read waits for it first.
  uint8_t* ahead;            // kReadAheadBlocks blocks
  uint64_t ahead_block;      // its first block
  uint32_t ahead_count;      // the blocks in it, decoded whole
  uint32_t ahead_want;       // blocks asked of the thread (0: nothing asked)
  bool ahead_started, ahead_busy, ahead_stop;
  pthread_t ahead_thread;
  std::mutex ahead_lock;
  std::condition_variable ahead_work, ahead_done;
  ImageFault fault;          // the first failure, and its words
  char fault_text[kFaultBytes];
};

namespace {

__attribute__((format(printf, 3, 4))) void block_fail(BlockImage* b, ImageFault fault,
                                                      const char* format, ...) {
  if (b->fault != kImageFine) return;
  b->fault = fault;
  va_list args;
  va_start(args, format);
  vformat_into(b->fault_text, sizeof b->fault_text, format, args);
  va_end(args);
}

const char kPastEnd[] = "Block %llu's data lies past the end of %s (damaged or incomplete image?).";
const char kShortPart[] =
    "The file %s is shorter than its block index says (a download or copy that did not finish?).";

// Exactly count raw bytes of a part: false with the fault set.
bool read_part(BlockImage* b, int part, void* buffer, uint64_t count, uint64_t offset,
               uint64_t block) {
  const int r = read_exact(&b->parts[part].source, buffer, count, offset);
  if (r == 0) return true;
  if (r < 0)
    block_fail(b, kImageReadError, "Could not read %s: %s", b->parts[part].name, strerror(errno));
  else if (block == kNoBlock)
    block_fail(b, kImageDamaged, kShortPart, b->parts[part].name);
  else
    block_fail(b, kImageDamaged, kPastEnd, static_cast<unsigned long long>(block),
               b->parts[part].name);
  return false;
}

// count index entries from entry `first` of part's index.
bool read_entries(BlockImage* b, int part, uint64_t first, uint32_t count, uint32_t* out) {
  uint8_t* raw = reinterpret_cast<uint8_t*>(out);
  if (!read_part(b, part, raw, uint64_t{count} * 4, b->index_at[part] + first * 4, kNoBlock))
    return false;
  for (uint32_t i = 0; i < count; ++i) out[i] = le32(raw + 4 * i);
  return true;
}

// The header of one file: its kind, sizes and where its index lies, checked against the file.
bool read_header(BlockImage* b, int part) {
  const char* name = b->parts[part].name;
  uint8_t h[kCciHeaderBytes];
  const uint32_t header = b->format == kBlockCso ? kCsoHeaderBytes : kCciHeaderBytes;
  if (!read_part(b, part, h, header, 0, kNoBlock)) return false;
  if (block_format_of(h, header) != b->format) {
    block_fail(b, kImageDamaged,
               "The header of %s is not one of a compressed Xbox disc image (damaged image?).",
               name);
    return false;
  }
  const uint32_t header_size = le32(h + 4);
  const uint64_t size = le32(h + 8) | uint64_t{le32(h + 12)} << 32;
  const uint8_t shift = b->format == kBlockCso ? h[21] : h[29];
  const uint64_t index_at =
      b->format == kBlockCso ? kCsoHeaderBytes : (le32(h + 16) | uint64_t{le32(h + 20)} << 32);
  if (header_size != header || shift != kIndexShift ||
      (b->format == kBlockCci && index_at < kCciHeaderBytes)) {
    block_fail(b, kImageDamaged, "The header of %s is damaged (damaged image?).", name);
    return false;
  }
  if (size % kImageBlockSize != 0 || size > kMaxBlockImageBytes ||
      b->blocks * kImageBlockSize > kMaxBlockImageBytes - size) {
    block_fail(b, kImageDamaged,
               "The header of %s gives an image size of %llu bytes, which no Xbox disc has "
               "(damaged image?).",
               name, static_cast<unsigned long long>(size));
    return false;
  }
  const uint64_t count = size / kImageBlockSize;
  const uint64_t index_end = index_at + 4 * (count + 1);
  if (index_at > b->part_size[part] || index_end > b->part_size[part]) {
    block_fail(b, kImageDamaged,
               "The block index of %s lies past the end of the file (a download or copy that "
               "did not finish?).",
               name);
    return false;
  }
  b->index_at[part] = index_at;
  b->first_block[part] = b->blocks;
  b->block_count[part] = count;
  b->blocks += count;
  b->data_start[part] = b->format == kBlockCso ? index_end : kCciHeaderBytes;
  return true;
}

// The index's end mark (after the last block's data) lies within the file that holds it.
bool check_end_mark(BlockImage* b) {
  const int part = b->format == kBlockCso ? b->part_count - 1 : 0;
  for (int p = part; p < b->part_count; ++p) {
    const int index_part = b->format == kBlockCso ? 0 : p;
    const uint64_t last = b->format == kBlockCso ? b->blocks : b->block_count[p];
    uint32_t end = 0;
    if (!read_entries(b, index_part, last, 1, &end)) return false;
    if (entry_position(end) > b->part_size[p]) {
      block_fail(b, kImageDamaged, kShortPart, b->parts[p].name);
      return false;
    }
  }
  return true;
}

// CSO in two parts: reads the index on from where it was left until block `block`'s part is
// known (the first entry lower than the one before begins the second part).
bool scan_cso_boundary(BlockImage* b, uint64_t block) {
  while (b->boundary == kNoBlock && b->scanned <= block + 1 && b->scanned <= b->blocks) {
    uint64_t left = b->blocks + 1 - b->scanned;
    const uint32_t count = left < kReadAheadBlocks + 1 ? static_cast<uint32_t>(left) : kReadAheadBlocks + 1;
    if (!read_entries(b, 0, b->scanned, count, b->entries)) return false;
    for (uint32_t i = 0; i < count && b->boundary == kNoBlock; ++i) {
      const uint64_t at = entry_position(b->entries[i]);
      if (b->scanned + i > 0 && at < b->last_position) b->boundary = b->scanned + i;
      b->last_position = at;
    }
    b->scanned += count;
  }
  return true;
}

// The part of block `block` and the count of blocks from it that stay in that part (at most
// want). For CSO the index of block i is entry i wherever the block lies.
bool place_blocks(BlockImage* b, uint64_t block, uint32_t want, int* part, uint32_t* count) {
  uint64_t part_end = b->blocks;
  *part = 0;
  if (b->format == kBlockCci) {
    if (b->part_count == 2 && block >= b->first_block[1]) *part = 1;
    part_end = b->first_block[*part] + b->block_count[*part];
  } else if (b->part_count == 2) {
    if (!scan_cso_boundary(b, block + want)) return false;
    const uint64_t boundary = b->boundary == kNoBlock ? b->blocks : b->boundary;
    if (block >= boundary) *part = 1;
    else part_end = boundary;
  }
  const uint64_t left = part_end - block;
  *count = left < want ? static_cast<uint32_t>(left) : want;
  return true;
}

// Room for span stored bytes: the staging grows in two steps, so a small image, or one read
// only in short pieces, never takes the whole fetch's size.
uint8_t* staging_for(BlockImage* b, uint64_t span) {
  if (span <= b->staging_size || b->staging_size == kStagingBytes) return b->staging;
  const uint32_t size = span <= kMiddleStaging ? kMiddleStaging : kStagingBytes;
  auto* larger = static_cast<uint8_t*>(malloc(size));
  if (larger == nullptr) return b->staging;
  if (b->staging != b->small_staging) free(b->staging);
  b->staging = larger, b->staging_size = size;
  return b->staging;
}

// Fetches and decodes blocks [block, block + want) of the image (want >= 1), those that stay
// in one part and fit one fetch: the count done, or 0 with the fault set. out_for gives each
// block's destination.
uint32_t decode_run(BlockImage* b, uint64_t block, uint32_t want, uint8_t* const* outs) {
  int part = 0;
  uint32_t count = 0;
  if (!place_blocks(b, block, want, &part, &count)) return 0;
  const char* name = b->parts[part].name;
  const uint64_t local = block - (b->format == kBlockCci ? b->first_block[part] : 0);
  const int index_part = b->format == kBlockCso ? 0 : part;
  if (!read_entries(b, index_part, local, count + 1, b->entries)) return 0;
  // The last block of a CSO's first part ends with the file: the entry after it is the
  // second part's.
  const bool ends_part = b->format == kBlockCso && part == 0 && b->part_count == 2 &&
                         block + count == b->boundary;
  const uint64_t first_at = entry_position(b->entries[0]);
  uint64_t span = 0;
  uint32_t taken = 0;
  for (; taken < count; ++taken) {
    const uint64_t n = block + taken;
    const uint64_t at = entry_position(b->entries[taken]);
    const uint64_t end = ends_part && taken + 1 == count ? b->part_size[0]
                                                         : entry_position(b->entries[taken + 1]);
    if (at < b->data_start[part] || end < at) {
      block_fail(b, kImageDamaged, "The block index of %s goes backwards at block %llu (damaged image?).",
                 b->parts[index_part].name, static_cast<unsigned long long>(at < b->data_start[part] ? n : n + 1));
      return 0;
    }
    if (end > b->part_size[part]) {
      block_fail(b, kImageDamaged, kPastEnd, static_cast<unsigned long long>(n), name);
      return 0;
    }
    const bool compressed = b->entries[taken] & kCompressedBit;
    const uint64_t place = end - at;
    if (place > kMaxStoredBlock && (b->format == kBlockCci && compressed)) {
      block_fail(b, kImageDamaged,
                 "Block %llu in %s has a stored length of %llu bytes, larger than a block's "
                 "(damaged image?).",
                 static_cast<unsigned long long>(n), name, static_cast<unsigned long long>(place));
      return 0;
    }
    if (place < (!compressed ? kImageBlockSize : b->format == kBlockCso ? 4 : 2)) {
      block_fail(b, kImageDamaged, "Block %llu in %s is longer than its place in the file (damaged image?).",
                 static_cast<unsigned long long>(n), name);
      return 0;
    }
    const uint32_t need = compressed ? static_cast<uint32_t>(place < kMaxStoredBlock ? place : kMaxStoredBlock)
                                     : kImageBlockSize;
    if (at - first_at + need > kStagingBytes) break;  // the next fetch takes it
    b->tasks[taken] = DecodeTask{nullptr, need, compressed, outs[taken], kDecoded};
    span = at - first_at + need;
  }
  uint8_t* staging = staging_for(b, span);
  if (span > b->staging_size) {  // no room for a long fetch: as much as the small one holds
    while (taken > 1 && entry_position(b->entries[taken - 1]) - first_at + b->tasks[taken - 1].length > b->staging_size) --taken;
    span = entry_position(b->entries[taken - 1]) - first_at + b->tasks[taken - 1].length;
  }
  if (!read_part(b, part, staging, span, first_at, block)) return 0;
  for (uint32_t i = 0; i < taken; ++i) b->tasks[i].stored = staging + (entry_position(b->entries[i]) - first_at);
  if (taken >= kParallelBlocks && b->threads > 1 && !b->pool_started) {
    start_pool(&b->pool, b->format, b->threads - 1);
    b->pool_started = true;
  }
  if (taken >= kParallelBlocks && b->pool_started && b->pool.thread_count > 0) {
    run_pool(&b->pool, b->tasks, taken);
  } else {
    for (uint32_t i = 0; i < taken; ++i) b->tasks[i].status = decode_block(b->format, b->tasks[i]);
  }
  for (uint32_t i = 0; i < taken; ++i) {
    const unsigned long long n = block + i;
    switch (b->tasks[i].status) {
      case kDecoded: continue;
      case kLengthTooLarge:
        block_fail(b, kImageDamaged,
                   "Block %llu in %s has a stored length of %u bytes, larger than a block's "
                   "(damaged image?).",
                   n, name, le32(b->tasks[i].stored));
        return 0;
      case kLengthPastPlace:
        block_fail(b, kImageDamaged, "Block %llu in %s is longer than its place in the file (damaged image?).", n, name);
        return 0;
      default:
        block_fail(b, kImageDamaged, "Block %llu in %s does not decompress to 2048 bytes (damaged image?).", n, name);
        return 0;
    }
  }
  return taken;
}

void* ahead_thread(void* context) {
  auto* b = static_cast<BlockImage*>(context);
  std::unique_lock<std::mutex> held(b->ahead_lock);
  for (;;) {
    b->ahead_work.wait(held, [b] { return b->ahead_stop || b->ahead_want > 0; });
    if (b->ahead_stop) return nullptr;
    const uint32_t want = b->ahead_want;
    held.unlock();
    uint8_t* outs[kReadAheadBlocks];
    for (uint32_t i = 0; i < want; ++i) outs[i] = b->ahead + uint64_t{i} * kImageBlockSize;
    const uint32_t done = decode_run(b, b->ahead_block, want, outs);
    if (done == 0) {  // a damaged block is the caller's to meet, if it ever reads it
      b->fault = kImageFine;
      b->fault_text[0] = '\0';
    }
    held.lock();
    b->ahead_count = done;
    b->ahead_want = 0;
    b->ahead_busy = false;
    b->ahead_done.notify_all();
  }
}

// Waits until the read-ahead thread is idle; its blocks are then the reading thread's.
void wait_ahead(BlockImage* b) {
  if (!b->ahead_started) return;
  std::unique_lock<std::mutex> held(b->ahead_lock);
  b->ahead_done.wait(held, [b] { return !b->ahead_busy; });
}

// Asks for the blocks from `block` on (as many as one fetch takes) to be decoded ahead.
void start_ahead(BlockImage* b, uint64_t block) {
  if (b->threads < 2) return;
  if (!b->ahead_started) {
    if (b->ahead == nullptr) b->ahead = static_cast<uint8_t*>(malloc(uint64_t{kReadAheadBlocks} * kImageBlockSize));
    if (b->ahead == nullptr || pthread_create(&b->ahead_thread, nullptr, ahead_thread, b) != 0) {
      b->threads = 1;  // no read-ahead, and no asking again
      return;
    }
    b->ahead_started = true;
  }
  const uint64_t left = b->blocks - block;
  std::lock_guard<std::mutex> held(b->ahead_lock);
  b->ahead_block = block;
  b->ahead_count = 0;
  b->ahead_want = left < kReadAheadBlocks ? static_cast<uint32_t>(left) : kReadAheadBlocks;
  b->ahead_busy = true;
  b->ahead_work.notify_one();
}

int64_t read_blocks(const ImageSource* source, void* buffer, size_t count, uint64_t offset) {
  auto* b = static_cast<BlockImage*>(source->context);
  wait_ahead(b);
  if (b->fault != kImageFine) {  // a damaged image stays damaged
    errno = EIO;
    return -1;
  }
  if (offset >= source->size) return 0;
  if (count > source->size - offset) count = static_cast<size_t>(source->size - offset);
  auto* out = static_cast<uint8_t*>(buffer);
  const uint64_t end = offset + count;
  uint64_t block = offset / kImageBlockSize;
  const uint64_t last = (end - 1) / kImageBlockSize;
  uint8_t* outs[kReadAheadBlocks];
  while (block <= last) {
    const uint64_t start = block * kImageBlockSize;
    const bool partial_first = start < offset, partial_last = start + kImageBlockSize > end;
    if (block >= b->ahead_block && block - b->ahead_block < b->ahead_count) {  // read ahead
      const uint64_t from = partial_first ? offset : start;
      const uint64_t ahead_end = (b->ahead_block + b->ahead_count) * kImageBlockSize;
      const uint64_t to = end < ahead_end ? end : ahead_end;
      memcpy(out + (from - offset), b->ahead + (from - b->ahead_block * kImageBlockSize), to - from);
      block = (to - 1) / kImageBlockSize + 1;
      continue;
    }
    // A part of a block read just before (a table read in pieces, the next small read).
    if (partial_first || partial_last) {
      const int slot = b->edge_block[0] == block ? 0 : b->edge_block[1] == block ? 1 : -1;
      if (slot >= 0) {
        const uint64_t from = partial_first ? offset : start;
        const uint64_t to = partial_last ? end : start + kImageBlockSize;
        memcpy(out + (from - offset), b->edge[slot] + (from - start), to - from);
        ++block;
        continue;
      }
    }
    const uint64_t left = last - block + 1;
    const uint32_t want = left < kReadAheadBlocks ? static_cast<uint32_t>(left) : kReadAheadBlocks;
    for (uint32_t i = 0; i < want; ++i) {
      const uint64_t n = block + i, at = n * kImageBlockSize;
      if (at < offset) outs[i] = b->edge[0];
      else if (at + kImageBlockSize > end) outs[i] = b->edge[1];
      else outs[i] = out + (at - offset);
    }
    // The edge slots change hands: whatever this fetch decodes into them is theirs.
    if (outs[0] == b->edge[0] || outs[want - 1] == b->edge[1]) b->edge_block[0] = b->edge_block[1] = kNoBlock;
    const uint32_t done = decode_run(b, block, want, outs);
    if (done == 0) {
      errno = EIO;
      return -1;
    }
    for (uint32_t i = 0; i < done; ++i) {
      const uint64_t n = block + i, at = n * kImageBlockSize;
      const int slot = outs[i] == b->edge[0] ? 0 : outs[i] == b->edge[1] ? 1 : -1;
      if (slot < 0) continue;
      b->edge_block[slot] = n;
      const uint64_t from = at < offset ? offset : at;
      const uint64_t to = at + kImageBlockSize > end ? end : at + kImageBlockSize;
      memcpy(out + (from - offset), b->edge[slot] + (from - at), to - from);
    }
    block += done;
  }
  // A long read is the caller going through the image: the blocks after it are decoded while
  // it deals with these.
  if (last - offset / kImageBlockSize + 1 >= kParallelBlocks && last + 1 < b->blocks) start_ahead(b, last + 1);
  return static_cast<int64_t>(count);
}

ImageFault block_failure(const ImageSource* source, const char** text) {
  const auto* b = static_cast<const BlockImage*>(source->context);
  *text = b->fault_text;
  return b->fault;
}

}  // namespace

BlockFormat block_format_of(const uint8_t* head, size_t length) {
  if (length >= kCsoHeaderBytes && memcmp(head, "CISO", 4) == 0 && le32(head + 16) == kImageBlockSize &&
      head[20] == 2)
    return kBlockCso;
  if (length >= kCciHeaderBytes && memcmp(head, "CCIM", 4) == 0 && le32(head + 24) == kImageBlockSize &&
      head[28] == 1)
    return kBlockCci;
  return kBlockNone;
}

int open_block_image(const BlockPart* parts, int part_count, int threads, BlockImage** out,
                     ImageSource* image, ImageFault* fault, char* error, size_t error_size) {
  *out = nullptr;
  if (fault != nullptr) *fault = kImageFine;
  if (error != nullptr && error_size > 0) error[0] = '\0';
  uint8_t head[kCciHeaderBytes] = {0};
  int64_t got = parts[0].source.read_at(&parts[0].source, head, sizeof head, 0);
  if (got < 0 || block_format_of(head, static_cast<size_t>(got)) == kBlockNone) return 1;
  auto* b = new (std::nothrow) BlockImage;  // its buffers are filled before they are read
  if (b == nullptr) {
    if (fault != nullptr) *fault = kImageOutOfMemory;
    copy_text(error, error_size, "Out of memory.");
    return -1;
  }
  b->format = block_format_of(head, static_cast<size_t>(got));
  b->part_count = part_count == 2 ? 2 : 1;
  b->blocks = b->scanned = b->last_position = 0;
  for (int p = 0; p < 2; ++p)
    b->part_size[p] = b->first_block[p] = b->block_count[p] = b->index_at[p] = b->data_start[p] = 0;
  b->pool_started = false;
  b->ahead = nullptr;
  b->ahead_block = kNoBlock;
  b->ahead_count = b->ahead_want = 0;
  b->ahead_started = b->ahead_busy = b->ahead_stop = false;
  b->fault = kImageFine;
  b->fault_text[0] = '\0';
  for (int p = 0; p < b->part_count; ++p) {
    copy_text(b->names[p], sizeof b->names[p], parts[p].name);
    b->parts[p] = BlockPart{parts[p].source, b->names[p]};
    b->part_size[p] = parts[p].source.size;
  }
  b->staging = b->small_staging;
  b->staging_size = kSmallStaging;
  b->edge_block[0] = b->edge_block[1] = kNoBlock;
  const unsigned cores = threads > 0 ? 0 : std::thread::hardware_concurrency();
  b->threads = threads > 0 ? threads : static_cast<int>(cores == 0 ? 1 : cores < 4 ? cores : 4);
  if (b->threads > kMaxDecodeThreads) b->threads = kMaxDecodeThreads;
  bool ok = read_header(b, 0);
  if (ok && b->format == kBlockCci && b->part_count == 2) ok = read_header(b, 1);
  if (ok && b->format == kBlockCso && b->part_count == 2) b->boundary = kNoBlock;
  else if (ok && b->format == kBlockCso) b->boundary = b->blocks + 1;
  if (ok) ok = check_end_mark(b);
  if (!ok) {
    if (fault != nullptr) *fault = b->fault;
    copy_text(error, error_size, b->fault_text);
    close_block_image(b);
    return -1;
  }
  *out = b;
  *image = ImageSource{read_blocks, b, b->blocks * kImageBlockSize, block_failure};
  return 0;
}

void close_block_image(BlockImage* image) {
  if (image == nullptr) return;
  if (image->ahead_started) {
    {
      std::lock_guard<std::mutex> held(image->ahead_lock);
      image->ahead_stop = true;
    }
    image->ahead_work.notify_all();
    pthread_join(image->ahead_thread, nullptr);
  }
  free(image->ahead);
  if (image->pool_started) stop_pool(&image->pool);
  if (image->staging != image->small_staging) free(image->staging);
  delete image;
}

const char* path_file_name(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

int image_part_of(const char* path, char* other, size_t other_size) {
  switch (image_name_kind(path_file_name(path))) {
    case ImageName::kFirstPart: other_part_name(path, other, other_size); return 1;
    case ImageName::kSecondPart: other_part_name(path, other, other_size); return 2;
    default:
      if (other != nullptr && other_size > 0) other[0] = '\0';
      return 0;
  }
}
