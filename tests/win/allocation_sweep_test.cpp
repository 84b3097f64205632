// The allocation sweep: each allocation of an operation fails in turn, with the trace off and
// on. Every case ends with an HRESULT (success or failure) and never terminates, the case
// with no failure gives the operation's plain outcome, and every reference the object took
// on the runner and the host is given back once it is released. The page's sweep is in
// snapshot_test.cpp and the dialog's in dialog_ui_test.cpp; all print their figures together.

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Pontis_h.h"
#include "reporting/CKovrinReportWrapper.h"
#include "standins/standin_shell.h"
#include "support/com/object.h"
#include "support/module.h"
#include "tests/win/allocation_failure.h"
#include "tests/win/run_world.h"
#include "tests/win/trace_switch.h"

namespace pontis::test {
namespace {

// The references the runner and the host stand-ins hold, but the class object's, and the
// module's lock count: what an object that let go of all it took leaves as it was.
struct References {
  long runner = 0;
  std::vector<long> host;
  long moduleLocks = 0;

  static References Of(const standins::StandinRunner& runner, const standins::RunnerClassRegistration& registration,
                       const standins::StandinHost* host) {
    References references;
    references.runner = registration.OthersReferences(runner);
    if (host) {
      for (const standins::StandinObject* object : host->objects()) references.host.push_back(object->ref_count());
    }
    references.moduleLocks = ModuleLockCount();
    return references;
  }
  bool operator==(const References& other) const {
    return runner == other.runner && host == other.host && moduleLocks == other.moduleLocks;
  }
};

void PrintTo(const References& r, std::ostream* out) {
  *out << "runner " << r.runner << ", host";
  for (long count : r.host) *out << " " << count;
  *out << ", module locks " << r.moduleLocks;
}

// Makes call with the nth allocation failing; *failed tells whether that allocation was made.
// Only the call runs armed: what the caller prepares and reads afterwards does not.
HRESULT Armed(long nth, bool* failed, const std::function<HRESULT()>& call) {
  FailNthAllocation failure(nth);
  const HRESULT hr = call();
  *failed = failure.failed();
  return hr;
}

// What a host script got from an operation: its HRESULT and, as a text, its result.
struct Outcome {
  HRESULT hr = E_UNEXPECTED;
  std::wstring shown;
};

// One operation of an engine, swept: the world is made anew for each case, the engine once
// the references are counted, and only the engine's method runs with the failure armed.
struct EngineOperation {
  const char* name;
  int generation;
  std::function<void(RunWorld&)> prepare;
  std::function<Outcome(RunWorld&, long nth, bool* failed)> operate;
  const wchar_t* whole;  // what the case without a failure shows
};

void SweepEngineOperation(const EngineOperation& operation, bool trace) {
  const std::string label = std::string(operation.name) + (trace ? ", trace on" : ", trace off");
  SCOPED_TRACE(label);
  TraceSwitch traceSwitch;
  if (trace) traceSwitch.Set(1);
  // One world for the sweep, its records cleared and the operation's scenario set anew for
  // each case, and a new engine for each.
  RunWorld world(operation.generation);
  world.DropEngine();
  SweepAllocations(label, [&](long nth) {
    world.runner->log().Clear();
    world.host.report().Clear();
    operation.prepare(world);
    const References before = References::Of(*world.runner.get(), world.registration(), &world.host);
    const size_t made = world.registration().created().size();
    world.NewEngine();

    bool failed = false;
    const Outcome outcome = operation.operate(world, nth, &failed);
    EXPECT_NE(outcome.hr, E_UNEXPECTED) << "allocation " << nth;
    if (!failed) {
      EXPECT_EQ(outcome.hr, S_OK);
      EXPECT_EQ(outcome.shown, operation.whole);
    }
    world.DropEngine();
    EXPECT_EQ(References::Of(*world.runner.get(), world.registration(), &world.host), before) << "allocation " << nth;
    // A runner made in place of one gone gets its references back too.
    const auto& created = world.registration().created();
    for (size_t i = made; i < created.size(); ++i) {
      if (created[i].get() == world.runner.get()) continue;
      EXPECT_EQ(world.registration().OthersReferences(*created[i].get()), 0) << "allocation " << nth << ": a new runner";
    }
    return failed;
  });
}

constexpr wchar_t kArcheonTest[] = L"Subject\\Tests\\Login";

// RunTestEx of path with the script's values, armed.
Outcome RunArmed(RunWorld& w, const std::wstring& path, BOOL close, std::vector<std::wstring> values, long nth,
                 bool* failed) {
  SafeArray array = SafeArray::OfVariants(static_cast<ULONG>(values.size()));
  {
    VariantArrayAccess elements(array.get());
    for (ULONG i = 0; i < values.size(); ++i) Variant::FromText(values[i]).release(&elements[i]);
  }
  Bstr testPath(path);
  int result = 12345;
  const HRESULT hr =
      Armed(nth, failed, [&] { return w.engine->RunTestEx(testPath.get(), -1, close, array.get(), &result); });
  return {hr, L"result " + std::to_wstring(result)};
}

const EngineOperation kEngineOperations[] = {
    {"RunTestEx, file system, the runner launched", 3,
     [](RunWorld& w) {
       w.runner->SetAppRunning(false);
       w.runner->state().test_params = L"user";
       w.runner->state().status_script[3] = {std::wstring(L"LOGICAL_RUNNING"), std::wstring(L"END_OF_TEST")};
     },
     [](RunWorld& w, long nth, bool* failed) { return RunArmed(w, w.testFolder.path(), 0, {L"alice"}, nth, failed); },
     L"result 0"},
    {"RunTestEx, Archeon", 3,
     [](RunWorld& w) {
       auto& archeon = w.host.archeon().state();
       archeon.connected = 1;
       archeon.server = L"srv";
       archeon.project = L"Proj";
       archeon.user = L"alice";
       archeon.password = L"pw";
       archeon.test_ids[kArcheonTest] = 5;
       w.host.options().SetText(L"ArcheonTestSetName", L"Nightly");
     },
     [](RunWorld& w, long nth, bool* failed) { return RunArmed(w, kArcheonTest, 0, {}, nth, failed); }, L"result 0"},
    {"RunTestEx, the runner gone since the last run", 3,
     [](RunWorld& w) {
       w.runner->ResetScenario();
       w.runner->AnswerEveryCallWith(RPC_E_DISCONNECTED);
       w.NextRunner(3)->SetAppRunning(false);
     },
     [](RunWorld& w, long nth, bool* failed) { return RunArmed(w, w.testFolder.path(), 0, {}, nth, failed); },
     L"result 0"},
    {"RunTestEx, the runner found gone as it is closed for the add-ins of the test", 3,
     [](RunWorld& w) {
       w.runner->ResetScenario();
       w.runner->state().loaded_addins = L"Web";
       w.runner->state().test_addins = L"Java";
       w.runner->OnCall("CloseRunner", [&w](const standins::Call&) { w.runner->AnswerEveryCallWith(RPC_E_DISCONNECTED); });
       w.NextRunner(3)->SetAppRunning(false);
     },
     [](RunWorld& w, long nth, bool* failed) { return RunArmed(w, w.testFolder.path(), 0, {}, nth, failed); },
     L"result 0"},
    {"RunTestEx, generation 1, the runner closed afterwards", 1, [](RunWorld&) {},
     [](RunWorld& w, long nth, bool* failed) { return RunArmed(w, w.testFolder.path(), -1, {}, nth, failed); },
     L"result 0"},
    {"CallFuncEx with out arguments", 3,
     [](RunWorld& w) {
       w.runner->state().function_value = L"42";
       w.runner->state().function_out_args = {L"r0", L"r1", L"r2"};
     },
     [](RunWorld& w, long nth, bool* failed) {
       Variant five = Variant::FromLong(5);
       Variant empty;
       Variant abc = Variant::FromText(L"abc");
       VARIANT elementsIn[] = {*five.get(), RefTo(empty.get()), RefTo(abc.get())};
       SafeArray array = SafeArray::OfVariants(3);
       {
         VariantArrayAccess elements(array.get());
         for (ULONG i = 0; i < 3; ++i) elements[i] = elementsIn[i];  // shallow: the variables stay here
       }
       Bstr module(w.testFolder.path());
       Bstr function(L"f");
       BSTR value = nullptr;
       const HRESULT hr = Armed(
           nth, failed, [&] { return w.engine->CallFuncEx(module.get(), function.get(), -1, 0, array.get(), &value); });
       {
         VariantArrayAccess elements(array.get());
         for (ULONG i = 0; i < 3; ++i) VariantInit(&elements[i]);
       }
       std::wstring shown = value ? value : L"(none)";
       SysFreeString(value);
       for (const Variant* variable : {&empty, &abc}) {
         shown += L", ";
         if (V_VT(variable->get()) == VT_BSTR) shown += V_BSTR(variable->get());
       }
       return Outcome{hr, shown};
     },
     L"42, r1, r2"},
};

TEST(AllocationSweep, EngineRunsAndCalls) {
  for (const bool trace : {false, true}) {
    for (const EngineOperation& operation : kEngineOperations) SweepEngineOperation(operation, trace);
  }
}

// The report opener launches the runner, waits for it and has it show a report; a file-system
// run and an Archeon run, whose password comes in its protected form or plain.
TEST(AllocationSweep, ReportOpener) {
  for (const bool trace : {false, true}) {
    for (const bool archeon : {false, true}) {
      const std::string label =
          std::string("OpenReport, ") + (archeon ? "Archeon" : "file system") + (trace ? ", trace on" : ", trace off");
      SCOPED_TRACE(label);
      TraceSwitch traceSwitch;
      if (trace) traceSwitch.Set(1);
      standins::VirtualClock clock;
      standins::ShellClassRegistration shell;
      SweepAllocations(label, [&](long nth) {
        ComPtr<standins::StandinRunner> runner = standins::StandinRunner::Create(1);
        standins::RunnerClassRegistration registration(runner);
        runner->SetAppRunning(false);
        ComPtr<IKovrinReportWrapper> opener;
        EXPECT_EQ(CreateComObject<CKovrinReportWrapper>(nullptr, IID_IKovrinReportWrapper, opener.receive_void()),
                  S_OK);
        const long locks = ModuleLockCount();
        const long runnerRefs = References::Of(*runner.get(), registration, nullptr).runner;
        Bstr path(L"C:\\Tests\\Login"), results(L"C:\\Tests\\Login\\res1"), none(L"");
        Bstr server(L"srv"), database(L"Retail.Shop"), user(L"alice"), password(L"pw");
        bool failed = false;
        const HRESULT hr = Armed(nth, &failed, [&] {
          return archeon ? opener->OpenReport(1001, 5, none.get(), none.get(), server.get(), database.get(), user.get(),
                                              password.get())
                         : opener->OpenReport(0, 0, path.get(), results.get(), none.get(), none.get(), none.get(),
                                              none.get());
        });
        if (!failed) {
          EXPECT_EQ(hr, S_OK);
          EXPECT_EQ(runner->log().Count("ShowRunReport"), 1u);
        }
        EXPECT_NE(hr, E_UNEXPECTED) << "allocation " << nth;
        opener.reset();
        EXPECT_LE(runner->log().Count("ReleaseRunner"), 1u) << "allocation " << nth;
        EXPECT_EQ(References::Of(*runner.get(), registration, nullptr).runner, runnerRefs) << "allocation " << nth;
        EXPECT_EQ(ModuleLockCount(), locks - 1) << "allocation " << nth << ": the opener is gone";
        return failed;
      });
    }
  }
}

}  // namespace
}  // namespace pontis::test
