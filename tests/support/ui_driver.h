#pragma once
// UI driver for Windows tests: starts a program, waits for its top-level windows, reads and
// answers message boxes, drives the folder picker, and keeps a transcript to assert on.
//
//   ChildProcess child;
//   ASSERT_TRUE(start_process({exe, L"--version", folder, {{L"LOCALAPPDATA", appdata}}}, &child));
//   UiDriver ui(child);
//   MessageBoxView box = ui.answer(IDOK);          // waits, reads, records, presses OK
//   EXPECT_EQ(box.text, L"TOLV-PC 1.2.3");
//   EXPECT_EQ(box.icon, MessageIcon::kInformation);
//   EXPECT_EQ(wait_exit(&child), 0u);
//
// Windows are matched by the process that owns them: message boxes (#32770 captioned
// "TOLV-PC"), the unpack window (class "TOLVUnpack") and the folder picker (the common item
// dialog, found by its file-name edit 0x480, or the older folder browser).
#ifdef _WIN32
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

// ---- processes ------------------------------------------------------------------------

struct ProcessSpec {
  std::wstring exe;        // full path
  std::wstring arguments;  // appended after the quoted exe, as given
  std::wstring folder;     // working folder; empty: the caller's
  std::vector<std::pair<std::wstring, std::wstring>> set_env;  // added or replaced
  std::vector<std::wstring> unset_env;                         // removed
  std::wstring output_file = {};  // standard output and error go to this new file; empty: none
};

struct ChildProcess {
  HANDLE process = nullptr;
  DWORD pid = 0;
};

bool start_process(const ProcessSpec& spec, ChildProcess* child);
// The exit code, or kStillRunning after the timeout (the process is then killed).
constexpr DWORD kStillRunning = 0xFFFFFFFFu;
DWORD wait_exit(ChildProcess* child, DWORD timeout_ms = 20000);

// ---- windows ---------------------------------------------------------------------------

enum class WindowKind { kNone, kMessageBox, kUnpackWindow, kFolderPicker };
enum class MessageIcon { kNone, kError, kWarning, kInformation, kQuestion, kUnknown };

struct FoundWindow {
  HWND hwnd = nullptr;
  WindowKind kind = WindowKind::kNone;
  std::wstring caption;
};

struct MessageBoxView {
  HWND hwnd = nullptr;
  std::wstring text;                 // the static control 0xFFFF
  MessageIcon icon = MessageIcon::kNone;
  std::vector<std::wstring> buttons; // captions without '&', in window order
  std::vector<int> button_ids;       // IDOK, IDYES, ...
  std::vector<wchar_t> access_keys;  // per button, the letter after its '&' (0 for none)
  int default_id = 0;                // the button Enter presses (BS_DEFPUSHBUTTON), 0: none
  int focus_id = 0;                  // the button with the keyboard focus, 0: none
};

const char* icon_name(MessageIcon icon);   // "error", "warning", "information", ...
const wchar_t* button_name(int id);        // L"OK", L"Yes", ...
std::string to_utf8(const std::wstring& text);
std::vector<HWND> descendants(HWND parent);  // every child window, at any depth

// The setup window of process pid (visible, captioned "TOLV-PC", not a message box), or null
// after timeout_ms.
HWND wait_setup_window(DWORD pid, DWORD timeout_ms);
// A click as the pointer gives it: the cursor moves to (x, y) of the window's client area
// (the setup window's UI reads the system's pointer), then the button goes down and up there.
void click_at(HWND window, int x, int y);
// A key as the keyboard gives it: down and up, posted to the control that has the focus in
// window's thread (window itself when none has), so the program's own message loop and its
// dialog handling see it as they would a key of the user's. vk: VK_ESCAPE, VK_RETURN,
// VK_SPACE, 'N', ...
void send_key_to_focus(HWND window, UINT vk);
// The control with the keyboard focus in window's thread, or null.
HWND focus_of(HWND window);

class UiDriver {
 public:
  // Watches the windows of one process; when it ends, waits give up at once.
  explicit UiDriver(const ChildProcess& child);

  // The next window of the process that is a message box, the unpack window or the folder
  // picker (only of kind want, unless kNone), not yet answered; kind kNone after the timeout
  // or when the process ended.
  FoundWindow wait_window(DWORD timeout_ms = 15000, WindowKind want = WindowKind::kNone);

  MessageBoxView read_message_box(HWND box);
  void press(HWND window, int button_id);  // posts a click of the button with that id

  // Waits for a message box, reads it, records "message <icon> [<buttons>] <text>" and
  // "press <button>", and presses button_id. An empty view (hwnd null) when none came.
  MessageBoxView answer(int button_id, DWORD timeout_ms = 15000);
  // The same, answered from the keyboard: vk goes to the box's focus (records "key <vk>").
  MessageBoxView answer_key(UINT vk, DWORD timeout_ms = 15000);

  // The folder picker: waits for it, types folder into its file-name edit and presses OK
  // (records "picker enter <folder>"), or cancels it (records "picker cancel"). False when no
  // picker came.
  bool pick_folder(const std::wstring& folder, DWORD timeout_ms = 15000);
  bool cancel_picker(DWORD timeout_ms = 15000);

  void note(const std::string& line) { transcript_.push_back(line); }
  const std::vector<std::string>& transcript() const { return transcript_; }
  std::string transcript_text() const;  // one line per entry, for failure messages

 private:
  FoundWindow find_window(WindowKind want = WindowKind::kNone);  // kNone: any kind
  FoundWindow wait_kind(WindowKind kind, DWORD timeout_ms);
  bool ended() const;

  ChildProcess child_;
  std::vector<HWND> answered_;
  std::vector<std::string> transcript_;
};
#endif
