// The HTML Help viewer for tests: HtmlHelpW and HtmlHelpA as the system's HTML Help library
// exports them. Nothing is shown; each call appends one line to a record file, in UTF-8:
//
//   HtmlHelpW<TAB>caller<TAB>address<TAB>command<TAB>data
//
// caller is "null" or "window", command and data are decimal. Loading and unloading the
// library are recorded too, with the path of the file that was loaded:
//
//   loaded<TAB>path     unloaded<TAB>path     refused<TAB>path
//
// "refused": while the environment variable PONTIS_HELP_REFUSE_LOAD is set, the library
// fails to load, as a broken one does. The file is the one the environment variable
// PONTIS_HELP_LOG names, else help_calls.log beside this DLL. Every call answers a null
// window, as the viewer does when it shows no window of its own.

#include <windows.h>

#include <string>

namespace {

HINSTANCE g_instance = nullptr;

std::wstring RecordPath() {
  wchar_t buffer[MAX_PATH * 2] = {};
  const DWORD size = GetEnvironmentVariableW(L"PONTIS_HELP_LOG", buffer, MAX_PATH * 2);
  if (size > 0 && size < MAX_PATH * 2) return buffer;
  const DWORD length = GetModuleFileNameW(g_instance, buffer, MAX_PATH * 2);
  std::wstring path(buffer, length);
  return path.substr(0, path.find_last_of(L'\\') + 1) + L"help_calls.log";
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &bytes[0], size, nullptr, nullptr);
  return bytes;
}

void Append(const std::string& line) {
  HANDLE file = CreateFileW(RecordPath().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
}

void RecordLine(const char* what, const std::wstring& text) { Append(what + Utf8(text) + "\r\n"); }

void Record(const char* function, HWND caller, const std::wstring& address, UINT command, DWORD_PTR data) {
  std::string line = function;
  line += caller ? "\twindow\t" : "\tnull\t";
  line += Utf8(address) + "\t" + std::to_string(command) + "\t" + std::to_string(static_cast<unsigned long long>(data)) + "\r\n";
  Append(line);
}

std::wstring OwnPath() {
  wchar_t buffer[MAX_PATH * 2] = {};
  const DWORD length = GetModuleFileNameW(g_instance, buffer, MAX_PATH * 2);
  return std::wstring(buffer, length);
}

bool g_refused = false;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_instance = instance;
    DisableThreadLibraryCalls(instance);
    g_refused = GetEnvironmentVariableW(L"PONTIS_HELP_REFUSE_LOAD", nullptr, 0) > 0;
    RecordLine(g_refused ? "refused\t" : "loaded\t", OwnPath());
    return g_refused ? FALSE : TRUE;
  }
  if (reason == DLL_PROCESS_DETACH && !g_refused) RecordLine("unloaded\t", OwnPath());
  return TRUE;
}

extern "C" HWND WINAPI HtmlHelpW(HWND caller, const wchar_t* file, UINT command, DWORD_PTR data) {
  Record("HtmlHelpW", caller, file ? file : L"(null)", command, data);
  return nullptr;
}

extern "C" HWND WINAPI HtmlHelpA(HWND caller, const char* file, UINT command, DWORD_PTR data) {
  std::wstring address = L"(null)";
  if (file) {
    const int size = MultiByteToWideChar(CP_ACP, 0, file, -1, nullptr, 0);
    address.assign(static_cast<size_t>(size > 0 ? size - 1 : 0), L'\0');
    if (size > 1) MultiByteToWideChar(CP_ACP, 0, file, -1, &address[0], size);
  }
  Record("HtmlHelpA", caller, address, command, data);
  return nullptr;
}
