/*
 * Checks downloaded tool files against the rows of tool_downloads and derives the tools pack's
 * name. tool_files_at_hand reads no contents, so a damaged file can pass it and still fail
 * tool_file_checked, which hashes.
 */
#include "setup/tool_files.h"

#include <cstdio>
#include <cstring>

#include "common/fs.h"
#include "common/limits.h"
#include "common/sha256.h"
#include "common/text.h"
#include "tolv_version.h"

bool tool_file_checked(const char* path, const ToolDownload& tool) {
  if (!is_file(path)) return false;
  // A wrong size is settled without hashing; a row whose size is 0, such as python.tar.gz's, goes
  // straight to the digest.
  if (tool.expected_size != 0 && file_size_or_zero(path) != tool.expected_size) return false;
  char digest[65];
  return sha256_file(path, digest) == 0 && strcmp(digest, tool.sha256) == 0;
}

bool tool_files_at_hand(const char* root) {
  char folder[kUtf8PathBytes], path[kUtf8PathBytes];
  join_path(folder, sizeof folder, root, kToolsDownloads);
  for (const ToolDownload& tool : tool_downloads) {
    join_path(path, sizeof path, folder, tool.file_name);
    if (!is_file(path) || file_size_or_zero(path) == 0) return false;
  }
  return true;
}

namespace {

// A version as the release archives are named by: letters, digits and . + _ ~ -.
bool plain_version(const char* text) {
  // An empty text fails here, which sends tools_pack_name to its fallback. Slashes and blanks fail
  // in the loop, so an accepted version can't add a folder to the pack's name.
  if (text[0] == '\0' || text[0] == '.' || text[0] == '-') return false;
  for (const char* p = text; *p; ++p) {
    const char c = *p;
    const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       strchr(".+_~-", c) != nullptr;
    if (!plain) return false;
  }
  return true;
}

}  // namespace

void tools_pack_name(char* out, size_t size, const char* root) {
  char path[kUtf8PathBytes], version[64] = "";
  join_path(path, sizeof path, root, "VERSION");
  FILE* file = open_utf8(path, "rb");
  if (file != nullptr) {
    if (fgets(version, sizeof version, file) == nullptr) version[0] = '\0';
    fclose(file);
    // fgets keeps the line end, which plain_version would refuse: "1.2 \r\n" becomes "1.2".
    size_t n = strlen(version);
    while (n > 0 && (version[n - 1] == '\r' || version[n - 1] == '\n' || version[n - 1] == ' ')) version[--n] = '\0';
  }
  // A file that is absent or empty and a line with other characters all end here.
  if (!plain_version(version)) copy_text(version, sizeof version, TOLV_VERSION_TEXT);
  format_into(out, size, "TOLV-PC-%s-tools.zip", version);
}
