// Benchmark: the engine's own cost per CallFuncEx. The engine calls a function of a module
// through the local-server stand-in runner (standin_runner.exe, reached through the
// type-library marshaler) with three arguments: a literal, an empty variable and a filled
// variable. In the same run the program makes the very same runner and host calls itself,
// with the same arguments: the same conversation, which it checks against the stand-ins'
// records before it measures. The ratio of the two times is the engine's overhead.
//
//   pontis_bench_call_cost.exe [pairs] [inproc] [trace [monitored]]
//   pairs: calls each way (default 2000); inproc: the stand-in runner in this process
//   instead, which shows the engine's own work without the cross-process calls; trace: the
//   trace switch is on when the engine is created, so that the engine writes its trace lines
//   (with nothing reading them, as when no debugger or monitor runs); monitored: a debug
//   monitor in this process receives them meanwhile.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/CKelTest.h"
#include "standins/runner_registration.h"
#include "standins/runner_server/runner_control.h"
#include "standins/standin_host.h"
#include "standins/standin_runner.h"
#include "support/com/object.h"
#include "tests/bench/bench_support.h"
#include "tests/win/debug_output.h"
#include "tests/win/trace_switch.h"

namespace {

using namespace pontis;
using bench::Median;
using bench::Ms;
using bench::Now;
using standins::IStandinRunnerControl;

const IID IID_IDictionary = {0x42C642C1, 0x97E1, 0x11CF, {0x97, 0x8F, 0x00, 0xA0, 0x24, 0x63, 0xE0, 0x6F}};

HRESULT CreateControl(ComPtr<IStandinRunnerControl>* control) {
  return CoCreateInstance(standins::CLSID_StandinRunnerControl, nullptr, CLSCTX_LOCAL_SERVER,
                          standins::IID_IStandinRunnerControl, control->receive_void());
}

// The server's record of the runner calls, one line per call.
std::vector<std::wstring> RunnerCalls(IStandinRunnerControl* control) {
  Bstr log;
  control->get_CallLog(log.receive());
  std::vector<std::wstring> lines;
  std::wstring line;
  for (wchar_t c : log.view()) {
    if (c == L'\r' || c == L'\n') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

void PrintCalls(const char* label, const std::vector<std::wstring>& calls) {
  for (const std::wstring& call : calls) std::printf("%s: %s\n", label, standins::Utf8(call).c_str());
}

// One report step's dictionary, as the host receives it: keys with their value types.
struct StepProperty {
  std::wstring key;
  std::wstring text;
};

// The direct form: the calls the engine makes for one CallFuncEx, made by hand with the
// values the engine would pass (texts taken from the engine's own first call).
class DirectCaller {
 public:
  DirectCaller(IRunnerAutomation3* runner, IObjectRack* rack, IDispatch* reporterDispatch)
      : runner_(runner), rack_(rack), reporterDispatch_(reporterDispatch) {
    rack_->GetRackObject(kRackFileLocator, IID_IFileLocator, locator_.receive_void());
    rack_->GetRackObject(kTestOptions, IID_ITestOptions, options_.receive_void());
    CLSIDFromProgID(L"Scripting.Dictionary", &dictionaryClass_);
  }

  void SetSteps(std::vector<StepProperty> started, std::vector<StepProperty> ended) {
    started_ = std::move(started);
    ended_ = std::move(ended);
  }

  void Call(const Bstr& module, const Bstr& function, bench::ScriptArguments& args, Bstr* value) {
    long rc = 0;
    Bstr fileSystem, archeon;
    locator_->LocateFile(module.get(), 3, fileSystem.receive(), archeon.receive());
    Bstr addins;
    runner_->GetTestAddins(module.get(), addins.receive(), 0, &rc);
    Bstr status;
    runner_->GetRunnerStatus(1, 0, status.receive());
    Bstr loaded;
    runner_->GetLoadedAddins(loaded.receive(), 0, &rc);
    runner_->GetTestAddins(module.get(), addins.receive(), 0, &rc);
    Option(L"ReopenKovrinIfExtraAddIn");
    runner_->LoadModuleEx(fileSystem.get(), 1, 0, &rc);
    long window = 0;
    runner_->GetRunnerWindow(0, &window);

    // The runner's argument array: each argument as a text.
    SafeArray texts = SafeArray::OfVariants(3);
    {
      VariantArrayAccess host(args.array.get());
      VariantArrayAccess elements(texts.get());
      Variant::FromText(V_BSTR(&host[0])).release(&elements[0]);
      Variant::FromText(L"").release(&elements[1]);
      Variant::FromText(V_BSTR(V_VARIANTREF(&host[2]))).release(&elements[2]);
    }
    Variant runnerArgs;
    V_VT(runnerArgs.receive()) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(runnerArgs.get()) = texts.release();

    Variant reportPath = Option(L"LastReportPath");
    runner_->SetLastReportPath(V_BSTR(reportPath.get()), 0, &rc);
    Bstr saved;
    runner_->GetRunnerOption(mismatchBreak_.get(), saved.receive(), 0, &rc);
    runner_->SetRunnerOption(mismatchBreak_.get(), off_.get(), 0, &rc);
    Option(L"UpdateModeFlags");
    Option(L"UseDebugResPath");
    runner_->SetResultsLocation(empty_.get(), 1, 0, 0, &rc);

    // The reporter is taken once for each step, and once for the pause and its restart.
    long eventId = 0;
    long ignored = 0;
    {
      ComPtr<ITestReport> reporter = Reporter();
      Step(reporter.get(), started_, &eventId);
      reporter->EnterNode(eventId, &ignored);
    }
    ComPtr<ITestReport> appending = Reporter();
    appending->AddEvent(pause_.get(), nullptr, 0, &ignored);
    long callRc = 0;
    runner_->CallModuleFunction(function.get(), runnerArgs.get(), value->receive(), 0, &callRc);
    appending->AddEvent(restart_.get(), nullptr, 0, &ignored);
    appending.reset();
    runner_->SetRunnerOption(mismatchBreak_.get(), saved.get(), 0, &rc);

    // Out values back into the script's variables.
    {
      VariantArrayAccess host(args.array.get());
      VariantArrayAccess out(V_ARRAY(runnerArgs.get()));
      for (ULONG i = 1; i < 3; ++i) {
        VARIANT* variable = V_VARIANTREF(&host[i]);
        VariantClear(variable);
        Variant::FromText(V_BSTR(&out[i])).release(variable);
      }
    }
    ComPtr<ITestReport> reporter = Reporter();
    Step(reporter.get(), ended_, &eventId);
    reporter->LeaveNode(&ignored);
  }

 private:
  Variant Option(const wchar_t* name) {
    Bstr optionName(name);
    Variant value;
    options_->GetOption(group_.get(), optionName.get(), value.receive(), 0, 0);
    return value;
  }

  ComPtr<ITestReport> Reporter() {
    ComPtr<ITestReport> reporter;
    rack_->GetRackObject(kTestReport, IID_ITestReport, reporter.receive_void());
    return reporter;
  }

  void Step(ITestReport* reporter, const std::vector<StepProperty>& properties, long* eventId) {
    ComPtr<IDispatch> bag;
    CoCreateInstance(dictionaryClass_, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                     IID_IDictionary, bag.receive_void());
    DISPID add = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"Add")};
    bag->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &add);
    for (const StepProperty& property : properties) {
      Variant item;
      if (property.key == L"ReporterDispatch") {
        V_VT(item.get()) = VT_DISPATCH;
        V_DISPATCH(item.get()) = reporterDispatch_;
        reporterDispatch_->AddRef();
      } else if (property.key == L"ForceSaveSnapShot") {
        item = Variant::FromBool(true);
      } else if (property.key == L"Status" || property.key == L"DllIconIndex" || property.key == L"DllIconSelIndex") {
        item = Variant::FromLong(std::stol(property.text));
      } else {
        item = Variant::FromText(property.text);
      }
      Variant key = Variant::FromText(property.key);
      VARIANT args[2] = {*item.get(), *key.get()};
      DISPPARAMS params{args, nullptr, 2, 0};
      bag->Invoke(add, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    }
    reporter->AddEvent(user_.get(), bag.get(), 0, eventId);
  }

  IRunnerAutomation3* runner_;
  IObjectRack* rack_;
  IDispatch* reporterDispatch_;
  ComPtr<IFileLocator> locator_;
  ComPtr<ITestOptions> options_;
  CLSID dictionaryClass_{};
  std::vector<StepProperty> started_, ended_;
  Bstr group_{L""};
  Bstr empty_{L""};
  Bstr mismatchBreak_{L"mismatch_break"};
  Bstr off_{L"off"};
  Bstr user_{L"User"};
  Bstr pause_{L"PauseAppendMode"};
  Bstr restart_{L"RestartAppendMode"};
};

// What the host objects were asked, in order, one line per call.
std::vector<std::string> HostConversation(standins::StandinHost& host) {
  std::vector<std::string> lines;
  for (const standins::CallLog* log : {&host.rack().log(), &host.file_locator().log(), &host.options().log()}) {
    for (const standins::Call& call : log->calls()) lines.push_back(standins::Render(call));
  }
  for (const standins::Call& call : host.report().log().calls()) lines.push_back(standins::Render(call));
  for (const standins::ReportEvent& event : host.report().events()) {
    std::string line = "event " + standins::Utf8(event.type);
    for (const auto& property : event.properties) {
      line += " " + standins::Utf8(property.first) + "=" + standins::Utf8(property.second);
    }
    lines.push_back(line);
  }
  return lines;
}

void ClearHost(standins::StandinHost& host) {
  host.rack().log().Clear();
  host.file_locator().log().Clear();
  host.options().log().Clear();
  host.report().Clear();
}

// The script's variables after a call.
std::wstring Outs(const bench::ScriptArguments& args) {
  return standins::RenderVariant(args.emptyVariable.get()) + L"|" + standins::RenderVariant(args.filledVariable.get());
}

std::vector<StepProperty> PropertiesOf(const standins::ReportEvent& event) {
  std::vector<StepProperty> properties;
  for (const auto& property : event.properties) properties.push_back({property.first, property.second});
  return properties;
}

// Where the runner lives: the local server (the measured case), or in this process, to see
// the engine's own work without the cross-process calls.
class RunnerSide {
 public:
  virtual ~RunnerSide() = default;
  virtual std::vector<std::wstring> Calls() = 0;
  // Between calls: keeps the record of the calls small.
  virtual void Forget() = 0;
};

class ServerRunner final : public RunnerSide {
 public:
  HRESULT Start() {
    // A server an earlier client left running takes no new creations: this run gets its own.
    if (SUCCEEDED(CreateControl(&control_))) control_->RevokeClasses();
    control_.reset();
    RETURN_IF_FAILED(CreateControl(&control_));
    Configure();
    return S_OK;
  }
  ~ServerRunner() override {
    if (control_) control_->RevokeClasses();
  }
  std::vector<std::wstring> Calls() override { return RunnerCalls(control_.get()); }
  void Forget() override { Configure(); }

 private:
  void Configure() {
    control_->Reset();
    control_->SetValue(Bstr(L"function_value").get(), Bstr(L"42").get());
    control_->SetValue(Bstr(L"function_out_args").get(), Bstr(L"literal|out value|in-out value").get());
  }
  ComPtr<IStandinRunnerControl> control_;
};

class InProcessRunner final : public RunnerSide {
 public:
  InProcessRunner() : runner_(standins::StandinRunner::Create(3)), registration_(runner_) {
    runner_->state().function_value = L"42";
    runner_->state().function_out_args = {L"literal", L"out value", L"in-out value"};
  }
  std::vector<std::wstring> Calls() override {
    std::vector<std::wstring> lines;
    for (const standins::Call& call : runner_->log().calls()) {
      const std::string text = standins::Render(call);
      lines.push_back(std::wstring(text.begin(), text.end()));
    }
    return lines;
  }
  void Forget() override { runner_->log().Clear(); }

 private:
  ComPtr<standins::StandinRunner> runner_;
  standins::RunnerClassRegistration registration_;
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);  // each line as it comes, also into a pipe
  const int pairs = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;
  bool inProcess = false, trace = false, monitored = false;
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    inProcess = inProcess || word == "inproc";
    trace = trace || word == "trace";
    monitored = monitored || word == "monitored";
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (!inProcess && !bench::RunStandinServer(L"/regserver")) {
    std::fprintf(stderr, "standin_runner.exe /regserver failed\n");
    return 2;
  }
  int status = 0;
  {
    std::unique_ptr<RunnerSide> side;
    if (inProcess) {
      side = std::make_unique<InProcessRunner>();
    } else {
      auto server = std::make_unique<ServerRunner>();
      if (FAILED(server->Start())) {
        std::fprintf(stderr, "no stand-in runner server\n");
        return 2;
      }
      side = std::move(server);
    }

    standins::StandinHost host;
    host.options().SetText(L"LastReportPath", L"C:\\Reports\\Last");
    bench::TempFolder folder(L"call-cost");
    const std::wstring modulePath = folder.path() + L"\\Checkout.kms";
    CloseHandle(CreateFileW(modulePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    Bstr module(modulePath);
    Bstr function(L"ComputeTotal");

    std::optional<test::TraceSwitch> traceSwitch;
    if (trace) traceSwitch.emplace().Set(1);
    std::optional<test::DebugOutput> monitor;
    if (monitored) monitor.emplace();
    ComPtr<KELTest> engine;
    CreateComObject<CKelTest>(nullptr, IID_KELTest, engine.receive_void());
    traceSwitch.reset();
    ComPtr<IObjectRackClient> client;
    engine.query(IID_IObjectRackClient, &client);
    client->SetRack(host.rack_unknown());

    ComPtr<IRunnerAutomation3> runner;
    if (FAILED(CoCreateInstance(CLSID_RunnerAutomation, nullptr, inProcess ? CLSCTX_ALL : CLSCTX_LOCAL_SERVER,
                                IID_IRunnerAutomation3, runner.receive_void()))) {
      std::fprintf(stderr, "no runner\n");
      return 2;
    }
    DirectCaller direct(runner.get(), &host.rack(), engine.get());
    bench::ScriptArguments args;

    const auto engineCall = [&] {
      Bstr value;
      const HRESULT hr = engine->CallFuncEx(module.get(), function.get(), 0, 0, args.array.get(), value.receive());
      if (hr != S_OK || value.view() != L"42") status = 1;
    };
    const auto directCall = [&] {
      Bstr value;
      direct.Call(module, function, args, &value);
      if (value.view() != L"42") status = 1;
    };

    // The conversation of one engine call, and the texts of its two steps for the direct form.
    ClearHost(host);
    side->Forget();
    engineCall();
    const std::vector<std::wstring> engineRunner = side->Calls();
    const std::vector<std::string> engineHost = HostConversation(host);
    const std::wstring engineOut = Outs(args);
    const auto steps = host.report().EventsOfType(L"User");
    if (steps.size() != 2) {
      std::fprintf(stderr, "the engine wrote %zu steps, not 2\n", steps.size());
      return 2;
    }
    direct.SetSteps(PropertiesOf(*steps[0]), PropertiesOf(*steps[1]));
    ClearHost(host);
    side->Forget();
    args.Refill();
    directCall();
    const std::vector<std::wstring> directRunner = side->Calls();
    const std::vector<std::string> directHost = HostConversation(host);
    const std::wstring directOut = Outs(args);
    const bool same = engineRunner == directRunner && engineHost == directHost && engineOut == directOut;
    std::printf("runner %s; one call: %zu runner calls, %zu host calls and events; the direct form makes the same: %s\n",
                inProcess ? "in process" : "local server", engineRunner.size(), engineHost.size(), same ? "yes" : "NO");
    if (trace) {
      std::printf("trace on%s\n", monitored ? ", a debug monitor receiving the lines" : ", nothing reading the lines");
    }
    if (!same) {
      PrintCalls("engine runner", engineRunner);
      PrintCalls("direct runner", directRunner);
      for (const auto& line : engineHost) std::printf("engine host: %s\n", line.c_str());
      for (const auto& line : directHost) std::printf("direct host: %s\n", line.c_str());
      return 3;
    }

    // Pairs of one call each way, in turns, so that a change in the machine's load meets
    // both alike; the record of the calls is cleared between them.
    std::vector<double> engineMs, directMs;
    const auto timed = [&](const std::function<void()>& call, std::vector<double>* samples) {
      args.Refill();
      const LONGLONG start = Now();
      call();
      samples->push_back(Ms(start, Now()));
      ClearHost(host);
      side->Forget();
    };
    std::vector<double> warmUp;
    for (int i = 0; i < 50; ++i) {
      timed(engineCall, &warmUp);
      timed(directCall, &warmUp);
    }
    const LONGLONG start = Now();
    for (int i = 0; i < pairs; ++i) {
      if (i % 2) {
        timed(engineCall, &engineMs);
        timed(directCall, &directMs);
      } else {
        timed(directCall, &directMs);
        timed(engineCall, &engineMs);
      }
    }
    const double seconds = Ms(start, Now()) / 1000;
    double engineTotal = 0, directTotal = 0;
    for (double t : engineMs) engineTotal += t;
    for (double t : directMs) directTotal += t;
    // The ratio of each tenth of the pairs, to show how steady it was.
    std::vector<double> tenths;
    const size_t tenth = std::max<size_t>(1, engineMs.size() / 10);
    for (size_t b = 0; b + tenth <= engineMs.size(); b += tenth) {
      const std::vector<double> e(engineMs.begin() + b, engineMs.begin() + b + tenth);
      const std::vector<double> d(directMs.begin() + b, directMs.begin() + b + tenth);
      tenths.push_back(Median(e) / Median(d));
    }
    std::printf("calls: %zu through the engine, %zu direct, in %.1f s\n", engineMs.size(), directMs.size(), seconds);
    std::printf("per call, ms: engine median %.3f (mean %.3f), direct median %.3f (mean %.3f); engine's own %.3f\n",
                Median(engineMs), engineTotal / engineMs.size(), Median(directMs), directTotal / directMs.size(),
                Median(engineMs) - Median(directMs));
    std::printf("engine / direct: %.3f by the medians, %.3f by the totals; tenths %.3f to %.3f%s\n",
                Median(engineMs) / Median(directMs), engineTotal / directTotal,
                *std::min_element(tenths.begin(), tenths.end()), *std::max_element(tenths.begin(), tenths.end()),
                inProcess ? " (no target: the engine's own work alone)" : " (target: 1.2 or less)");
    if (status != 0) std::printf("some calls did not answer S_OK with the function's value\n");

    client->SetRack(nullptr);
    runner.reset();
    engine.reset();
  }
  CoUninitialize();
  if (!inProcess) bench::RunStandinServer(L"/unregserver");
  return status;
}
