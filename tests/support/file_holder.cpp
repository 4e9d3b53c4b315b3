// A scanner's moment, for tests: opens a file the way antivirus scanners and indexers do right
// after it is written (reading, sharing reads and writes but not deletes), keeps it open for a
// while, then closes it and ends. Meanwhile Windows refuses to rename, replace or delete it.
//   file_holder PATH MILLISECONDS
// Exit code 0 after holding, 2 when the file could not be opened.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  Sleep(wcstoul(argv[2], nullptr, 10));
  CloseHandle(file);
  return 0;
}
