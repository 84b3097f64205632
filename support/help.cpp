#include "support/help.h"

#include <algorithm>
#include <new>
#include <vector>

#include "support/help_address.h"
#include "support/host_message.h"
#include "support/text_format.h"

namespace pontis {
namespace {

// Where the HTML Help control is registered, and the name of the library that serves it in
// the system folder of every system.
constexpr wchar_t kHelpControlServerKey[] = L"CLSID\\{ADB880A6-D8FF-11CF-9377-00AA003B7A11}\\InprocServer32";
constexpr wchar_t kSystemHelpLibrary[] = L"hhctrl.ocx";
constexpr UINT kDisplayTopic = 0x0000;  // HH_DISPLAY_TOPIC

using HtmlHelpFunction = HWND(WINAPI*)(HWND caller, const wchar_t* file, UINT command, DWORD_PTR data);

// The registered path, environment references expanded (REG_EXPAND_SZ comes back as
// REG_SZ); empty when none is registered.
std::wstring RegisteredHelpLibrary() {
  std::vector<wchar_t> path(MAX_PATH + 1);
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD bytes = static_cast<DWORD>(path.size() * sizeof(wchar_t));
    const LSTATUS read =
        RegGetValueW(HKEY_CLASSES_ROOT, kHelpControlServerKey, nullptr, RRF_RT_REG_SZ, nullptr, path.data(), &bytes);
    if (read == ERROR_SUCCESS) {
      path.back() = L'\0';
      return std::wstring(path.data());
    }
    if (read != ERROR_MORE_DATA) return std::wstring();
    path.resize(std::max<size_t>(path.size() * 2, bytes / sizeof(wchar_t) + 1));
  }
  return std::wstring();
}

// The viewer's library in the system folder; empty when the system cannot name the folder.
std::wstring SystemHelpLibrary() {
  wchar_t folder[MAX_PATH + 1] = {};
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return std::wstring();
  return std::wstring(folder, length) + L"\\" + kSystemHelpLibrary;
}

// A drive path ("C:\...") or a share ("\\server\..."), with backslashes as the loader wants
// them: a name the loader takes as it is, without searching any folder for it.
bool IsFullyQualified(const std::wstring& path) {
  const bool letter = !path.empty() && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
  const bool drive = letter && path.size() > 2 && path[1] == L':' && path[2] == L'\\';
  const bool share = path.size() > 2 && path[0] == L'\\' && path[1] == L'\\';
  return drive || share;
}

// The viewer stays loaded for the life of the process once it has been used: its windows
// may outlive the call that opened them. The module shows help on its user-interface thread
// only, hence no lock.
struct HelpViewer {
  bool tried = false;
  HMODULE library = nullptr;
  HtmlHelpFunction entry = nullptr;
};

HelpViewer& Viewer() {
  static HelpViewer viewer;
  return viewer;
}

// Tried once: the registered library, then the system folder's. Either is loaded by its full
// path, and its own dependencies are looked for beside it.
HtmlHelpFunction LoadHtmlHelp() {
  HelpViewer& viewer = Viewer();
  if (viewer.tried) return viewer.entry;
  const std::wstring places[] = {RegisteredHelpLibrary(), SystemHelpLibrary()};
  viewer.tried = true;
  for (const std::wstring& path : places) {
    if (!IsFullyQualified(path)) continue;
    HMODULE library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!library) continue;
    const auto entry =
        reinterpret_cast<HtmlHelpFunction>(reinterpret_cast<void*>(GetProcAddress(library, "HtmlHelpW")));
    if (!entry) {
      FreeLibrary(library);
      continue;
    }
    viewer.library = library;
    viewer.entry = entry;
    break;
  }
  return viewer.entry;
}

}  // namespace

void ShowHelpTopic(const std::wstring& topic) {
  try {
    std::wstring folder;
    if (!GetInstallationDir(&folder)) return;
    const std::wstring address = HelpTopicAddress(folder, topic);
    const std::wstring trace = FormatText(L"CS Help: Help file: \"%s\".", {address});
    OutputDebugStringW(trace.c_str());
    if (HtmlHelpFunction htmlHelp = LoadHtmlHelp()) htmlHelp(nullptr, address.c_str(), kDisplayTopic, 0);
  } catch (const std::bad_alloc&) {
    // No memory for the address: no help, as when the viewer is missing.
  }
}

void ForgetHelpViewer() noexcept {
  HelpViewer& viewer = Viewer();
  if (viewer.library) FreeLibrary(viewer.library);
  viewer = HelpViewer();
}

}  // namespace pontis
