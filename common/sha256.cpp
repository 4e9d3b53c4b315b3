#include "common/sha256.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/fs.h"
#include "common/text.h"

#if defined(__x86_64__) || defined(__i386__)
#define TOLV_SHA_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

const uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

const uint32_t kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t load_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void blocks_portable(uint32_t state[8], const uint8_t* data, size_t blocks) {
  for (; blocks > 0; --blocks, data += 64) {
    uint32_t w[64];
    for (int t = 0; t < 16; ++t) w[t] = load_be32(data + 4 * t);
    for (int t = 16; t < 64; ++t) {
      uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; ++t) {
      uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                    kRoundConstants[t] + w[t];
      uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#ifdef TOLV_SHA_X86
// The extensions keep the state as two vectors, ABEF and CDGH, and do two rounds per
// instruction; the message schedule runs four words at a time with msg1/msg2. Compiled for
// these instructions only, so the rest of the program still runs on any x86-64.
__attribute__((target("sha,ssse3,sse4.1"))) void blocks_extensions(uint32_t state[8],
                                                                   const uint8_t* data,
                                                                   size_t blocks) {
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abef_start = abef, cdgh_start = cdgh;
    // Four message vectors in turn: group i uses m[i % 4] and, off the rounds' critical path,
    // finishes the next group's words (msg2) and starts those of group i + 3 (msg1).
    __m128i m[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i));
      m[i] = _mm_shuffle_epi8(raw, byte_swap);
    }
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
      __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRoundConstants[4 * i]));
      __m128i wk = _mm_add_epi32(m[i % 4], k);
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
      if (i >= 3 && i <= 14) {
        __m128i next = _mm_add_epi32(m[(i + 1) % 4], _mm_alignr_epi8(m[i % 4], m[(i + 3) % 4], 4));
        m[(i + 1) % 4] = _mm_sha256msg2_epu32(next, m[i % 4]);
      }
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
      if (i >= 1 && i <= 12) m[(i + 3) % 4] = _mm_sha256msg1_epu32(m[(i + 3) % 4], m[i % 4]);
    }
    abef = _mm_add_epi32(abef, abef_start);
    cdgh = _mm_add_epi32(cdgh, cdgh_start);
  }

  __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), hgfe);
}
#endif

bool detect_extensions() {
#ifdef TOLV_SHA_X86
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  const bool sha = b & (1u << 29);
  return ssse3 && sse41 && sha;
#else
  return false;
#endif
}

// The file is read in pieces of 1 MiB into a ring of four. For a file of several pieces a
// reader thread fills the ring while this thread hashes, so copying out of the file cache costs
// no hashing time; smaller files are read and hashed in turn. One ring for the whole process:
// digests run one at a time (the stamp check on the main thread before any setup, the
// downloads on the pipeline's thread).
constexpr size_t kPieceSize = size_t{1} << 20;
constexpr int kPieceCount = 4;

// The ring's lock and wake-up. On Windows the slim lock and condition variable: they block
// without a kernel object (under Wine without a server round trip), where winpthreads'
// condition waits a semaphore, which cost more than the copy the reader thread hides.
#ifdef _WIN32
struct RingSync {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
  void acquire() { AcquireSRWLockExclusive(&lock); }
  void release() { ReleaseSRWLockExclusive(&lock); }
  void wait() { SleepConditionVariableSRW(&changed, &lock, INFINITE, 0); }
  void wake_all() { WakeAllConditionVariable(&changed); }
};
#else
struct RingSync {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
  void acquire() { pthread_mutex_lock(&lock); }
  void release() { pthread_mutex_unlock(&lock); }
  void wait() { pthread_cond_wait(&changed, &lock); }
  void wake_all() { pthread_cond_broadcast(&changed); }
};
#endif

struct PieceRing {
  RingSync sync;
  int fd;
  uint64_t filled, taken;  // pieces handed over by the reader, and given back by the hasher
  bool end;                // the reader is done: the end of the file, a failed read, or stop
  bool failed;             // a read failed
  bool stop;               // the hasher gave up: the reader ends at its next piece
  size_t length[kPieceCount];
  alignas(64) uint8_t data[kPieceCount][kPieceSize];
};

PieceRing g_ring;

// Fills one piece from offset on; the piece is short only at the end of the file. Bytes read,
// or -1 when a read fails.
int64_t read_piece(int fd, uint8_t* piece, uint64_t offset) {
  size_t got = 0;
  while (got < kPieceSize) {
    int64_t n = read_at_fd(fd, piece + got, kPieceSize - got, offset + got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(got);
}

void read_ahead() {
  PieceRing* r = &g_ring;
  uint64_t offset = 0;
  for (;;) {
    r->sync.acquire();
    while (r->filled - r->taken == kPieceCount && !r->stop) r->sync.wait();
    const bool stop = r->stop;
    const int slot = static_cast<int>(r->filled % kPieceCount);
    r->sync.release();
    if (stop) break;
    int64_t n = read_piece(r->fd, r->data[slot], offset);
    r->sync.acquire();
    if (n > 0) {
      r->length[slot] = static_cast<size_t>(n);
      ++r->filled;
      offset += static_cast<uint64_t>(n);
    }
    const bool last = n < static_cast<int64_t>(kPieceSize);
    if (n < 0) r->failed = true;
    if (last) r->end = true;
    r->sync.wake_all();
    r->sync.release();
    if (last) return;
  }
  r->sync.acquire();
  r->end = true;
  r->sync.wake_all();
  r->sync.release();
}

// Hashes what the reader hands over until it ends. False when a read failed.
bool hash_from_reader(Sha256* ctx) {
  PieceRing* r = &g_ring;
  for (;;) {
    r->sync.acquire();
    while (r->filled == r->taken && !r->end) r->sync.wait();
    if (r->filled == r->taken || r->failed) {
      r->stop = true;
      r->sync.wake_all();
      r->sync.release();
      break;
    }
    const int slot = static_cast<int>(r->taken % kPieceCount);
    const size_t length = r->length[slot];
    r->sync.release();
    sha256_update(ctx, r->data[slot], length);
    r->sync.acquire();
    ++r->taken;
    r->sync.wake_all();
    r->sync.release();
  }
  return !r->failed;
}

// The same in turn, one piece at a time, on this thread alone.
bool hash_in_turn(Sha256* ctx, int fd) {
  uint64_t offset = 0;
  for (;;) {
    int64_t n = read_piece(fd, g_ring.data[0], offset);
    if (n < 0) return false;
    sha256_update(ctx, g_ring.data[0], static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
    if (n < static_cast<int64_t>(kPieceSize)) return true;
  }
}

#ifdef _WIN32
DWORD WINAPI reader_main(void*) {
  read_ahead();
  return 0;
}
#else
void* reader_main(void*) {
  read_ahead();
  return nullptr;
}
#endif

// Hashes everything the file holds, to its end. False when a read failed.
bool hash_fd(Sha256* ctx, int fd) {
  const int64_t size = file_size_fd(fd);
  if (size < static_cast<int64_t>(2 * kPieceSize)) return hash_in_turn(ctx, fd);
  PieceRing* r = &g_ring;
  r->fd = fd;
  r->filled = r->taken = 0;
  r->end = r->failed = r->stop = false;
#ifdef _WIN32
  HANDLE reader = CreateThread(nullptr, 64 * 1024, reader_main, nullptr, 0, nullptr);
  if (reader == nullptr) return hash_in_turn(ctx, fd);
  const bool ok = hash_from_reader(ctx);
  WaitForSingleObject(reader, INFINITE);
  CloseHandle(reader);
#else
  pthread_t reader;
  if (pthread_create(&reader, nullptr, reader_main, nullptr) != 0) return hash_in_turn(ctx, fd);
  const bool ok = hash_from_reader(ctx);
  pthread_join(reader, nullptr);
#endif
  return ok;
}

}  // namespace

bool sha256_extensions_available() {
  static const bool available = detect_extensions();
  return available;
}

int sha256_init(Sha256* ctx, Sha256Code code) {
  memcpy(ctx->state, kInitialState, sizeof kInitialState);
  ctx->length = 0;
  ctx->fill = 0;
  ctx->blocks = blocks_portable;
  if (code == kSha256Portable) return 0;
#ifdef TOLV_SHA_X86
  if (sha256_extensions_available()) {
    ctx->blocks = blocks_extensions;
    return 0;
  }
#endif
  return code == kSha256Extensions ? -1 : 0;
}

void sha256_update(Sha256* ctx, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  ctx->length += size;
  if (ctx->fill > 0) {
    size_t take = 64 - ctx->fill;
    if (take > size) take = size;
    memcpy(ctx->block + ctx->fill, p, take);
    ctx->fill += static_cast<uint32_t>(take);
    p += take;
    size -= take;
    if (ctx->fill < 64) return;
    ctx->blocks(ctx->state, ctx->block, 1);
    ctx->fill = 0;
  }
  if (size >= 64) {
    ctx->blocks(ctx->state, p, size / 64);
    p += size - size % 64;
    size %= 64;
  }
  if (size > 0) memcpy(ctx->block, p, size);
  ctx->fill = static_cast<uint32_t>(size);
}

void sha256_final_text(Sha256* ctx, char* out) {
  const uint64_t bits = ctx->length * 8;
  uint8_t tail[72] = {0x80};
  // Pad to 56 mod 64, then the message length in bits, big-endian.
  size_t pad = (ctx->fill < 56 ? 56 : 120) - ctx->fill;
  for (int i = 0; i < 8; ++i) tail[pad + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  const uint64_t length = ctx->length;
  sha256_update(ctx, tail, pad + 8);
  ctx->length = length;
  for (int i = 0; i < 8; ++i) format_into(out + 8 * i, 9, "%08x", ctx->state[i]);
}

namespace {

int digest_of_fd(int fd, char* out, Sha256Code code) {
  out[0] = '\0';
  Sha256 ctx;
  // A read that fails midway is a failure, not the digest of the part that was read.
  if (sha256_init(&ctx, code) != 0 || !hash_fd(&ctx, fd)) return -1;
  sha256_final_text(&ctx, out);
  return 0;
}

}  // namespace

int sha256_file_using(const char* path, char* out, Sha256Code code) {
  out[0] = '\0';
  const int fd = open_read_fd(path);
  if (fd < 0) return -1;
  const int result = digest_of_fd(fd, out, code);
  close_fd(fd);
  return result;
}

int sha256_file(const char* path, char* out) { return sha256_file_using(path, out, kSha256Auto); }

int sha256_fd(int fd, char* out) { return digest_of_fd(fd, out, kSha256Auto); }
