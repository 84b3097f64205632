// ISnapshotHelper of the engine: the page the host's report viewer shows for the engine's
// last test run or function call. The engine reads what the page names of the runner and
// hands the record to the page's writer.

#include <optional>
#include <string>
#include <utility>

#include "engine/CKelTest.h"
#include "engine/contracts/archeon_path.h"
#include "engine/run_rules.h"
#include "reporting/password_protection.h"
#include "reporting/snapshot.h"
#include "support/module.h"
#include "support/paths.h"
#include "support/resource_ids.h"
#include "support/trace.h"

namespace pontis {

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
  // The password the runner was connected with; wiped once it is protected.
  const SecretBstr password(ConnectionPassword().release());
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
    values->arguments.push_back(entry);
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
    if (!WriteSnapshotPage(folderPath + L"\\" + name, values)) return handOver(L"");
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
