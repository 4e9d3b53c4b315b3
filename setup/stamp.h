#pragma once
// Whether a build is due, the stamp files that record which engine was built or accepted, and
// whether the build tools are installed. Reads small key=value files and the engine's digest;
// never reports an error: what can't be read counts as absent.
#include <cstddef>
#include <cstdint>

#include "common/fs.h"

// Nonzero when the release ships a build kit and the engine beside it is not one that the kit
// builds or that the user accepted. root is the launcher folder as UTF-8. Windows only: it
// first finishes what a killed start left half done (setup/recover_win.cpp), then asks
// build_due.
int setup_due(const char* root);

// The same question alone. An engine that a build finished but did not stamp (the launcher was
// killed first, or the disk was full) is stamped now rather than built again
// (finish_engine_stamp).
int build_due(const char* root);

// The line the pipeline logs once the build script ended well, before it takes the engine:
// this text and the 64 digits the build reported.
inline constexpr char kBuildEndedLine[] = "the build ended: engine SHA-256 ";

// Writes build/engine.sha256 as a finished build would have, when the build log's last
// kBuildEndedLine names exactly the engine on disk, the engine is a Windows program, and
// kit/expected.txt names no other engine. True when the stamp was written.
bool finish_engine_stamp(const char* root);

// The engine's digest (65 bytes into out) without reading it again when nothing about the file
// changed: build/engine.identity remembers the engine's identity (volume, file id, size, write
// and change times) with its digest, and the digest stands while all five are the same. Else
// the engine is hashed and, when its last change lies settle_ticks (kFileTicksPerSecond) or
// more in the past and it did not change while being read, remembered. False (out empty) when
// the engine can't be read.
bool engine_digest(const char* root, char* out, int64_t settle_ticks);
// A change in the same tick of the file system's clock as the last one leaves the change time
// where it was, so a file is only remembered once its last change is this far in the past.
constexpr int64_t kIdentitySettleSeconds = 2;

// build/engine.identity's text for a file of this identity and digest.
void format_identity_record(char* out, size_t size, const FileState& identity, const char* digest);
// The digest that record (length bytes) remembers for exactly this identity: true with it in
// out (65 bytes) when the record is exactly what format_identity_record gives for now and a
// digest of 64 lower-case hexadecimal digits, and the identity can tell changes apart (a
// nonzero file id and change time); false with out empty otherwise.
bool remembered_digest(const char* record, size_t length, const FileState& now, char* out);

// The engine beside the kit is the release's (kit/expected.txt), or, when the release names
// none, the one the last build stamped; or the user accepted exactly this engine file.
bool engine_matches(const char* root);

// tools/TOOLS.txt names exactly kToolsVersion and tools/python/python.exe is a file.
bool tools_ready(const char* root);

// Writes a stamp file whole, as write_text_file does, but flushed before it is closed: a close
// may not report the write a full disk refused (Wine's run time doesn't), and an empty stamp
// would take the place of a whole one. 0, or -1 with errno (and on Windows _doserrno) set.
int write_stamp_file(const char* path, const char* text);

// Replaces build/engine.sha256 with the accepted form (the digest as engine_sha256 and as
// accepted). Its outcome is not reported.
void write_accepted_stamp(const char* root, const char* engine_sha256);

// What keeps a file the build left from being an engine that can start: nothing, no bytes at
// all, or no Windows program's headers (an "MZ" head whose offset at 0x3C points to "PE\0\0"
// within the bytes given). head holds the first length bytes of a file of size bytes.
enum class EngineFault { kNone, kEmpty, kNotAProgram };
EngineFault engine_file_fault(const uint8_t* head, size_t length, uint64_t size);
