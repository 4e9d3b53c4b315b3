// The settings file's format on any bytes: reads never overrun, and a write of one key keeps
// every other line byte for byte, whatever its length or contents, and leaves the new value
// readable as the file's last line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/settings_format.h"

namespace {

FILE* stream_of(const uint8_t* data, size_t size) {
  FILE* f = tmpfile();
  if (f && size) fwrite(data, 1, size, f);
  if (f) rewind(f);
  return f;
}

std::string contents(FILE* f) {
  rewind(f);
  std::string s;
  for (int c; (c = getc(f)) != EOF;) s.push_back(static_cast<char>(c));
  return s;
}

// The input's lines without those of key, each with a line feed at its end.
std::string expected_copy(const std::string& in, const std::string& key) {
  std::string out;
  size_t at = 0;
  while (at < in.size()) {
    size_t end = in.find('\n', at);
    std::string line = in.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
    at = end == std::string::npos ? in.size() : end + 1;
    if (line.compare(0, key.size() + 1, key + "=") == 0) continue;
    if (line.back() != '\n') line.push_back('\n');
    out += line;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* in = stream_of(data, size);
  if (in == nullptr) return 0;
  for (size_t cap : {1u, 7u, 64u, 1040u}) {
    char* out = static_cast<char*>(malloc(cap));  // exact size: ASan sees any overrun
    rewind(in);
    if (scan_setting(in, "game_dir", out, cap) && strlen(out) >= cap) abort();
    free(out);
  }
  rewind(in);
  FILE* written = tmpfile();
  if (written == nullptr) {
    fclose(in);
    return 0;
  }
  if (!copy_settings_with(in, written, "scale", "4")) abort();
  std::string input(reinterpret_cast<const char*>(data), size);
  if (contents(written) != expected_copy(input, "scale") + "scale=4\n") abort();
  rewind(written);
  char value[64];
  if (!scan_setting(written, "scale", value, sizeof value) || strcmp(value, "4") != 0) abort();
  fclose(written);
  fclose(in);
  return 0;
}
