#pragma once
// The launcher's message boxes and the texts several layers put in them.

// Put before a verdict's message, and in the engine's exit code 3 message.
constexpr const char kWrongFilesHeading[] = "These files won't work with TOLV-PC";

// Added after a verdict-3 message and in the engine's exit code 3 message.
constexpr const char kOneBuildExplanation[] =
    "TOLV-PC is translated from one build of the game, address for address: the standalone US "
    "disc of Neon Tide Runner (NTSC, 2002). It runs only that disc's files. The European and "
    "Japanese releases and the Apex Circuit + TOLV combo discs are built differently, and the "
    "game would crash a few seconds in. Use the files of a standalone US disc.";

#ifdef _WIN32
#include <windows.h>

constexpr UINT kErrorStyle = MB_ICONERROR;
constexpr UINT kWarningStyle = MB_ICONWARNING;
constexpr UINT kInfoStyle = MB_ICONINFORMATION;

// No owner, caption "TOLV-PC", always MB_SETFOREGROUND. style: one of the three above,
// optionally with MB_YESNO / MB_OKCANCEL. Returns the button pressed (MessageBoxW's result).
int show_message(UINT style, const wchar_t* text);

// show_message with its buttons captioned as given: first on OK (MB_OK) or Yes (MB_YESNO),
// second on No, each with an access key ("Keep" shows as "&Keep"; a caption with its own "&"
// keeps it). The answer is still IDOK, IDYES or IDNO. style may choose the default button
// (MB_DEFBUTTON2: the second).
int show_message_captioned(UINT style, const wchar_t* text, const wchar_t* first,
                           const wchar_t* second);
#endif
