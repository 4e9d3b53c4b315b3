#pragma once
// Whether the setup can write where it builds, asked before the setup's question: a release
// copied into a folder the player can't write to (Program Files, read-only media) would
// otherwise ask, download and only then fail. Windows only.
#include <cstddef>

// Makes and deletes a file of a fresh name in each folder the setup writes under root (the
// build, tools and engine folders; the release folder itself for any of them not there yet):
// ACLs, read-only media and redirected folders show only when a file is tried. 0 when every
// folder took one; else -1 with the player's message (UTF-8, full sentences) in text.
int check_release_writable(const char* root, char* text, size_t size);

// check_release_writable, its message said where the player meets the setup: on standard
// output when the setup's answers come from the environment (the console setup would run),
// else in an error box. True when it was said; the launcher then ends.
bool refuse_unwritable_release(const char* root);
