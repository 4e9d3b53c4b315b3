#pragma once
// The tool files in the downloads folder (tools/downloads) before they are installed: brought
// by the release's tools pack, or left by an earlier setup that was cancelled or failed. A file
// is used, and kept when the setup clears the old tools, only when it is the table's. Portable.
#include <cstddef>

#include "setup/tool_table.h"

inline constexpr char kToolsDownloads[] = "tools/downloads";

// The file at path is the tool's: its size when the table gives one, and its SHA-256.
bool tool_file_checked(const char* path, const ToolDownload& tool);

// All the tools' files lie in the downloads folder under root, none empty: the setup can
// build with what is here (each file is checked before use). Cheap: names and sizes only.
bool tool_files_at_hand(const char* root);

// "TOLV-PC-<VERSION>-tools.zip": the tools pack of this release, by the first line of the
// VERSION file under root, else by the version the launcher was built with.
void tools_pack_name(char* out, size_t size, const char* root);
