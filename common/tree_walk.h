#pragma once
// One walk over a folder tree (Windows only), for every caller that visits a tree: the tree
// removal and size, the scan for online-only game files, the save migration's checks. The
// walk runs on the long form in one path buffer of kWideTreeUnits: each level appends its
// entry's name and cuts it off again, so depth is bounded only by that buffer, and a path
// whose long form does not fit is reported, never cut. A link met on the way (symbolic link,
// junction, mount point: common/reparse.h) is not entered unless the caller asks; the root
// is listed whatever it is.
#ifdef _WIN32
#include <cstddef>
#include <cstdint>

#include "common/tree.h"

enum TreeWalkStep {
  kTreeWalkFile,     // an entry not walked into: a file, or a link (a folder link too)
  kTreeWalkEnter,    // a folder, before its entries
  kTreeWalkLeave,    // a folder, after its entries (not after a kTreeWalkSkip or a stop)
  kTreeWalkTooLong,  // an entry whose long form does not fit; path holds its folder
};

enum TreeWalkAction {
  kTreeWalkNext,    // go on (into the folder, on kTreeWalkEnter)
  kTreeWalkSkip,    // on kTreeWalkEnter: pass the folder over; elsewhere as kTreeWalkNext
  kTreeWalkFailed,  // go on, and mark the folder that holds the entry (its Leave's failed)
  kTreeWalkStop,    // end the walk at once
};

enum TreeWalkFlags : unsigned {
  kTreeWalkIntoLinks = 1,  // enter folder links as folders
  // List through the folder's handle with file ids and change times (the game files' check
  // compares them with what it remembered); without it both are 0.
  kTreeWalkFileIds = 2,
};

struct TreeWalkEntry {
  TreeWalkStep step;
  const wchar_t* path;  // the long form of the entry (kTreeWalkTooLong: of its folder)
  size_t length;        // of path
  size_t root_length;   // path + root_length is the part below the root: "" or "\a\b"
  // The entry's name; kTreeWalkTooLong: the name that did not fit, or null when the folder's
  // own listing ("\*") did not.
  const wchar_t* name;
  int depth;  // 0 for the root, 1 for its entries (kTreeWalkTooLong: of the entry, or the folder)
  // From the listing; 0 for the root, which comes from no listing.
  uint32_t attributes;
  uint32_t reparse_tag;  // 0 unless a reparse point
  uint64_t size;
  int64_t write_time;   // from the listing, as FileState counts it
  int64_t change_time;  // kTreeWalkFileIds only, else 0
  uint64_t file_id;     // kTreeWalkFileIds only, else 0
  bool failed;  // kTreeWalkLeave: a visit of an entry in the folder returned kTreeWalkFailed
  bool listed;  // kTreeWalkLeave: the folder's listing opened
};

using TreeVisit = TreeWalkAction (*)(const TreeWalkEntry* entry, void* context);

// Visits the root (depth 0), then depth first each entry below it, a folder's entries between
// its kTreeWalkEnter and its kTreeWalkLeave. 0 when the walk went through, 1 when a visit
// stopped it, -1 when the root's long form does not fit (nothing visited).
int walk_wide_tree(const wchar_t* root, unsigned flags, TreeVisit visit, void* context);

// The long form of path that the walk starts from, without a trailing backslash (but for a
// drive's root), in out (kWideTreeUnits); false when it does not convert or does not fit.
bool tree_walk_root(const wchar_t* path, wchar_t* out, size_t* length);
#endif
