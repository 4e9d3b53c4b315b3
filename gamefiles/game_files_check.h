#pragma once
// The check of a game folder against the release's list (game_files_list.h), portable: what
// each listed file is found to be, the identities remembered for files whose contents were
// hashed and found good (so that later starts read nothing), the hashing of one file, and the
// warning's text. The walk that finds the files and the threads that hash them are the
// caller's (gamefiles/game_files_window_win.cpp); tests drive the same steps themselves.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/fs.h"
#include "gamefiles/game_files_list.h"

enum GameFileState : uint8_t {
  kGameFileMissing = 0,  // not seen (yet)
  kGameFileWrongSize,
  kGameFileToHash,       // there with its size, its contents not known good
  kGameFileGood,
  kGameFileDamaged,      // hashed: its contents differ from the disc's
  kGameFileUnreadable,   // it could not be opened or read (reason kept)
};

constexpr size_t kGameFileReasonBytes = 160;
constexpr int kMostNamedFiles = 5;  // the warning names at most these, then "and N more"

struct GameFilesCheck {
  const GameFilesList* list;
  uint8_t* state;          // per entry
  FileState* remembered;   // per entry: the identity it had when its contents were found good
  uint8_t* has_remembered;
  bool folder_known;       // a record for this folder and list was read
  bool remembered_changed;
  size_t* order;                   // hashing: the entries to hash, largest first
  size_t planned;                  // how many of order
  std::atomic<size_t> next;        // hashing: the next place in order to take
  std::atomic<uint64_t> bytes_done;
  uint64_t bytes_total;            // of the entries to hash
  std::atomic<uint32_t> hashed;    // files whose contents were read
  std::atomic<int> cancel;         // non-zero: the hashing stops at its next piece
  char reason[kGameFileReasonBytes];  // why the first unreadable file could not be read
  std::atomic<int> reason_taken;
  int64_t settle_ticks;   // an identity younger than this is not remembered (a file still written)
};

// 0, or -1 when memory runs out. Every listed file starts missing.
int init_game_files_check(GameFilesCheck* check, const GameFilesList* list);
void free_game_files_check(GameFilesCheck* check);

// The remembered identities of this folder (its full path, compared byte for byte) and list,
// from the record at path; a record of another folder or list, or a damaged one, counts as
// none. True when the folder's record was read.
bool load_remembered_files(GameFilesCheck* check, const char* path, const char* folder);
// Writes the record (write-then-rename); 0 or -1.
int save_remembered_files(const GameFilesCheck* check, const char* path, const char* folder);

// The walk met a file at path (relative to the game folder, either separator) with this
// identity; identity.file_id and the times are 0 where the walk can't tell them. Returns the
// entry's index, or -1 for a file the list does not name (extra files are no fault).
long note_seen_file(GameFilesCheck* check, const char* path, size_t length, const FileState& seen);

// Before hashing: the entries to hash, largest first (the largest file's digest is what the
// check can't finish sooner than, so it starts at once), their bytes (bytes_total), next and
// the counters reset. The count of files to hash.
size_t plan_hashing(GameFilesCheck* check);

// The one-time check's hashing threads for a machine of this many cores: one per core, at
// most kMostHashWorkers (beyond that the reads, not the hashing, set the pace), at least one.
constexpr int kMostHashWorkers = 8;
int hash_worker_count(int cores);

// One worker's share: takes entries to hash until none is left or cancel is set, reading each
// below folder (UTF-8) through buffer (of buffer_size bytes). Safe to run on several threads.
void hash_planned_files(GameFilesCheck* check, const char* folder, uint8_t* buffer,
                        size_t buffer_size);

// Hashes one entry's file at path and settles its state; its identity is remembered when the
// contents are good and did not change while they were read.
void hash_listed_file(GameFilesCheck* check, size_t index, const char* path, uint8_t* buffer,
                      size_t buffer_size);

// Files in a state other than good.
size_t count_game_file_problems(const GameFilesCheck* check);

// The warning (UTF-8): the files named, at most kMostNamedFiles, then "and N more", what to
// do, and the question. Empty when there is no problem.
void format_game_files_warning(const GameFilesCheck* check, char* out, size_t size);

// The file that holds a folder's remembered identities, by a digest of the folder's path with
// ASCII letters folded: "game-files-<16 hex digits>.txt".
void remembered_record_name(const char* folder, char* out, size_t size);

// The unpack's check of the listed files from the bytes it writes (an ExtractWatch): each
// listed file is hashed from a copy of what goes out, on hashing threads behind the extraction
// (one file on one thread at a time, in order; several files side by side), and compared at
// its end. When the hashers fall behind by more than their copies hold, the rest of the file
// is read back from the disk as it is written (one that can't be read back is left to the
// first start's check: neither good nor damaged). A file whose contents differ stops the unpack with a message naming it: at the end
// of a later file, or at the watch's finish, which waits for every file; with several damaged,
// the first written is named. A file found good gets its identity remembered in check (the
// unpack wrote it, so it stood still), for the record of the new folder.
#include "common/sha256.h"
#include "gamefiles/extract.h"

struct UnpackHashers;  // the threads and their bounded buffers, from the first file to finish

struct UnpackCheck {
  GameFilesCheck* check;
  size_t target_length;  // the unpack's target folder: file paths begin with it and a separator
  long index;            // the listed entry of the file being written, or -1
  int job;               // its place among the hashers' files
  Sha256 hash;           // without hashing threads: the file hashed here, as it is written
  UnpackHashers* hashers;
  bool alone;            // the threads could not be had: each file is hashed here
  ExtractWatch watch;    // hand &watch to the extraction
};

void init_unpack_check(UnpackCheck* unpack, GameFilesCheck* check, const char* target);
