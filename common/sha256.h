#pragma once
// SHA-256 (FIPS 180-4) of memory and of whole files. Two block functions: a portable one and
// one on the x86 SHA extensions, picked at run time when the CPU has them. Both give the same
// digest; the choice only changes the speed.
#include <cstddef>
#include <cstdint>

enum Sha256Code : int {
  kSha256Auto = 0,        // the extensions when the CPU has them, else portable
  kSha256Portable = 1,
  kSha256Extensions = 2,  // x86 SHA extensions; refused when the CPU lacks them
};

// True when this CPU (x86-64 with SHA, SSSE3 and SSE4.1) can run the extensions' code.
bool sha256_extensions_available();

typedef void (*Sha256BlocksFn)(uint32_t state[8], const uint8_t* data, size_t blocks);

struct Sha256 {
  uint32_t state[8];
  uint64_t length;  // bytes fed so far
  uint8_t block[64];
  uint32_t fill;    // bytes held in block
  Sha256BlocksFn blocks;
};

// 0, or -1 when kSha256Extensions is asked for on a CPU without them (ctx then unusable).
int sha256_init(Sha256* ctx, Sha256Code code);
void sha256_update(Sha256* ctx, const void* data, size_t size);
// Writes the digest text: 64 lower-case hex digits and a terminator (65 bytes).
void sha256_final_text(Sha256* ctx, char* out);

// The digest text of a whole file (UTF-8 path) into out (65 bytes). 0, or -1 with out empty
// when the file can't be opened or a read fails. Reads 1 MiB pieces into one process-wide ring
// (a second thread reads while this one hashes, for files of 2 MiB and more), so one
// digest runs at a time.
int sha256_file(const char* path, char* out);
// The same with a chosen block function (tests and the benchmark compare both).
int sha256_file_using(const char* path, char* out, Sha256Code code);
// The same on a file already open for reading (open_read_fd), read from its start; the
// caller keeps the descriptor.
int sha256_fd(int fd, char* out);
