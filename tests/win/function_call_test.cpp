// Function calls of a compiled module: the arguments on the way in and out, the report
// steps around the call, the failures and the flags.

#include <windows.h>

#include <gtest/gtest.h>

#include "frame/resource.h"
#include "support/module.h"
#include "support/text_format.h"
#include "tests/win/run_world.h"

namespace pontis::test {
namespace {

class CallProbe : public RunProbe {
 public:
  const std::vector<ArgsArrayEntry>& args() const { return m_args; }
  const Bstr& returnValue() const { return m_bstrReturnValue; }
  const Bstr& modulePath() const { return m_bstrModulePath; }
  const Bstr& funcName() const { return m_bstrFuncName; }
};

// A world whose engine is a CallProbe.
struct CallWorld : RunWorld {
  // The order matters: the first engine is taken off the rack before its pointer is dropped, and
  // the new one is attached last, once call and probe already point at it. The static_cast holds
  // because the object was created as a ComObject<CallProbe> one line earlier.
  explicit CallWorld(int generation = 3) : RunWorld(generation) {
    ComPtr<IObjectRackClient> old;
    engine.query(IID_IObjectRackClient, &old);
    old->SetRack(nullptr);
    engine.reset();
    EXPECT_EQ(CreateComObject<CallProbe>(nullptr, IID_KELTest, engine.receive_void()), S_OK);
    call = static_cast<ComObject<CallProbe>*>(engine.get());
    probe = call;
    ComPtr<IObjectRackClient> client;
    engine.query(IID_IObjectRackClient, &client);
    client->SetRack(host.rack_unknown());
  }
  // A plain pointer into the object that engine keeps alive; it must not be used after engine is
  // reset.
  CallProbe* call = nullptr;
};

TEST(FunctionCall, DirectionsValuesAndOutArgumentsThroughTheRunner) {
  CallWorld world(3);
  world.runner->state().function_value = L"42";
  world.runner->state().function_out_args = {L"r0", L"r1", L"r2"};
  world.runner->state().options[L"mismatch_break"] = L"on";
  Variant empty;
  Variant abc = Variant::FromText(L"abc");
  Variant five = Variant::FromLong(5);
  std::vector<std::wstring> handed;
  world.runner->OnCall("CallModuleFunction", [&](const standins::Call& call) { handed = call.args; });

  CallOutcome outcome =
      world.CallFuncEx(world.testFolder.path(), L"f", 0, 0, {*five.get(), RefTo(empty.get()), RefTo(abc.get())});
  ASSERT_EQ(outcome.hr, S_OK) << std::string(outcome.description.begin(), outcome.description.end());
  EXPECT_EQ(outcome.value, L"42");
  EXPECT_EQ(world.call->returnValue().str(), L"42");

  // Directions 0, 1, 2; the runner was handed "5", "" and "abc".
  const auto& args = world.call->args();
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0].direction, 0);
  EXPECT_EQ(args[0].inValue, L"5");
  EXPECT_EQ(args[1].direction, 1);
  EXPECT_EQ(args[1].inValue, L"");
  EXPECT_EQ(args[2].direction, 2);
  EXPECT_EQ(args[2].inValue, L"abc");
  ASSERT_GE(handed.size(), 2u);
  EXPECT_EQ(handed[0], L"f");
  EXPECT_NE(handed[1].find(L"5"), std::wstring::npos) << "the argument array as the runner got it";

  // The two variables hold the runner's strings; the literal stays.
  ASSERT_EQ(empty.type(), VT_BSTR);
  EXPECT_STREQ(V_BSTR(empty.get()), L"r1");
  ASSERT_EQ(abc.type(), VT_BSTR);
  EXPECT_STREQ(V_BSTR(abc.get()), L"r2");
  EXPECT_EQ(five.type(), VT_I4);
  EXPECT_EQ(args[1].outValue, L"r1");
  EXPECT_EQ(args[2].outValue, L"r2");

  // Steps: started (status 2) with the ended one nested under it.
  EXPECT_EQ(world.ReportEvents(),
            (std::vector<std::string>{"User:Start Kovrin Function (f)", "PauseAppendMode", "RestartAppendMode",
                                      "User:Kovrin Function Results"}));
  const auto& events = world.host.report().events();
  EXPECT_EQ(*events[0].Property(L"StepInfo"), L"Function f started");
  EXPECT_EQ(*events[0].Property(L"StepHtmlInfo"), L"Function started");
  EXPECT_EQ(*events[0].Property(L"Status"), L"2");
  EXPECT_EQ(events[0].Property(L"ReporterDispatch"), nullptr);
  EXPECT_EQ(*events[3].Property(L"StepInfo"), L"Function f ended\nReturn value is: 42");
  EXPECT_EQ(*events[3].Property(L"StepHtmlInfo"), L"Function <font color=blue>f</font> ended");
  EXPECT_EQ(*events[3].Property(L"Status"), L"2");
  EXPECT_EQ(*events[3].Property(L"DllIconIndex"), L"208");
  EXPECT_NE(events[3].Property(L"ReporterDispatch"), nullptr);
  const auto& reportLog = world.host.report().log();
  EXPECT_EQ(reportLog.Count("EnterNode"), 1u);
  EXPECT_EQ(reportLog.Count("LeaveNode"), 1u);
  EXPECT_EQ(world.runner->state().options[L"mismatch_break"], L"on") << "restored";
  EXPECT_EQ(world.call->callKind(), 1);
}

TEST(FunctionCall, FailedCallWritesTheEndedStepAsFailed) {
  struct Case {
    const char* name;
    HRESULT hr;
    long rc;
    UINT text;
    bool described;
  } cases[] = {
      {"return code -1", S_OK, -1, IDS_FUNCTION_CALL_FAILED, true},
      {"other failure", E_FAIL, 0, IDS_FUNCTION_GENERAL_ERROR, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallWorld world(2);
    world.runner->SetResult("CallModuleFunction", c.hr, c.rc);
    world.runner->state().function_out_args = {L"changed"};
    Variant variable = Variant::FromText(L"kept");
    CallOutcome outcome = world.CallFuncEx(world.testFolder.path(), L"f", 0, -1, {RefTo(variable.get())});
    EXPECT_EQ(outcome.hr, E_FAIL);
    EXPECT_EQ(outcome.value, L"(untouched)");
    EXPECT_EQ(outcome.description, c.described ? LoadText(c.text) : std::wstring());
    EXPECT_STREQ(V_BSTR(variable.get()), L"kept") << "nothing copied back";
    EXPECT_EQ(world.runner->log().Count("CloseRunner"), 0u) << "never closed after a failed call";
    const auto& events = world.host.report().events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(*events[1].Property(L"Status"), L"1");
    EXPECT_EQ(*events[1].Property(L"StepInfo"), L"Function f ended\nReturn value is: \n" + LoadText(c.text) + L"\n");
    EXPECT_EQ(*events[1].Property(L"StepHtmlInfo"),
              L"Function <font color=blue>f</font> ended<br><font color=red>" + LoadText(c.text) + L"</font>");
  }
}

// Each step takes the host's reporter once and keeps to it: a reporter that leaves the rack
// after the started step is not looked for again, and the node is left where it was entered.
TEST(FunctionCall, ReporterThatLeavesTheRackAfterTheStartedStep) {
  CallWorld world(3);
  world.host.report().OnCall("AddEvent", [&](const standins::Call&) { world.host.rack().Remove(L"TestReport"); });
  CallOutcome outcome = world.CallFuncEx(world.testFolder.path(), L"f", 0, 0, {});
  EXPECT_EQ(outcome.hr, S_OK) << standins::Utf8(outcome.description);
  const auto& reportLog = world.host.report().log();
  EXPECT_EQ(reportLog.Count("AddEvent"), 1u) << "only the started step reached the reporter";
  EXPECT_EQ(reportLog.Count("EnterNode"), 1u);
  EXPECT_EQ(reportLog.Count("LeaveNode"), 1u);
}

// The host's report nesting stays whole when the ended step's own event is refused.
TEST(FunctionCall, EndedStepLeavesTheNodeAlsoWhenItsEventIsRefused) {
  for (bool callFails : {false, true}) {
    SCOPED_TRACE(callFails ? "failed call" : "successful call");
    CallWorld world(2);
    if (callFails) world.runner->SetResult("CallModuleFunction", S_OK, -1);
    int events = 0;
    world.host.report().OnCall("AddEvent", [&](const standins::Call&) {
      if (++events == 2) world.host.report().SetResult("AddEvent", E_FAIL);
    });
    CallOutcome outcome = world.CallFuncEx(world.testFolder.path(), L"f", 0, 0, {});
    EXPECT_EQ(outcome.hr, callFails ? E_FAIL : S_OK);
    EXPECT_EQ(world.host.report().events().size(), 1u);
    EXPECT_EQ(world.host.report().log().Count("EnterNode"), 1u);
    EXPECT_EQ(world.host.report().log().Count("LeaveNode"), 1u);
  }
}

// The values put into the step's HTML are escaped; the message's own markup is not.
TEST(FunctionCall, ValuesInTheStepsHtmlAreEscaped) {
  CallWorld world(2);
  world.runner->SetResult("CallModuleFunction", S_OK, -1);
  CallOutcome outcome = world.CallFuncEx(world.testFolder.path(), L"<b>f&g</b>", 0, 0, {});
  EXPECT_EQ(outcome.hr, E_FAIL);
  const auto& events = world.host.report().events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(*events[1].Property(L"StepHtmlInfo"),
            L"Function <font color=blue>&lt;b&gt;f&amp;g&lt;/b&gt;</font> ended<br><font color=red>" +
                LoadText(IDS_FUNCTION_CALL_FAILED) + L"</font>");
  EXPECT_EQ(*events[1].Property(L"StepInfo"),
            L"Function <b>f&g</b> ended\nReturn value is: \n" + LoadText(IDS_FUNCTION_CALL_FAILED) + L"\n")
      << "the plain text stays as it is";
  EXPECT_EQ(*events[0].Property(L"NodeName"), L"Start Kovrin Function (<b>f&g</b>)");
}

TEST(FunctionCall, ModuleThatIsNoCompiledModuleWritesNoStep) {
  {
    CallWorld world(3);
    world.runner->SetResult("LoadModuleEx", S_OK, -10450);
    CallOutcome outcome = world.CallFuncEx(world.testFolder.path(), L"f", 0, 0, {});
    EXPECT_EQ(outcome.hr, E_FAIL);
    EXPECT_EQ(outcome.description, LoadText(IDS_NOT_A_COMPILED_MODULE));
    EXPECT_TRUE(world.host.report().events().empty());
    EXPECT_EQ(world.runner->log().Count("CallModuleFunction"), 0u);
  }
  // Another load failure gives the runner's own text, or no description without one.
  CallWorld world(3);
  world.runner->SetResult("LoadModuleEx", S_OK, -5);
  world.runner->state().last_error_text = L"syntax error";
  CallOutcome outcome = world.CallFuncEx(world.testFolder.path(), L"f", 0, 0, {});
  EXPECT_EQ(outcome.hr, E_FAIL);
  EXPECT_EQ(outcome.description, FormatText(LoadText(IDS_FUNCTION_EXECUTION_ERROR), {L"syntax error"}));
  world.runner->state().last_error_text.clear();
  outcome = world.CallFuncEx(world.testFolder.path(), L"f", 0, 0, {});
  EXPECT_EQ(outcome.hr, E_FAIL);
  EXPECT_EQ(outcome.description, L"");
}

TEST(FunctionCall, ModuleLoadingByGenerationAndClosing) {
  for (int generation : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "generation " << generation);
    CallWorld world(generation);
    CallOutcome outcome = world.CallFuncEx(world.testFolder.path(), L"f", 0, 1, {});
    ASSERT_EQ(outcome.hr, S_OK);
    std::wstring doubled;
    for (wchar_t c : world.testFolder.path()) {
      doubled += c;
      if (c == L'\\') doubled += L'\\';
    }
    if (generation == 1) {
      EXPECT_EQ(world.runner->log().Find("LoadModule")->args.at(0), doubled);
    } else {
      EXPECT_EQ(world.runner->log().Find("LoadModuleEx")->args,
                (std::vector<std::wstring>{world.testFolder.path(), L"1", L"0"}));
    }
    EXPECT_EQ(world.runner->log().Count("CloseRunner"), 0u) << "bCloseApp 1 leaves the runner open";
    EXPECT_TRUE(world.call->args().empty());
  }
  CallWorld world(3);
  ASSERT_EQ(world.CallFuncEx(world.testFolder.path(), L"f", 0, -1, {}).hr, S_OK);
  EXPECT_EQ(world.runner->log().Count("CloseRunner"), 1u);
  EXPECT_EQ(world.clock.slept(), 5000u) << "the pause after closing";
}

TEST(FunctionCall, MinimizedRunnerWindowIsRestoredAfterSuccessOnly) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failed call" : "successful call");
    CallWorld world(3);
    world.runner->SetWindowShown(true);
    HWND window = world.runner->main_window();
    ASSERT_NE(window, nullptr);
    bool minimizedDuringCall = false;
    world.runner->OnCall("CallModuleFunction", [&](const standins::Call&) { minimizedDuringCall = IsIconic(window); });
    if (fail) world.runner->SetResult("CallModuleFunction", S_OK, -1);
    world.CallFuncEx(world.testFolder.path(), L"f", 1, 0, {});
    EXPECT_TRUE(minimizedDuringCall);
    EXPECT_EQ(IsIconic(window) != FALSE, fail);
  }
}

}  // namespace
}  // namespace pontis::test
