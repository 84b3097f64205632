// The opt-in trace: the switch, and the traced views of the runner and the host, whose lines
// a debug monitor receives.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "Pontis_h.h"
#include "dialogs/CKELlinkDlgWrapper.h"
#include "engine/trace/traced_host.h"
#include "engine/trace/traced_runner.h"
#include "reporting/CKovrinReportWrapper.h"
#include "standins/standin_host.h"
#include "standins/standin_runner.h"
#include "standins/standin_shell.h"
#include "support/com/object.h"
#include "support/com/owners.h"
#include "support/scrambled_text.h"
#include "support/trace.h"
#include "tests/win/allocation_failure.h"
#include "tests/win/debug_output.h"
#include "tests/win/host_script.h"
#include "tests/win/run_world.h"
#include "tests/win/trace_switch.h"

namespace pontis::test {
namespace {

// The trace lines received, each without its closing time ("0.3 ms"), which varies.
std::vector<std::string> TraceLines(DebugOutput& output) {
  std::vector<std::string> lines;
  // The pattern is anchored at the end and wants one digit after the point: a line that ends in ",
  // 0.3 ms" loses those 8 characters, and a line without a time passes unchanged. Being static, it
  // is compiled once.
  static const std::regex time(R"(, [0-9]+\.[0-9] ms$)");
  for (const std::string& line : output.LinesStartingWith("Pontis: "))
    lines.push_back(std::regex_replace(line, time, ""));
  return lines;
}

// Type and value both decide. 7 counts as on, so the rule is "not zero" and not "equal to 1". The
// first four bytes of the REG_QWORD are those of REG_DWORD 1, so a reader that looked at the bytes
// without the type would take it for on.
TEST(TraceSwitch, OnlyADwordOtherThanZeroTurnsItOn) {
  const struct {
    const char* what;
    DWORD type;
    std::vector<BYTE> data;
    bool on;
  } cases[] = {
      {"REG_DWORD 1", REG_DWORD, {1, 0, 0, 0}, true},
      {"REG_DWORD 7", REG_DWORD, {7, 0, 0, 0}, true},
      {"REG_DWORD 0", REG_DWORD, {0, 0, 0, 0}, false},
      {"REG_SZ \"1\"", REG_SZ, {'1', 0, 0, 0}, false},
      {"REG_QWORD 1", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, false},
      {"REG_BINARY 01", REG_BINARY, {1}, false},
  };
  TraceSwitch traceSwitch;
  EXPECT_FALSE(TraceSwitchIsOn()) << "absent";
  for (const auto& c : cases) {
    // Each write replaces the type and bytes of the case before, so the switch has to be read anew
    // at each call: an answer kept from REG_DWORD 7 would fail at REG_DWORD 0.
    traceSwitch.SetRaw(c.type, c.data);
    EXPECT_EQ(TraceSwitchIsOn(), c.on) << c.what;
  }
  traceSwitch.Remove();
  EXPECT_FALSE(TraceSwitchIsOn()) << "removed again";
}

TEST(TracedViews, RunnerCallsAreWrittenAsMadeAndPasswordsStandAsStars) {
  auto runner = standins::StandinRunner::Create(3);
  runner->state().options[L"verify_dir"] = L"C:\\Tests\\Login\\res1";
  runner->state().function_value = L"42";
  runner->state().function_out_args = {L"r0", L"r1"};
  runner->SetResult("GetLoadedAddins", RPC_E_DISCONNECTED, 0);
  ComPtr<IRunnerAutomation> view1(runner.get());
  ComPtr<IRunnerAutomation2> view2(runner.get());
  ComPtr<IRunnerAutomation3> view3(runner.get());
  TraceRunnerViews(&view1, &view2, &view3);
  ASSERT_NE(view1.get(), static_cast<IRunnerAutomation*>(runner.get()));
  EXPECT_EQ(static_cast<void*>(view1.get()), static_cast<void*>(view3.get())) << "one traced object";

  DebugOutput output;
  Bstr status;
  EXPECT_EQ(view1->GetRunnerStatus(1, 0, status.receive()), S_OK);
  EXPECT_EQ(status.view(), L"READY");
  // The start value differs from the 0 that the first line with an rc shows, so that 0 must have
  // been written during the call.
  long rc = -7;
  Bstr server(L"http://archeon.example/"), database(L"Retail.Shop"), user(L"alice"), password(L"pw-secret"), none(L"");
  EXPECT_EQ(view1->ConnectArcheon(server.get(), database.get(), user.get(), password.get(), none.get(), 0, &rc), S_OK);
  Bstr option(L"verify_dir"), value;
  EXPECT_EQ(view1->GetRunnerOption(option.get(), value.receive(), 0, &rc), S_OK);
  Bstr list;
  // The call fails, yet its line still shows rc 0; the list, an output text, is left out of it. A
  // successful call such as GetTestAddins shows its text even when it is empty, as "".
  EXPECT_EQ(view1->GetLoadedAddins(list.receive(), 0, &rc), RPC_E_DISCONNECTED);
  Bstr path(L"C:\\Tests\\Login"), addins;
  EXPECT_EQ(view2->GetTestAddins(path.get(), addins.receive(), 0, &rc), S_OK);
  // Quotes and a line feed inside an argument: the trace writes them escaped, as \" and \n, so
  // that one call stays on one line and the end of the text can be told.
  Bstr text(L"!$$@user!$$@\"a\nb\"");
  EXPECT_EQ(view2->RunOpenTestEx(4, 0, 1, text.get(), 0, &rc), S_OK);
  SafeArray array = SafeArray::OfVariants(2);
  {
    VariantArrayAccess elements(array.get());
    Variant::FromText(L"5").release(&elements[0]);
    Variant::FromText(L"").release(&elements[1]);
  }
  Variant args;
  V_VT(args.get()) = VT_ARRAY | VT_VARIANT;
  V_ARRAY(args.get()) = array.release();
  Bstr function(L"f"), result;
  // The runner writes r0 and r1 back into the same array that carried "5" and the empty text in.
  // The expected line shows both states, so the trace has to take the text of the arguments before
  // it makes the call and again after it.
  EXPECT_EQ(view1->CallModuleFunction(function.get(), args.get(), result.receive(), 0, &rc), S_OK);
  EXPECT_EQ(result.view(), L"42");
  Bstr report(L"C:\\Reports\\run.xml");
  EXPECT_EQ(view3->SetLastReportPath(report.get(), 0, &rc), S_OK);
  // The codes of a server that died are named too.
  runner->SetResult("GetRunnerWindow", RPC_E_SERVER_DIED);
  runner->SetResult("IsStarting", RPC_E_SERVER_DIED_DNE);
  // A Win32 error wrapped as an HRESULT: 1727 is 0x6BF, which gives 0x800706BF. The trace is
  // expected to print the Win32 name for it, not the bare number.
  runner->SetResult("LaunchRunner", HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE));
  long out = 0;
  EXPECT_EQ(view1->GetRunnerWindow(0, &out), RPC_E_SERVER_DIED);
  EXPECT_EQ(view1->IsStarting(0, &out), RPC_E_SERVER_DIED_DNE);
  Bstr line(L"-x");
  EXPECT_EQ(view1->LaunchRunner(line.get()), HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE));

  // In each line the parentheses hold what the caller passed in; after the arrow come the HRESULT
  // with its name, then rc where the line has one, then the outputs. Pure output parameters stay
  // out of the parentheses, so GetRunnerStatus, called with three arguments, shows two.
  const std::vector<std::string> expected = {
      "Pontis: GetRunnerStatus(1, 0) -> 0x00000000 S_OK, \"READY\"",
      "Pontis: ConnectArcheon(\"http://archeon.example/\", \"Retail.Shop\", \"alice\", ***, \"\", 0) -> 0x00000000 "
      "S_OK, rc 0",
      "Pontis: GetRunnerOption(\"verify_dir\", 0) -> 0x00000000 S_OK, rc 0, \"C:\\\\Tests\\\\Login\\\\res1\"",
      "Pontis: GetLoadedAddins(0) -> 0x80010108 RPC_E_DISCONNECTED, rc 0",
      "Pontis: GetTestAddins(\"C:\\\\Tests\\\\Login\", 0) -> 0x00000000 S_OK, rc 0, \"\"",
      "Pontis: RunOpenTestEx(4, 0, 1, \"!$$@user!$$@\\\"a\\nb\\\"\", 0) -> 0x00000000 S_OK, rc 0",
      "Pontis: CallModuleFunction(\"f\", [\"5\", \"\"], 0) -> 0x00000000 S_OK, rc 0, \"42\", arguments [\"r0\", "
      "\"r1\"]",
      "Pontis: SetLastReportPath(\"C:\\\\Reports\\\\run.xml\", 0) -> 0x00000000 S_OK, rc 0",
      "Pontis: GetRunnerWindow(0) -> 0x80010007 RPC_E_SERVER_DIED",
      "Pontis: IsStarting(0) -> 0x80010012 RPC_E_SERVER_DIED_DNE",
      "Pontis: LaunchRunner(\"-x\") -> 0x800706BF RPC_S_CALL_FAILED_DNE",
  };
  EXPECT_EQ(TraceLines(output), expected);
  for (const std::string& line : output.Lines()) EXPECT_EQ(line.find("pw-secret"), std::string::npos) << line;
  // The runner received every call as the module made it.
  EXPECT_EQ(runner->log().Count("ConnectArcheon"), 1u);
  EXPECT_EQ(runner->log().Count("CallModuleFunction"), 1u);

  // All the views have to go before the traced side lets go of the runner. The 1 that is left is
  // the reference held by the variable runner.
  view1.reset();
  view2.reset();
  view3.reset();
  EXPECT_EQ(runner->ref_count(), 1) << "the traced views gave back their references";
}

TEST(TracedViews, RunnerOfAnOlderGenerationKeepsItsViews) {
  auto runner = standins::StandinRunner::Create(1);
  ComPtr<IRunnerAutomation> view1(runner.get());
  ComPtr<IRunnerAutomation2> view2;
  TraceRunnerViews(&view1, &view2);
  ASSERT_TRUE(view1);
  EXPECT_FALSE(view2) << "no generation 2 appears";
  ComPtr<IRunnerAutomation2> asked;
  // Asking through the view has to give the same refusal as the runner of generation 1 itself;
  // otherwise a module could reach an interface this way that the empty view2 says is not there.
  EXPECT_EQ(view1.query(IID_IRunnerAutomation2, &asked), E_NOINTERFACE);
}

TEST(TracedViews, HostLookupsHandOutTracedObjectsAndPasswordsStandAsStars) {
  standins::StandinHost host;
  host.archeon().state().connected = 1;
  host.archeon().state().server = L"http://archeon.example/";
  host.archeon().state().project = L"Shop";
  host.archeon().state().user = L"alice";
  host.archeon().state().password = L"host-secret";
  host.archeon().state().domain = L"Retail";
  // The counts are compared with these figures at the end, so the test need not know how many
  // references the host itself holds. They have to be taken before the rack is wrapped, because
  // the view holds one too.
  const long rackRefs = host.rack().ref_count();
  const long archeonRefs = host.archeon().ref_count();
  const long locatorRefs = host.file_locator().ref_count();
  ComPtr<IObjectRack> rack(static_cast<IObjectRack*>(&host.rack()));
  TraceRack(&rack);

  DebugOutput output;
  {
    // The lookups go a step deeper each time, from rack to frame rack to Archeon manager to open
    // dialog. The later lines can be written because each step handed out a traced object rather
    // than the host's own. The block ends before the counts are compared, so the local pointers
    // have given back their references by then.
    ComPtr<IObjectRack> frame;
    ASSERT_EQ(rack->GetRackObject(kFrameRack, IID_IObjectRack, frame.receive_void()), S_OK);
    ComPtr<IArcheonManager> manager;
    ASSERT_EQ(frame->GetRackObject(kArcheonManager, IID_IArcheonManager, manager.receive_void()), S_OK);
    Bstr server, project, user, password, domain;
    EXPECT_EQ(manager->GetConnectionInfo(server.receive(), project.receive(), user.receive(), password.receive(),
                                         domain.receive()),
              S_OK);
    EXPECT_EQ(password.view(), L"host-secret") << "the module still gets the password";
    ComPtr<ITestOpenDialog> dialog;
    ASSERT_EQ(manager.query(IID_ITestOpenDialog, &dialog), S_OK);
    short chosen = 0;
    EXPECT_EQ(dialog->ShowOpenDialog(&chosen), S_OK);
    ComPtr<IFileLocator> locator;
    ASSERT_EQ(rack->GetRackObject(kRackFileLocator, IID_IFileLocator, locator.receive_void()), S_OK);
    Bstr path(L"C:\\Tests\\Login"), fileSystem, archeon;
    EXPECT_EQ(locator->LocateFile(path.get(), 3, fileSystem.receive(), archeon.receive()), S_OK);
    ComPtr<IUnknown> missing;
    EXPECT_EQ(rack->GetRackObject(L"NoSuchObject", IID_ITestReport, missing.receive_void()), E_FAIL);
  }
  const std::vector<std::string> expected = {
      "Pontis: GetRackObject(\"FrameRack\", IObjectRack) -> 0x00000000 S_OK, object",
      "Pontis: GetRackObject(\"FRAME_ArcheonManager\", IArcheonManager) -> 0x00000000 S_OK, object",
      "Pontis: GetConnectionInfo() -> 0x00000000 S_OK, \"http://archeon.example/\", \"Shop\", \"alice\", ***, "
      "\"Retail\"",
      "Pontis: QueryInterface(ITestOpenDialog) -> 0x00000000 S_OK, object",
      "Pontis: ShowOpenDialog() -> 0x00000000 S_OK, 1",
      "Pontis: GetRackObject(\"RACK_FILE_LOCATOR\", IFileLocator) -> 0x00000000 S_OK, object",
      "Pontis: LocateFile(\"C:\\\\Tests\\\\Login\", 3) -> 0x00000000 S_OK, \"C:\\\\Tests\\\\Login\", \"\"",
      "Pontis: GetRackObject(\"NoSuchObject\", ITestReport) -> 0x80004005 E_FAIL",
  };
  EXPECT_EQ(TraceLines(output), expected);
  for (const std::string& line : output.Lines()) EXPECT_EQ(line.find("host-secret"), std::string::npos) << line;
  rack.reset();
  EXPECT_EQ(host.rack().ref_count(), rackRefs);
  EXPECT_EQ(host.archeon().ref_count(), archeonRefs);
  EXPECT_EQ(host.file_locator().ref_count(), locatorRefs);
}

// The operation or call a trace line names: the text between "Pontis: " and the first blank
// or parenthesis.
std::string NameOfLine(const std::string& line) {
  // Cuts off the 8 characters of the prefix without a check, and substr throws on a shorter text,
  // so pass lines from TraceLines, which all have it. "Pontis: OpenReport begins (1001" gives
  // OpenReport by the blank, "Pontis: ShowOpenDialog() -> " gives ShowOpenDialog by the
  // parenthesis.
  const std::string rest = line.substr(std::string("Pontis: ").size());
  return rest.substr(0, rest.find_first_of(" ("));
}

// The operations of the runner's contract, by name.
const std::set<std::string>& RunnerOperations() {
  // RunnerCallsIn picks lines by this list, so a runner operation that is not here drops out of
  // the traced order, and the comparison with what the runner received fails. Names of the
  // module's own operations, such as RunTestEx or OpenReport, must stay out, or their begin and
  // end lines would count as runner calls.
  static const std::set<std::string> names = {
      "OpenTest",         "OpenArcheonTestById", "SetRunnerOption", "SetArcheonRun",     "SetResultsLocation",
      "GetLastErrorText", "GetRunnerOption",     "GetRunResult",    "GetLoadedAddins",   "ShowRunReport",
      "LoadModule",       "CallModuleFunction",  "IsStarting",      "SetCallTimeout",    "ReleaseRunner",
      "GetRunnerStatus",  "GetRunnerWindow",     "AbortRun",        "CloseRunner",       "ConnectArcheon",
      "LaunchRunner",     "RunOpenTest",         "GetTestParams",   "GetFunctionParams", "GetHomeFolder",
      "RunOpenTestEx",    "GetTestAddins",       "OpenArcheonTest", "SetArcheonRunEx",   "LoadModuleEx",
      "SetLastReportPath"};
  return names;
}

std::vector<std::string> RunnerCallsIn(const std::vector<std::string>& lines) {
  std::vector<std::string> calls;
  for (const std::string& line : lines) {
    if (RunnerOperations().count(NameOfLine(line))) calls.push_back(NameOfLine(line));
  }
  return calls;
}

// The Archeon manager's view is also the view of the host's open dialog, as the host's object
// is both: one object, whichever interface the module holds, and each leads to the other. A
// host that offers its dialog only later is asked again.
TEST(TracedViews, ArcheonManagerAndItsOpenDialogAreOneObject) {
  for (const bool offered : {true, false}) {
    SCOPED_TRACE(offered ? "the host offers its open dialog" : "the host offers no open dialog");
    standins::StandinHost host;
    host.archeon().state().open_dialog.offered = offered;
    const long archeonRefs = host.archeon().ref_count();
    ComPtr<IObjectRack> rack(static_cast<IObjectRack*>(&host.frame_rack()));
    TraceRack(&rack);
    DebugOutput output;
    {
      ComPtr<IArcheonManager> manager;
      ASSERT_EQ(rack->GetRackObject(kArcheonManager, IID_IArcheonManager, manager.receive_void()), S_OK);
      ComPtr<ITestOpenDialog> dialog;
      ComPtr<ITestOpenDialog> again;
      EXPECT_EQ(manager.query(IID_ITestOpenDialog, &dialog), offered ? S_OK : E_NOINTERFACE);
      // The second query is the point here: after a success it is answered with the view already
      // made and leaves no line, after a refusal it goes to the host again.
      EXPECT_EQ(manager.query(IID_ITestOpenDialog, &again), offered ? S_OK : E_NOINTERFACE);
      EXPECT_EQ(dialog.get(), again.get()) << "one view";
      // COM tells objects apart by the pointer that a query for IUnknown returns, so the manager's
      // view and the dialog's have to give the same one to count as one object.
      ComPtr<IUnknown> managerIdentity;
      ASSERT_EQ(manager.query(IID_IUnknown, &managerIdentity), S_OK);
      if (offered) {
        ASSERT_TRUE(dialog);
        ComPtr<IUnknown> dialogIdentity;
        ASSERT_EQ(dialog.query(IID_IUnknown, &dialogIdentity), S_OK);
        EXPECT_EQ(dialogIdentity.get(), managerIdentity.get()) << "the same IUnknown from either interface";
        ComPtr<IArcheonManager> back;
        ASSERT_EQ(dialog.query(IID_IArcheonManager, &back), S_OK) << "the dialog answers for the manager";
        EXPECT_EQ(back.get(), manager.get());
        ComPtr<ITestOpenDialog> itself;
        ASSERT_EQ(dialog.query(IID_ITestOpenDialog, &itself), S_OK);
        EXPECT_EQ(itself.get(), dialog.get());
        short chosen = 0;
        EXPECT_EQ(dialog->ShowOpenDialog(&chosen), S_OK);
        EXPECT_EQ(chosen, 1);
        Bstr context;
        EXPECT_EQ(back->GetTestSetContext(context.receive()), S_OK);
      } else {
        // A refusal is not kept: the view asks again, as the module would ask the host.
        host.archeon().state().open_dialog.offered = true;
        EXPECT_EQ(manager.query(IID_ITestOpenDialog, &dialog), S_OK) << "offered by the host now";
      }
    }
    std::vector<std::string> asked;
    for (const std::string& line : TraceLines(output)) {
      if (NameOfLine(line) == "QueryInterface") asked.push_back(line);
    }
    const std::string line = "Pontis: QueryInterface(ITestOpenDialog) -> ";
    const std::string refused = line + "0x80004002 E_NOINTERFACE";
    // With the dialog offered, one line stands for all the queries of this pass: the repeated one
    // and those for IUnknown, IArcheonManager and the dialog itself are answered by the view and
    // leave no line. Without it, two refusals and then the success make three lines.
    const std::vector<std::string> expected =
        offered ? std::vector<std::string>{line + "0x00000000 S_OK, object"}
                : std::vector<std::string>{refused, refused, line + "0x00000000 S_OK, object"};
    EXPECT_EQ(asked, expected) << "the host is asked until it offers its dialog, then never again";
    rack.reset();
    EXPECT_EQ(host.archeon().ref_count(), archeonRefs) << "the views gave back their references";
  }
}

// The text of an array of values copies each element: the copy is cleared also when the text
// cannot be made, so an object in the array gets back its reference.
TEST(TraceValues, ArrayElementsAreGivenBackWhenTheTextCannotBeMade) {
  standins::StandinHost host;
  IUnknown* object = static_cast<IArcheonManager*>(&host.archeon());
  const long refs = host.archeon().ref_count();
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  ASSERT_NE(array, nullptr);
  Variant text = Variant::FromText(L"a value");
  Variant element;
  V_VT(element.get()) = VT_UNKNOWN;
  V_UNKNOWN(element.get()) = object;
  // Storing the pointer in the VARIANT adds no reference, but clearing the VARIANT gives one back,
  // so this one has to be taken by hand.
  object->AddRef();
  LONG index = 0;
  ASSERT_EQ(SafeArrayPutElement(array, &index, text.get()), S_OK);
  index = 1;
  // SafeArrayPutElement stores a copy and takes a reference of its own for it. The count is refs +
  // 2 after this line and refs + 1 once element is reset: the one the array holds, which is the
  // figure kept in held.
  ASSERT_EQ(SafeArrayPutElement(array, &index, element.get()), S_OK);
  element.reset();
  const long held = host.archeon().ref_count();
  SweepAllocations("the text of an array of values", [&](long nth) {
    FailNthAllocation failure(nth);
    try {
      // The text is thrown away, for it is the count afterwards that matters. With an object in
      // the second slot, a failure can strike after an element was copied, and a copy left
      // uncleared would show as held + 1.
      TraceArray(array);
    } catch (const std::bad_alloc&) {
    }
    EXPECT_EQ(host.archeon().ref_count(), held) << "allocation " << nth;
    return failure.failed();
  });
  SafeArrayDestroy(array);
  EXPECT_EQ(host.archeon().ref_count(), refs);
}

// A traced view never throws: a line that cannot be made (no memory) is dropped, and the call
// is made and answered as without the trace. Here each allocation of a traced call fails in
// turn, for calls that the module makes inside scopes that must not throw (the append mode
// paused and restarted, the runner option put back, the hold on the runner released).
TEST(TracedViews, LineThatCannotBeMadeIsDroppedAndTheCallStillMade) {
  standins::StandinHost host;
  auto runner = standins::StandinRunner::Create(3);
  ComPtr<IRunnerAutomation> view(runner.get());
  TraceRunnerViews(&view);
  ComPtr<IObjectRack> rack(static_cast<IObjectRack*>(&host.rack()));
  TraceRack(&rack);
  ComPtr<ITestReport> report;
  // Looked up through the traced rack, so report is a traced object as well. This and the texts
  // below are made before the sweep, so that the failing allocations fall within the call under
  // test and not in its preparation.
  ASSERT_EQ(rack->GetRackObject(kTestReport, IID_ITestReport, report.receive_void()), S_OK);
  Bstr pause(L"PauseAppendMode"), name(L"mismatch_break"), off(L"off");
  const struct {
    const char* call;
    std::function<HRESULT()> make;
    std::function<size_t()> received;
  } calls[] = {
      {"AddEvent",
       [&] {
         long id = 0;
         return report->AddEvent(pause.get(), nullptr, 0, &id);
       },
       [&] { return host.report().log().Count("AddEvent"); }},
      {"SetRunnerOption",
       [&] {
         long rc = 0;
         return view->SetRunnerOption(name.get(), off.get(), 0, &rc);
       },
       [&] { return runner->log().Count("SetRunnerOption"); }},
      {"ReleaseRunner",
       [&] {
         long held = 0;
         return view->ReleaseRunner(&held);
       },
       [&] { return runner->log().Count("ReleaseRunner"); }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.call);
    SweepAllocations(std::string("a traced ") + c.call, [&](long nth) {
      const size_t before = c.received();
      // Starts as a failure, so that a result that was never assigned cannot pass for S_OK.
      HRESULT hr = E_UNEXPECTED;
      bool failed = false;
      bool threw = false;
      try {
        // The failure object lives inside the try block alone: before is counted ahead of it and
        // the checks come after it, so their own allocations are not made to fail. failed has to
        // be read while the object still exists.
        FailNthAllocation failure(nth);
        hr = c.make();
        failed = failure.failed();
      } catch (...) {
        threw = true;
        failed = true;
      }
      EXPECT_FALSE(threw) << "allocation " << nth;
      // The stand-in's own allocations fail in turn too: it then answers E_OUTOFMEMORY, which
      // the view hands on as it came.
      if (hr != E_OUTOFMEMORY) {
        EXPECT_EQ(hr, S_OK) << "allocation " << nth;
        EXPECT_EQ(c.received(), before + 1) << "allocation " << nth << ": the call reached its object";
      }
      return failed;
    });
  }
}

// What the host receives is the same with the trace on and off: the trace only watches. Here
// the record of every call each host object received, and of each report event with its
// properties and status, over runs of both generations that pass, fail, end with another
// code and are refused, a function call and the page of each.
std::vector<std::string> HostRecordOfOperations(bool trace) {
  // Made in both cases: with trace false its constructor still removes a value that is already
  // there, so the off run is off whatever the user's registry holds.
  TraceSwitch traceSwitch;
  if (trace) traceSwitch.Set(1);
  std::vector<std::string> record;
  for (const int generation : {2, 3}) {
    RunWorld world(generation);
    TempFolder pages(L"trace-record");
    ComPtr<ISnapshotHelper> helper;
    world.engine.query(IID_ISnapshotHelper, &helper);
    // Both texts belong to the caller and are freed here; SysFreeString accepts null, so a page
    // without them needs no special case. The result is not looked at, as the host's record is
    // what counts.
    auto page = [&] {
      BSTR name = nullptr;
      BSTR kind = nullptr;
      helper->SaveSnapShot(pages.path().c_str(), 0, 0, &name, 0, &kind, 0);
      SysFreeString(name);
      SysFreeString(kind);
    };
    for (const long code : {0L, 7L}) {
      world.runner->SetResult("GetRunResult", S_OK, code);  // 7: a run that ends with another code
      world.RunEx(world.testFolder.path(), -1, 0);
      page();
    }
    world.runner->state().run_failed = 1;
    world.RunEx(world.testFolder.path(), -1, 0);
    world.runner->SetResult("RunOpenTestEx", S_OK, -10450);
    world.RunEx(world.testFolder.path(), -1, 0);
    world.runner->state().function_value = L"42";
    world.CallEx(world.testFolder.path(), L"f");
    page();
    const standins::StandinHost& host = world.host;
    for (const standins::StandinObject* object : host.objects()) {
      for (const standins::Call& call : object->log().calls()) record.push_back(standins::Render(call));
    }
    for (const standins::ReportEvent& event : host.report().events()) {
      // Gives lines such as "User, parent 3, status 0", with the properties after that as
      // name=value. The small s of status matters: the test that follows looks for "Status=" and
      // must find the property, not this field.
      std::string text = standins::Utf8(event.type) + ", parent " + std::to_string(event.parent) + ", status " +
                         std::to_string(event.status);
      for (const auto& [key, value] : event.properties) text += ", " + standins::Utf8(key + L"=" + value);
      record.push_back(text);
    }
  }
  return record;
}

TEST(EngineTrace, HostReceivesTheSameWithTheSwitchOnAndOff) {
  const std::vector<std::string> off = HostRecordOfOperations(false);
  const std::vector<std::string> on = HostRecordOfOperations(true);
  ASSERT_FALSE(off.empty());
  EXPECT_EQ(on, off);
  // The step of the run that ended with code 7 has no status.
  const auto stepWithoutStatus = std::find_if(off.begin(), off.end(), [](const std::string& line) {
    // rfind with position 0 looks at the start of the line alone, so this asks for a User event.
    // Without this search the comparison could hold while both records lack such a step.
    return line.rfind("User,", 0) == 0 && line.find("Run Kovrin Test") != std::string::npos &&
           line.find("Status=") == std::string::npos;
  });
  EXPECT_NE(stepWithoutStatus, off.end());
}

// Reads the bytes as they are, without translating line ends. A file that cannot be opened gives
// an empty string, which the caller below notices when it does not find the protected password.
std::string ReadFile(const std::wstring& path) {
  std::ifstream file(path.c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(EngineTrace, RunsAndCallsNameEachRunnerCallInOrderAndNoPassword) {
  TraceSwitch traceSwitch;
  traceSwitch.Set(1);
  // The switch and the capture come before the world, because making the world already calls
  // SetRack, the first of the operations expected below.
  DebugOutput output;
  RunWorld world;
  auto& connection = world.host.archeon().state();
  connection.connected = 1;
  connection.server = L"http://archeon.example/";
  connection.project = L"Shop";
  connection.user = L"alice";
  connection.password = L"host-pw-7Q";
  const std::wstring archeonTest = L"Subject\\Tests\\Login";

  // An Archeon test with the host's connection, then with the script's own, whose password is
  // given scrambled; the page of that run; then a function call.
  std::vector<Variant> values;
  values.push_back(Variant::FromText(L"a"));
  RunOutcome run = world.RunEx(archeonTest, -1, 0, std::move(values));
  EXPECT_EQ(run.hr, S_OK) << Narrow(run.description);
  const std::string scrambled = ScrambleText("script-pw-3K", 0x2468ACE0u);
  Bstr server(L"http://archeon.example/"), domain(L"Retail"), project(L"Shop"), user(L"bob");
  Bstr password(std::wstring(scrambled.begin(), scrambled.end()));
  ASSERT_EQ(world.engine->SetArcheonParams(server.get(), domain.get(), project.get(), user.get(), password.get()),
            S_OK);
  run = world.RunEx(archeonTest, -1, 0);
  EXPECT_EQ(run.hr, S_OK) << Narrow(run.description);
  TempFolder pages(L"trace-pages");
  ComPtr<ISnapshotHelper> helper;
  ASSERT_EQ(world.engine.query(IID_ISnapshotHelper, &helper), S_OK);
  BSTR name = nullptr;
  BSTR kind = nullptr;
  EXPECT_EQ(helper->SaveSnapShot(pages.path().c_str(), 0, 0, &name, 0, &kind, 0), S_OK);
  // The name is copied into the path before it is freed. If it is null the path names a folder,
  // ReadFile gives an empty text, and the check for the protected password stops the test.
  const std::wstring page = pages.path() + L"\\" + (name ? name : L"");
  SysFreeString(name);
  SysFreeString(kind);
  const std::wstring module = world.testFolder.path() + L"\\util.kms";
  // The stream is a temporary and closes at the end of this statement, so the text is written out
  // before CallEx is given the file.
  std::ofstream(module.c_str()) << "function f()\n";
  RunOutcome call = world.CallEx(module, L"f");
  EXPECT_EQ(call.hr, S_OK) << Narrow(call.description);

  const std::vector<std::string> lines = TraceLines(output);
  if (std::getenv("PONTIS_SHOW_TRACE")) {
    for (const std::string& line : output.Lines()) std::printf("%s\n", line.c_str());
  }
  // Every runner call, in the order the runner received them.
  EXPECT_EQ(RunnerCallsIn(lines), world.RunnerOps());
  EXPECT_EQ(world.runner->log().Count("CallModuleFunction"), 1u);
  // Each operation begins and ends.
  std::vector<std::string> operations;
  for (const std::string& line : lines) {
    // Picks the lines that frame the module's operations: "Pontis: RunTestEx ends -> 0x00000000
    // S_OK" becomes "RunTestEx ends". As each end directly follows its beginning in the expected
    // list, no operation may be traced inside another.
    if (line.find(" begins") != std::string::npos || line.find(" ends -> ") != std::string::npos) {
      operations.push_back(NameOfLine(line) + (line.find(" begins") != std::string::npos ? " begins" : " ends"));
    }
  }
  const std::vector<std::string> expectedOperations = {
      "SetRack begins",          "SetRack ends",          "RunTestEx begins",  "RunTestEx ends",
      "SetArcheonParams begins", "SetArcheonParams ends", "RunTestEx begins",  "RunTestEx ends",
      "SaveSnapShot begins",     "SaveSnapShot ends",     "CallFuncEx begins", "CallFuncEx ends"};
  EXPECT_EQ(operations, expectedOperations);
  EXPECT_NE(
      std::find(lines.begin(), lines.end(),
                "Pontis: SetArcheonParams begins (\"http://archeon.example/\", \"Retail\", \"Shop\", \"bob\", ***)"),
      lines.end());

  // No password in any form: the host's, the script's scrambled and clear, the page's protected.
  const std::string pageText = ReadFile(page);
  const size_t protectedAt = pageText.find("dpapi:");
  ASSERT_NE(protectedAt, std::string::npos) << "the page holds the protected password";
  // Takes the text from dpapi: up to the next quote. find gives a position in the whole page, but
  // substr wants a length, hence the subtraction: a start at 100 and a quote at 160 give 60
  // characters.
  const std::string protectedText = pageText.substr(protectedAt, pageText.find('"', protectedAt) - protectedAt);
  for (const std::string& line : output.Lines()) {
    for (const std::string& secret :
         {std::string("host-pw-7Q"), std::string("script-pw-3K"), scrambled, protectedText}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
  // The two runs of the Archeon test make two each, 2 x 2 = 4; the page and the function call add
  // none.
  EXPECT_EQ(world.runner->log().Count("ConnectArcheon"), 4u) << "two connections per Archeon run";
}

TEST(EngineTrace, NothingIsWrittenWithTheSwitchAbsentOrOff) {
  // The empty optional leaves the value absent, as the constructor of TraceSwitch has removed it;
  // the other case stores a REG_DWORD 0.
  for (std::optional<DWORD> value : {std::optional<DWORD>(), std::optional<DWORD>(0)}) {
    TraceSwitch traceSwitch;
    if (value) traceSwitch.Set(*value);
    DebugOutput output;
    {
      RunWorld world;
      world.host.archeon().state().connected = 1;
      EXPECT_EQ(world.RunEx(world.testFolder.path(), -1, 0).hr, S_OK);
      world.CallEx(world.testFolder.path() + L"\\util.kms", L"f");
      ComPtr<IKovrinReportWrapper> opener;
      ASSERT_EQ(CreateComObject<CKovrinReportWrapper>(nullptr, IID_IKovrinReportWrapper, opener.receive_void()), S_OK);
      Bstr path(L"C:\\Tests\\Login"), results(L"C:\\Tests\\Login\\res1"), none(L"");
      EXPECT_EQ(opener->OpenReport(0, 0, path.get(), results.get(), none.get(), none.get(), none.get(), none.get()),
                S_OK);
    }
    // Checked after the block, so lines written while the world and the opener are taken down
    // would be caught as well.
    EXPECT_TRUE(output.LinesStartingWith("Pontis: ").empty()) << (value ? "Trace = 0" : "no Trace value");
  }
}

TEST(ReportOpenerTrace, OpenReportNamesItsRunnerCallsAndNoPassword) {
  TraceSwitch traceSwitch;
  traceSwitch.Set(1);
  auto runner = standins::StandinRunner::Create(1);
  standins::RunnerClassRegistration registration(runner);
  standins::ShellClassRegistration shell;
  DebugOutput output;
  {
    ComPtr<IKovrinReportWrapper> opener;
    ASSERT_EQ(CreateComObject<CKovrinReportWrapper>(nullptr, IID_IKovrinReportWrapper, opener.receive_void()), S_OK);
    Bstr none(L""), server(L"http://archeon.example/"), database(L"Retail.Shop"), user(L"alice");
    Bstr password(L"opener-pw-9Z");
    EXPECT_EQ(
        opener->OpenReport(1001, 5, none.get(), none.get(), server.get(), database.get(), user.get(), password.get()),
        S_OK);
  }
  const std::vector<std::string> lines = TraceLines(output);
  EXPECT_EQ(RunnerCallsIn(lines), std::vector<std::string>({"GetRunnerStatus", "ConnectArcheon", "ShowRunReport"}));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().rfind("Pontis: OpenReport begins (1001, 5, \"\", \"\", \"http://archeon.example/\", "
                                "\"Retail.Shop\", \"alice\", ***)",
                                0),
            0u)
      << lines.front();
  // As the last line, it also shows that nothing is written after the operation ends, not even
  // when the opener is released at the end of the block.
  EXPECT_EQ(lines.back(), "Pontis: OpenReport ends -> 0x00000000 S_OK");
  for (const std::string& line : output.Lines()) EXPECT_EQ(line.find("opener-pw-9Z"), std::string::npos) << line;
}

TEST(DialogWrapperTrace, OperationsAndTheDialogsCallsAreWritten) {
  TraceSwitch traceSwitch;
  traceSwitch.Set(1);
  standins::StandinHost host;
  host.archeon().state().password = L"dialog-host-pw";
  standins::ShellClassRegistration shell;
  DebugOutput output;
  {
    ComPtr<IKELlinkDlgWrapper2> wrapper;
    ASSERT_EQ(CreateComObject<CKELlinkDlgWrapper>(nullptr, IID_IKELlinkDlgWrapper2, wrapper.receive_void()), S_OK);
    EXPECT_EQ(wrapper->SetCallType(typeCallFunc), S_OK);
    ComPtr<IZorShowDialog> dialog;
    // A second interface of the same object: the call type set through wrapper shows up in the
    // line of ShowDialog below as "call type 1".
    ASSERT_EQ(wrapper.query(IID_IZorShowDialog, &dialog), S_OK);
    EXPECT_EQ(dialog->AttachRack(host.rack_unknown()), S_OK);
    // No runner is registered here: the dialog refuses to open, with message 132.
    EXPECT_EQ(dialog->ShowDialog(), S_FALSE);
  }
  const std::vector<std::string> lines = TraceLines(output);
  const std::vector<std::string> expected = {
      "Pontis: SetCallType begins (1)",
      "Pontis: SetCallType ends -> 0x00000000 S_OK",
      "Pontis: AttachRack begins (object)",
      "Pontis: GetRackObject(\"FrameRack\", IObjectRack) -> 0x00000000 S_OK, object",
      "Pontis: GetRackObject(\"FRAME_ArcheonManager\", IArcheonManager) -> 0x00000000 S_OK, object",
      "Pontis: AttachRack ends -> 0x00000000 S_OK",
      "Pontis: ShowDialog begins (call type 1)",
  };
  // The 7 lines above plus 3 more: the failed creation, the message and the end of ShowDialog. It
  // must be an ASSERT, because the checks below index lines[7] and lines[8].
  ASSERT_GE(lines.size(), expected.size() + 3);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected);
  // The digit 8 at the front marks a failure code; the rest is left open, so the test does not
  // depend on which failure is reported when no runner is registered.
  EXPECT_EQ(lines[expected.size()].rfind("Pontis: CreateRunner(IRunnerAutomation) -> 0x8", 0), 0u)
      << lines[expected.size()];
  EXPECT_EQ(lines[expected.size() + 1].rfind(
                "Pontis: ShellMessageBox(0, \"Please install Kovrin 8.2 or a later version.\", 48, 0, -1, \"\")", 0),
            0u)
      << lines[expected.size() + 1];
  EXPECT_EQ(lines.back(), "Pontis: ShowDialog ends -> 0x00000001 S_FALSE, script line \"\"");
}

}  // namespace
}  // namespace pontis::test
