#pragma once
// A release's list of the supported disc's game files (game-files.txt beside TOLV-PC.exe):
// one line per file, "<SHA-256, 64 lower-case hex digits> <size in bytes> <path>", the path
// relative to the game folder with '/' between its parts, as on the disc; lines that start
// with '#' are comments, blank lines are passed over, a UTF-8 BOM and CRLF line ends are taken.
// Nothing of the list is trusted: every line is checked, and a list with one bad line is no
// list at all (a broken list must never block a good copy, so callers go on without it).
#include <cstddef>
#include <cstdint>

constexpr char kGameFilesListName[] = "game-files.txt";
constexpr size_t kMaxGameFilesLine = 4096;     // bytes of one line, its end included
constexpr size_t kMaxGameFiles = 200000;       // as many entries as an image may have
constexpr size_t kMaxGameFilesBytes = 64 << 20;  // a list file larger than this is refused

struct GameFileEntry {
  uint8_t digest[32];
  uint64_t size;
  uint32_t path;         // offset of the path (terminated) in the list's pool
  uint32_t path_length;
  uint32_t line;         // where it stands in the file, for messages
};

struct GameFilesList {
  GameFileEntry* entries;  // ordered by path with ASCII letters folded (find_listed_file)
  size_t count;
  char* pool;              // the paths
  char* folded;            // the same paths with ASCII letters folded, which the order compares
  uint8_t digest[32];      // of the whole file: results remembered for one list fit no other
};

// 0 with the list filled (free it with free_game_files_list), or -1 with "line N: why" in error
// and an empty list. size is the whole text; it need not be terminated.
int parse_game_files_list(const char* text, size_t size, GameFilesList* list, char* error,
                          size_t error_size);

// Reads the list at path (UTF-8): 0 parsed, 1 no such file (the list is empty), -1 with the
// reason in error ("line N: ..." or why the file can't be read).
int load_game_files_list(const char* path, GameFilesList* list, char* error, size_t error_size);

void free_game_files_list(GameFilesList* list);

// The entry of a path relative to the game folder ('/' or '\\' between parts, letters of
// either case), or null.
const GameFileEntry* find_listed_file(const GameFilesList* list, const char* path, size_t length);

inline const char* listed_path(const GameFilesList* list, const GameFileEntry& entry) {
  return list->pool + entry.path;
}

// 64 lower-case hex digits into 32 bytes; false for anything else.
bool parse_digest_text(const char* text, size_t length, uint8_t* digest);
// 32 bytes as 64 lower-case hex digits and a terminator (65 bytes).
void digest_to_text(const uint8_t* digest, char* out);

// The whole file at path (UTF-8) in a new allocation of size + 1 bytes, terminated: 0, 1 when
// there is no such file, -1 with errno when it is larger than most bytes or can't be read.
int read_whole_file(const char* path, size_t most, char** text, size_t* size);
