/*
 * Starts a child process and drives its windows from outside, the way a user would. A test fills a
 * ProcessSpec, start_process yields a ChildProcess, and a UiDriver built from it polls the
 * process's visible top-level windows, classifies each by class and controls, reads it, then posts
 * a button press or key. Handles answered once go into a shared list that later searches skip, so
 * a box that is still closing is not taken for the next one. Each step adds a line to the
 * transcript. wait_exit comes last, because it closes the process handle that the driver's waits
 * also use.
 */
#include "ui_driver.h"

#include <algorithm>
#include <cwchar>

// ---- processes ------------------------------------------------------------------------

std::vector<HWND> descendants(HWND parent) {
  std::vector<HWND> all;
  // EnumChildWindows already goes down through grandchildren, so no recursion is needed here. The
  // vector travels to the captureless callback through the LPARAM.
  EnumChildWindows(
      parent,
      [](HWND hwnd, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

namespace {

std::wstring env_name(const std::wstring& entry) {
  // Searching from index 1 gives "PATH" for "PATH=x" and "=C:" for "=C:=C:\". An entry with no
  // later '=' counts as a name in full.
  size_t eq = entry.find(L'=', 1);  // "=C:=C:\" style entries start with '='
  return eq == std::wstring::npos ? entry : entry.substr(0, eq);
}

bool same_name(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

// Builds the child's environment from this process's own: copy, remove, replace, sort, then join
// the entries with a null after each and one more null at the end.
std::vector<wchar_t> environment_block(const ProcessSpec& spec) {
  std::vector<std::wstring> entries;
  wchar_t* strings = GetEnvironmentStringsW();
  // The source is a run of null-terminated strings closed by an empty one, so p steps over each
  // string and its null.
  for (const wchar_t* p = strings; p && *p; p += wcslen(p) + 1) entries.emplace_back(p);
  if (strings) FreeEnvironmentStringsW(strings);
  auto drop = [&](const std::wstring& name) {
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const std::wstring& e) { return same_name(env_name(e), name); }),
                  entries.end());
  };
  // Removals run before additions, so a name in both lists ends up set.
  for (const auto& name : spec.unset_env) drop(name);
  for (const auto& [name, value] : spec.set_env) {
    // Dropping first keeps one entry per name, whatever its case: setting "Path" replaces an
    // inherited "PATH", and a later pair replaces an earlier one.
    drop(name);
    entries.push_back(name + L"=" + value);
  }
  // Windows expects the block sorted by name without regard to case, so only the names are
  // compared, not the values.
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return _wcsicmp(env_name(a).c_str(), env_name(b).c_str()) < 0;
  });
  std::vector<wchar_t> block;
  for (const auto& e : entries) {
    block.insert(block.end(), e.begin(), e.end());
    block.push_back(0);
  }
  block.push_back(0);
  return block;
}

}  // namespace

bool start_process(const ProcessSpec& spec, ChildProcess* child) {
  // The quotes keep a path with spaces together as the program's first argument.
  std::wstring command = L"\"" + spec.exe + L"\"";
  if (!spec.arguments.empty()) command += L" " + spec.arguments;
  // CreateProcessW may write into its command line, so it gets a mutable, null-terminated copy.
  std::vector<wchar_t> line(command.begin(), command.end());
  line.push_back(0);
  std::vector<wchar_t> env = environment_block(spec);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  HANDLE output = nullptr;
  if (!spec.output_file.empty()) {
    // The TRUE makes the file handle inheritable; without it the child could not write to the
    // handle named in its startup data.
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    output = CreateFileW(spec.output_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) return false;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
  }
  PROCESS_INFORMATION info = {};
  // Handles are inherited only when there is an output file. CREATE_UNICODE_ENVIRONMENT is
  // required because the block holds wide characters.
  const BOOL started = CreateProcessW(spec.exe.c_str(), line.data(), nullptr, nullptr,
                                     output != nullptr, CREATE_UNICODE_ENVIRONMENT, env.data(),
                                     spec.folder.empty() ? nullptr : spec.folder.c_str(),
                                     &startup, &info);
  // The child has its own inherited copy by now, so this one is closed whether or not the start
  // succeeded.
  if (output != nullptr) CloseHandle(output);
  if (!started) return false;
  // Only the process handle is kept. It passes to child, and wait_exit closes it; on failure child
  // is left unchanged.
  CloseHandle(info.hThread);
  child->process = info.hProcess;
  child->pid = info.dwProcessId;
  return true;
}

DWORD wait_exit(ChildProcess* child, DWORD timeout_ms) {
  // A null handle means never started or already waited for, so a second call returns
  // kStillRunning at once.
  if (child->process == nullptr) return kStillRunning;
  DWORD code = kStillRunning;
  if (WaitForSingleObject(child->process, timeout_ms) == WAIT_OBJECT_0) {
    GetExitCodeProcess(child->process, &code);
  } else {
    TerminateProcess(child->process, kStillRunning);
    // Termination is asynchronous; this gives the process up to 5 seconds to be gone before the
    // caller goes on.
    WaitForSingleObject(child->process, 5000);
    code = kStillRunning;
  }
  CloseHandle(child->process);
  child->process = nullptr;
  return code;
}

// ---- names ---------------------------------------------------------------------------------

const char* icon_name(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::kNone: return "none";
    case MessageIcon::kError: return "error";
    case MessageIcon::kWarning: return "warning";
    case MessageIcon::kInformation: return "information";
    case MessageIcon::kQuestion: return "question";
    default: return "unknown";
  }
}

const wchar_t* button_name(int id) {
  switch (id) {
    case IDOK: return L"OK";
    case IDCANCEL: return L"Cancel";
    case IDYES: return L"Yes";
    case IDNO: return L"No";
    case IDABORT: return L"Abort";
    case IDRETRY: return L"Retry";
    case IDIGNORE: return L"Ignore";
    default: return L"?";
  }
}

std::string to_utf8(const std::wstring& text) {
  if (text.empty()) return {};
  // The first call only measures. Passing the explicit length keeps the terminator out of the
  // count, so n is exactly the size of the result.
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

// ---- reading windows -----------------------------------------------------------------------

namespace {

std::wstring class_of(HWND hwnd) {
  wchar_t name[256] = L"";
  GetClassNameW(hwnd, name, 256);
  return name;
}

std::wstring text_of(HWND hwnd) {
  // WM_GETTEXT is marshalled across processes; GetWindowTextW would not read a control's
  // text in another process.
  LRESULT n = SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0);
  // WM_GETTEXT's buffer size includes the terminator but its return value does not: "Yes" needs 4
  // characters, and the resize brings it back to 3.
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  n = SendMessageW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(n));
  return text;
}


HWND descendant_with_id(HWND parent, int id) {
  // GetDlgItem sees direct children only; this looks at every depth and takes the first match.
  for (HWND child : descendants(parent))
    if (GetDlgCtrlID(child) == id) return child;
  return nullptr;
}

// The file-name edit of the common item dialog (0x480), or an edit inside that combo box.
HWND picker_edit(HWND dialog) {
  // No control with this id means the dialog is not this kind of picker, which kind_of relies on.
  // If the control holds no edit, the control itself is returned.
  HWND box = descendant_with_id(dialog, 0x480);
  if (box == nullptr) return nullptr;
  if (_wcsicmp(class_of(box).c_str(), L"Edit") == 0) return box;
  for (HWND child : descendants(box))
    if (_wcsicmp(class_of(child).c_str(), L"Edit") == 0) return child;
  return box;
}

// The order matters: pickers and message boxes share the dialog class #32770, so the picker tests
// run before the caption test.
WindowKind kind_of(HWND hwnd) {
  std::wstring cls = class_of(hwnd);
  if (cls == L"TOLVUnpack") return WindowKind::kUnpackWindow;
  if (cls != L"#32770") return WindowKind::kNone;
  if (picker_edit(hwnd) != nullptr) return WindowKind::kFolderPicker;
  for (HWND child : descendants(hwnd))
    if (class_of(child) == L"SysTreeView32") return WindowKind::kFolderPicker;  // folder browser
  // The caption alone is not enough; a message box must also have the text control 0xFFFF that
  // read_message_box reads.
  if (text_of(hwnd) == L"TOLV-PC" && GetDlgItem(hwnd, 0xFFFF) != nullptr) return WindowKind::kMessageBox;
  return WindowKind::kNone;
}

// ---- the message box's icon, by its pixels ------------------------------------------------
// Icon handles can't be compared across processes (each loads its own copy), so the icon is
// read from the screen and matched against the system icons drawn here on the same
// background.

struct Pixels {
  int width = 0, height = 0;
  // One 32-bit value per pixel, rows from the top down. At 32 bits per pixel the rows need no
  // padding, so the whole image copies as one block.
  std::vector<uint32_t> bits;
};

// x and y are positions in source; for the screen's device context they are screen coordinates.
Pixels capture(HDC source, int x, int y, int width, int height) {
  Pixels p;
  p.width = width;
  p.height = height;
  p.bits.assign(static_cast<size_t>(width) * height, 0);
  HDC memory = CreateCompatibleDC(source);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(source, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, source, x, y, SRCCOPY);
  // GDI may batch drawing calls, so the batch is flushed before the bitmap's memory is read
  // directly.
  GdiFlush();
  memcpy(p.bits.data(), bits, p.bits.size() * 4);
  // A bitmap can't be deleted while it is selected into a device context, so the old one goes back
  // first.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  return p;
}

Pixels draw_icon(HICON icon, int width, int height, uint32_t background) {
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  Pixels p;
  p.width = width;
  p.height = height;
  p.bits.assign(static_cast<size_t>(width) * height, background);
  // The background is laid down before the icon, so its transparent parts show the same colour as
  // they do on screen.
  memcpy(bits, p.bits.data(), p.bits.size() * 4);
  DrawIconEx(memory, 0, 0, icon, width, height, 0, nullptr, DI_NORMAL);
  GdiFlush();
  memcpy(p.bits.data(), bits, p.bits.size() * 4);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return p;
}

// Sums the absolute differences of the three colour bytes and skips the top byte. For example,
// 0x102030 against 0x112233 gives 3 + 2 + 1 = 6.
long difference(const Pixels& a, const Pixels& b) {
  long sum = 0;
  for (size_t i = 0; i < a.bits.size() && i < b.bits.size(); ++i)
    for (int shift = 0; shift < 24; shift += 8)
      sum += labs(static_cast<long>((a.bits[i] >> shift) & 0xFF) - static_cast<long>((b.bits[i] >> shift) & 0xFF));
  return sum;
}

HWND icon_control(HWND box) {
  // The static control's type is only part of its style bits, so it is masked out before the
  // comparison with SS_ICON.
  for (HWND child : descendants(box))
    if (class_of(child) == L"Static" && (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
        IsWindowVisible(child))
      return child;
  return nullptr;
}

MessageIcon match_icon(HWND box) {
  HWND control = icon_control(box);
  // kNone means the box has no icon control; kUnknown means it has one whose picture matched
  // nothing.
  if (control == nullptr) return MessageIcon::kNone;
  RECT r;
  GetWindowRect(control, &r);
  int width = r.right - r.left, height = r.bottom - r.top;
  if (width <= 0 || height <= 0) return MessageIcon::kUnknown;
  const std::pair<MessageIcon, LPCWSTR> candidates[] = {{MessageIcon::kError, IDI_HAND},
                                                        {MessageIcon::kWarning, IDI_EXCLAMATION},
                                                        {MessageIcon::kInformation, IDI_ASTERISK},
                                                        {MessageIcon::kQuestion, IDI_QUESTION}};
  // Tries about once every 20 ms, 50 times, so an unrecognised icon costs at least a second.
  for (int attempt = 0; attempt < 50; ++attempt) {  // the box may not be painted yet
    HDC screen = GetDC(nullptr);
    Pixels seen = capture(screen, r.left, r.top, width, height);
    ReleaseDC(nullptr, screen);
    MessageIcon best = MessageIcon::kUnknown;
    // -1 marks that no candidate has been measured yet. The best sum must then be within 4 levels
    // per channel: a 32 x 32 icon allows 32 * 32 * 3 * 4 = 12288.
    long best_difference = -1;
    for (const auto& [icon, id] : candidates) {
      // The top-left pixel of the capture is taken as the background colour. LoadIconW with a null
      // instance returns shared system icons, which must not be destroyed.
      long d = difference(seen, draw_icon(LoadIconW(nullptr, id), width, height, seen.bits[0]));
      if (best_difference < 0 || d < best_difference) best_difference = d, best = icon;
    }
    // Close enough: at most a few levels of difference on average per channel.
    if (best_difference <= static_cast<long>(width) * height * 3 * 4) return best;
    Sleep(20);
  }
  return MessageIcon::kUnknown;
}

}  // namespace

// ---- the driver ----------------------------------------------------------------------------

UiDriver::UiDriver(const ChildProcess& child) : child_(child) {}

bool UiDriver::ended() const {
  // A zero timeout only polls the handle; a process that was never started counts as ended.
  return child_.process == nullptr || WaitForSingleObject(child_.process, 0) == WAIT_OBJECT_0;
}

// Returns the first match in EnumWindows order, or a FoundWindow of kind kNone. In the callback
// TRUE moves on to the next window and FALSE stops the search.
FoundWindow UiDriver::find_window(WindowKind want) {
  struct Search {
    UiDriver* self;
    WindowKind want;
    FoundWindow found;
  } search{this, want, {}};
  EnumWindows(
      [](HWND hwnd, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        if (pid != s->self->child_.pid || !IsWindowVisible(hwnd)) return TRUE;
        // A press is only posted, so an answered window can stay visible for a while and has to be
        // skipped.
        const auto& done = s->self->answered_;
        if (std::find(done.begin(), done.end(), hwnd) != done.end()) return TRUE;
        WindowKind kind = kind_of(hwnd);
        if (kind == WindowKind::kNone || (s->want != WindowKind::kNone && kind != s->want)) return TRUE;
        s->found = {hwnd, kind, text_of(hwnd)};
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

FoundWindow UiDriver::wait_window(DWORD timeout_ms, WindowKind want) {
  DWORD start = GetTickCount();
  for (;;) {
    // The search comes before the end and timeout checks, so even a timeout of 0 looks once.
    FoundWindow w = find_window(want);
    if (w.kind != WindowKind::kNone) return w;
    if (ended() || GetTickCount() - start > timeout_ms) return {};
    Sleep(15);
  }
}

FoundWindow UiDriver::wait_kind(WindowKind kind, DWORD timeout_ms) {
  // Waits for any kind on purpose: a wrong window, such as an error box, fails at once with its
  // caption noted instead of using up the timeout. That window is not marked as answered.
  FoundWindow w = wait_window(timeout_ms);
  if (w.kind != kind) {
    note(w.kind == WindowKind::kNone ? "no window" : "unexpected window: " + to_utf8(w.caption));
    return {};
  }
  return w;
}

MessageBoxView UiDriver::read_message_box(HWND box) {
  MessageBoxView view;
  view.hwnd = box;
  if (HWND text = GetDlgItem(box, 0xFFFF)) view.text = text_of(text);
  view.icon = match_icon(box);
  const HWND focus = focus_of(box);
  // Each visible button adds one element to access_keys, buttons and button_ids, so the same index
  // means the same button in all three.
  for (HWND child : descendants(box)) {
    if (class_of(child) != L"Button" || !IsWindowVisible(child)) continue;
    std::wstring caption = text_of(child);
    const size_t amp = caption.find(L'&');
    // For "&No" this stores 'N', and the caption becomes "No" below. A button without '&', or with
    // it last, stores 0.
    view.access_keys.push_back(amp != std::wstring::npos && amp + 1 < caption.size() ? caption[amp + 1] : 0);
    caption.erase(std::remove(caption.begin(), caption.end(), L'&'), caption.end());
    view.buttons.push_back(caption);
    view.button_ids.push_back(GetDlgCtrlID(child));
    if ((GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) view.default_id = GetDlgCtrlID(child);
    if (child == focus) view.focus_id = GetDlgCtrlID(child);
  }
  return view;
}

HWND focus_of(HWND window) {
  // GetGUIThreadInfo reads another thread's focus, even in another process, where GetFocus sees
  // only the calling thread's. cbSize must be set or the call fails.
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  const DWORD thread = GetWindowThreadProcessId(window, nullptr);
  if (thread == 0 || !GetGUIThreadInfo(thread, &info)) return nullptr;
  return info.hwndFocus;
}

void send_key_to_focus(HWND window, UINT vk) {
  HWND target = focus_of(window);
  if (target == nullptr) target = window;
  // A key message carries its scan code from bit 16 and a repeat count of 1 in the low bits.
  // VK_RETURN has scan code 0x1C, so lParam is 0x1C0001 on the way down.
  const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)) << 16;
  PostMessageW(target, WM_KEYDOWN, vk, 1 | scan);
  Sleep(50);
  // Bits 30 and 31 say that the key was down and is now released, as a real key-up does.
  PostMessageW(target, WM_KEYUP, vk, 1 | scan | (1u << 30) | (1u << 31));
}

void UiDriver::press(HWND window, int button_id) {
  // Recorded before the click is posted, so the next wait can't return this window again.
  answered_.push_back(window);
  // Posted rather than sent, so the driver does not block while the program handles the click,
  // which may open another box.
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(button_id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(window, button_id)));
}

MessageBoxView UiDriver::answer(int button_id, DWORD timeout_ms) {
  FoundWindow w = wait_kind(WindowKind::kMessageBox, timeout_ms);
  if (w.hwnd == nullptr) return {};
  // The box is read before the press, since its controls are gone once it closes.
  MessageBoxView view = read_message_box(w.hwnd);
  std::string buttons;
  for (const auto& b : view.buttons) buttons += (buttons.empty() ? "" : " ") + to_utf8(b);
  note(std::string("message ") + icon_name(view.icon) + " [" + buttons + "] " + to_utf8(view.text));
  note("press " + to_utf8(button_name(button_id)));
  press(w.hwnd, button_id);
  return view;
}

MessageBoxView UiDriver::answer_key(UINT vk, DWORD timeout_ms) {
  // Only a box: the window the key went to is still up while the box is on its way.
  FoundWindow w = wait_window(timeout_ms, WindowKind::kMessageBox);
  if (w.hwnd == nullptr) {
    note("no message box");
    return {};
  }
  MessageBoxView view = read_message_box(w.hwnd);
  std::string buttons;
  for (const auto& b : view.buttons) buttons += (buttons.empty() ? "" : " ") + to_utf8(b);
  note(std::string("message ") + icon_name(view.icon) + " [" + buttons + "] " + to_utf8(view.text));
  note("key " + std::to_string(vk));
  // Marked as answered here because the key does not go through press. A key that leaves the box
  // open still hides it from later waits.
  answered_.push_back(w.hwnd);
  send_key_to_focus(w.hwnd, vk);
  return view;
}

bool UiDriver::pick_folder(const std::wstring& folder, DWORD timeout_ms) {
  FoundWindow w = wait_kind(WindowKind::kFolderPicker, timeout_ms);
  if (w.hwnd == nullptr) return false;
  HWND edit = picker_edit(w.hwnd);
  if (edit == nullptr) {
    note("picker without a file-name edit");
    return false;
  }
  note("picker enter " + to_utf8(folder));
  // WM_SETTEXT is sent, not posted, so the path is in the edit before the OK click is handled.
  SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.c_str()));
  press(w.hwnd, IDOK);
  return true;
}

bool UiDriver::cancel_picker(DWORD timeout_ms) {
  FoundWindow w = wait_kind(WindowKind::kFolderPicker, timeout_ms);
  if (w.hwnd == nullptr) return false;
  note("picker cancel");
  press(w.hwnd, IDCANCEL);
  return true;
}

std::string UiDriver::transcript_text() const {
  std::string text;
  for (const auto& line : transcript_) text += line + "\n";
  return text;
}

namespace {

struct WindowSearch {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK find_setup_window(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<WindowSearch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  wchar_t cls[64] = L"", title[64] = L"";
  GetClassNameW(hwnd, cls, 64);
  GetWindowTextW(hwnd, title, 64);
  // Message boxes carry the same caption, so the dialog class is ruled out to leave only the setup
  // window.
  if (pid == search->pid && IsWindowVisible(hwnd) && wcscmp(cls, L"#32770") != 0 &&
      wcscmp(title, L"TOLV-PC") == 0) {
    search->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

HWND wait_setup_window(DWORD pid, DWORD timeout_ms) {
  // Time is counted in sleeps of 100 ms: a timeout of 1000 gives 10 searches, and 0 gives none.
  for (DWORD waited = 0; waited < timeout_ms; waited += 100) {
    WindowSearch search{pid, nullptr};
    EnumWindows(find_setup_window, reinterpret_cast<LPARAM>(&search));
    if (search.found) return search.found;
    Sleep(100);
  }
  return nullptr;
}

void click_at(HWND window, int x, int y) {
  POINT at{x, y};
  // The cursor needs screen coordinates while the posted messages keep client ones, so only the
  // copy is converted.
  ClientToScreen(window, &at);
  SetCursorPos(at.x, at.y);
  LPARAM where = MAKELPARAM(x, y);
  PostMessageW(window, WM_MOUSEMOVE, 0, where);
  // The pauses let the window handle each step before the next; a press and release posted
  // together could fall between two reads of the pointer.
  Sleep(150);
  PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, where);
  Sleep(150);
  PostMessageW(window, WM_LBUTTONUP, 0, where);
  Sleep(150);
}
