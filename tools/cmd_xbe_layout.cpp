// xbe-layout FILE_OR_IMAGE: a default.xbe's layout in the form of the reference table, so a
// release maintainer can paste a verified disc's values into gamefiles/xbe_reference.cpp.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "gamefiles/disc_image.h"
#include "gamefiles/xbe_fields.h"
#include "gamefiles/xbe_layout.h"
#include "gamefiles/xbe_reference.h"
#include "tools/commands.h"

namespace {

// The first bytes of the default.xbe itself, or of the one in a disc image's top folder.
int64_t read_xbe_head(const char* command, const char* path, uint8_t* head, size_t capacity) {
  DiscImage image;
  if (open_image_file(path, &image) != kImageOpened)
    return tool_error(command, "couldn't open %s: %s", path, strerror(errno)), -1;
  char error[256];
  size_t got = 0;
  ImageFault fault = kImageFine;
  int r = read_disc_image_file(&image.source, "default.xbe", head, capacity, &got, nullptr,
                               &fault, error, sizeof error);
  int64_t length = r == 0 ? static_cast<int64_t>(got) : -1;
  if (r == 1)
    tool_error(command, "the Xbox disc image %s has no default.xbe in its top folder", path);
  if (r == -1 && fault != kImageNotXbox) tool_error_sentence(command, error);
  if (r == -1 && fault == kImageNotXbox) {  // not an image: the file is the default.xbe
    length = image.source.read_at(&image.source, head, capacity, 0);
    if (length < 0) tool_error(command, "couldn't read %s: %s", path, strerror(errno));
  }
  close_disc_image(&image);
  return length;
}

}  // namespace

int cmd_xbe_layout(int, char** argv) {
  static uint8_t head[kXbeHeadMax];
  int64_t got = read_xbe_head(argv[0], argv[1], head, sizeof head);
  if (got < 0) return kToolFailed;
  if (!is_xbe_head(head, static_cast<size_t>(got)))
    return tool_error(argv[0], "%s is not an Xbox program (no XBEH header)", argv[1]);
  XbeFields fields;
  read_xbe_fields(head, static_cast<size_t>(got), &fields);
  static char text[8192];
  int rows = format_xbe_layout(head, static_cast<size_t>(got), text, sizeof text);
  printf("// %s: title \"%s\", regions 0x%08X, time/date stamp 0x%08X\n", argv[1],
         fields.title_name, fields.region_flags, fields.timestamp);
  fputs(text, stdout);
  if (fields.section_count != kXbeSectionCount || rows != kXbeSectionCount)
    return tool_error(argv[0], "%u sections in the header, %d section headers read; the "
                      "reference table has %d rows", fields.section_count, rows, kXbeSectionCount);
  return 0;
}
