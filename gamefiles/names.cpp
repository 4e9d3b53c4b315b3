/*
 * Judges names from their characters alone, without touching the disk. A name to be created goes
 * through is_safe_name, which runs its cheap byte checks before is_valid_utf8 and the device name
 * test. compare_names_folded has one body for Windows and one for other systems, and expects names
 * that are already valid UTF-8. The disc image half works on endings: other_part_name relies on
 * image_name_kind to know that a part's digit is there to swap.
 */
#include "gamefiles/names.h"

#include <cstring>
#include <initializer_list>

#include "common/device_names.h"
#include "common/text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

bool is_forbidden_byte(uint8_t c) {
  // The test for c < 32 also catches zero, which strchr would otherwise find as the list's own
  // terminator. Bytes of multi-byte characters pass here.
  return c < 32 || strchr("/\\:*?\"<>|", c) != nullptr;
}

}  // namespace

bool is_valid_utf8(const uint8_t* text, size_t length) {
  size_t i = 0;
  while (i < length) {
    const uint8_t c = text[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t more;
    uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    // C0 and C1 could only begin overlong forms, so they fall through to the refusal, as does a
    // continuation byte with no lead.
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      if (c == 0xE0) low = 0xA0;   // overlong
      if (c == 0xED) high = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      if (c == 0xF0) low = 0x90;   // overlong
      if (c == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    // The length test must come first, as it keeps text[i + 1] in bounds: E2 82 at the end leaves
    // 2 bytes where more is 2, and is refused.
    if (length - i <= more || text[i + 1] < low || text[i + 1] > high) return false;
    // Only the second byte has a narrowed range; later ones just need the top bits 10.
    for (size_t k = 2; k <= more; ++k)
      if ((text[i + k] & 0xC0) != 0x80) return false;
    i += more + 1;
  }
  return true;
}

bool is_safe_name(const uint8_t* name, size_t length) {
  if (length == 0) return false;
  if (length == 1 && name[0] == '.') return false;
  if (length == 2 && name[0] == '.' && name[1] == '.') return false;
  for (size_t i = 0; i < length; ++i)
    if (is_forbidden_byte(name[i])) return false;
  if (name[length - 1] == '.' || name[length - 1] == ' ') return false;
  return is_valid_utf8(name, length) &&
         !is_windows_device_name(reinterpret_cast<const char*>(name), length, true);
}

#ifdef _WIN32

int compare_names_folded(const uint8_t* a, size_t a_length, const uint8_t* b, size_t b_length) {
  // A name is at most 255 bytes, so at most 255 UTF-16 units.
  wchar_t wa[256], wb[256];
  int na = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(a),
                               static_cast<int>(a_length), wa, 256);
  int nb = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(b),
                               static_cast<int>(b_length), wb, 256);
  // CompareStringOrdinal answers 1, 2 or 3 and CSTR_EQUAL is 2, so an ordinary result becomes -1,
  // 0 or 1.
  return CompareStringOrdinal(wa, na, wb, nb, TRUE) - CSTR_EQUAL;
}

#else

static uint8_t upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

int compare_names_folded(const uint8_t* a, size_t a_length, const uint8_t* b, size_t b_length) {
  size_t n = a_length < b_length ? a_length : b_length;
  for (size_t i = 0; i < n; ++i)
    if (upper(a[i]) != upper(b[i])) return upper(a[i]) < upper(b[i]) ? -1 : 1;
  // When one name is the start of the other, the shorter sorts first: "Media" before "media2".
  return a_length == b_length ? 0 : (a_length < b_length ? -1 : 1);
}

#endif

ImageName image_name_kind(const char* name) {
  // Parts are tested before the plain endings, since game.1.cso also ends in .cso.
  for (const char* part : {".1.cso", ".1.cci"})
    if (ascii_iends_with(name, part)) return ImageName::kFirstPart;
  for (const char* part : {".2.cso", ".2.cci"})
    if (ascii_iends_with(name, part)) return ImageName::kSecondPart;
  if (ascii_iends_with(name, ".cso") || ascii_iends_with(name, ".cci")) return ImageName::kCompressed;
  if (ascii_iends_with(name, ".iso") || ascii_iends_with(name, ".xiso")) return ImageName::kPlain;
  return ImageName::kNone;
}

int other_part_name(const char* name, char* out, size_t out_size) {
  if (out == nullptr || out_size == 0) return -1;
  // out must not be name itself, because it is emptied before name is read.
  out[0] = '\0';
  const ImageName kind = image_name_kind(name);
  const size_t length = strlen(name);
  if ((kind != ImageName::kFirstPart && kind != ImageName::kSecondPart) || length >= out_size)
    return -1;
  memcpy(out, name, length + 1);
  // In game.1.cso, 10 bytes long, index 5 is the 1. The matched ending guarantees at least six
  // bytes.
  out[length - 5] = kind == ImageName::kFirstPart ? '2' : '1';  // the digit of ".N.cso"
  return 0;
}
