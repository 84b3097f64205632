#pragma once
// The module's small modal-dialog layer over the system's dialog manager. A form derives
// from ModalDialog, names its template, moves its fields to and from the controls in
// DoDataExchange and routes control commands and notifications through a table of its own:
//
//   const MessageEntry<CMyForm> CMyForm::kTable[] = {
//       {WM_COMMAND, EN_KILLFOCUS, IDC_PATH, &CMyForm::OnPathLeft},
//       {WM_NOTIFY, LVN_ITEMCHANGED, IDC_LIST, &CMyForm::OnRowChanged},
//   };
//   bool CMyForm::OnMessageTable(UINT m, UINT c, UINT id) { return RunMessageTable(this, kTable, m, c, id); }
//
// Templates and their initialisation data are always loaded from the module's own image.

#include <windows.h>

#include <cstddef>
#include <string>

namespace pontis {

// Shows the wait cursor for its lifetime and restores the cursor it replaced.
class WaitCursor {
 public:
  WaitCursor() noexcept;
  ~WaitCursor();
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  HCURSOR previous_;
};

// One direction of a data exchange between a form's fields and its controls.
class DataExchange {
 public:
  // saving: controls to fields ("move the controls' contents into the fields"); otherwise
  // fields to controls ("show the fields").
  DataExchange(HWND dialog, bool saving) noexcept : dialog_(dialog), saving_(saving) {}

  // The window text of control id.
  void Text(int id, std::wstring* field);
  // A check box: TRUE when checked.
  void Check(int id, BOOL* field);
  // The control's window, in both directions.
  void Control(int id, HWND* control);

 private:
  HWND dialog_;
  bool saving_;
};

// The window text of any window; empty when it has none.
std::wstring WindowText(HWND window);

class ModalDialog {
 public:
  explicit ModalDialog(UINT templateId) noexcept : templateId_(templateId) {}
  virtual ~ModalDialog() = default;
  ModalDialog(const ModalDialog&) = delete;
  ModalDialog& operator=(const ModalDialog&) = delete;

  // Runs the dialog's modal loop and answers what ended it: the value given to EndDialog
  // (IDOK, IDCANCEL), or -1 when the window was not created (refused by OnCreate, see
  // refused(), or failed).
  INT_PTR DoModal(HWND parent);
  // True when OnCreate refused the window in the last DoModal.
  bool refused() const noexcept { return refused_; }

  HWND hwnd() const noexcept { return hwnd_; }
  // saving true: controls to fields; false: fields to controls.
  void UpdateData(bool saving);
  void EndDialog(INT_PTR result) noexcept;

 protected:
  // Window creation, before any control exists: 0 to go on, -1 to refuse the window, which
  // then is never shown.
  virtual int OnCreate() { return 0; }
  virtual void DoDataExchange(DataExchange& dx) {}
  // The default shows the fields and feeds the template's initialisation data to its
  // controls. Answer TRUE to give the focus to the first control.
  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  // The form's message table: true when it handled the command (message WM_COMMAND, code
  // the notification code, id the control or command) or notification (WM_NOTIFY).
  virtual bool OnMessageTable(UINT message, UINT code, UINT id) { return false; }

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK CreationHook(int code, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK CreationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
  // Runs OnCreate once per window; false when it refused the window.
  bool CheckCreation();
  void FeedInitData();

  UINT templateId_;
  HWND hwnd_ = nullptr;
  WNDPROC dialogWindowProc_ = nullptr;  // the class's window procedure, while we watch creation
  bool refused_ = false;
  bool creationChecked_ = false;  // OnCreate has run for this window
  bool ended_ = false;  // EndDialog was called: the controls' last messages are not handled
};

template <class Form>
struct MessageEntry {
  UINT message;  // WM_COMMAND or WM_NOTIFY
  UINT code;     // notification code (BN_CLICKED, EN_CHANGE, LVN_ITEMCHANGED, ...)
  UINT id;       // control or command id
  void (Form::*handler)();
};

// Runs the handler of the first entry that matches; true when there was one.
template <class Form, std::size_t N>
bool RunMessageTable(Form* form, const MessageEntry<Form> (&table)[N], UINT message, UINT code, UINT id) {
  for (const MessageEntry<Form>& entry : table) {
    if (entry.message == message && entry.code == code && entry.id == id) {
      (form->*entry.handler)();
      return true;
    }
  }
  return false;
}

}  // namespace pontis
