#pragma once
// Drives a modal dialog of this process as a user would, from a second thread, while the
// first thread runs the dialog's modal loop:
//
//   DrivenRun run = RunDriven([&] { return wrapper->ShowDialog(); },
//                             [&](DialogDriver& d) {
//                               if (!d.WaitForDialog(L"Call to Kovrin Test")) return;
//                               d.Type(1133, L"C:\\Work\\Login");
//                               d.Focus(203);          // the path edit loses the focus
//                               d.Click(IDOK);
//                             });
//   EXPECT_EQ(run.hr, S_OK);
//
// Every message goes to the dialog's thread, which handles it in its modal loop: keys and
// characters are posted to the focused control (so that the loop's dialog-message handling
// sees them), focus moves through the dialog itself (WM_NEXTDLGCTL, so that the control
// that loses it gets its kill-focus notification), and buttons are clicked with BM_CLICK.
// Every wait is bounded; a run whose dialog does not end in time is ended by a watchdog,
// which closes every dialog and message box of the process, and is reported.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace pontis::test {

// No single wait of the driver lasts longer.
constexpr DWORD kDriverWaitMs = 5000;

// How the driver reports a wait that ran out or an action it could not make: by default one
// line on the standard error; tests make it a test failure.
void SetDriverFailureHandler(std::function<void(const std::string&)> handler);

// A control as the shown dialog has it; rect in the dialog's client coordinates.
struct ControlInfo {
  HWND window = nullptr;
  int id = 0;  // as GetDlgCtrlID gives it; a control without an id has -1 or 0xFFFF
  std::wstring className;
  std::wstring text;
  DWORD style = 0;
  RECT rect = {};
  bool enabled = false;
};

// A message box of this process (class "#32770", not the driven dialog).
struct SeenMessageBox {
  HWND window = nullptr;
  std::wstring title;
  std::wstring text;
  bool owned = false;  // it has an owner window
};

class DialogDriver {
 public:
  explicit DialogDriver(HWND helper) : helper_(helper) {}
  DialogDriver(const DialogDriver&) = delete;
  DialogDriver& operator=(const DialogDriver&) = delete;

  // Waits for a visible top-level dialog of this process with this title; false (and a
  // reported failure when fail is set) when none comes within timeoutMs or the modal call ended.
  bool WaitForDialog(const wchar_t* title, DWORD timeoutMs = kDriverWaitMs, bool fail = true);
  // True when the dialog is gone within timeoutMs.
  bool WaitUntilClosed(DWORD timeoutMs = kDriverWaitMs);
  HWND dialog() const noexcept { return dialog_; }
  HWND Control(int id) const;

  // Runs fn on the dialog's thread (between two messages of its loop) and returns when it
  // has run: the stand-ins, which are not thread-safe, are read this way while the dialog runs.
  void OnDialogThread(const std::function<void()>& fn);
  // Returns once every message posted to the dialog's thread before has been handled; a
  // thread that has not handled them within timeoutMs is reported (SetDriverFailureHandler).
  void Settle(DWORD timeoutMs = kDriverWaitMs);

  // Keyboard focus to a control, through the dialog.
  void Focus(int id);
  // The control that has the keyboard focus in the dialog's thread, and its id (0: none).
  HWND Focused() const;
  int FocusedId() const;
  // Focus to the edit, its whole text selected, then one character message per character,
  // as typing does: each character replaces the selection or is inserted (EN_CHANGE each).
  void Type(int id, const std::wstring& text);
  // Focus to the edit, all selected, and one backspace: the edit is emptied as a user does.
  void Clear(int id);
  // The control's whole text set as a program sets it (WM_SETTEXT; an edit notifies
  // EN_CHANGE once); the focus stays where it is.
  void SetText(int id, const std::wstring& text);
  std::wstring Text(int id) const;

  // BM_CLICK, returning once the click has been handled (its handler included). The button
  // takes the focus first, as under a mouse click, so the control that had it reports its loss.
  void Click(int id);
  // BM_CLICK posted: for a button whose handler shows a box that must be answered first.
  void ClickLater(int id);
  bool IsChecked(int id) const;
  bool IsEnabled(int id) const;

  // Keys to the focused control (posted WM_KEYDOWN/WM_KEYUP; the dialog loop handles Tab,
  // Enter and Esc), and Alt+letter mnemonics (posted WM_SYSCHAR).
  void PressKey(UINT virtualKey);
  void PressAlt(wchar_t letter);

  // The list view (id 1001 unless given).
  int RowCount(int id = 1001) const;
  std::wstring Cell(int row, int column, int id = 1001) const;
  std::vector<std::wstring> Column(int column, int id = 1001) const;
  int SelectedRow(int id = 1001) const;
  // Selects and focuses the row as the keyboard or a click does (item-changed notifications).
  void SelectRow(int row, int id = 1001);
  // A click on the list's row: the row is selected and the dialog gets NM_CLICK.
  void ClickRow(int row, int id = 1001);
  int ColumnCount(int id = 1001) const;
  std::wstring ColumnHeading(int column, int id = 1001) const;
  int ColumnWidth(int column, int id = 1001) const;
  DWORD ListExtendedStyle(int id = 1001) const;

  // The drop-down list: pick an item as a user does (selection and CBN_SELCHANGE).
  void Pick(int id, int index);
  int PickedIndex(int id) const;
  std::vector<std::wstring> Items(int id) const;

  // Every child of the dialog in creation (template) order.
  std::vector<ControlInfo> Controls() const;
  // A rectangle in dialog units (left, top, width, height) as pixels of this dialog.
  RECT DialogUnits(int left, int top, int width, int height) const;

  // Waits for a message box and answers it with button (IDOK...); the box as seen. With a
  // title, only a box with that title counts.
  bool AnswerMessageBox(int button, SeenMessageBox* seen = nullptr, const wchar_t* title = nullptr,
                        DWORD timeoutMs = kDriverWaitMs);

  // Set by RunDriven once the modal call has returned: every wait ends at once then.
  void MarkEnded() noexcept;
  bool ended() const noexcept;

 private:
  LRESULT Send(HWND window, UINT message, WPARAM wparam, LPARAM lparam) const;

  HWND helper_ = nullptr;
  HWND dialog_ = nullptr;
  volatile LONG ended_ = 0;
};

// The message boxes of this process that are shown now.
std::vector<SeenMessageBox> FindMessageBoxes(HWND except = nullptr);

struct DrivenRun {
  HRESULT hr = E_UNEXPECTED;  // what the modal call answered
  bool watchdog = false;      // the watchdog had to end the dialog
};

// Runs modal on this thread (it must pump messages: a modal dialog does) and script on a
// second thread with a driver. When modal has not returned after watchdogMs, or a few seconds
// after the script ended, every dialog and message box of the process is closed until it
// returns, and a failure is reported. Returns when both have ended.
DrivenRun RunDriven(const std::function<HRESULT()>& modal, const std::function<void(DialogDriver&)>& script,
                    DWORD watchdogMs = 30000);

}  // namespace pontis::test
