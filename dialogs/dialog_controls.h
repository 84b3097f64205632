#pragma once
// Thin views of the common controls the authoring dialogs use. They hold the control's
// window only (the dialog owns the window); a null window makes every call do nothing.

#include <windows.h>

#include <commctrl.h>

#include <string>
#include <vector>

namespace pontis {

class ListView {
 public:
  ListView() noexcept = default;
  explicit ListView(HWND window) noexcept : window_(window) {}
  HWND window() const noexcept { return window_; }

  int ClientWidth() const noexcept;
  void InsertColumn(int column, const std::wstring& heading, int width);
  void AddExtendedStyle(DWORD style) noexcept;
  int Count() const noexcept;
  // Appends a row with text in column 0; answers its index or -1.
  int AppendRow(const std::wstring& text);
  void DeleteAllRows() noexcept;
  // The first selected row, or -1.
  int SelectedRow() const noexcept;
  // Selects and focuses the row, as a click does (item-changed notifications), and scrolls
  // it into view.
  void Select(int row) noexcept;
  std::wstring Text(int row, int column) const;
  void SetText(int row, int column, const std::wstring& text);

 private:
  HWND window_ = nullptr;
};

class ComboBox {
 public:
  ComboBox() noexcept = default;
  explicit ComboBox(HWND window) noexcept : window_(window) {}
  HWND window() const noexcept { return window_; }

  std::vector<std::wstring> Items() const;
  std::wstring Item(int position) const;
  // The selected position, or -1.
  int Selection() const noexcept;
  // -1 leaves no item selected.
  void Select(int position) noexcept;

 private:
  HWND window_ = nullptr;
};

}  // namespace pontis
