#include "dialogs/dialog_controls.h"

namespace pontis {

int ListView::ClientWidth() const noexcept {
  RECT client = {};
  if (!window_ || !GetClientRect(window_, &client)) return 0;
  return client.right - client.left;
}

void ListView::InsertColumn(int column, const std::wstring& heading, int width) {
  LVCOLUMNW info = {};
  // The control reads only the fields named in the mask, so a field set below without its flag
  // would be ignored.
  info.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
  info.fmt = LVCFMT_LEFT;
  info.cx = width;
  info.pszText = const_cast<wchar_t*>(heading.c_str());
  info.iSubItem = column;
  SendMessageW(window_, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&info));
}

void ListView::AddExtendedStyle(DWORD style) noexcept {
  // The first value masks the bits to change and the second gives their new state, so passing
  // style twice turns these bits on and leaves the others alone.
  SendMessageW(window_, LVM_SETEXTENDEDLISTVIEWSTYLE, style, style);
}

int ListView::Count() const noexcept {
  return window_ ? static_cast<int>(SendMessageW(window_, LVM_GETITEMCOUNT, 0, 0)) : 0;
}

int ListView::AppendRow(const std::wstring& text) {
  LVITEMW item = {};
  item.mask = LVIF_TEXT;
  // Rows count from 0, so the count is the index just past the last row: with 3 rows the new one
  // is asked for at 3.
  item.iItem = Count();
  item.pszText = const_cast<wchar_t*>(text.c_str());
  return static_cast<int>(SendMessageW(window_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

void ListView::DeleteAllRows() noexcept { SendMessageW(window_, LVM_DELETEALLITEMS, 0, 0); }

int ListView::SelectedRow() const noexcept {
  if (!window_) return -1;
  // The search begins after the given index, so -1 lets row 0 be found too.
  return static_cast<int>(SendMessageW(window_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void ListView::Select(int row) noexcept {
  LVITEMW item = {};
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  item.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(window_, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  SendMessageW(window_, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
}

std::wstring ListView::Text(int row, int column) const {
  if (!window_ || row < 0) return std::wstring();
  // The control copies at most the buffer's size; grow until the text fits.
  std::vector<wchar_t> buffer(256);
  for (;;) {
    LVITEMW item = {};
    item.iSubItem = column;
    item.pszText = buffer.data();
    item.cchTextMax = static_cast<int>(buffer.size());
    const LRESULT length = SendMessageW(window_, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    if (length < 0) return std::wstring();
    // The length excludes the terminator, so 255 in a buffer of 256 may be a cut text and leads to
    // another try with 1024. Growth ends at 1 << 24 characters, where the text is taken as it is.
    if (static_cast<size_t>(length) + 1 < buffer.size() || buffer.size() >= (1u << 24)) {
      buffer.back() = L'\0';
      return std::wstring(buffer.data());
    }
    buffer.resize(buffer.size() * 4);
  }
}

void ListView::SetText(int row, int column, const std::wstring& text) {
  if (!window_ || row < 0) return;
  LVITEMW item = {};
  item.iSubItem = column;
  item.pszText = const_cast<wchar_t*>(text.c_str());
  SendMessageW(window_, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

std::vector<std::wstring> ComboBox::Items() const {
  std::vector<std::wstring> items;
  const int count = window_ ? static_cast<int>(SendMessageW(window_, CB_GETCOUNT, 0, 0)) : 0;
  for (int i = 0; i < count; ++i) items.push_back(Item(i));
  return items;
}

std::wstring ComboBox::Item(int position) const {
  if (!window_ || position < 0) return std::wstring();
  const LRESULT length = SendMessageW(window_, CB_GETLBTEXTLEN, static_cast<WPARAM>(position), 0);
  if (length == CB_ERR || length < 0) return std::wstring();
  // The reported length leaves out the terminator, which the control writes as well.
  std::vector<wchar_t> buffer(static_cast<size_t>(length) + 1);
  const LRESULT copied =
      SendMessageW(window_, CB_GETLBTEXT, static_cast<WPARAM>(position), reinterpret_cast<LPARAM>(buffer.data()));
  if (copied == CB_ERR || copied < 0) return std::wstring();
  return std::wstring(buffer.data(), static_cast<size_t>(copied));
}

int ComboBox::Selection() const noexcept {
  if (!window_) return -1;
  const LRESULT position = SendMessageW(window_, CB_GETCURSEL, 0, 0);
  return position == CB_ERR ? -1 : static_cast<int>(position);
}

// The control sends no CBN_SELCHANGE for a selection made by message, so a handler of that
// notification does not run.
void ComboBox::Select(int position) noexcept { SendMessageW(window_, CB_SETCURSEL, static_cast<WPARAM>(position), 0); }

}  // namespace pontis
