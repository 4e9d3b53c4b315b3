#pragma once
// Measuring and deleting the build tools and the code generated from the user's game.
// Windows only (common/tree.h walks the trees).
#include <cstddef>
#include <cstdint>

struct FileRetryTimings;

// Removes tools, build/generated, build/work, build/obj, build/tmp and build/default.xbe
// under root, trying every one; 0 when all are gone, -1 when anything stayed. A held file is
// waited for as common/file_retry.h says (timings null: the product's).
int delete_tools(const char* root, const FileRetryTimings* timings = nullptr);

// What delete_tools would free, less build/tmp.
uint64_t tools_size(const char* root);
