#pragma once
// The names an extraction may create, and the names disc images go by. Windows folds names
// (case, a final dot or space, device names), so two names that differ on disc can open one
// file there; such names are refused before anything is written.
#include <cstddef>
#include <cstdint>

// Not empty, "." or ".."; valid UTF-8; no byte below 32 and none of / \ : * ? " < > |; not
// ending in a dot or a space; not a device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9,
// LPT0-9 and COM/LPT with a superscript 1, 2 or 3, also with an extension).
bool is_safe_name(const uint8_t* name, size_t length);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(const uint8_t* text, size_t length);

// Orders two names (valid UTF-8) as the file system tells them apart: on Windows ordinal
// ignoring case, as CompareStringOrdinal does; elsewhere with ASCII letters folded. <0, 0
// (the same file name) or >0.
int compare_names_folded(const uint8_t* a, size_t a_length, const uint8_t* b, size_t b_length);

// What a file's name says it is as a disc image, by its ending (ASCII case ignored): .iso and
// .xiso a plain image; .cso and .cci a compressed one, which comes in two parts, NAME.1.cso
// and NAME.2.cso (or .cci), when it is too large for one file on the console's disk.
enum class ImageName { kNone, kPlain, kCompressed, kFirstPart, kSecondPart };
ImageName image_name_kind(const char* name);

// The other part's name (or path: only the ending counts) for a part's: NAME.2.cci gives
// NAME.1.cci and NAME.1.cci gives NAME.2.cci, its case kept. 0, or -1 with out empty when name
// is no part or out is too small.
int other_part_name(const char* name, char* out, size_t out_size);
