#pragma once
// Bounded text helpers shared by every subsystem. Every formatted write goes through
// format_into, which cuts to the buffer and always terminates.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Formatted text cut to size-1 bytes and terminated. Returns the length written (not the
// length wanted). A null buffer or size 0 writes nothing and returns 0.
int format_into(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int vformat_into(char* buffer, size_t size, const char* format, va_list args);

// Copies text cut to size-1 bytes and terminated. The cut is by bytes, like every fixed
// buffer here: a cut may split a UTF-8 sequence.
void copy_text(char* buffer, size_t size, const char* text);

// Copies a path for a message, cut in its middle ("head…tail", on UTF-8 boundaries) when it
// is longer than size-1 bytes, so that the words after it in the message are never the part
// that is lost. Returns buffer.
const char* fit_path(char* buffer, size_t size, const char* path);

// Room for a message that names one path of any length Windows takes plus its reason.
constexpr size_t kMessageSize = 4096;
// The most of a message a path may take, leaving the rest for the words around it.
constexpr size_t kMessagePathSize = 3072;

// Decimal digits only (at least one), within 64 bits: true with *value, else false and *value
// untouched.
bool parse_decimal(const char* text, size_t length, uint64_t* value);

// ASCII-only case folding, for names on disc and file-name tests.
bool ascii_iequal(const char* a, const char* b);
bool ascii_iends_with(const char* text, const char* suffix);
