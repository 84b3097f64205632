// A call of a function of a compiled runner module from a host script: the module is
// loaded, the arguments handed over, the function called, out-arguments written back into
// the script's variables and the call recorded as a started and an ended report step.

#include <string>

#include "engine/CDisableHooks.h"
#include "engine/CKelTest.h"
#include "engine/parameter_values.h"
#include "frame/com/error_info.h"
#include "frame/module.h"
#include "frame/resource.h"
#include "reporting/property_bag.h"
#include "support/text_format.h"

namespace pontis {
namespace {

constexpr long kRcFunctionFailed = -1;
constexpr long kRcNotACompiledModule = -10450;
constexpr long kStatusFailed = 1;
constexpr long kStatusDone = 2;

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

}  // namespace

STDMETHODIMP CKelTest::CallFunc(BSTR bstrModulePath, BSTR bstrFuncName, SAFEARRAY* FuncArgs, BSTR* pbstrRetVar) {
  RETURN_IF_NULL_OUT(pbstrRetVar);
  return ComBoundary([&] { return CallCore(bstrModulePath, bstrFuncName, false, false, FuncArgs, pbstrRetVar); });
}

STDMETHODIMP CKelTest::CallFuncEx(BSTR bstrModulePath, BSTR bstrFuncName, BOOL bRunMinimized, BOOL bCloseApp,
                                  SAFEARRAY* FuncArgs, BSTR* pbstrRetVar) {
  RETURN_IF_NULL_OUT(pbstrRetVar);
  // Minimized for any true value; closed only for the automation true value.
  const bool minimize = (static_cast<unsigned long>(bRunMinimized) & 0xFFFFu) != 0;
  const bool close = (static_cast<unsigned long>(bCloseApp) & 0xFFFFu) == 0xFFFFu;
  return ComBoundary([&] { return CallCore(bstrModulePath, bstrFuncName, minimize, close, FuncArgs, pbstrRetVar); });
}

HRESULT CKelTest::CallCore(BSTR modulePath, BSTR funcName, bool minimize, bool closeAfter, SAFEARRAY* args,
                           BSTR* pbstrRetVar) {
  if (!m_spRunner) return ReportMessage(IDS_CANNOT_START_KOVRIN);
  CDisableHooks hooks;
  TakeScriptConnection();
  RETURN_IF_FAILED(PrepareModule(modulePath));

  long windowHandle = 0;
  m_spRunner->GetRunnerWindow(0, &windowHandle);
  HWND window = reinterpret_cast<HWND>(static_cast<LONG_PTR>(windowHandle));
  if (minimize) ShowWindow(window, SW_MINIMIZE);

  Variant runnerArgs;
  RETURN_IF_FAILED(PassArgumentsIn(args, &runnerArgs));
  long rc = 0;
  ForwardReportPath(&rc);

  Bstr mismatchBreak(L"mismatch_break");
  Bstr saved(L"");
  if (FAILED(m_spRunner->GetRunnerOption(mismatchBreak.get(), saved.receive(), 0, &rc))) saved.assign(L"");
  Bstr off(L"off");
  m_spRunner->SetRunnerOption(mismatchBreak.get(), off.get(), 0, &rc);

  m_nCallKind = 1;
  m_bstrModulePath.assign(BstrView(modulePath));
  m_bstrFuncName.assign(BstrView(funcName));
  Bstr noLocation(L"");
  m_spRunner->SetResultsLocation(noLocation.get(), GetRunMode(), 0, 0, &rc);
  WriteFunctionStep(true, kStatusDone, nullptr);

  if (m_nGeneration == 3) SetAppendMode(true);
  Bstr name(BstrView(funcName));
  Bstr value;
  long callRc = 0;
  const HRESULT called = m_spRunner->CallModuleFunction(name.get(), runnerArgs.get(), value.receive(), 0, &callRc);
  if (m_nGeneration == 3) SetAppendMode(false);
  m_spRunner->SetRunnerOption(mismatchBreak.get(), saved.get(), 0, &rc);

  if (FAILED(called) || callRc != 0) {
    std::wstring text;
    if (callRc == kRcFunctionFailed) {
      text = LoadText(IDS_FUNCTION_CALL_FAILED);
      SetErrorText(text);
    } else {
      text = LoadText(IDS_FUNCTION_GENERAL_ERROR);
    }
    WriteFunctionStep(false, kStatusFailed, &text);
    return E_FAIL;
  }

  PassArgumentsOut(runnerArgs, args);
  m_bstrReturnValue.assign(value.view());
  *pbstrRetVar = value.release();
  WriteFunctionStep(false, kStatusDone, nullptr);
  if (minimize) ShowWindow(window, SW_RESTORE);
  if (closeAfter) ShutDownRunner();
  return S_OK;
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
    hr = m_spRunner->LoadModule(path.get(), 0, &rc);
  } else {
    Bstr path(located);
    hr = m_spRunner2->LoadModuleEx(path.get(), 1, 0, &rc);
  }
  if (SUCCEEDED(hr) && rc == 0) return S_OK;
  if (rc == kRcNotACompiledModule) return ReportMessage(IDS_NOT_A_COMPILED_MODULE);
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
  for (ULONG i = 0; i < host.size() && i < runner.size() && i < m_args.size(); ++i) {
    VARIANT* variable = ScriptVariable(host[i]);
    if (!variable) continue;  // a value: whatever the runner did to it is dropped
    const std::wstring text = ValueText(runner[i]);
    Variant result = Variant::FromText(text);
    VariantClear(variable);
    result.release(variable);
    m_args[i].outValue = text;
  }
}

bool CKelTest::WriteFunctionStep(bool started, long status, const std::wstring* errorText) {
  m_bFuncStartStep = started;
  const std::wstring name = m_bstrFuncName.str();
  std::wstring plain;
  std::wstring html;
  std::wstring node;
  if (started) {
    plain = FormatText(LoadText(IDS_FUNCTION_NAMED_STARTED), {name});
    html = LoadText(IDS_FUNCTION_STARTED);
    node = FormatText(LoadText(IDS_START_KOVRIN_FUNCTION), {name});
  } else {
    plain = FormatText(LoadText(IDS_FUNCTION_ENDED_RETURN_VALUE), {name, m_bstrReturnValue.view()});
    html = FormatText(LoadText(IDS_FUNCTION_ENDED_HTML), {name});
    if (errorText) {
      plain += L"\n" + *errorText + L"\n";
      html += L"<br><font color=red>" + *errorText + L"</font>";
    }
    node = LoadText(IDS_KOVRIN_FUNCTION_RESULTS);
  }

  PropertyBag bag;
  if (FAILED(PropertyBag::Create(&bag))) return false;
  if (!started) {
    bag.Add(L"ReporterDispatch", SelfAsDispatch());
    bag.Set(L"ForceSaveSnapShot", Variant::FromBool(true));
  }
  bag.SetText(L"StepInfo", plain);
  bag.SetText(L"StepHtmlInfo", html);
  bag.SetText(L"NodeName", node);
  bag.SetText(L"ViewType", L"Sell.Explorer.2");
  bag.SetLong(L"Status", status);
  SetStepIcon(bag, IDI_FUNCTION_STEP);

  long eventId = 0;
  if (!AddUserEvent(bag.get(), &eventId)) return false;
  ComPtr<ITestReport> reporter = GetReporter();
  long value = 0;
  if (started) {
    reporter->EnterNode(eventId, &value);
    m_bFunctionNodeEntered = true;
  } else if (m_bFunctionNodeEntered) {
    // Only a node that the started step entered is left, so the host's nesting stays whole.
    reporter->LeaveNode(&value);
    m_bFunctionNodeEntered = false;
  }
  return true;
}

}  // namespace pontis
