// A call of a function of a compiled runner module from a host script: the module is
// loaded, the arguments handed over, the function called, out-arguments written back into
// the script's variables and the call recorded as a started and an ended report step.

#include <string>

#include "engine/CDisableHooks.h"
#include "engine/CKelTest.h"
#include "engine/contracts/result_codes.h"
#include "engine/parameter_values.h"
#include "engine/run_rules.h"
#include "engine/runner_option_scope.h"
#include "support/resource_ids.h"
#include "reporting/report_scopes.h"
#include "support/com/error_info.h"
#include "support/module.h"
#include "support/operation.h"
#include "support/trace.h"

namespace pontis {
namespace {

std::wstring DoubledBackslashes(std::wstring_view path) {
  std::wstring doubled;
  for (wchar_t c : path) {
    doubled += c;
    if (c == L'\\') doubled += L'\\';
  }
  return doubled;
}

// A script variable passed by reference; references of other kinds are not expected
// from script engines and are read as values.
VARIANT* ScriptVariable(VARIANT& element) {
  return V_VT(&element) == (VT_BYREF | VT_VARIANT) ? V_VARIANTREF(&element) : nullptr;
}

// What a call gave back, for the trace: the return value and the script's arguments as they
// are now (a failed call writes neither).
std::wstring TraceCallResult(HRESULT hr, const BSTR* returnValue, SAFEARRAY* args) {
  if (FAILED(hr)) return std::wstring();
  return L"return value " + TraceOutText(returnValue) + L", arguments " + TraceArray(args);
}

}  // namespace

STDMETHODIMP CKelTest::CallFunc(BSTR bstrModulePath, BSTR bstrFuncName, SAFEARRAY* FuncArgs, BSTR* pbstrRetVar) {
  RETURN_IF_NULL_OUT(pbstrRetVar);
  const auto arguments = [&] {
    return TraceList({TraceText(bstrModulePath), TraceText(bstrFuncName), TraceArray(FuncArgs)});
  };
  return RunOperation(
      m_bTrace, L"CallFunc", OperationGuard{*this}, arguments,
      [&] { return CallCore(bstrModulePath, bstrFuncName, false, false, FuncArgs, pbstrRetVar); },
      [&](HRESULT hr) { return TraceCallResult(hr, pbstrRetVar, FuncArgs); });
}

STDMETHODIMP CKelTest::CallFuncEx(BSTR bstrModulePath, BSTR bstrFuncName, BOOL bRunMinimized, BOOL bCloseApp,
                                  SAFEARRAY* FuncArgs, BSTR* pbstrRetVar) {
  RETURN_IF_NULL_OUT(pbstrRetVar);
  // Minimized for any true value; closed only for the automation true value.
  const bool minimize = HasAnyLowWordBit(bRunMinimized);
  const bool close = IsAutomationTrue(bCloseApp);
  const auto arguments = [&] {
    return TraceList({TraceText(bstrModulePath), TraceText(bstrFuncName), TraceNumber(bRunMinimized),
                      TraceNumber(bCloseApp), TraceArray(FuncArgs)});
  };
  return RunOperation(
      m_bTrace, L"CallFuncEx", OperationGuard{*this}, arguments,
      [&] { return CallCore(bstrModulePath, bstrFuncName, minimize, close, FuncArgs, pbstrRetVar); },
      [&](HRESULT hr) { return TraceCallResult(hr, pbstrRetVar, FuncArgs); });
}

HRESULT CKelTest::CallCore(BSTR modulePath, BSTR funcName, bool minimize, bool closeAfter, SAFEARRAY* args,
                           BSTR* pbstrRetVar) {
  CRunnerEndedAtBound endedAtBound(*this);
  return endedAtBound.Outcome(CallSteps(modulePath, funcName, minimize, closeAfter, args, pbstrRetVar), nullptr);
}

HRESULT CKelTest::CallSteps(BSTR modulePath, BSTR funcName, bool minimize, bool closeAfter, SAFEARRAY* args,
                            BSTR* pbstrRetVar) {
  if (NoRunnerEver()) return ReportMessage(IDS_CANNOT_START_KOVRIN);
  CDisableHooks hooks;
  TakeScriptConnection();
  RETURN_IF_FAILED(PrepareModule(modulePath));
  const HWND window = RunnerWindow();
  if (minimize) ShowWindow(window, SW_MINIMIZE);

  Variant runnerArgs;
  RETURN_IF_FAILED(PassArgumentsIn(args, &runnerArgs));
  long rc = 0;
  ForwardReportPath(&rc);

  CMismatchBreakOff mismatchBreak(m_spRunner.get(), m_runnerAnswers);
  mismatchBreak.SwitchOff(m_spRunner.get());
  m_nCallKind = 1;
  m_bstrModulePath.assign(BstrView(modulePath));
  m_bstrFuncName.assign(BstrView(funcName));
  Bstr noLocation(L"");
  const long runMode = GetRunMode();
  CallRunner([&] { return m_spRunner->SetResultsLocation(noLocation.get(), runMode, 0, 0, &rc); });
  CReportNode functionNode;
  ReportFunctionStep(true, kReportStatusDone, nullptr, &functionNode);

  Bstr value;
  long callRc = 0;
  const HRESULT called = CallModuleFunction(funcName, &runnerArgs, &value, &callRc);
  mismatchBreak.Restore();
  if (RunnerCallFailed(called, callRc)) return ReportCallFailure(callRc, &functionNode);

  PassArgumentsOut(runnerArgs, args);
  m_bstrReturnValue.assign(value.view());
  *pbstrRetVar = value.release();
  ReportFunctionStep(false, kReportStatusDone, nullptr, &functionNode);
  if (minimize) ShowWindow(window, SW_RESTORE);
  if (closeAfter) ShutDownRunner();
  return S_OK;
}

HWND CKelTest::RunnerWindow() {
  long windowHandle = 0;
  if (FAILED(CallRunner([&] { return m_spRunner->GetRunnerWindow(0, &windowHandle); }))) return nullptr;
  return reinterpret_cast<HWND>(static_cast<LONG_PTR>(windowHandle));
}

HRESULT CKelTest::CallModuleFunction(BSTR funcName, Variant* runnerArgs, Bstr* value, long* callRc) {
  // The runner writes the function's results into the host's report itself meanwhile.
  CAppendModePause appendMode;
  if (m_nGeneration == 3) appendMode.Pause(GetReporter());
  Bstr name(BstrView(funcName));
  return CallRunner(
      [&] { return m_spRunner->CallModuleFunction(name.get(), runnerArgs->get(), value->receive(), 0, callRc); });
}

HRESULT CKelTest::ReportCallFailure(long callRc, CReportNode* functionNode) {
  std::wstring text;
  if (m_watchInUse.EndedMeanwhile()) {
    text = RunnerEndedText();
    SetErrorText(text);
  } else if (callRc == kRunnerRcFunctionFailed) {
    text = LoadText(IDS_FUNCTION_CALL_FAILED);
    SetErrorText(text);
  } else {
    text = LoadText(IDS_FUNCTION_GENERAL_ERROR);
  }
  ReportFunctionStep(false, kReportStatusFailed, &text, functionNode);
  return E_FAIL;
}

HRESULT CKelTest::PrepareModule(BSTR modulePath) {
  std::wstring located;
  bool onArcheon = false;
  RETURN_IF_FAILED(LocateItem(modulePath, &located, &onArcheon));
  RETURN_IF_FAILED(PrepareRunner(std::wstring(BstrView(modulePath)), true, onArcheon));
  if (onArcheon && FAILED(ConnectRunnerToArcheon())) return ReportMessage(IDS_CONNECT_TO_ARCHEON);

  long rc = 0;
  HRESULT hr = S_OK;
  if (!m_spRunner2) {
    Bstr path(DoubledBackslashes(located));
    hr = CallRunner([&] { return m_spRunner->LoadModule(path.get(), 0, &rc); });
  } else {
    Bstr path(located);
    hr = CallRunner([&] { return m_spRunner2->LoadModuleEx(path.get(), 1, 0, &rc); });
  }
  if (!RunnerCallFailed(hr, rc)) return S_OK;
  if (rc == kRunnerRcWrongScriptKind) return ReportMessage(IDS_NOT_A_COMPILED_MODULE);
  const std::wstring text = RunnerLastError();
  if (!text.empty()) return ReportMessage(IDS_FUNCTION_EXECUTION_ERROR, {text});
  return E_FAIL;
}

HRESULT CKelTest::PassArgumentsIn(SAFEARRAY* hostArgs, Variant* runnerArgs) {
  VariantArrayAccess host(hostArgs);
  RETURN_IF_FAILED(host.status());
  SafeArray strings = SafeArray::OfVariants(host.size());
  // Entries beyond the count go; those kept hold their texts until this call sets them.
  m_args.resize(host.size());
  {
    VariantArrayAccess elements(strings.get());
    RETURN_IF_FAILED(elements.status());
    for (ULONG i = 0; i < host.size(); ++i) {
      ArgsArrayEntry& entry = m_args[i];
      if (VARIANT* variable = ScriptVariable(host[i])) {
        if (V_VT(variable) == VT_EMPTY) {
          entry.direction = 1;
        } else {
          entry.direction = 2;
          entry.inValue = ValueText(*variable);
        }
      } else {
        entry.direction = 0;
        entry.inValue = ValueText(host[i]);
      }
      Variant::FromText(ValueText(host[i])).release(&elements[i]);
    }
  }
  V_VT(runnerArgs->receive()) = VT_ARRAY | VT_VARIANT;
  V_ARRAY(runnerArgs->get()) = strings.release();
  return S_OK;
}

void CKelTest::PassArgumentsOut(const Variant& runnerArgs, SAFEARRAY* hostArgs) {
  VariantArrayAccess host(hostArgs);
  if (FAILED(host.status())) return;
  const VARIANT* held = runnerArgs.get();
  if (V_VT(held) != (VT_ARRAY | VT_VARIANT)) return;
  VariantArrayAccess runner(V_ARRAY(held));
  if (FAILED(runner.status())) return;
  for (ULONG i = 0; i < host.size() && i < runner.size(); ++i) {
    VARIANT* variable = ScriptVariable(host[i]);
    if (!variable) continue;  // a value: whatever the runner did to it is dropped
    const std::wstring text = ValueText(runner[i]);
    Variant result = Variant::FromText(text);
    VariantClear(variable);
    result.release(variable);
    // The table may have been used up by a page the host saved meanwhile; the script's
    // variables get their values all the same.
    if (i < m_args.size()) m_args[i].outValue = text;
  }
}

}  // namespace pontis
