#pragma once
// Measuring and deleting the build tools and the code generated from the user's game.
// Windows only (common/tree.h walks the trees).
#include <cstddef>
#include <cstdint>

struct FileRetryTimings;

// Stands while a cleanup the player asked for is not done: written before the first entry
// goes, removed once all are gone. A start that finds it finishes the cleanup.
inline constexpr char kCleanupMark[] = "build/tools-cleanup.pending";

// Removes tools, build/generated, build/work, build/obj, build/tmp and build/default.xbe
// under root, trying every one; 0 when all are gone, -1 when anything stayed. A held file is
// waited for as common/file_retry.h says (timings null: the product's); a process left
// running from the tools folder by a killed launcher is ended first.
int delete_tools(const char* root, const FileRetryTimings* timings = nullptr);

// A cleanup that a kill (or a held file) left unfinished: done now, quietly, when its mark
// stands. Nothing happens otherwise.
void finish_pending_cleanup(const char* root, const FileRetryTimings* timings = nullptr);

// What delete_tools would free, less build/tmp.
uint64_t tools_size(const char* root);
