#pragma once
// Which reparse points are links. Only name surrogates (symbolic links, junctions, mount
// points) stand for another place: they are removed as themselves and never entered. Every
// other reparse point (cloud placeholders that sync on demand, deduplicated files) is an
// ordinary file or folder with contents of its own; taken for a link its removal fails, and
// the files inside would stay for ever.
#include <cstdint>

inline constexpr uint32_t kReparsePointAttribute = 0x400;  // FILE_ATTRIBUTE_REPARSE_POINT
inline constexpr uint32_t kNameSurrogateBit = 0x20000000;  // what IsReparseTagNameSurrogate tests

// True for an entry to remove as a link. A reparse point whose tag could not be read (0) counts
// as a link: walking into a link would empty what it points to.
inline bool is_link_entry(uint32_t attributes, uint32_t reparse_tag) {
  if (!(attributes & kReparsePointAttribute)) return false;
  return reparse_tag == 0 || (reparse_tag & kNameSurrogateBit) != 0;
}

#ifdef _WIN32
#include <windows.h>

// The same for an entry named by path: the tag comes from a listing of the entry itself.
inline bool path_is_link(const wchar_t* path, DWORD attributes) {
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(path, &found);
  DWORD tag = 0;
  if (find != INVALID_HANDLE_VALUE) {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) tag = found.dwReserved0;
    FindClose(find);
  }
  return is_link_entry(attributes, tag);
}
#endif
