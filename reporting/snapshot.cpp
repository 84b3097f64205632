// ISnapshotHelper of the engine: the page the host's report viewer shows for the engine's
// last test run or function call.

#include <windows.h>

#include <optional>
#include <string>
#include <utility>

#include "engine/CKelTest.h"
#include "engine/contracts/archeon_path.h"
#include "engine/run_rules.h"
#include "support/resource_ids.h"
#include "reporting/password_protection.h"
#include "reporting/snapshot_page.h"
#include "support/module.h"
#include "support/paths.h"
#include "support/trace.h"
#include "support/unique_handle.h"

namespace pontis {
namespace {

// A file handle, closed when the owner goes.
struct FileHandleTraits {
  using Type = HANDLE;
  static Type Empty() noexcept { return INVALID_HANDLE_VALUE; }
  static bool IsValid(Type handle) noexcept { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
  static void Free(Type handle) noexcept { CloseHandle(handle); }
};
using FileHandle = UniqueHandle<FileHandleTraits>;

SnapshotTexts LoadSnapshotTexts() {
  SnapshotTexts t;
  t.callToKovrin = LoadText(IDS_CALL_TO_KOVRIN);
  t.test = LoadText(IDS_TEST);
  t.function = LoadText(IDS_FUNCTION);
  t.testPath = LoadText(IDS_TEST_PATH);
  t.testRunName = LoadText(IDS_TEST_RUN_NAME);
  t.testSet = LoadText(IDS_TEST_SET);
  t.openReport = LoadText(IDS_OPEN_KOVRIN_REPORT);
  t.compiledModule = LoadText(IDS_COMPILED_MODULE);
  t.functionName = LoadText(IDS_FUNCTION_NAME);
  t.returnValue = LoadText(IDS_RETURN_VALUE);
  t.functionArguments = LoadText(IDS_FUNCTION_ARGUMENTS);
  t.argNumber = LoadText(IDS_ARG_NUMBER);
  t.type = LoadText(IDS_TYPE);
  t.inValue = LoadText(IDS_IN_VALUE);
  t.outValue = LoadText(IDS_OUT_VALUE);
  t.directionIn = LoadText(IDS_DIRECTION_IN);
  t.directionOut = LoadText(IDS_DIRECTION_OUT);
  t.directionInout = LoadText(IDS_DIRECTION_INOUT);
  return t;
}

// The page as UTF-8 without a byte-order mark, each line feed as CR LF; an existing file is
// truncated. False when the file cannot be created or written.
bool WritePageFile(const std::wstring& path, const std::wstring& page) {
  std::wstring text;
  text.reserve(page.size() + page.size() / 16);
  for (wchar_t c : page) {
    if (c == L'\n') text += L'\r';
    text += c;
  }
  std::string bytes;
  if (!text.empty()) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    if (size <= 0) return false;
    bytes.resize(static_cast<size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &bytes[0], size, nullptr, nullptr);
  }
  FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  DWORD written = 0;
  return WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

}  // namespace

bool CKelTest::ReadRunNameAndTestSet(SnapshotValues* values) {
  std::optional<std::wstring> runName = RunName();
  if (!runName) return false;
  values->runName = std::move(*runName);
  if (IsArcheonItemPath(m_bstrTestPath.view()) && m_strTestSet.empty()) {
    std::optional<std::wstring> testSet = ReadRunnerOption(L"db_cycle_name");
    if (!testSet) return false;
    m_strTestSet = std::move(*testSet);
  }
  return true;
}

bool CKelTest::ReadRunId(SnapshotValues* values) {
  // The test path of the last run still decides after a function call.
  if (!IsArcheonItemPath(m_bstrTestPath.view())) {
    m_nArcheonTestId = 0;
    return true;
  }
  std::optional<std::wstring> runId = ReadRunnerOption(L"db_run_id");
  if (!runId) return false;
  values->runId = LeadingInteger(*runId);
  return true;
}

void CKelTest::FillTestRunValues(SnapshotValues* values) {
  // The password the runner was connected with, as ConnectRunnerToArcheon chose it; wiped
  // once it is protected.
  Bstr decoded(m_bstrPassword.view());
  if (!m_bstrSetPassword.empty()) {
    decoded.assign(m_bstrSetPassword.view());
    DecodePassword(decoded);
  }
  const SecretBstr password(decoded.release());
  values->testId = m_nArcheonTestId;
  values->testPath = m_bstrTestPath.str();
  values->testSet = m_strTestSet;
  values->server = m_bstrServer.str();
  values->database = DatabaseName(m_bstrDomain.view(), m_bstrProject.view());
  values->user = m_bstrUser.str();
  // Bound to the connection the page passes with it, so that it opens no other.
  values->protectedPassword =
      ProtectPassword(BstrView(password.get()), PasswordBinding{values->server, values->database, values->user});
}

void CKelTest::FillFunctionCallValues(SnapshotValues* values) {
  if (m_bstrReturnValue.empty()) m_bstrReturnValue.assign(LoadText(IDS_NONE));
  values->modulePath = m_bstrModulePath.str();
  values->functionName = m_bstrFuncName.str();
  values->returnValue = m_bstrReturnValue.str();
  for (ArgsArrayEntry& entry : m_args) {
    if (entry.direction == 0) entry.outValue = L"-";
    if (entry.direction == 1) entry.inValue = L"-";
    values->arguments.push_back({entry.inValue, entry.outValue, entry.direction});
  }
}

// S_OK when the page was written, its name in *fileName. S_FALSE when no page could be
// written: *fileName is then empty, so that the host's report gets no link to a missing
// file; only a failed runner read before the name is chosen leaves both out parameters
// untouched.
STDMETHODIMP CKelTest::SaveSnapShot(const wchar_t* folder, long, long, BSTR* fileName, long, BSTR* kind, long) {
  // Nothing is read or written for a caller that could not take the answer.
  RETURN_IF_NULL_OUT(fileName);
  RETURN_IF_NULL_OUT(kind);
  TracedOperation trace(m_bTrace, L"SaveSnapShot", [&] { return TraceQuote(folder); });
  bool named = false;
  // Only what the operation wrote is shown: the out parameters may hold the caller's values.
  const auto traceResult = [&] { return named ? L"file name " + TraceOutText(fileName) : std::wstring(L"no name"); };
  // The name goes out once its page is written, an empty one otherwise; nothing is
  // allocated on the heap after the page is written.
  auto handOver = [&](const std::wstring& name) {
    *fileName = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
    named = true;
    return name.empty() ? S_FALSE : S_OK;
  };
  const HRESULT hr = ComBoundary([&]() -> HRESULT {
    const std::wstring folderPath = folder ? folder : L"";
    SnapshotValues values;
    values.functionCall = m_nCallKind == 1;
    if (!values.functionCall && !ReadRunNameAndTestSet(&values)) return S_FALSE;

    const std::wstring name = MakeNumberedName(folderPath, L"Pontis", L"htm") + L".htm";
    *kind = SysAllocString(L"HTML");
    if (!ReadRunId(&values)) return handOver(L"");
    values.texts = LoadSnapshotTexts();
    if (values.functionCall) {
      FillFunctionCallValues(&values);
    } else {
      FillTestRunValues(&values);
    }
    m_args.clear();
    // Without a folder the page would land in the root of the current drive.
    if (folderPath.empty()) return handOver(L"");
    if (!WritePageFile(folderPath + L"\\" + name, ComposeSnapshotPage(values))) return handOver(L"");
    return handOver(name);
  });
  // Whatever went wrong inside, the host is told that no page was written.
  if (FAILED(hr)) {
    if (!named) *fileName = SysAllocString(L"");
    return trace.End(S_FALSE, traceResult);
  }
  return trace.End(hr, traceResult);
}

}  // namespace pontis
