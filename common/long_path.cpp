/*
 * Turns absolute paths into the long form and back by text work alone, with one set of templates
 * for narrow and wide units. long_form writes the root, then appends segment by segment to out,
 * which also serves as the stack that ".." pops from. process_form runs long_form and takes the
 * prefix off again where the role allows it. prefix_to_drop is the shared test for a long form
 * whose prefix can go, and the exported overloads at the end pick the unit type.
 */
#include "common/long_path.h"

#include "common/device_names.h"

namespace {

template <class Ch>
bool is_sep(Ch c) {
  return c == Ch('\\') || c == Ch('/');
}

template <class Ch>
size_t length_of(const Ch* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

template <class Ch>
Ch upper_ascii(Ch c) {
  return (c >= Ch('a') && c <= Ch('z')) ? Ch(c - 32) : c;
}

template <class Ch>
bool is_drive_letter(Ch c) {
  return upper_ascii(c) >= Ch('A') && upper_ascii(c) <= Ch('Z');
}

template <class Ch>
int copy_as_is(const Ch* path, Ch* out, size_t cap, int result) {
  size_t n = length_of(path);
  if (n >= cap) {
    out[0] = 0;
    return kLongPathFailed;
  }
  for (size_t i = 0; i <= n; ++i) out[i] = path[i];
  return result;
}

// Appends units to out[*length], failing (out emptied) when the terminator would not fit.
template <class Ch>
bool append(Ch* out, size_t cap, size_t* length, const Ch* text, size_t n) {
  // >= keeps a unit for the terminator. A piece that does not fit is left out whole; long_form
  // then empties out at its end.
  if (*length + n >= cap) return false;
  for (size_t i = 0; i < n; ++i) out[(*length)++] = text[i];
  out[*length] = 0;
  return true;
}

template <class Ch>
bool append_ascii(Ch* out, size_t cap, size_t* length, const char* text) {
  for (; *text; ++text) {
    Ch c = Ch(*text);
    if (!append(out, cap, length, &c, 1)) return false;
  }
  return true;
}

// Writes the long-form root ("\\?\C:" or "\\?\UNC\server\share", no trailing separator) and
// returns where the segments start in path; 0 when path has no root of either kind.
template <class Ch>
size_t write_root(const Ch* path, Ch* out, size_t cap, size_t* length, bool* fits) {
  *fits = true;
  if (is_drive_letter(path[0]) && path[1] == Ch(':') && is_sep(path[2])) {
    *fits = append_ascii(out, cap, length, "\\\\?\\") && append(out, cap, length, path, 2);
    // Returns the index of the separator, not of the first segment; the loop in long_form skips
    // separators itself. "C:x" has none after the colon and so counts as rootless.
    return 2;
  }
  if (!(is_sep(path[0]) && is_sep(path[1])) || path[2] == 0 || is_sep(path[2])) return 0;
  size_t server_end = 2;
  while (path[server_end] && !is_sep(path[server_end])) ++server_end;
  size_t share = server_end;
  while (is_sep(path[share])) ++share;
  size_t share_end = share;
  while (path[share_end] && !is_sep(path[share_end])) ++share_end;
  if (share_end == share) return 0;
  Ch backslash = Ch('\\');
  *fits = append_ascii(out, cap, length, "\\\\?\\UNC\\") &&
          append(out, cap, length, path + 2, server_end - 2) &&
          append(out, cap, length, &backslash, 1) &&
          append(out, cap, length, path + share, share_end - share);
  return share_end;
}

template <class Ch>
bool all_dots(const Ch* s, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (s[i] != Ch('.')) return false;
  return true;
}

template <class Ch>
int long_form(const Ch* path, Ch* out, size_t cap) {
  if (out == nullptr || cap == 0) return kLongPathFailed;
  out[0] = 0;
  if (path == nullptr) return kLongPathRelative;
  // \\?\..., \\.\..., //?/..., //./... and \??\... are device or long forms already.
  if (is_sep(path[0]) && is_sep(path[1]) && (path[2] == Ch('?') || path[2] == Ch('.')) &&
      is_sep(path[3]))
    return copy_as_is(path, out, cap, kLongPathDone);
  // Taken with backslashes only, unlike the forms above, which '/' may spell too.
  if (path[0] == Ch('\\') && path[1] == Ch('?') && path[2] == Ch('?') && path[3] == Ch('\\'))
    return copy_as_is(path, out, cap, kLongPathDone);

  size_t length = 0;
  bool fits = true;
  size_t i = write_root(path, out, cap, &length, &fits);
  if (i == 0) {
    // Two leading separators without a root mean that the server or the share is missing. Such a
    // path is not relative to the current folder, so the caller must not try to resolve it.
    bool unc_without_share = is_sep(path[0]) && is_sep(path[1]);
    return copy_as_is(path, out, cap, unc_without_share ? kLongPathDone : kLongPathRelative);
  }
  // The floor for "..": nothing below this length is ever removed from out.
  const size_t root_length = length;
  const Ch backslash = Ch('\\');
  bool ends_in_sep = false;
  while (fits && path[i]) {
    while (is_sep(path[i])) ++i;
    if (path[i] == 0) {
      ends_in_sep = true;
      break;
    }
    size_t start = i;
    while (path[i] && !is_sep(path[i])) ++i;
    const Ch* seg = path + start;
    size_t n = i - start;
    // Stays true when nothing but separators follows, so "b" is final in both "C:\a\b" and
    // "C:\a\b\\".
    bool final = true;
    for (size_t j = i; path[j]; ++j)
      if (!is_sep(path[j])) {
        final = false;
        break;
      }
    if (n == 1 && seg[0] == Ch('.')) continue;
    if (n == 2 && seg[0] == Ch('.') && seg[1] == Ch('.')) {
      while (length > root_length && out[length - 1] != backslash) --length;
      if (length > root_length) --length;
      out[length] = 0;
      continue;
    }
    // Names of three or more dots are kept whole. Otherwise a last "a. ." becomes "a", while
    // "a..\b" loses one dot and becomes "a.\b".
    if (!all_dots(seg, n)) {
      if (final && path[i] == 0) {
        while (n > 0 && (seg[n - 1] == Ch('.') || seg[n - 1] == Ch(' '))) --n;
      } else if (seg[n - 1] == Ch('.')) {
        --n;
      }
    }
    // A last segment made up of spaces, or of dots and spaces, is trimmed to nothing and adds no
    // separator either.
    if (n == 0) continue;
    // The backslash goes before the segment, so out does not end in one between rounds; the ".."
    // step and the search for the last segment count on that.
    fits = append(out, cap, &length, &backslash, 1) && append(out, cap, &length, seg, n);
  }
  // Must run before the closing backslash is added, or the last segment found would be empty.
  size_t last = length;
  while (last > root_length && out[last - 1] != backslash) --last;
  bool device = last > root_length && is_windows_device_name(out + last, length - last, false);
  // A bare root needs its backslash to name the root folder: "C:\a\.." gives "\\?\C:\".
  if (fits && (length == root_length || ends_in_sep)) fits = append(out, cap, &length, &backslash, 1);
  if (!fits) {
    out[0] = 0;
    return kLongPathFailed;
  }
  // A device name discards the form built in out and copies path over it, which is one reason the
  // two must not overlap.
  return device ? copy_as_is(path, out, cap, kLongPathDone) : kLongPathDone;
}

// The long form's prefix length: 4 for "\\?\C:", 6 for "\\?\UNC\" (its last backslash
// becomes the second of the ordinary "\\"); 0 for any other text.
template <class Ch>
size_t prefix_to_drop(const Ch* s) {
  if (!(s[0] == Ch('\\') && s[1] == Ch('\\') && s[2] == Ch('?') && s[3] == Ch('\\'))) return 0;
  if (is_drive_letter(s[4]) && s[5] == Ch(':')) return 4;
  if (upper_ascii(s[4]) == Ch('U') && upper_ascii(s[5]) == Ch('N') && upper_ascii(s[6]) == Ch('C') &&
      s[7] == Ch('\\'))
    return 6;
  return 0;
}

// Drops the prefix in place; n is the length of s.
template <class Ch>
void drop_prefix(Ch* s, size_t n, size_t drop) {
  // Runs upwards and includes the terminator; each unit moves down, so none is overwritten before
  // it is read.
  for (size_t i = drop; i <= n; ++i) s[i - drop] = s[i];
  // After a drop of 6 the C of "UNC" stands first, followed by a backslash; replacing it gives the
  // ordinary "\\server".
  if (drop == 6) s[0] = Ch('\\');
}

template <class Ch>
int ordinary_form(const Ch* path, Ch* out, size_t cap) {
  if (out == nullptr || cap == 0) return kLongPathFailed;
  if (path == nullptr) {
    out[0] = 0;
    return kLongPathDone;
  }
  const size_t drop = prefix_to_drop(path);
  const size_t n = length_of(path);
  // n - drop is the ordinary length and can't wrap, as prefix_to_drop has matched at least drop
  // units. The test comes before any write, so an in-place call is checked too.
  if (n - drop >= cap) {
    out[0] = 0;
    return kLongPathFailed;
  }
  if (out != path) {
    const Ch* from = path + drop;
    size_t at = 0;
    if (drop == 6) {  // "\\?\UNC\server" -> "\\server"
      out[at++] = Ch('\\');
      ++from;
    }
    for (; *from; ++from) out[at++] = *from;
    out[at] = 0;
  } else if (drop > 0) {
    drop_prefix(out, n, drop);
  }
  return kLongPathDone;
}

template <class Ch>
size_t root_length(const Ch* s) {
  const size_t drop = prefix_to_drop(s);
  if (drop == 4) return 6;
  if (drop == 0) return 0;
  // The server starts after the 8 units of "\\?\UNC\". For "\\?\UNC\srv\share\x" it ends at 11,
  // the share starts at 12, and 17 is returned.
  size_t i = 8;
  while (s[i] && s[i] != Ch('\\')) ++i;  // the server
  if (s[i] == 0) return 0;
  ++i;
  while (s[i] && s[i] != Ch('\\')) ++i;  // the share
  return i;
}

constexpr size_t kOrdinaryPathLimit = 260;  // MAX_PATH, terminator included

template <class Ch>
int process_form(const Ch* path, Ch* out, size_t cap, ProcessPathRole role) {
  // The long form is built in out first, so cap must have room for it even when the prefix goes
  // afterwards: a drive path of 259 units needs a cap of 264. A path that came in long already is
  // copied unnormalised and can still lose its prefix below.
  int result = long_form(path, out, cap);
  if (result != kLongPathDone) return result;
  size_t drop = prefix_to_drop(out);
  if (drop == 0) return result;
  size_t n = length_of(out);
  // Compares the length without the prefix: a program of 259 ordinary units is given in that form,
  // one of 260 keeps its long form.
  if (role == kProcessProgram && n - drop >= kOrdinaryPathLimit) return result;
  drop_prefix(out, n, drop);
  return result;
}

template <class Ch>
bool process_fits(const Ch* ordinary, ProcessPathRole role) {
  // A path that still has its long prefix is not an ordinary one, so it is refused at any length.
  if (ordinary == nullptr || prefix_to_drop(ordinary) != 0) return false;
  size_t n = length_of(ordinary);
  // Counts the closing backslash the system adds: a folder of 258 units without one counts as 259
  // and fits, one of 259 counts as 260 and does not.
  if (role == kProcessCurrentFolder && (n == 0 || ordinary[n - 1] != Ch('\\'))) ++n;
  return n < kOrdinaryPathLimit;
}

}  // namespace

bool process_path_fits(const char* ordinary, ProcessPathRole role) { return process_fits(ordinary, role); }

bool process_path_fits(const wchar_t* ordinary, ProcessPathRole role) { return process_fits(ordinary, role); }

int process_path_form(const char* path, char* out, size_t cap, ProcessPathRole role) {
  return process_form(path, out, cap, role);
}

int process_path_form(const wchar_t* path, wchar_t* out, size_t cap, ProcessPathRole role) {
  return process_form(path, out, cap, role);
}

int long_path_form(const char* path, char* out, size_t cap) { return long_form(path, out, cap); }

int long_path_form(const wchar_t* path, wchar_t* out, size_t cap) { return long_form(path, out, cap); }

int ordinary_path_form(const char* path, char* out, size_t cap) { return ordinary_form(path, out, cap); }

int ordinary_path_form(const wchar_t* path, wchar_t* out, size_t cap) { return ordinary_form(path, out, cap); }

size_t long_path_root_length(const char* path) { return path ? root_length(path) : 0; }

size_t long_path_root_length(const wchar_t* path) { return path ? root_length(path) : 0; }
