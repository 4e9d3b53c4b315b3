/*
 * Decides whether the engine in a launcher folder has to be built, by comparing its SHA-256 with
 * the digest the kit names and with those in a stamp file. build_due drives it: it asks
 * engine_matches first, and if that fails, finish_engine_stamp tries to write the stamp from the
 * build log's last reported digest. Both get the engine's digest from engine_digest, which reuses
 * a remembered one while the file's identity is unchanged and hashes the file otherwise. State
 * passes between runs through files under the root.
 */
#include "setup/stamp.h"

#include <cstdio>
#include <cstring>

#include "common/fs.h"
#include "common/key_value.h"
#include "common/le.h"
#include "common/limits.h"
#include "common/text.h"
#include "setup/kit.h"
#include "common/sha256.h"

namespace {

void path_under(char* buffer, size_t size, const char* root, const char* relative) {
  join_path(buffer, size, root, relative);
}

// An empty value never matches, so a key that is present but blank counts as no digest, even
// against an empty one.
bool digest_equals(const char* value, const char* digest) {
  return value[0] != '\0' && strcmp(value, digest) == 0;
}

}  // namespace

namespace {

constexpr size_t kRecordBytes = 512;  // a record is about 250 bytes; a larger file is none

// A zero change time or file id counts as not known. Such a file can't be told from a changed one,
// so it is hashed on every call and no record is written.
bool identity_tells_changes(const FileState& id) {
  return id.change_time != 0 && (id.file_id[0] | id.file_id[1]) != 0;
}

bool same_identity(const FileState& a, const FileState& b) {
  return a.volume == b.volume && a.file_id[0] == b.file_id[0] && a.file_id[1] == b.file_id[1] &&
         a.size == b.size && a.write_time == b.write_time && a.change_time == b.change_time;
}

// Exactly 64 lowercase hex digits. Uppercase is refused, since digests are compared elsewhere with
// strcmp.
bool is_digest_text(const char* text) {
  size_t n = 0;
  for (; text[n] != '\0'; ++n)
    if (!((text[n] >= '0' && text[n] <= '9') || (text[n] >= 'a' && text[n] <= 'f'))) return false;
  return n == 64;
}

bool fill_flushed(void* context, FILE* out) {
  const auto* text = static_cast<const char*>(context);
  const size_t n = strlen(text);
  // The flush brings a buffered write error out here, where it can still be returned as a failure.
  return fwrite(text, 1, n, out) == n && fflush(out) == 0;
}

void remember_digest(const char* root, const char* record_path, const FileState& identity,
                     const char* digest) {
  char text[kRecordBytes], folder[kUtf8PathBytes];
  format_identity_record(text, sizeof text, identity, digest);
  path_under(folder, sizeof folder, root, kBuildFolder);
  // A failed write leaves no record or one that matches nothing: the next start hashes.
  if (make_dirs(folder) == 0) write_stamp_file(record_path, text);
}

}  // namespace

// Both writes the record and rebuilds it for comparison in remembered_digest, so any change to the
// layout makes existing records mismatch and costs one new hash. The id's second half is printed
// first, giving 32 hex digits.
void format_identity_record(char* out, size_t size, const FileState& identity, const char* digest) {
  format_into(out, size,
              "volume=%016llx\nfile_id=%016llx%016llx\nsize=%llu\nwrite_time=%lld\n"
              "change_time=%lld\nengine_sha256=%s\n",
              static_cast<unsigned long long>(identity.volume),
              static_cast<unsigned long long>(identity.file_id[1]),
              static_cast<unsigned long long>(identity.file_id[0]),
              static_cast<unsigned long long>(identity.size),
              static_cast<long long>(identity.write_time),
              static_cast<long long>(identity.change_time), digest);
}

// Takes only the digest from the record, then formats a whole record from the current identity and
// that digest and compares the two. If, say, the file's size is now different, the texts differ
// and the caller hashes. out stays empty unless the result is true.
bool remembered_digest(const char* record, size_t length, const FileState& now, char* out) {
  out[0] = '\0';
  char digest[65], expected[kRecordBytes];
  if (!identity_tells_changes(now) || length >= sizeof expected ||
      !parse_key_value(record, length, "engine_sha256", digest, sizeof digest) ||
      !is_digest_text(digest))
    return false;
  // Byte for byte what this identity and digest give: nothing to parse, nothing to forge.
  format_identity_record(expected, sizeof expected, now, digest);
  if (strlen(expected) != length || memcmp(expected, record, length) != 0) return false;
  memcpy(out, digest, sizeof digest);
  return true;
}

bool engine_digest(const char* root, char* out, int64_t settle_ticks) {
  out[0] = '\0';
  char path[kUtf8PathBytes], record_path[kUtf8PathBytes], record[kRecordBytes];
  path_under(path, sizeof path, root, kEngineExe);
  if (!is_file(path)) return false;
  // Identity and hash are read through this one descriptor, so they describe the same file even if
  // the path is replaced meanwhile.
  const int fd = open_read_fd(path);
  if (fd < 0) return false;
  path_under(record_path, sizeof record_path, root, kEngineIdentity);
  FileState before, after;
  const bool known = file_state_fd(fd, &before) == 0 && identity_tells_changes(before);
  // A record that fills the buffer is too long to be one: remembered_digest refuses it.
  const int64_t length = known ? read_file_head(record_path, record, sizeof record) : -1;
  bool ok = length >= 0 && remembered_digest(record, static_cast<size_t>(length), before, out);
  if (!ok) {
    // The slow path reads the whole file. The digest is stored only if the identity is the same
    // before and after the read and the last change is at least settle_ticks old, because a very
    // recent change could be followed by another that leaves the same time.
    ok = sha256_fd(fd, out) == 0;
    // Remembered only for bytes that stood still while they were read.
    if (ok && known && file_state_fd(fd, &after) == 0 && same_identity(before, after) &&
        file_time_now() - before.change_time >= settle_ticks)
      remember_digest(root, record_path, before, out);
  }
  close_fd(fd);
  return ok;
}

// If the kit names a digest, the stamp's engine_sha256 is not consulted. With A in the kit and B
// on disk, engine_sha256=B in the stamp doesn't help, but accepted=B does. If the kit names none,
// either stamp key will do.
bool engine_matches(const char* root) {
  char path[kUtf8PathBytes], digest[65], value[128];
  if (!engine_digest(root, digest, kIdentitySettleSeconds * kFileTicksPerSecond)) return false;

  path_under(path, sizeof path, root, kKitExpected);
  char stamp[kUtf8PathBytes];
  path_under(stamp, sizeof stamp, root, kEngineStamp);
  if (read_key_value(path, "engine_sha256", value, sizeof value) && value[0] != '\0') {
    if (strcmp(value, digest) == 0) return true;
  } else if (read_key_value(stamp, "engine_sha256", value, sizeof value) &&
             digest_equals(value, digest)) {
    return true;
  }
  return read_key_value(stamp, "accepted", value, sizeof value) && digest_equals(value, digest);
}

namespace {

constexpr size_t kLogTail = 65536;  // the pipeline's last lines follow the build's end closely

// The digest of the last "the build ended" line in the last kLogTail bytes of the build log:
// true with it in out (65 bytes), false with out empty when there is none.
bool built_engine_in_log(const char* root, char* out) {
  out[0] = '\0';
  char path[kUtf8PathBytes];
  path_under(path, sizeof path, root, kBuildLog);
  const int fd = open_read_fd(path);
  if (fd < 0) return false;
  static char tail[kLogTail + 1];
  const int64_t size = file_size_fd(fd);
  // A log of 100000 bytes is read from offset 34464. A line cut by that start fails the exact
  // length and prefix test below.
  const uint64_t from = size > static_cast<int64_t>(kLogTail) ? static_cast<uint64_t>(size) - kLogTail : 0;
  const int64_t got = size > 0 ? read_at_fd(fd, tail, kLogTail, from) : 0;
  close_fd(fd);
  if (got <= 0) return false;
  tail[got] = '\0';
  const size_t prefix = strlen(kBuildEndedLine);
  for (const char* line = tail; line != nullptr && *line != '\0';) {
    const char* end = strchr(line, '\n');
    size_t length = end != nullptr ? static_cast<size_t>(end - line) : strlen(line);
    if (length > 0 && line[length - 1] == '\r') --length;
    // The line must be the prefix plus exactly 64 characters, after any carriage return is
    // dropped. Each valid match overwrites out, so the last one wins, and a malformed later line
    // leaves the earlier digest in place.
    if (length == prefix + 64 && strncmp(line, kBuildEndedLine, prefix) == 0) {
      char digest[65];
      memcpy(digest, line + prefix, 64);
      digest[64] = '\0';
      if (is_digest_text(digest)) memcpy(out, digest, sizeof digest);
    }
    line = end != nullptr ? end + 1 : nullptr;
  }
  return out[0] != '\0';
}

// The engine file is one that can start: a Windows program's headers in its first bytes.
bool engine_can_start(const char* root) {
  char path[kUtf8PathBytes];
  path_under(path, sizeof path, root, kEngineExe);
  static uint8_t head[4096];
  const int64_t got = read_file_head(path, head, sizeof head);
  return got >= 0 && engine_file_fault(head, static_cast<size_t>(got), file_size_or_zero(path)) ==
                         EngineFault::kNone;
}

}  // namespace

// Writes the stamp for a build that ended without one. The log's word is not enough: the engine on
// disk must have the reported digest and program headers. The text has no accepted line, as nobody
// was asked.
bool finish_engine_stamp(const char* root) {
  char reported[65], digest[65], expected[128], path[kUtf8PathBytes];
  if (!built_engine_in_log(root, reported)) return false;
  path_under(path, sizeof path, root, kKitExpected);
  // A release that names another engine asks the player first: that question is the setup's.
  if (read_key_value(path, "engine_sha256", expected, sizeof expected) && expected[0] != '\0' &&
      strcmp(expected, reported) != 0)
    return false;
  if (!engine_digest(root, digest, kIdentitySettleSeconds * kFileTicksPerSecond) ||
      strcmp(digest, reported) != 0 || !engine_can_start(root))
    return false;
  char text[256];
  format_into(text, sizeof text, "engine_sha256=%s\n", digest);
  path_under(path, sizeof path, root, kEngineStamp);
  return write_stamp_file(path, text) == 0;
}

int build_due(const char* root) {
  char path[kUtf8PathBytes];
  path_under(path, sizeof path, root, kKitMarker);
  // The order matters: finish_engine_stamp can write a file, and runs only when the kit marker
  // exists and the engine doesn't match already.
  return is_file(path) && !engine_matches(root) && !finish_engine_stamp(root);
}

bool tools_ready(const char* root) {
  char path[kUtf8PathBytes], value[256];
  path_under(path, sizeof path, root, kToolsStamp);
  if (!read_key_value(path, "tools", value, sizeof value) || strcmp(value, kToolsVersion) != 0)
    return false;
  // The stamp may outlive the tools it describes, so the Python file must exist too.
  path_under(path, sizeof path, root, kToolsPython);
  return is_file(path);
}

void write_accepted_stamp(const char* root, const char* engine_sha256) {
  char text[256], path[kUtf8PathBytes];
  // The accepted key is what lets engine_matches pass an engine other than the one the kit names.
  format_into(text, sizeof text, "engine_sha256=%s\naccepted=%s\n", engine_sha256, engine_sha256);
  path_under(path, sizeof path, root, kEngineStamp);
  write_stamp_file(path, text);
}

int write_stamp_file(const char* path, const char* text) {
  // The cast only fits the callback's void pointer; fill_flushed reads the text as const.
  return write_file_whole(path, fill_flushed, const_cast<char*>(text));
}

// head is the start of the file and size its full length, so an empty file is told apart from one
// with wrong contents.
EngineFault engine_file_fault(const uint8_t* head, size_t length, uint64_t size) {
  if (size == 0) return EngineFault::kEmpty;
  // At least 0x40 bytes makes the four-byte offset at 0x3C readable and keeps length - 4 below
  // from wrapping. With a 4096-byte head, the PE signature may start at 4092 at the latest.
  if (length < 0x40 || head[0] != 'M' || head[1] != 'Z') return EngineFault::kNotAProgram;
  const uint32_t pe = le32(head + 0x3C);
  if (pe > length - 4 || memcmp(head + pe, "PE\0\0", 4) != 0) return EngineFault::kNotAProgram;
  return EngineFault::kNone;
}
