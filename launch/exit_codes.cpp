/*
 * Turns a process exit code into one line of text for a message to the player. A fixed table maps
 * well-known Windows exception and status codes to short names; exit_code_name searches it, and
 * describe_exit_code puts the result behind the decimal and hexadecimal forms. Nothing is
 * allocated and no state is kept.
 */
#include "launch/exit_codes.h"

#include "common/text.h"

namespace {

struct NamedCode {
  uint32_t code;
  const char* name;
};

// The codes a crashed Windows program most often ends with.
constexpr NamedCode kNamedCodes[] = {
    {0x80000003, "breakpoint"},
    {0xC0000005, "access violation"},
    {0xC0000006, "in-page error (a file could not be read from the disk)"},
    {0xC0000017, "out of memory"},
    {0xC000001D, "illegal instruction"},
    {0xC0000025, "noncontinuable exception"},
    {0xC000007B, "invalid image format"},
    {0xC000008C, "array bounds exceeded"},
    {0xC000008E, "floating-point divide by zero"},
    {0xC0000090, "floating-point invalid operation"},
    {0xC0000094, "integer divide by zero"},
    {0xC0000095, "integer overflow"},
    {0xC0000096, "privileged instruction"},
    {0xC00000FD, "stack overflow"},
    {0xC0000135, "a DLL was not found"},
    {0xC0000139, "entry point not found"},
    {0xC000013A, "ended by Ctrl+C"},
    {0xC0000142, "DLL initialization failed"},
    {0xC0000374, "heap corruption"},
    {0xC0000409, "stack buffer overrun"},
    {0xC0000420, "assertion failure"},
    {0xC0000602, "fail fast exception"},
    {0xE06D7363, "unhandled C++ exception"},
};

}  // namespace

// The returned text is a literal from the table, so it stays valid and must not be freed.
const char* exit_code_name(uint32_t code) {
  for (const NamedCode& named : kNamedCodes)
    if (named.code == code) return named.name;
  return nullptr;
}

void describe_exit_code(uint32_t code, char* out, size_t size) {
  const char* name = exit_code_name(code);
  // Matches the %lu and %lX formats whatever type uint32_t is, and stays unsigned, so codes from
  // 0x80000000 up are not shown as negative numbers.
  const unsigned long value = code;
  if (name != nullptr)
    format_into(out, size, "%lu, 0x%08lX: %s", value, value, name);
  else
    format_into(out, size, "%lu, 0x%08lX", value, value);
}
