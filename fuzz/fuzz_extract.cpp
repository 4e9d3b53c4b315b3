// Extraction of arbitrary image bytes, read from memory into a sink that keeps nothing.
// Besides the sanitizers, it checks that every path the extraction would create lies inside
// the target folder, and that it writes no more than the image holds (files whose data
// overlap are refused).
#include <cerrno>
#include <cstring>

#include "fuzz/fuzz_image_file.h"
#include "gamefiles/extract.h"

namespace {

const char kTarget[] = "/fuzz/out/game";

// Inside the target: the target itself, or below it with no empty, "." or ".." part and no
// backslash.
bool inside_target(const char* path) {
  const size_t n = sizeof kTarget - 1;
  if (strncmp(path, kTarget, n) != 0) return false;
  const char* p = path + n;
  while (*p != '\0') {
    if (*p != '/') return false;
    const char* part = ++p;
    while (*p != '\0' && *p != '/') {
      if (*p == '\\') return false;
      ++p;
    }
    size_t length = static_cast<size_t>(p - part);
    if (length == 0 || (part[0] == '.' && (length == 1 || (length == 2 && part[1] == '.'))))
      return false;
  }
  return true;
}

int sink_folder(void*, const char* path) {
  if (!inside_target(path) && strncmp(kTarget, path, strlen(path)) != 0) __builtin_trap();
  return 0;
}

int sink_create(void*, const char* path) {
  if (!inside_target(path) || strcmp(path, kTarget) == 0) __builtin_trap();
  return 3;
}

uint64_t g_written = 0;  // bytes written in this input's extraction

int64_t sink_write(void*, int file, const void*, size_t count) {
  if (file != 3) __builtin_trap();
  g_written += count;
  return static_cast<int64_t>(count);
}

// Every other folder is new: files go through the create without a lookup.
bool sink_empty(void*, const char*) { return true; }

int sink_close(void*, int file) { return file == 3 ? 0 : (__builtin_trap(), -1); }

const ExtractOutput kSink{nullptr,    sink_folder, sink_create, sink_write, sink_close,
                          nullptr,    nullptr,     sink_empty,  sink_create};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const FuzzImage image{data, size};
  const ImageSource source = fuzz_image_source(&image);
  char error[512];
  ImageFault fault = kImageFine;
  g_written = 0;
  int r = extract_disc_image(&source, kTarget, &kSink, nullptr, nullptr, &fault, error,
                             sizeof error);
  if ((r != 0 && r != -1) || (r == -1) != (error[0] != '\0')) __builtin_trap();
  if ((r == -1) != (fault != kImageFine)) __builtin_trap();
  if (g_written > source.size) __builtin_trap();
  return 0;
}
