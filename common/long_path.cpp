#include "common/long_path.h"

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
bool same_ascii(const Ch* s, const char* word, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (upper_ascii(s[i]) != Ch(word[i])) return false;
  return true;
}

// The digit after COM or LPT: 0-9, or a superscript one, two or three (U+00B9, U+00B2,
// U+00B3; two bytes in UTF-8). Returns the units it takes, 0 when there is none.
template <class Ch>
size_t device_digit(const Ch* s, size_t n) {
  if (n >= 1 && s[0] >= Ch('0') && s[0] <= Ch('9')) return 1;
  if constexpr (sizeof(Ch) == 1) {
    auto b0 = static_cast<unsigned char>(s[0]), b1 = static_cast<unsigned char>(n >= 2 ? s[1] : 0);
    if (n >= 2 && b0 == 0xC2 && (b1 == 0xB9 || b1 == 0xB2 || b1 == 0xB3)) return 2;
  } else {
    if (n >= 1 && (s[0] == Ch(0xB9) || s[0] == Ch(0xB2) || s[0] == Ch(0xB3))) return 1;
  }
  return 0;
}

// A segment Win32 maps to a device: the name before its first dot, less trailing spaces.
template <class Ch>
bool is_device_name(const Ch* s, size_t n) {
  size_t stem = 0;
  while (stem < n && s[stem] != Ch('.')) ++stem;
  while (stem > 0 && s[stem - 1] == Ch(' ')) --stem;
  if (stem == 3)
    return same_ascii(s, "CON", 3) || same_ascii(s, "PRN", 3) || same_ascii(s, "AUX", 3) ||
           same_ascii(s, "NUL", 3);
  if (stem < 4 || !(same_ascii(s, "COM", 3) || same_ascii(s, "LPT", 3))) return false;
  size_t digit = device_digit(s + 3, stem - 3);
  return digit > 0 && 3 + digit == stem;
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
  if (path[0] == Ch('\\') && path[1] == Ch('?') && path[2] == Ch('?') && path[3] == Ch('\\'))
    return copy_as_is(path, out, cap, kLongPathDone);

  size_t length = 0;
  bool fits = true;
  size_t i = write_root(path, out, cap, &length, &fits);
  if (i == 0) {
    bool unc_without_share = is_sep(path[0]) && is_sep(path[1]);
    return copy_as_is(path, out, cap, unc_without_share ? kLongPathDone : kLongPathRelative);
  }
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
    if (!all_dots(seg, n)) {
      if (final && path[i] == 0) {
        while (n > 0 && (seg[n - 1] == Ch('.') || seg[n - 1] == Ch(' '))) --n;
      } else if (seg[n - 1] == Ch('.')) {
        --n;
      }
    }
    if (n == 0) continue;
    fits = append(out, cap, &length, &backslash, 1) && append(out, cap, &length, seg, n);
  }
  size_t last = length;
  while (last > root_length && out[last - 1] != backslash) --last;
  bool device = last > root_length && is_device_name(out + last, length - last);
  if (fits && (length == root_length || ends_in_sep)) fits = append(out, cap, &length, &backslash, 1);
  if (!fits) {
    out[0] = 0;
    return kLongPathFailed;
  }
  return device ? copy_as_is(path, out, cap, kLongPathDone) : kLongPathDone;
}

}  // namespace

int long_path_form(const char* path, char* out, size_t cap) { return long_form(path, out, cap); }

int long_path_form(const wchar_t* path, wchar_t* out, size_t cap) { return long_form(path, out, cap); }
