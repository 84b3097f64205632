// The steps a test run and a function call leave in the host's report.

#include "reporting/report_steps.h"

#include <utility>

#include "engine/contracts/result_codes.h"
#include "reporting/snapshot_page.h"
#include "support/module.h"
#include "support/resource_ids.h"
#include "support/text_format.h"

namespace pontis {
namespace {

const wchar_t kViewType[] = L"Sell.Explorer.2";

// The engine's dispatch interface, with a reference of the variant's own.
Variant DispatchValue(IDispatch* engine) {
  Variant value;
  V_VT(value.get()) = VT_DISPATCH;
  V_DISPATCH(value.get()) = engine;
  if (engine) engine->AddRef();
  return value;
}

struct FunctionStepTexts {
  std::wstring plain;
  std::wstring html;
  std::wstring nodeName;
};

FunctionStepTexts TextsOf(const FunctionStep& step) {
  FunctionStepTexts t;
  if (step.started) {
    t.plain = FormatText(LoadText(IDS_FUNCTION_NAMED_STARTED), {step.functionName});
    t.html = LoadText(IDS_FUNCTION_STARTED);
    t.nodeName = FormatText(LoadText(IDS_START_KOVRIN_FUNCTION), {step.functionName});
    return t;
  }
  t.plain = FormatText(LoadText(IDS_FUNCTION_ENDED_RETURN_VALUE), {step.functionName, step.returnValue});
  // The message's own markup stays; the values put into it are escaped.
  t.html = FormatText(LoadText(IDS_FUNCTION_ENDED_HTML), {EscapeHtml(step.functionName)});
  if (step.errorText) {
    t.plain += L"\n" + *step.errorText + L"\n";
    t.html += L"<br><font color=red>" + EscapeHtml(*step.errorText) + L"</font>";
  }
  t.nodeName = LoadText(IDS_KOVRIN_FUNCTION_RESULTS);
  return t;
}

}  // namespace

PropertyBag TestStepProperties(IDispatch* engine, std::wstring_view testPath, long result) {
  PropertyBag bag;
  if (FAILED(PropertyBag::Create(&bag))) return PropertyBag();
  bag.Add(L"ReporterDispatch", DispatchValue(engine));
  bag.SetText(L"ViewType", kViewType);
  bag.Set(L"ForceSaveSnapShot", Variant::FromBool(true));
  bag.SetText(L"StepPlainTxt", LoadText(IDS_CALL_TO_KOVRIN) + L" " + LoadText(IDS_TEST) + L"\n" + std::wstring(testPath));
  bag.SetText(L"NodeName", LoadText(IDS_RUN_KOVRIN_TEST));
  if (result == kRunPassed) {
    bag.SetLong(L"Status", kReportStatusPassed);
  } else if (result == kRunFailed || result == kRunStopped) {
    bag.SetLong(L"Status", kReportStatusFailed);
  }
  SetStepIcon(bag, IDI_TEST_STEP);
  return bag;
}

PropertyBag IncompatibleStepProperties(std::wstring_view testPath, std::wstring_view runName) {
  const std::wstring folder = std::wstring(testPath) + L"\\" + std::wstring(runName);
  PropertyBag bag;
  if (FAILED(PropertyBag::Create(&bag))) return PropertyBag();
  bag.SetText(L"StepPlainTxt", FormatText(LoadText(IDS_REPORT_NEEDS_LATER_KOVRIN), {folder}));
  bag.SetText(L"NodeName", LoadText(IDS_INCOMPATIBLE_REPORT_VERSION));
  bag.SetText(L"ViewType", kViewType);
  bag.SetLong(L"Status", kReportStatusDone);
  SetStepIcon(bag, IDI_TEST_STEP);
  return bag;
}

PropertyBag FunctionStepProperties(IDispatch* engine, const FunctionStep& step) {
  const FunctionStepTexts texts = TextsOf(step);
  PropertyBag bag;
  if (FAILED(PropertyBag::Create(&bag))) return PropertyBag();
  if (!step.started) {
    bag.Add(L"ReporterDispatch", DispatchValue(engine));
    bag.Set(L"ForceSaveSnapShot", Variant::FromBool(true));
  }
  bag.SetText(L"StepInfo", texts.plain);
  bag.SetText(L"StepHtmlInfo", texts.html);
  bag.SetText(L"NodeName", texts.nodeName);
  bag.SetText(L"ViewType", kViewType);
  bag.SetLong(L"Status", step.status);
  SetStepIcon(bag, IDI_FUNCTION_STEP);
  return bag;
}

bool AddStep(ITestReport* reporter, const PropertyBag& properties, long* eventId) {
  if (!reporter || !properties) return false;
  Bstr type(L"User");
  return reporter->AddEvent(type.get(), properties.get(), 0, eventId) >= 0;
}

void SetTestEventStatus(ITestReport* reporter, long eventId, long result) {
  if (!reporter) return;
  if (result == kRunPassed) {
    reporter->SetEventStatus(eventId, kReportStatusPassed);
  } else if (result == kRunFailed || result == kRunStopped || result == kRunnerRcWrongScriptKind) {
    reporter->SetEventStatus(eventId, kReportStatusFailed);
  }
}

}  // namespace pontis
