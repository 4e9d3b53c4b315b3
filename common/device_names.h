#pragma once
// Names Windows opens as a device instead of a file: CON, PRN, AUX, NUL, COM and LPT with a
// digit 0-9 or a superscript one, two or three (U+00B9, U+00B2, U+00B3), and with
// console_names the console's CONIN$ and CONOUT$. What counts is the stem: the name before its
// first dot, less trailing spaces, in any ASCII case. Portable, for UTF-8 (char) and UTF-16
// (wchar_t) names alike.
#include <cstddef>
#include <initializer_list>

namespace device_names_detail {

template <class Ch>
bool stem_is(const Ch* s, size_t n, const char* word) {
  size_t i = 0;
  for (; i < n && word[i] != '\0'; ++i) {
    Ch c = (s[i] >= Ch('a') && s[i] <= Ch('z')) ? Ch(s[i] - 32) : s[i];
    if (c != Ch(word[i])) return false;
  }
  return i == n && word[i] == '\0';
}

// The units after COM or LPT are one digit or one superscript (two bytes in UTF-8).
template <class Ch>
bool is_port_digit(const Ch* s, size_t n) {
  if (n == 1 && s[0] >= Ch('0') && s[0] <= Ch('9')) return true;
  if constexpr (sizeof(Ch) == 1) {
    auto b1 = static_cast<unsigned char>(n == 2 ? s[1] : 0);
    return n == 2 && static_cast<unsigned char>(s[0]) == 0xC2 &&
           (b1 == 0xB9 || b1 == 0xB2 || b1 == 0xB3);
  } else {
    return n == 1 && (s[0] == Ch(0xB9) || s[0] == Ch(0xB2) || s[0] == Ch(0xB3));
  }
}

}  // namespace device_names_detail

template <class Ch>
bool is_windows_device_name(const Ch* name, size_t length, bool console_names) {
  using namespace device_names_detail;
  // Every device name starts with one of these letters: most names are ruled out here.
  const Ch c0 = length > 0 ? name[0] : Ch(0);
  const Ch first = c0 >= Ch('a') && c0 <= Ch('z') ? Ch(c0 - 32) : c0;
  if (first != Ch('C') && first != Ch('P') && first != Ch('A') && first != Ch('N') && first != Ch('L'))
    return false;
  size_t stem = 0;
  while (stem < length && name[stem] != Ch('.')) ++stem;
  while (stem > 0 && name[stem - 1] == Ch(' ')) --stem;
  for (const char* device : {"CON", "PRN", "AUX", "NUL"})
    if (stem_is(name, stem, device)) return true;
  if (console_names && (stem_is(name, stem, "CONIN$") || stem_is(name, stem, "CONOUT$")))
    return true;
  return stem >= 4 && (stem_is(name, 3, "COM") || stem_is(name, 3, "LPT")) &&
         is_port_digit(name + 3, stem - 3);
}
