// What a start with game-files.txt spends before the engine, phase by phase, on a game folder
// (startup.sh media builds one): the list's read and parse, the record's read, the walk with
// the list, the plain online-only walk, and bare listings of the same tree by three system
// interfaces (FindFirstFileExW, GetFileInformationByHandleEx, NtQueryDirectoryFile) and the
// cost of opening each folder alone. Medians of RUNS, in milliseconds.
//   game_files_walk_bench GAME_FOLDER LIST RECORD RUNS
// RECORD is written first by a full check of the folder (as the one-time check does).
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <vector>

#include "bench/win_timing.h"
#include "common/fs.h"
#include "common/limits.h"
#include "common/sha256.h"
#include "common/wide_text.h"
#include "gamefiles/game_files_check.h"
#include "gamefiles/game_files_list.h"
#include "gamefiles/game_source.h"

namespace {

// One listing's tally. folders counts those that could be opened, the starting folder included,
// and files counts the entries that aren't directories, so the walks can be compared for having
// seen the same tree.
struct Counts {
  size_t folders = 0, files = 0;
};

// The three listings, recursive, nothing done per entry but counting.
void walk_find(const std::wstring& folder, Counts* c) {
  WIN32_FIND_DATAW found;
  // FindExInfoBasic leaves out the short 8.3 names, and the large fetch flag asks for a bigger
  // buffer per query, so fewer system calls are made.
  HANDLE find = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found,
                                 FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  // A folder that can't be opened adds nothing to the tally, and the rest of the walk goes on.
  if (find == INVALID_HANDLE_VALUE) return;
  ++c->folders;
  do {
    // Every folder below a drive's root lists itself and its parent. Without this test the
    // recursion would re-enter the same folder without end.
    if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
    // The recursion runs while this folder's find handle is still open, so there are as many open
    // handles as the tree is deep at that point.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) walk_find(folder + L"\\" + found.cFileName, c);
    else ++c->files;
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

HANDLE open_folder(const std::wstring& folder) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory at all. Sharing read,
  // write and delete keeps the open from blocking other users of the folder. The caller closes the
  // handle.
  return CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The walk shared by the two batch interfaces. next fills the buffer with a chain of
// FILE_ID_BOTH_DIR_INFO records and returns false once there are no more. Its first call for a
// handle gets first = true, to start the listing from the beginning.
template <typename Next>
void walk_batches(const std::wstring& folder, Counts* c, Next next) {
  HANDLE h = open_folder(folder);
  if (h == INVALID_HANDLE_VALUE) return;
  ++c->folders;
  std::vector<uint8_t> batch(64 * 1024);
  std::vector<std::wstring> below;
  for (bool first = true; next(h, batch.data(), static_cast<DWORD>(batch.size()), first); first = false) {
    for (size_t at = 0;;) {
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(batch.data() + at);
      // The name isn't zero-terminated and its length is in bytes: default.xbe comes as 22 bytes,
      // which makes 11 units.
      const std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        if (info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) below.push_back(folder + L"\\" + name);
        else ++c->files;
      }
      // Offsets are relative to the current record, and 0 marks the last one of the batch, after
      // which next is asked for another.
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }
  CloseHandle(h);
  // Subfolders are entered only after this handle is closed, so one folder at a time is open,
  // unlike in walk_find.
  for (const auto& f : below) walk_batches(f, c, next);
}

// The restart class begins the listing and the plain class continues it. The end of the listing
// and a real error both come back as false, so either one ends the folder.
bool next_by_handle(HANDLE h, uint8_t* batch, DWORD size, bool first) {
  return GetFileInformationByHandleEx(
      h, first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo, batch, size) != 0;
}

using NtQueryDirectoryFileFn = NTSTATUS(NTAPI*)(HANDLE, HANDLE, void*, void*, IO_STATUS_BLOCK*, void*,
                                                ULONG, FILE_INFORMATION_CLASS, BOOLEAN,
                                                UNICODE_STRING*, BOOLEAN);
NtQueryDirectoryFileFn g_nt_query = nullptr;

bool next_by_nt(HANDLE h, uint8_t* batch, DWORD size, bool first) {
  IO_STATUS_BLOCK io = {};
  const NTSTATUS status = g_nt_query(h, nullptr, nullptr, nullptr, &io, batch, size,
                                     static_cast<FILE_INFORMATION_CLASS>(37 /* FileIdBothDirectoryInformation */),
                                     FALSE, nullptr, first ? TRUE : FALSE);
  // NTSTATUS is signed, and warnings and errors have the top bit set. The end of the listing,
  // STATUS_NO_MORE_FILES, is therefore negative and stops the loop as an error would.
  return status >= 0;
}

// The same tree listed by NtQueryDirectoryFile in a lighter class: names only (12), or names,
// sizes, times and attributes without ids or short names (1). Entries are counted by walking
// NextEntryOffset; folders are found by the id listing's pass, kept in folders.
size_t list_class(const std::wstring& folder, ULONG info_class) {
  HANDLE h = open_folder(folder);
  if (h == INVALID_HANDLE_VALUE) return 0;
  static uint8_t batch[64 * 1024];
  size_t n = 0;
  for (BOOLEAN first = TRUE;; first = FALSE) {
    IO_STATUS_BLOCK io = {};
    if (g_nt_query(h, nullptr, nullptr, nullptr, &io, batch, sizeof batch,
                   static_cast<FILE_INFORMATION_CLASS>(info_class), FALSE, nullptr, first) < 0)
      break;
    for (size_t at = 0;;) {
      // Every record is counted, "." and ".." and subfolders too, so this number isn't comparable
      // with Counts::files.
      ++n;
      // The offset to the next record is the first ULONG of a record in each of the classes used
      // here, so the chain can be followed without knowing the rest of the layout.
      const ULONG next = *reinterpret_cast<const ULONG*>(batch + at);
      if (next == 0) break;
      at += next;
    }
  }
  CloseHandle(h);
  return n;
}

// What the listing threads share: next is the index of the next folder to claim, and files sums
// what list_class returns. Both are changed only through interlocked calls, while folders is just
// read.
struct Share {
  const std::vector<std::wstring>* folders;
  volatile LONG next;
  volatile LONG files;
};

DWORD WINAPI list_share(void* context) {
  auto* s = static_cast<Share*>(context);
  for (;;) {
    // The increment returns the new value, so subtracting 1 gives an index that no other thread
    // gets. next runs past the end: with 5 folders and 4 threads it finishes at 9, as each thread
    // needs one failed claim to stop.
    const LONG i = InterlockedIncrement(&s->next) - 1;
    if (i >= static_cast<LONG>(s->folders->size())) return 0;
    InterlockedExchangeAdd(&s->files, static_cast<LONG>(list_class((*s->folders)[i], 37)));
  }
}

// The folders listed by threads threads at once (37: with ids, as the walk lists).
size_t list_in_parallel(const std::vector<std::wstring>& folders, int threads) {
  // share lives on this stack frame, so the wait below must see all threads finish before the
  // function returns. threads may be at most 16, the size of handles.
  Share share = {&folders, 0, 0};
  HANDLE handles[16];
  for (int i = 0; i < threads; ++i) handles[i] = CreateThread(nullptr, 0, list_share, &share, 0, nullptr);
  WaitForMultipleObjects(static_cast<DWORD>(threads), handles, TRUE, INFINITE);
  for (int i = 0; i < threads; ++i) CloseHandle(handles[i]);
  return static_cast<size_t>(share.files);
}

void open_folders_only(const std::wstring& folder, const std::vector<std::wstring>& names, Counts* c) {
  for (const auto& name : names) {
    HANDLE h = open_folder(folder + L"\\" + name);
    if (h != INVALID_HANDLE_VALUE) ++c->folders, CloseHandle(h);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: game_files_walk_bench GAME_FOLDER LIST RECORD RUNS\n");
    return 2;
  }
  const std::wstring game = argv[1];
  char list_path[kUtf8PathBytes], record[kUtf8PathBytes], folder[kUtf8GamePathBytes];
  wide_to_utf8(argv[2], list_path, sizeof list_path);
  wide_to_utf8(argv[3], record, sizeof record);
  wide_to_utf8(argv[1], folder, sizeof folder);
  // Zero, a negative number or text that isn't a number gives 11 runs, so each phase has at least
  // one sample for its median.
  const int runs = _wtoi(argv[4]) > 0 ? _wtoi(argv[4]) : 11;
  // ntdll.dll is loaded in every Windows process, so its handle can be looked up without loading
  // or releasing the library.
  g_nt_query = reinterpret_cast<NtQueryDirectoryFileFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryDirectoryFile")));

  // The one-time check, so that the record holds every file's identity.
  GameFilesList list;
  char error[512];
  if (load_game_files_list(list_path, &list, error, sizeof error) != 0) {
    fprintf(stderr, "the list: %s\n", error);
    return 1;
  }
  static GameFilesCheck check;
  wchar_t online[kGamePathUnits];
  init_game_files_check(&check, &list);
  check.settle_ticks = 0;
  // The order matters: the scan sets each file's state, the plan picks from those states what to
  // hash, and the record is saved last, when the hashing is done. The scan takes the folder as
  // wide text, the other calls take the same folder in UTF-8.
  scan_game_folder(game.c_str(), online, &check);
  plan_hashing(&check);
  std::vector<uint8_t> buffer(1 << 20);
  hash_planned_files(&check, folder, buffer.data(), buffer.size());
  save_remembered_files(&check, record, folder);
  printf("%zu listed, %zu not good after the full check\n", list.count, count_game_file_problems(&check));
  free_game_files_check(&check);
  free_game_files_list(&list);

  std::vector<std::wstring> media_folders;
  {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileExW((game + L"\\Media\\*").c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, 0);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        // The dot test drops "." and "..", and with them any folder whose name starts with a dot.
        // The paths kept are relative to the game folder, such as Media\name.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && found.cFileName[0] != L'.')
          media_folders.push_back(std::wstring(L"Media\\") + found.cFileName);
      } while (FindNextFileW(find, &found));
      FindClose(find);
    }
  }

  struct Phase {
    const char* name;
    std::vector<double> ms;
  };
  // The rows are tied by position to the phases[n] indexes in the loop below, so a row added in
  // the middle shifts every index after it.
  Phase phases[] = {{"list: read, parse, digest", {}},
                    {"record: read, parse", {}},
                    {"walk with the list", {}},
                    {"plan (nothing to hash)", {}},
                    {"plain online-only walk", {}},
                    {"FindFirstFileExW walk", {}},
                    {"GetFileInformationByHandleEx", {}},
                    {"NtQueryDirectoryFile walk", {}},
                    {"open+close each folder", {}},
                    {"Nt names only (class 12)", {}},
                    {"Nt directory info (class 1)", {}},
                    {"Nt ids, 1 thread", {}},
                    {"Nt ids, 4 threads", {}},
                    {"list: read alone", {}},
                    {"list: SHA-256 alone", {}},
                    {"list: parse from memory", {}}};
  // Holds the game folder, Media and the folders directly in Media. The rows that list by class go
  // through this flat set and don't recurse.
  std::vector<std::wstring> all_folders = {game, game + L"\\Media"};
  for (const auto& f : media_folders) all_folders.push_back(game + L"\\" + f);
  Counts counts[4];
  size_t unread = 0, problems = 0;
  for (int r = 0; r < runs; ++r) {
    double t = now_ms();
    load_game_files_list(list_path, &list, error, sizeof error);
    phases[0].ms.push_back(now_ms() - t);
    t = now_ms();
    // Setting up the check is timed together with reading the record.
    init_game_files_check(&check, &list);
    load_remembered_files(&check, record, folder);
    phases[1].ms.push_back(now_ms() - t);
    t = now_ms();
    scan_game_folder(game.c_str(), online, &check);
    phases[2].ms.push_back(now_ms() - t);
    t = now_ms();
    unread = plan_hashing(&check);
    problems = count_game_file_problems(&check);
    phases[3].ms.push_back(now_ms() - t);
    // The check was set up with a pointer to the list, so it is released first. Both releases fall
    // between two timed spans and count in no phase.
    free_game_files_check(&check);
    free_game_files_list(&list);
    t = now_ms();
    find_online_only_file(game.c_str(), online);
    phases[4].ms.push_back(now_ms() - t);
    // Reset in each round, so that the totals printed are one round's: otherwise 11 runs over 40
    // folders would show 440.
    for (auto& c : counts) c = Counts{};
    t = now_ms();
    walk_find(game, &counts[0]);
    phases[5].ms.push_back(now_ms() - t);
    t = now_ms();
    walk_batches(game, &counts[1], next_by_handle);
    phases[6].ms.push_back(now_ms() - t);
    t = now_ms();
    if (g_nt_query) walk_batches(game, &counts[2], next_by_nt);
    phases[7].ms.push_back(now_ms() - t);
    t = now_ms();
    open_folders_only(game, media_folders, &counts[3]);
    phases[8].ms.push_back(now_ms() - t);
    const ULONG classes[] = {12, 1};
    for (int k = 0; k < 2; ++k) {
      t = now_ms();
      for (const auto& f : all_folders) list_class(f, classes[k]);
      // k = 0 fills row 9 with class 12, and k = 1 fills row 10 with class 1.
      phases[9 + k].ms.push_back(now_ms() - t);
    }
    t = now_ms();
    list_in_parallel(all_folders, 1);
    phases[11].ms.push_back(now_ms() - t);
    t = now_ms();
    list_in_parallel(all_folders, 4);
    phases[12].ms.push_back(now_ms() - t);
    // The last three rows time the reading, hashing and parsing of the list separately, to show
    // where the first row's time goes. The text read here is also the input of the other two, and
    // is freed at the end of the round.
    char* text = nullptr;
    size_t size = 0;
    t = now_ms();
    read_whole_file(list_path, kMaxGameFilesBytes, &text, &size);
    phases[13].ms.push_back(now_ms() - t);
    t = now_ms();
    Sha256 hash;
    sha256_init(&hash, kSha256Auto);
    sha256_update(&hash, text, size);
    // 64 hexadecimal digits of a SHA-256 and the closing zero.
    char digest[65];
    sha256_final_text(&hash, digest);
    phases[14].ms.push_back(now_ms() - t);
    t = now_ms();
    parse_game_files_list(text, size, &list, error, sizeof error);
    phases[15].ms.push_back(now_ms() - t);
    free_game_files_list(&list);
    free(text);
  }
  // These two numbers come from the last round only, while the times below are medians over all
  // rounds.
  printf("a start's check: %zu to hash, %zu not good (both 0 on a good copy)\n", unread, problems);
  printf("tree: %zu folders, %zu files (FindFirstFileExW); %zu/%zu by handle; %zu/%zu by NtQueryDirectoryFile\n",
         counts[0].folders, counts[0].files, counts[1].folders, counts[1].files, counts[2].folders,
         counts[2].files);
  for (const auto& p : phases) printf("    %-30s %7.2f ms  (median of %d)\n", p.name, median(p.ms), runs);
  return 0;
}
