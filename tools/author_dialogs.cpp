// The authoring side of the main job: plays a test author who opens the two authoring dialogs
// of the registered Pontis.dll as the host does (Vantix.KELlinkDlgWrapper, the stand-in host's
// rack, the stand-in runner's local server) and fills them in as a user would, through the
// dialog driver. For each form it prints the script line the dialog composed and runs that
// very line through cscript against the stand-ins, inside the host test that holds it
// (tests/scripts/host_test_with_line.vbs), printing what the run printed.
//
//   author_dialogs.exe SAMPLES_FOLDER HOST_TEST_TEMPLATE [SHOT_FOLDER]
//
// With a SHOT_FOLDER, once a form is filled the tool writes NAME.rect there (the dialog's
// screen rectangle "x y width height") and waits up to 20 s for NAME.done, so that a
// screenshot can be taken of the filled form; NAME is test-form or function-form.

#include <windows.h>

#include <oleauto.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/contracts/host.h"
#include "tests/win/dialog_driver.h"
#include "tests/win/host_script.h"

namespace {

using pontis::test::DialogDriver;
using pontis::test::DrivenRun;

constexpr int kPath = 1133;
constexpr int kValue = 203;
constexpr int kFunction = 214;
constexpr int kType = 212;
constexpr int kMinimized = 217;

void Print(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &bytes[0], size, nullptr, nullptr);
  std::printf("%s\n", bytes.c_str());
  std::fflush(stdout);
}

// An object by ProgID, as a host script creates it.
IDispatch* Create(const wchar_t* progId) {
  CLSID clsid;
  IDispatch* object = nullptr;
  if (FAILED(CLSIDFromProgID(progId, &clsid)) ||
      FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, reinterpret_cast<void**>(&object)))) {
    Print(std::wstring(L"  cannot create ") + progId);
    return nullptr;
  }
  return object;
}

// A late-bound call by name with the arguments in script order.
HRESULT Invoke(IDispatch* object, const wchar_t* name, std::vector<VARIANT> arguments, VARIANT* result = nullptr) {
  DISPID id = 0;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
  DISPPARAMS params = {reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params, result,
                      nullptr, nullptr);
  for (VARIANT& argument : arguments) VariantClear(&argument);
  return hr;
}

VARIANT Text(const std::wstring& text) {
  VARIANT value;
  VariantInit(&value);
  V_VT(&value) = VT_BSTR;
  V_BSTR(&value) = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return value;
}

VARIANT Number(long number) {
  VARIANT value;
  VariantInit(&value);
  V_VT(&value) = VT_I4;
  V_I4(&value) = number;
  return value;
}

VARIANT Object(IUnknown* object) {
  VARIANT value;
  VariantInit(&value);
  V_VT(&value) = VT_UNKNOWN;
  V_UNKNOWN(&value) = object;
  object->AddRef();
  return value;
}

// Waits for the screenshot of the filled form when a folder for it was given.
void OfferScreenshot(const std::wstring& folder, const wchar_t* name, HWND dialog) {
  if (folder.empty()) return;
  RECT rect = {};
  GetWindowRect(dialog, &rect);
  const std::wstring base = folder + L"\\" + name;
  const std::string line = std::to_string(rect.left) + " " + std::to_string(rect.top) + " " +
                           std::to_string(rect.right - rect.left) + " " + std::to_string(rect.bottom - rect.top) + "\n";
  const std::wstring partial = base + L".part";
  HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
  MoveFileExW(partial.c_str(), (base + L".rect").c_str(), MOVEFILE_REPLACE_EXISTING);
  for (int i = 0; i < 200 && GetFileAttributesW((base + L".done").c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
}

// Runs the composed line through cscript, inside the host test that holds it, and prints what
// it printed, indented.
void RunLine(const std::wstring& scriptTemplate, const std::wstring& line, const std::vector<std::wstring>& variables,
             const std::wstring& options) {
  std::string templateText;
  HANDLE file = CreateFileW(scriptTemplate.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) templateText.append(buffer, read);
    CloseHandle(file);
  }
  const std::string script = pontis::test::ComposeHostScript(templateText, line, variables);
  if (script.empty()) {
    Print(L"    the host test " + scriptTemplate + L" cannot be read");
    return;
  }
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring scriptFile = std::wstring(temp) + L"pontis-authored-host-test.vbs";
  file = CreateFileW(scriptFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, script.data(), static_cast<DWORD>(script.size()), &written, nullptr);
  CloseHandle(file);

  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  CreatePipe(&readEnd, &writeEnd, &inherit, 0);
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  std::wstring command = L"cscript.exe //nologo \"" + scriptFile + L"\" " + options;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    Print(L"    cscript cannot be started");
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
    return;
  }
  CloseHandle(writeEnd);
  std::string output;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(readEnd, buffer, sizeof(buffer), &read, nullptr) && read > 0) output.append(buffer, read);
  WaitForSingleObject(process.hProcess, 60000);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  CloseHandle(readEnd);
  DeleteFileW(scriptFile.c_str());
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string row = output.substr(start, end - start);
    if (!row.empty() && row.back() == '\r') row.pop_back();
    std::printf("    %s\n", row.c_str());
    start = end + 1;
  }
  std::fflush(stdout);
}

// Shows one form through a new wrapper and returns its script line ("" when not confirmed).
std::wstring Author(IDispatch* host, long callType, const std::function<void(DialogDriver&)>& script) {
  IDispatch* wrapper = Create(L"Vantix.KELlinkDlgWrapper");
  if (!wrapper) return L"";
  Invoke(wrapper, L"SetCallType", {Number(callType)});
  VARIANT attached;
  VariantInit(&attached);
  Invoke(host, L"AttachDialog", {Object(wrapper)}, &attached);
  IZorShowDialog* show = nullptr;
  wrapper->QueryInterface(IID_IZorShowDialog, reinterpret_cast<void**>(&show));
  std::wstring line;
  if (show) {
    const DrivenRun run = pontis::test::RunDriven([&] { return show->ShowDialog(); }, script);
    wchar_t code[32];
    swprintf(code, 32, L"0x%08lX", static_cast<unsigned long>(run.hr));
    Print(std::wstring(L"  ShowDialog: ") + (run.hr == S_OK ? L"S_OK" : run.hr == S_FALSE ? L"S_FALSE" : code));
    // GetScriptLine's text is an [out] argument: a script passes a variable, by reference.
    BSTR text = nullptr;
    VARIANT out;
    VariantInit(&out);
    V_VT(&out) = VT_BYREF | VT_BSTR;
    V_BSTRREF(&out) = &text;
    DISPID id = 0;
    LPOLESTR name[] = {const_cast<LPOLESTR>(L"GetScriptLine")};
    DISPPARAMS params = {&out, nullptr, 1, 0};
    if (SUCCEEDED(wrapper->GetIDsOfNames(IID_NULL, name, 1, LOCALE_USER_DEFAULT, &id)) &&
        SUCCEEDED(wrapper->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr)) &&
        text) {
      line.assign(text, SysStringLen(text));
    }
    SysFreeString(text);
    show->Release();
  }
  wrapper->Release();
  return line;
}

void PrintLine(const std::wstring& line) {
  Print(L"  script line:");
  size_t start = 0;
  while (start <= line.size()) {
    size_t end = line.find(L'\n', start);
    if (end == std::wstring::npos) end = line.size();
    Print(L"    " + line.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    Print(L"usage: author_dialogs.exe SAMPLES_FOLDER HOST_TEST_TEMPLATE [SHOT_FOLDER]");
    return 2;
  }
  const std::wstring samples = argv[1];
  const std::wstring script = argv[2];
  const std::wstring shots = argc > 3 ? argv[3] : L"";
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
  int status = 0;
  {
    IDispatch* host = Create(L"PontisStandin.Host");
    IDispatch* control = Create(L"PontisStandin.Runner");
    if (!host || !control) return 1;
    // The runner is open (its window shown) and ready, so that the forms can ask it; each
    // run of a line starts a new scenario.
    const auto openRunner = [control] {
      Invoke(control, L"Reset", {});
      Invoke(control, L"SetValue", {Text(L"show_window"), Text(L"1")});
    };

    const std::wstring test = samples + L"\\Login";
    openRunner();
    Print(L"Test call form (\"Call to Kovrin Test\")");
    Print(L"  typed: test path " + test + L", user alice, password open \"sesame\"");
    std::wstring line = Author(host, 0, [&](DialogDriver& d) {
      if (!d.WaitForDialog(L"Call to Kovrin Test")) return;
      d.Type(kPath, test);
      d.Focus(kMinimized);  // leaving the path: the runner names the test's parameters
      d.ClickRow(0);
      d.Type(kValue, L"alice");
      d.ClickRow(1);
      d.Type(kValue, L"open \"sesame\"");
      OfferScreenshot(shots, L"test-form", d.dialog());
      d.Click(IDOK);
    });
    PrintLine(line);
    if (line.empty()) status = 1;
    Print(L"  the line run through cscript:");
    RunLine(script, line, {}, L"");

    const std::wstring module = samples + L"\\Modules\\Checkout.kms";
    openRunner();
    Print(L"Function call form (\"Call to Kovrin Function\")");
    Print(L"  typed: module " + module + L", function PrepareBasket, count 5 (in), basket (out), coupon SAVE10 (inout)");
    line = Author(host, 1, [&](DialogDriver& d) {
      if (!d.WaitForDialog(L"Call to Kovrin Function")) return;
      d.Type(kPath, module);
      d.Type(kFunction, L"PrepareBasket");
      d.Focus(kMinimized);  // leaving the function name: the runner names its arguments
      d.ClickRow(0);
      d.Type(kValue, L"5");
      d.ClickRow(1);
      d.Pick(kType, 1);
      d.ClickRow(2);
      d.Type(kValue, L"SAVE10");
      d.Pick(kType, 2);
      OfferScreenshot(shots, L"function-form", d.dialog());
      d.Click(IDOK);
    });
    PrintLine(line);
    if (line.empty()) status = 1;
    Print(L"  the line run through cscript:");
    RunLine(script, line, {L"basket", L"coupon"},
            L"/set:function_value=\"basket ready\" /set:function_out_args=\"5|B-1042|SAVE10-used\"");
    control->Release();
    host->Release();
  }
  CoUninitialize();
  return status;
}
