#include "launcher/settings_format.h"

#include "common/key_value.h"

namespace {

// The copy of every line but those of the key, and whether each write landed.
struct SettingsCopy {
  FILE* out;
  char last;  // the last byte of the line being copied
  bool ok;
};

void copy_piece(void* context, const KeyValuePiece& piece) {
  auto* copy = static_cast<SettingsCopy*>(context);
  if (piece.of_key) return;
  if (fwrite(piece.bytes, 1, piece.length, copy->out) != piece.length) copy->ok = false;
  if (piece.length > 0) copy->last = piece.bytes[piece.length - 1];
  // Only the file's last line can lack its line feed; the new line must start on its own.
  if (piece.last && copy->last != '\n' && fputc('\n', copy->out) == EOF) copy->ok = false;
}

}  // namespace

bool scan_setting(FILE* in, const char* key, char* out, size_t cap) {
  if (out == nullptr || cap == 0) return false;
  return scan_key_value(in, key, LongLine::kKeep, out, cap);
}

bool copy_settings_with(FILE* in, FILE* out, const char* key, const char* value) {
  SettingsCopy copy{out, '\0', true};
  KeyValueLines lines;
  start_key_value_lines(&lines, key, LongLine::kKeep, copy_piece, &copy);
  feed_key_value_file(&lines, in);
  end_key_value_lines(&lines);
  if (fprintf(out, "%s=%s\n", key, value) < 0) copy.ok = false;
  return copy.ok;
}
