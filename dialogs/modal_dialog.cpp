#include "dialogs/modal_dialog.h"

#include <cstring>
#include <vector>

#include "support/resource_ids.h"
#include "support/module.h"

namespace pontis {
namespace {

constexpr wchar_t kDialogProperty[] = L"Pontis.ModalDialog";

// The dialog whose window the current thread is creating, and the hook that watches for it.
thread_local ModalDialog* t_creating = nullptr;
thread_local HHOOK t_creationHook = nullptr;

void RemoveCreationHook() noexcept {
  if (t_creationHook) UnhookWindowsHookEx(t_creationHook);
  t_creationHook = nullptr;
  t_creating = nullptr;
}

// The system may make windows of its own for the thread (input method windows) before it
// makes the dialog's: the dialog is the window of the dialog class made for this module.
bool IsDialogWindow(const CBT_CREATEWNDW* creation) noexcept {
  if (!creation || !creation->lpcs) return false;
  const wchar_t* className = creation->lpcs->lpszClass;
  const bool dialogClass = IS_INTRESOURCE(className) ? LOWORD(reinterpret_cast<ULONG_PTR>(className)) == 0x8002
                                                     : lstrcmpiW(className, L"#32770") == 0;
  return dialogClass && creation->lpcs->hInstance == ModuleInstance();
}

}  // namespace

WaitCursor::WaitCursor() noexcept : previous_(SetCursor(LoadCursorW(nullptr, IDC_WAIT))) {}

WaitCursor::~WaitCursor() { SetCursor(previous_); }

std::wstring WindowText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) return std::wstring();
  std::vector<wchar_t> buffer(static_cast<size_t>(length) + 1);
  const int copied = GetWindowTextW(window, buffer.data(), length + 1);
  return std::wstring(buffer.data(), copied > 0 ? static_cast<size_t>(copied) : 0);
}

void DataExchange::Text(int id, std::wstring* field) {
  HWND control = GetDlgItem(dialog_, id);
  if (saving_) {
    *field = WindowText(control);
  } else {
    SetWindowTextW(control, field->c_str());
  }
}

void DataExchange::Check(int id, BOOL* field) {
  if (saving_) {
    *field = IsDlgButtonChecked(dialog_, id) == BST_CHECKED ? TRUE : FALSE;
  } else {
    CheckDlgButton(dialog_, id, *field ? BST_CHECKED : BST_UNCHECKED);
  }
}

void DataExchange::Control(int id, HWND* control) { *control = GetDlgItem(dialog_, id); }

INT_PTR ModalDialog::DoModal(HWND parent) {
  refused_ = false;
  creationChecked_ = false;
  ended_ = false;
  // The dialog manager gives the dialog procedure no WM_CREATE; a thread hook sees the
  // dialog window as it is made and watches its creation message.
  RemoveCreationHook();
  t_creating = this;
  t_creationHook = SetWindowsHookExW(WH_CBT, &ModalDialog::CreationHook, nullptr, GetCurrentThreadId());
  if (!t_creationHook) t_creating = nullptr;
  const INT_PTR result = DialogBoxParamW(ModuleInstance(), MAKEINTRESOURCEW(templateId_), parent,
                                         &ModalDialog::DialogProc, reinterpret_cast<LPARAM>(this));
  RemoveCreationHook();
  hwnd_ = nullptr;
  return result;
}

LRESULT CALLBACK ModalDialog::CreationHook(int code, WPARAM wParam, LPARAM lParam) {
  const HHOOK hook = t_creationHook;
  if (code == HCBT_CREATEWND && t_creating && IsDialogWindow(reinterpret_cast<CBT_CREATEWNDW*>(lParam))) {
    // The dialog window itself; its controls are made after its WM_CREATE.
    ModalDialog* dialog = t_creating;
    HWND window = reinterpret_cast<HWND>(wParam);
    RemoveCreationHook();
    dialog->hwnd_ = window;
    SetPropW(window, kDialogProperty, dialog);
    dialog->dialogWindowProc_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ModalDialog::CreationProc)));
    return CallNextHookEx(nullptr, code, wParam, lParam);
  }
  return CallNextHookEx(hook, code, wParam, lParam);
}

LRESULT CALLBACK ModalDialog::CreationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* dialog = static_cast<ModalDialog*>(GetPropW(window, kDialogProperty));
  if (!dialog || !dialog->dialogWindowProc_) return DefWindowProcW(window, message, wParam, lParam);
  const WNDPROC original = dialog->dialogWindowProc_;
  if (message == WM_CREATE) {
    const LRESULT created = CallWindowProcW(original, window, message, wParam, lParam);
    // Creation is watched once: the class's procedure takes the window over again.
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
    RemovePropW(window, kDialogProperty);
    dialog->dialogWindowProc_ = nullptr;
    if (created == -1) return -1;
    return dialog->CheckCreation() ? created : -1;
  }
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
    RemovePropW(window, kDialogProperty);
    dialog->dialogWindowProc_ = nullptr;
  }
  return CallWindowProcW(original, window, message, wParam, lParam);
}

INT_PTR CALLBACK ModalDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  ModalDialog* dialog = nullptr;
  if (message == WM_INITDIALOG) {
    dialog = reinterpret_cast<ModalDialog*>(lParam);
    SetWindowLongPtrW(window, DWLP_USER, lParam);
    dialog->hwnd_ = window;
  } else {
    dialog = reinterpret_cast<ModalDialog*>(GetWindowLongPtrW(window, DWLP_USER));
  }
  if (!dialog) return FALSE;
  // Nothing thrown by a form may cross the dialog manager.
  try {
    return dialog->Dispatch(message, wParam, lParam);
  } catch (...) {
    return FALSE;
  }
}

bool ModalDialog::CheckCreation() {
  if (creationChecked_) return !refused_;
  creationChecked_ = true;
  int answer = -1;
  try {
    answer = OnCreate();
  } catch (...) {
    answer = -1;
  }
  refused_ = answer == -1;
  return !refused_;
}

INT_PTR ModalDialog::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      // Without the creation hook (it could not be set) the check comes here, before the
      // dialog is shown.
      if (!CheckCreation()) {
        EndDialog(-1);
        return FALSE;
      }
      return OnInitDialog();
    case WM_COMMAND: {
      if (ended_) return FALSE;
      const UINT code = HIWORD(wParam);
      const UINT id = LOWORD(wParam);
      if (OnMessageTable(WM_COMMAND, code, id)) return TRUE;
      if (code == BN_CLICKED && id == IDOK) {
        OnOK();
        return TRUE;
      }
      if (code == BN_CLICKED && id == IDCANCEL) {
        OnCancel();
        return TRUE;
      }
      return FALSE;
    }
    case WM_NOTIFY: {
      if (ended_) return FALSE;
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (!header) return FALSE;
      return OnMessageTable(WM_NOTIFY, header->code, static_cast<UINT>(header->idFrom)) ? TRUE : FALSE;
    }
    default:
      return FALSE;
  }
}

void ModalDialog::UpdateData(bool saving) {
  DataExchange dx(hwnd_, saving);
  DoDataExchange(dx);
}

void ModalDialog::EndDialog(INT_PTR result) noexcept {
  if (!hwnd_) return;
  ended_ = true;
  ::EndDialog(hwnd_, result);
}

BOOL ModalDialog::OnInitDialog() {
  FeedInitData();
  UpdateData(false);
  return TRUE;
}

void ModalDialog::OnOK() {
  UpdateData(true);
  EndDialog(IDOK);
}

void ModalDialog::OnCancel() { EndDialog(IDCANCEL); }

// The initialisation data: entries of a 16-bit control id (0 ends the data), a 16-bit
// message, a 32-bit length and that many bytes. List and combo box texts are ANSI texts;
// entries of other messages are skipped.
void ModalDialog::FeedInitData() {
  HINSTANCE module = ModuleInstance();
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(templateId_), MAKEINTRESOURCEW(RT_DIALOG_INIT_DATA));
  if (!found) return;
  HGLOBAL loaded = LoadResource(module, found);
  const auto* data = static_cast<const unsigned char*>(loaded ? LockResource(loaded) : nullptr);
  const size_t size = SizeofResource(module, found);
  if (!data) return;
  size_t at = 0;
  while (at + 2 <= size) {
    WORD id = 0;
    std::memcpy(&id, data + at, 2);
    if (id == 0 || at + 8 > size) break;
    WORD itemMessage = 0;
    DWORD length = 0;
    std::memcpy(&itemMessage, data + at + 2, 2);
    std::memcpy(&length, data + at + 4, 4);
    at += 8;
    if (length > size - at) break;
    if (itemMessage == CB_ADDSTRING || itemMessage == LB_ADDSTRING) {
      std::string text(reinterpret_cast<const char*>(data + at), length);
      text = text.c_str();  // up to the terminator
      const int wide = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
      std::wstring item(static_cast<size_t>(wide > 0 ? wide : 0), L'\0');
      if (wide > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &item[0], wide);
      SendDlgItemMessageW(hwnd_, id, itemMessage, 0, reinterpret_cast<LPARAM>(item.c_str()));
    }
    at += length;
  }
}

}  // namespace pontis
