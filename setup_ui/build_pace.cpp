/*
 * Parses the status text to choose between a download's megabytes and the build's fraction; a
 * status that doesn't fit the download form in full counts as the build.
 */
#include "setup_ui/build_pace.h"

#include <cstdio>
#include <cstring>

#include "common/text.h"

namespace {

constexpr char kDownloadPrefix[] = "Downloading the tools: ";

}  // namespace

bool time_left_stretch(const char* status, double fraction, char* stretch, size_t stretch_size,
                       double* value, double* end) {
  const size_t prefix = sizeof kDownloadPrefix - 1;
  if (strncmp(status, kDownloadPrefix, prefix) == 0) {
    const char* name = status + prefix;
    // The last comma is taken, so a name may hold commas: "a,b.zip, 3 of 10 MB" gives "a,b.zip", 3
    // and 10.
    const char* comma = strrchr(name, ',');
    double done = 0, all = 0;
    char unit[4] = "";
    if (comma != nullptr && sscanf(comma, ", %lf of %lf %3s", &done, &all, unit) == 3 &&
        strcmp(unit, "MB") == 0 && all > 0) {
      format_into(stretch, stretch_size, "%.*s", static_cast<int>(comma - name), name);
      *value = done;
      *end = all;
      return true;
    }
  }
  copy_text(stretch, stretch_size, "the build");
  *value = fraction;
  *end = 1;
  return false;
}
