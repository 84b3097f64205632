// The opt-in trace: the switch, and the traced views of the runner and the host, whose lines
// a debug monitor receives.

#include "support/trace.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "engine/contracts/traced_host.h"
#include "engine/contracts/traced_runner.h"
#include "standins/standin_host.h"
#include "standins/standin_runner.h"
#include "support/com/owners.h"
#include "tests/win/debug_output.h"
#include "tests/win/trace_switch.h"

namespace pontis::test {
namespace {

// The trace lines received, each without its closing time ("0.3 ms"), which varies.
std::vector<std::string> TraceLines(DebugOutput& output) {
  std::vector<std::string> lines;
  static const std::regex time(R"(, [0-9]+\.[0-9] ms$)");
  for (const std::string& line : output.LinesStartingWith("Pontis: "))
    lines.push_back(std::regex_replace(line, time, ""));
  return lines;
}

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
  long rc = -7;
  Bstr server(L"http://archeon.example/"), database(L"Retail.Shop"), user(L"alice"), password(L"pw-secret"), none(L"");
  EXPECT_EQ(view1->ConnectArcheon(server.get(), database.get(), user.get(), password.get(), none.get(), 0, &rc), S_OK);
  Bstr option(L"verify_dir"), value;
  EXPECT_EQ(view1->GetRunnerOption(option.get(), value.receive(), 0, &rc), S_OK);
  Bstr list;
  EXPECT_EQ(view1->GetLoadedAddins(list.receive(), 0, &rc), RPC_E_DISCONNECTED);
  Bstr path(L"C:\\Tests\\Login"), addins;
  EXPECT_EQ(view2->GetTestAddins(path.get(), addins.receive(), 0, &rc), S_OK);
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
  EXPECT_EQ(view1->CallModuleFunction(function.get(), args.get(), result.receive(), 0, &rc), S_OK);
  EXPECT_EQ(result.view(), L"42");
  Bstr report(L"C:\\Reports\\run.xml");
  EXPECT_EQ(view3->SetLastReportPath(report.get(), 0, &rc), S_OK);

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
  };
  EXPECT_EQ(TraceLines(output), expected);
  for (const std::string& line : output.Lines()) EXPECT_EQ(line.find("pw-secret"), std::string::npos) << line;
  // The runner received every call as the module made it.
  EXPECT_EQ(runner->log().Count("ConnectArcheon"), 1u);
  EXPECT_EQ(runner->log().Count("CallModuleFunction"), 1u);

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
  const long rackRefs = host.rack().ref_count();
  const long archeonRefs = host.archeon().ref_count();
  const long locatorRefs = host.file_locator().ref_count();
  ComPtr<IObjectRack> rack(static_cast<IObjectRack*>(&host.rack()));
  TraceRack(&rack);

  DebugOutput output;
  {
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

}  // namespace
}  // namespace pontis::test
