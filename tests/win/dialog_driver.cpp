/*
 * Runs a modal dialog on the calling thread while a second thread plays a script against it, as a
 * user would with keyboard and mouse. RunDriven makes a message-only window on the modal's thread,
 * starts the script and a watchdog, then calls the modal. The script must first wait for its
 * dialog, which fixes the window that later calls act on. Most actions send or post window
 * messages and then settle, so that the next read sees their effect. Once the modal call has
 * returned, a shared flag stops the settling. Problems go to one process-wide handler, or to
 * stderr.
 */
#include "tests/win/dialog_driver.h"

#include <commctrl.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>


namespace pontis::test {
namespace {

constexpr UINT kRunOnThread = WM_APP + 1;  // lParam: std::function<void()>*
constexpr UINT kSettle = WM_APP + 2;       // lParam: the event to set
constexpr wchar_t kHelperClass[] = L"PontisDialogDriverHelper";
// The system's window class for dialogs, which message boxes share: a search by class finds both,
// so callers tell them apart by title or by leaving one window out.
constexpr wchar_t kDialogClass[] = L"#32770";

// Guards the handler below, since failures are reported from the script's thread as well as from
// the thread in RunDriven.
std::mutex g_failureLock;
std::function<void(const std::string&)> g_failureHandler;

// The handler runs with the lock held, and the mutex is not recursive: a handler must neither
// report a failure through here nor set another handler.
void ReportFailure(const std::string& what) {
  std::lock_guard<std::mutex> lock(g_failureLock);
  if (g_failureHandler) {
    g_failureHandler(what);
  } else {
    std::fprintf(stderr, "dialog driver: %s\n", what.c_str());
  }
}

std::string Utf8(const std::wstring& text) {
  // An input length of 0 is an error for WideCharToMultiByte, so empty text never reaches it.
  if (text.empty()) return {};
  // The first call only measures. The length is passed explicitly, so the size counts no
  // terminator and the string needs no trimming.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &bytes[0], size, nullptr, nullptr);
  return bytes;
}

std::wstring WindowText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(window, &text[0], length + 1);
  // The text may have changed since it was measured, so the count really copied decides the
  // length; 0 or a failure gives an empty string.
  text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[128] = {};
  const int length = GetClassNameW(window, name, static_cast<int>(std::size(name)));
  return std::wstring(name, static_cast<size_t>(length > 0 ? length : 0));
}

// Window searches cover the whole desktop. Without this test the driver could answer or close a
// dialog of another program. A window that is already gone leaves process at 0, which does not
// match.
bool OfThisProcess(HWND window) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  return process == GetCurrentProcessId();
}

RECT ClientRectOf(HWND window, HWND dialog) {
  RECT rect = {};
  GetWindowRect(window, &rect);
  // A RECT is passed as two points, so both corners move from screen to client coordinates in one
  // call. With the dialog's client area at (100, 200), a control at (110, 220)-(160, 240) becomes
  // (10, 20)-(60, 40).
  MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// Runs on the thread that created the window, whichever thread sent or posted the message; that is
// how the script gets code and signals onto the modal's thread.
LRESULT CALLBACK HelperProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunOnThread) {
    (*reinterpret_cast<const std::function<void()>*>(lparam))();
    return 0;
  }
  if (message == kSettle) {
    SetEvent(reinterpret_cast<HANDLE>(lparam));
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// A message-only window of the modal thread, through which the driver runs code there.
class HelperWindow {
 public:
  HelperWindow() {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = &HelperProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kHelperClass;
    RegisterClassW(&windowClass);  // fails harmlessly when an earlier run registered it
    // HWND_MESSAGE makes the window invisible to EnumWindows, so the search for message boxes does
    // not meet it, while sent and posted messages still arrive.
    window_ = CreateWindowExW(0, kHelperClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance,
                              nullptr);
  }
  HelperWindow(const HelperWindow&) = delete;
  HelperWindow& operator=(const HelperWindow&) = delete;
  ~HelperWindow() {
    // DestroyWindow works only on the thread that created the window, so the object must be made
    // and destroyed on the same thread.
    if (window_) DestroyWindow(window_);
  }
  HWND get() const noexcept { return window_; }

 private:
  HWND window_ = nullptr;
};

// Closes every dialog and message box of the process (the watchdog's last resort).
void CloseEveryDialog() {
  for (const SeenMessageBox& box : FindMessageBoxes()) {
    // Posted, not sent: a dialog that no longer handles messages must not block the watchdog too.
    PostMessageW(box.window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    PostMessageW(box.window, WM_CLOSE, 0, 0);
  }
}

// Handles the thread's messages until done is set or timeoutMs has passed. The queue is
// emptied before each wait: the wait wakes only for messages that came after the thread last
// looked, and a modal loop (COM's, while the dialog lets its runner go) may have looked at
// one the script waits for, such as a settling message.
bool PumpUntil(HANDLE done, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 0x20,
    // so 32 ms.
    const DWORD elapsed = GetTickCount() - start;
    // Checked after the queue was emptied, so pending messages are handled even with a timeout of
    // 0, and the remaining time below cannot go under zero.
    if (elapsed >= timeoutMs) return false;
    const DWORD r = MsgWaitForMultipleObjects(1, &done, FALSE, timeoutMs - elapsed, QS_ALLINPUT);
    // A new message or a timeout goes round again: the loop handles what came and then tests the
    // time.
    if (r == WAIT_OBJECT_0) return true;
  }
}

}  // namespace

void SetDriverFailureHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard<std::mutex> lock(g_failureLock);
  g_failureHandler = std::move(handler);
}

namespace {

struct BoxSearch {
  HWND except;
  std::vector<SeenMessageBox> found;
};

BOOL CALLBACK CollectBox(HWND window, LPARAM lparam) {
  BoxSearch& search = *reinterpret_cast<BoxSearch*>(lparam);
  // TRUE tells EnumWindows to go on, so a skipped window does not end the search.
  if (window == search.except || !IsWindowVisible(window) || !OfThisProcess(window)) return TRUE;
  if (ClassOf(window) != kDialogClass) return TRUE;
  SeenMessageBox box;
  box.window = window;
  box.title = WindowText(window);
  wchar_t text[2048] = {};
  GetDlgItemTextW(window, 0xFFFF, text, static_cast<int>(std::size(text)));  // the box's text
  box.text = text;
  box.owned = GetWindow(window, GW_OWNER) != nullptr;
  search.found.push_back(box);
  return TRUE;
}

}  // namespace

std::vector<SeenMessageBox> FindMessageBoxes(HWND except) {
  BoxSearch search{except, {}};
  EnumWindows(&CollectBox, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

void DialogDriver::MarkEnded() noexcept { InterlockedExchange(&ended_, 1); }

// An atomic read: exchanging 0 for 0 changes nothing, and the old value comes back. The cast is
// needed because the function takes a non-const pointer.
bool DialogDriver::ended() const noexcept { return InterlockedCompareExchange(const_cast<LONG*>(&ended_), 0, 0) != 0; }

// A null window answers 0 without a call, so a missing control reads as unchecked, or as a list
// without rows.
LRESULT DialogDriver::Send(HWND window, UINT message, WPARAM wparam, LPARAM lparam) const {
  if (!window) return 0;
  return SendMessageW(window, message, wparam, lparam);
}

// Polls every 10 ms and gives up early once the modal call has ended, as no dialog can be expected
// then. On success the window becomes the one the other methods act on. With fail false, a timeout
// is only returned, not reported.
bool DialogDriver::WaitForDialog(const wchar_t* title, DWORD timeoutMs, bool fail) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < timeoutMs && !ended()) {
    // Each search resumes after the last window found, so a dialog of the same title in another
    // process, or a hidden one, does not mask the right one.
    for (HWND window = FindWindowExW(nullptr, nullptr, kDialogClass, title); window;
         window = FindWindowExW(nullptr, window, kDialogClass, title)) {
      if (OfThisProcess(window) && IsWindowVisible(window)) {
        dialog_ = window;
        Settle();
        return true;
      }
    }
    Sleep(10);
  }
  if (fail) {
    ReportFailure("no dialog titled \"" + Utf8(title) + "\"" +
                  (ended() ? " (the modal call ended)" : " in time"));
  }
  return false;
}

bool DialogDriver::WaitUntilClosed(DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < timeoutMs) {
    // Hidden counts as closed, and so does a dialog that was never found.
    if (!dialog_ || !IsWindow(dialog_) || !IsWindowVisible(dialog_)) return true;
    Sleep(10);
  }
  return false;
}

HWND DialogDriver::Control(int id) const { return dialog_ ? GetDlgItem(dialog_, id) : nullptr; }

void DialogDriver::OnDialogThread(const std::function<void()>& fn) {
  if (ended()) {
    fn();  // the modal call is over: the stand-ins are idle
    return;
  }
  // SendMessageW returns only after fn has run, which keeps the pointer to the caller's function
  // valid. The modal's thread must be handling messages, or this call waits.
  SendMessageW(helper_, kRunOnThread, 0, reinterpret_cast<LPARAM>(&fn));
}

// Posts a marker behind the messages already posted to the dialog's thread and waits until the
// helper window reaches it. When the event is set, those earlier messages have been handled.
void DialogDriver::Settle(DWORD timeoutMs) {
  // Twice: what the first round's messages posted in turn is handled too.
  for (int round = 0; round < 2 && !ended(); ++round) {
    HANDLE settled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    PostMessageW(helper_, kSettle, 0, reinterpret_cast<LPARAM>(settled));
    if (WaitForSingleObject(settled, timeoutMs) != WAIT_OBJECT_0) {
      // Left open on purpose: the posted message may still set it. What the script reads
      // next would be read while messages are pending.
      ReportFailure("the dialog's thread did not handle its messages within " + std::to_string(timeoutMs) + " ms");
      return;
    }
    CloseHandle(settled);
  }
}

void DialogDriver::Focus(int id) {
  // The message makes the dialog itself move the focus, on its own thread, and keep its default
  // button in step; SetFocus would not work from the script's thread. TRUE says that wParam is a
  // window handle.
  Send(dialog_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Control(id)), TRUE);
  Settle();
}

HWND DialogDriver::Focused() const {
  if (!dialog_) return nullptr;
  GUITHREADINFO info = {};
  info.cbSize = sizeof(info);
  // GetFocus would report the focus of the calling thread, which is the script's; this asks the
  // dialog's thread.
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(dialog_, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

int DialogDriver::FocusedId() const {
  HWND focused = Focused();
  // Only direct children of the dialog count: focus in the edit field inside a combo box gives 0.
  return focused && GetParent(focused) == dialog_ ? GetDlgCtrlID(focused) : 0;
}

void DialogDriver::Type(int id, const std::wstring& text) {
  HWND edit = Control(id);
  Focus(id);
  // Selects the old text, so the first character typed replaces it. With empty text nothing is
  // typed and the old content stays, merely selected; Clear is the call that empties a field.
  Send(edit, EM_SETSEL, 0, -1);
  for (wchar_t c : text) PostMessageW(edit, WM_CHAR, c, 1);
  Settle();
}

void DialogDriver::Clear(int id) {
  HWND edit = Control(id);
  Focus(id);
  Send(edit, EM_SETSEL, 0, -1);
  PostMessageW(edit, WM_CHAR, VK_BACK, 1);
  Settle();
}

// Sets the whole text in one message, without the focus change and the single characters that Type
// produces.
void DialogDriver::SetText(int id, const std::wstring& text) {
  Send(Control(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  Settle();
}

std::wstring DialogDriver::Text(int id) const {
  HWND control = Control(id);
  if (!control) return {};
  const LRESULT length = Send(control, WM_GETTEXTLENGTH, 0, 0);
  // WM_GETTEXTLENGTH leaves out the terminator but WM_GETTEXT counts it in the buffer size: "abc"
  // measures 3, needs 4, and is cut back to the 3 copied.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const LRESULT copied = Send(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]));
  text.resize(static_cast<size_t>(copied));
  return text;
}

// Returns after the click has been handled. A button whose handler opens a message box would hold
// the script here until the box closes; use ClickLater and then AnswerMessageBox for that.
void DialogDriver::Click(int id) {
  Send(Control(id), BM_CLICK, 0, 0);
  Settle();
}

void DialogDriver::ClickLater(int id) { PostMessageW(Control(id), BM_CLICK, 0, 0); }

bool DialogDriver::IsChecked(int id) const { return Send(Control(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }

bool DialogDriver::IsEnabled(int id) const {
  HWND control = Control(id);
  return control && IsWindowEnabled(control);
}

// Posted, so that the keys pass through the dialog's message loop, where Tab, Enter and Escape get
// their meaning; sent messages would go straight to the control.
void DialogDriver::PressKey(UINT virtualKey) {
  HWND target = Focused();
  if (!target) target = dialog_;
  const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC)) << 16;
  PostMessageW(target, WM_KEYDOWN, virtualKey, 1 | scan);
  // The top two bits mark a key that was down and is now released. For scan code 0x0F, key down
  // carries 0x000F0001 and key up 0xC00F0001.
  PostMessageW(target, WM_KEYUP, virtualKey, 1 | scan | 0xC0000000);
  Settle();
}

void DialogDriver::PressAlt(wchar_t letter) {
  HWND target = Focused();
  if (!target) target = dialog_;
  // Bit 29: the Alt key is down.
  PostMessageW(target, WM_SYSCHAR, towlower(letter), 1 | (1 << 29));
  Settle();
}

int DialogDriver::RowCount(int id) const { return static_cast<int>(Send(Control(id), LVM_GETITEMCOUNT, 0, 0)); }

std::wstring DialogDriver::Cell(int row, int column, int id) const {
  wchar_t buffer[1024] = {};
  LVITEMW item = {};
  item.iSubItem = column;
  item.pszText = buffer;
  item.cchTextMax = static_cast<int>(std::size(buffer));
  // The list writes straight into this buffer, which works because the control lives in the same
  // process. Up to 1023 characters fit beside the terminator.
  const LRESULT length = Send(Control(id), LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
  return std::wstring(buffer, static_cast<size_t>(length > 0 ? length : 0));
}

std::vector<std::wstring> DialogDriver::Column(int column, int id) const {
  std::vector<std::wstring> cells;
  const int rows = RowCount(id);
  for (int row = 0; row < rows; ++row) cells.push_back(Cell(row, column, id));
  return cells;
}

int DialogDriver::SelectedRow(int id) const {
  // Starting at -1 includes row 0 in the search. The result is the first selected row, or -1 if
  // none is selected.
  return static_cast<int>(Send(Control(id), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void DialogDriver::SelectRow(int row, int id) {
  LVITEMW item = {};
  // The mask limits the change to these two bits. In a list that allows several selected rows, the
  // others stay selected.
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  item.state = LVIS_SELECTED | LVIS_FOCUSED;
  Send(Control(id), LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
  Settle();
}

void DialogDriver::ClickRow(int row, int id) {
  HWND list = Control(id);
  RECT rect = {};
  // On input, left names the part of the row wanted; the call then overwrites it with the
  // coordinate.
  rect.left = LVIR_LABEL;
  if (!Send(list, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&rect))) {
    ReportFailure("no row " + std::to_string(row) + " to click");
    return;
  }
  // The middle of the label: left 10, right 110, top 20, bottom 40 gives (60, 30), in the list's
  // client coordinates.
  const LPARAM point = MAKELPARAM((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
  PostMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, point);
  PostMessageW(list, WM_LBUTTONUP, 0, point);
  Settle();
}

int DialogDriver::ColumnCount(int id) const {
  HWND header = reinterpret_cast<HWND>(Send(Control(id), LVM_GETHEADER, 0, 0));
  return static_cast<int>(Send(header, HDM_GETITEMCOUNT, 0, 0));
}

std::wstring DialogDriver::ColumnHeading(int column, int id) const {
  wchar_t buffer[256] = {};
  LVCOLUMNW info = {};
  info.mask = LVCF_TEXT;
  info.pszText = buffer;
  info.cchTextMax = static_cast<int>(std::size(buffer));
  // Tells a column that does not exist from one whose heading is empty.
  if (!Send(Control(id), LVM_GETCOLUMNW, column, reinterpret_cast<LPARAM>(&info))) return L"(none)";
  return buffer;
}

int DialogDriver::ColumnWidth(int column, int id) const {
  return static_cast<int>(Send(Control(id), LVM_GETCOLUMNWIDTH, column, 0));
}

DWORD DialogDriver::ListExtendedStyle(int id) const {
  return static_cast<DWORD>(Send(Control(id), LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
}

void DialogDriver::Pick(int id, int index) {
  HWND combo = Control(id);
  Send(combo, CB_SETCURSEL, index, 0);
  // CB_SETCURSEL does not notify the parent, so the notification a user's choice would cause is
  // sent by hand; otherwise the dialog would not react to the new choice.
  Send(dialog_, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
  Settle();
}

int DialogDriver::PickedIndex(int id) const { return static_cast<int>(Send(Control(id), CB_GETCURSEL, 0, 0)); }

std::vector<std::wstring> DialogDriver::Items(int id) const {
  HWND combo = Control(id);
  std::vector<std::wstring> items;
  const int count = static_cast<int>(Send(combo, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    const LRESULT length = Send(combo, CB_GETLBTEXTLEN, i, 0);
    std::wstring text(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
    const LRESULT copied = Send(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(&text[0]));
    text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
    items.push_back(text);
  }
  return items;
}

std::vector<ControlInfo> DialogDriver::Controls() const {
  std::vector<ControlInfo> controls;
  if (!dialog_) return controls;
  // Walks the direct children in Z order; controls nested inside another control are not listed.
  for (HWND child = GetWindow(dialog_, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    ControlInfo info;
    info.window = child;
    info.id = GetDlgCtrlID(child);
    info.className = ClassOf(child);
    info.text = WindowText(child);
    info.style = static_cast<DWORD>(GetWindowLongW(child, GWL_STYLE));
    info.rect = ClientRectOf(child, dialog_);
    info.enabled = IsWindowEnabled(child) != FALSE;
    controls.push_back(info);
  }
  return controls;
}

RECT DialogDriver::DialogUnits(int left, int top, int width, int height) const {
  // Position and size are mapped each on its own, as the dialog manager places a control.
  RECT units = {left, top, width, height};
  MapDialogRect(dialog_, &units);
  // Each value is rounded on its own. At a base width of 6, left 7 and width 7 both map from 10.5
  // to 11, so right is 22, while mapping the edge 14 would give 21.
  return RECT{units.left, units.top, units.left + units.right, units.top + units.bottom};
}

// Waits for a visible box other than the driven dialog, with the given title or, if title is null,
// with any. seen is filled before the box is answered, because its text cannot be read once it is
// gone. False means that no such box came in time.
bool DialogDriver::AnswerMessageBox(int button, SeenMessageBox* seen, const wchar_t* title, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < timeoutMs) {
    for (const SeenMessageBox& box : FindMessageBoxes(dialog_)) {
      if (title && box.title != title) continue;
      if (seen) *seen = box;
      PostMessageW(box.window, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(box.window, button)));
      // Gone before the caller goes on.
      for (int i = 0; i < 500 && IsWindow(box.window) && IsWindowVisible(box.window); ++i) Sleep(10);
      return true;
    }
    Sleep(10);
  }
  return false;
}

DrivenRun RunDriven(const std::function<HRESULT()>& modal, const std::function<void(DialogDriver&)>& script,
                    DWORD watchdogMs) {
  DrivenRun run;
  // Created on the thread that will run the modal, so the modal's own message loop serves the
  // helper window.
  HelperWindow helper;
  DialogDriver driver(helper.get());
  HANDLE scriptDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE modalDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> fired{false};

  // Starts before the modal call, so the dialog may not exist yet when the script begins.
  std::thread scriptThread([&] {
    script(driver);
    SetEvent(scriptDone);
  });
  // The dialog must end within watchdogMs, and within a few seconds of the script's end.
  std::thread watchdog([&] {
    const DWORD start = GetTickCount();
    DWORD scriptEnd = 0;
    for (;;) {
      // Wakes every 50 ms to look at the time and the script, and leaves as soon as the modal has
      // returned.
      if (WaitForSingleObject(modalDone, 50) != WAIT_TIMEOUT) return;
      const DWORD now = GetTickCount();
      if (!scriptEnd && WaitForSingleObject(scriptDone, 0) == WAIT_OBJECT_0) scriptEnd = now;
      if (now - start >= watchdogMs || (scriptEnd && now - scriptEnd >= kDriverWaitMs)) break;
    }
    fired = true;
    // Repeated every 200 ms until the modal returns: closing one box may bring up another, and a
    // dialog may ignore a request.
    do CloseEveryDialog();
    while (WaitForSingleObject(modalDone, 200) == WAIT_TIMEOUT);
  });

  run.hr = modal();
  // Set before the wait for the script, so that its remaining calls stop settling.
  driver.MarkEnded();
  SetEvent(modalDone);
  watchdog.join();
  // The script may still be sending to this thread's windows: keep handling messages.
  if (!PumpUntil(scriptDone, 120000)) ReportFailure("the driving script did not end");
  scriptThread.join();
  // Closed only after both threads have been joined, since both use these events.
  CloseHandle(scriptDone);
  CloseHandle(modalDone);
  run.watchdog = fired;
  if (run.watchdog) ReportFailure("the dialog did not end in time: the watchdog closed it");
  return run;
}

}  // namespace pontis::test
