#include "tests/bench/bench_support.h"

#include <algorithm>

namespace pontis::bench {
namespace {

LONGLONG Frequency() noexcept {
  static const LONGLONG frequency = [] {
    LARGE_INTEGER value;
    QueryPerformanceFrequency(&value);
    return value.QuadPart;
  }();
  return frequency;
}

double Seconds(const FILETIME& t) noexcept {
  return static_cast<double>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
}

void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(folder.c_str());
}

}  // namespace

LONGLONG Now() noexcept {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

double Ms(LONGLONG from, LONGLONG to) noexcept {
  return static_cast<double>(to - from) * 1000.0 / static_cast<double>(Frequency());
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index =
      std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[index];
}

double Median(const std::vector<double>& values) { return Percentile(values, 0.5); }

double Worst(const std::vector<double>& values) { return Percentile(values, 1.0); }

double ProcessCpuSeconds() noexcept {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  return Seconds(kernel) + Seconds(user);
}

double ThreadCpuSeconds() noexcept {
  FILETIME created, exited, kernel, user;
  GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
  return Seconds(kernel) + Seconds(user);
}

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  const size_t cut = folder.find_last_of(L'\\');
  return cut == std::wstring::npos ? std::wstring(L".") : folder.substr(0, cut);
}

bool RunStandinServer(const wchar_t* option) {
  std::wstring commandLine = L"\"" + ProgramFolder() + L"\\standin_runner.exe\" " + option;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  DWORD code = 1;
  if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code == 0;
}

TempFolder::TempFolder(const std::wstring& name) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  path_ = std::wstring(temp) + L"pontis-bench-" + name + L"-" + std::to_wstring(GetCurrentProcessId());
  RemoveTree(path_);
  CreateDirectoryW(path_.c_str(), nullptr);
}

TempFolder::~TempFolder() { RemoveTree(path_); }

ScriptArguments::ScriptArguments() : array(SafeArray::OfVariants(3)) { Refill(); }

ScriptArguments::~ScriptArguments() {
  VariantArrayAccess elements(array.get());
  VariantInit(&elements[1]);  // references only: nothing of theirs to free
  VariantInit(&elements[2]);
}

void ScriptArguments::Refill() {
  emptyVariable = Variant();
  filledVariable = Variant::FromText(L"in value");
  VariantArrayAccess elements(array.get());
  VariantClear(&elements[0]);
  Variant::FromText(L"literal").release(&elements[0]);
  V_VT(&elements[1]) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&elements[1]) = emptyVariable.get();
  V_VT(&elements[2]) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&elements[2]) = filledVariable.get();
}

}  // namespace pontis::bench
