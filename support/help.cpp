#include "support/help.h"

#include <algorithm>
#include <new>
#include <vector>

#include "support/help_address.h"
#include "support/host_message.h"
#include "support/text_format.h"

namespace pontis {
namespace {

// Where the HTML Help control is registered, and the library that serves it on every
// system when it is not.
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

// The viewer stays loaded for the life of the process once it has been used: its windows
// may outlive the call that opened them.
HtmlHelpFunction LoadHtmlHelp() {
  static HMODULE library = nullptr;
  static std::wstring loadedFrom;
  const std::wstring registered = RegisteredHelpLibrary();
  if (!library || (!registered.empty() && registered != loadedFrom)) {
    HMODULE loaded = registered.empty() ? nullptr : LoadLibraryW(registered.c_str());
    if (loaded) {
      loadedFrom = registered;
    } else {
      loaded = LoadLibraryW(kSystemHelpLibrary);
      loadedFrom = kSystemHelpLibrary;
    }
    if (loaded) library = loaded;
  }
  if (!library) return nullptr;
  return reinterpret_cast<HtmlHelpFunction>(reinterpret_cast<void*>(GetProcAddress(library, "HtmlHelpW")));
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

}  // namespace pontis
