// The engine object with the stand-in runner and host: its connection to the runner of the
// newest generation offered, its attachment to the host's rack, the time-outs, the setters
// and its end.

#include <windows.h>

#include <gtest/gtest.h>

#include "engine/CKelTest.h"
#include "standins/runner_registration.h"
#include "standins/standin_host.h"
#include "standins/standin_runner.h"
#include "support/com/object.h"

namespace pontis {
namespace {

using standins::HostParts;
using standins::RunnerClassRegistration;
using standins::StandinHost;
using standins::StandinRunner;

// The engine with its fields in view.
class ProbeKelTest : public CKelTest {
 public:
  long generation() const { return m_nGeneration; }
  IRunnerAutomation* runner() const { return m_spRunner.get(); }
  IRunnerAutomation2* runner2() const { return m_spRunner2.get(); }
  IRunnerAutomation3* runner3() const { return m_spRunner3.get(); }
  long launchTimeout() const { return m_nLaunchTimeout; }
  long callTimeout() const { return m_nCallTimeout; }
  const Bstr& commandLine() const { return m_bstrCommandLine; }
  // Not the opposite of the next check: with one or two of the three pointers set, both return
  // false, so a half-finished attachment satisfies neither.
  bool hasHostObjects() const { return m_spFileLocator && m_spOptions && m_spArcheonManager; }
  bool hasNoHostObjects() const { return !m_spFileLocator && !m_spOptions && !m_spArcheonManager; }
  // Stands in for a real launch. The flag decides whether the engine calls ReleaseRunner at its
  // end.
  void markRunnerStarted() { m_bRunnerStarted = true; }
  // Bars between the five values keep empty ones visible: a server S and a project P alone give
  // "S||P||".
  std::wstring setFields() const {
    return m_bstrSetServer.str() + L"|" + m_bstrSetDomain.str() + L"|" + m_bstrSetProject.str() + L"|" +
           m_bstrSetUser.str() + L"|" + m_bstrSetPassword.str();
  }
  const Bstr& testSet() const { return m_bstrTestSetParam; }
  const Bstr& resultsFolder() const { return m_bstrResultsFolder; }
};

// Creates an engine and keeps a pointer to its implementation for the probes.
struct Engine {
  // Creating the engine already connects it to a runner, so a test that wants one must have its
  // class registration in place before this constructor runs.
  Engine() {
    EXPECT_EQ(CreateComObject<ProbeKelTest>(nullptr, IID_KELTest, object.receive_void()), S_OK);
    // The cast down from the interface is valid because the line above created exactly this class.
    // The pointer holds no reference and lives as long as the engine does.
    probe = static_cast<ComObject<ProbeKelTest>*>(object.get());
    EXPECT_EQ(object.query(IID_IObjectRackClient, &rackClient), S_OK);
  }
  ComPtr<KELTest> object;
  ComPtr<IObjectRackClient> rackClient;
  ProbeKelTest* probe = nullptr;
};

TEST(EngineRunner, TakesTheNewestGenerationTheRunnerOffers) {
  // Each generation gets its own registration and engine, so the factory log read below holds the
  // requests of a single connection.
  for (int generation : {3, 2, 1}) {
    SCOPED_TRACE(testing::Message() << "generation " << generation);
    RunnerClassRegistration registration(generation);
    ASSERT_EQ(registration.status(), S_OK);
    Engine engine;
    EXPECT_EQ(engine.probe->generation(), generation);
    ASSERT_NE(engine.probe->runner(), nullptr);
    // The views are cumulative: generation 2 fills the first and second pointers and leaves the
    // third null.
    EXPECT_EQ(engine.probe->runner2() != nullptr, generation >= 2);
    EXPECT_EQ(engine.probe->runner3() != nullptr, generation == 3);
    // Every view is of the one runner object.
    StandinRunner* runner = registration.created().back().get();
    EXPECT_EQ(static_cast<IRunnerAutomation*>(runner), engine.probe->runner());
    // Asked newest first, each with every kind of server admitted.
    std::vector<std::wstring> asked;
    for (const auto& call : registration.factory_log().calls()) asked.push_back(call.args.at(0));
    // The requests stop at the first interface granted: generation 3 is asked once, generation 2
    // twice, generation 1 three times.
    std::vector<std::wstring> expected = {standins::GuidText(IID_IRunnerAutomation3)};
    if (generation <= 2) expected.push_back(standins::GuidText(IID_IRunnerAutomation2));
    if (generation == 1) expected.push_back(standins::GuidText(IID_IRunnerAutomation));
    EXPECT_EQ(asked, expected);
  }
}

TEST(EngineRunner, ReleasesTheRunnerOnlyWhenItStartedIt) {
  // The test holds its own reference, so the runner's log and count can still be read after the
  // engines are gone.
  auto runner = StandinRunner::Create(3);
  RunnerClassRegistration registration(runner);
  // Taken after the registration was made, so whatever that holds by now is part of the baseline.
  const long before = runner->ref_count();
  {
    Engine engine;
    EXPECT_GT(runner->ref_count(), before);
  }
  EXPECT_EQ(runner->log().Count("ReleaseRunner"), 0u);
  // The registration keeps one reference per runner it handed out.
  EXPECT_EQ(runner->ref_count(), before + 1) << "the engine let go of every view";
  {
    // The inner block destroys the engine before the checks below. This second engine differs from
    // the first by the flag alone, which ties the ReleaseRunner call to it.
    Engine engine;
    engine.probe->markRunnerStarted();
  }
  EXPECT_EQ(runner->log().Count("ReleaseRunner"), 1u);
  EXPECT_EQ(runner->ref_count(), before + 2);
}

TEST(EngineRunner, NoRunnerRegisteredStillGivesAWorkingEngine) {
  Engine engine;
  ASSERT_TRUE(engine.object);
  EXPECT_EQ(engine.probe->runner(), nullptr);
  // Generation 1 is also the value without a runner, so the number alone doesn't tell whether one
  // is connected; the runner pointer does.
  EXPECT_EQ(engine.probe->generation(), 1);
  StandinHost host;
  // Both values differ from the defaults of 90 and 600, so an engine that read them would show 5
  // below.
  host.options().SetLong(L"KovrinLaunchTimeoutSec", 5);
  host.options().SetLong(L"KovrinCallTimeoutSec", 5);
  EXPECT_EQ(engine.rackClient->SetRack(host.rack_unknown()), S_OK);
  EXPECT_TRUE(engine.probe->hasHostObjects());
  EXPECT_EQ(engine.probe->launchTimeout(), 90);
  EXPECT_EQ(engine.probe->callTimeout(), 600);
  // Without a runner the attachment succeeds but skips the options altogether, rather than reading
  // and discarding them.
  EXPECT_EQ(host.options().log().Count("GetOption"), 0u);
}

TEST(EngineHost, TimeoutsAreTakenFromIntegerOptionsOnly) {
  // A runner is needed here, since an engine without one doesn't read the time-outs.
  RunnerClassRegistration registration(3);
  struct Case {
    const char* what;
    Variant value;
    long expected;
  };
  std::vector<Case> cases;
  // The number 120 comes back in three types, so the type alone decides between 120 and the
  // default of 90.
  cases.push_back({"32-bit integer", Variant::FromLong(120), 120});
  cases.push_back({"16-bit integer", Variant::FromShort(120), 120});
  cases.push_back({"text holding a number", Variant::FromText(L"120"), 90});
  cases.push_back({"boolean", Variant::FromBool(true), 90});
  cases.push_back({"zero is taken as it is", Variant::FromLong(0), 0});
  // A 16-bit value must keep its sign when widened: -3 stays -3 and doesn't become 65533.
  cases.push_back({"negative is taken as it is", Variant::FromShort(-3), -3});
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new engine per case starts from the defaults, so no value carries over from the case
    // before.
    Engine engine;
    StandinHost host;
    // The value is moved out of the case, which is why the loop takes its cases by non-const
    // reference.
    host.options().Set(L"KovrinLaunchTimeoutSec", std::move(c.value));
    ASSERT_EQ(engine.rackClient->SetRack(host.rack_unknown()), S_OK);
    EXPECT_EQ(engine.probe->launchTimeout(), c.expected);
    EXPECT_EQ(engine.probe->callTimeout(), 600);
  }
  // A read that fails keeps the default.
  Engine engine;
  StandinHost host;
  // Had the engine used this value in spite of the failing read, the call time-out would be 30.
  host.options().SetLong(L"KovrinCallTimeoutSec", 30);
  host.options().SetResult("GetOption", E_FAIL);
  ASSERT_EQ(engine.rackClient->SetRack(host.rack_unknown()), S_OK);
  EXPECT_EQ(engine.probe->callTimeout(), 600);
  EXPECT_EQ(engine.probe->launchTimeout(), 90);
}

TEST(EngineHost, RackWithoutOptionsStillAttaches) {
  RunnerClassRegistration registration(3);
  Engine engine;
  HostParts parts;
  // Options are the one part a rack may lack: the attachment succeeds and the defaults stay. The
  // parts left out in the next test make it fail.
  parts.options = false;
  StandinHost host(parts);
  EXPECT_EQ(engine.rackClient->SetRack(host.rack_unknown()), S_OK);
  EXPECT_EQ(engine.probe->launchTimeout(), 90);
}

TEST(EngineHost, RequiredHostObjectsMissingFailTheAttachment) {
  RunnerClassRegistration registration(3);
  struct Case {
    const char* what;
    HostParts parts;
  };
  HostParts noLocator;
  noLocator.file_locator = false;
  HostParts noFrame;
  noFrame.frame_rack = false;
  HostParts noManager;
  noManager.archeon_manager = false;
  const Case cases[] = {{"no file locator", noLocator}, {"no frame rack", noFrame}, {"no Archeon manager", noManager}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine engine;
    StandinHost host(c.parts);
    EXPECT_EQ(engine.rackClient->SetRack(host.rack_unknown()), E_FAIL);
  }
  // A host that answers success without an object counts as missing too.
  Engine engine;
  StandinHost host;
  host.rack().Put(L"RACK_FILE_LOCATOR", nullptr);
  EXPECT_EQ(engine.rackClient->SetRack(host.rack_unknown()), E_FAIL);
}

TEST(EngineHost, DetachingReleasesTheHostObjects) {
  RunnerClassRegistration registration(3);
  Engine engine;
  StandinHost host;
  // Counts from before the attachment, so that the exact comparison after detaching finds any
  // reference the engine kept.
  const long locatorRefs = host.file_locator().ref_count();
  const long managerRefs = host.archeon().ref_count();
  ASSERT_EQ(engine.rackClient->SetRack(host.rack_unknown()), S_OK);
  EXPECT_TRUE(engine.probe->hasHostObjects());
  EXPECT_GT(host.file_locator().ref_count(), locatorRefs);
  EXPECT_GT(host.archeon().ref_count(), managerRefs);

  // A null rack is the way to detach, and it answers S_OK.
  ASSERT_EQ(engine.rackClient->SetRack(nullptr), S_OK);
  EXPECT_TRUE(engine.probe->hasNoHostObjects());
  EXPECT_EQ(host.file_locator().ref_count(), locatorRefs);
  EXPECT_EQ(host.archeon().ref_count(), managerRefs);
  EXPECT_NE(engine.probe->runner(), nullptr) << "the runner stays";
  // Starts as a non-null dummy, so a null afterwards proves that GetObject wrote the result.
  IUnknown* rack = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(engine.rackClient->GetObject(&rack), S_OK);
  EXPECT_EQ(rack, nullptr);
}

TEST(EngineHost, GetObjectHandsOutTheStoredRack) {
  Engine engine;
  EXPECT_EQ(engine.rackClient->GetObject(nullptr), E_POINTER);
  IUnknown* rack = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(engine.rackClient->GetObject(&rack), S_OK);
  EXPECT_EQ(rack, nullptr);

  StandinHost host;
  engine.rackClient->SetRack(host.rack_unknown());
  // Read after the attachment, so the engine's own references are already counted and the one
  // added below belongs to the caller.
  const long refs = host.rack().ref_count();
  ASSERT_EQ(engine.rackClient->GetObject(&rack), S_OK);
  EXPECT_EQ(rack, host.rack_unknown());
  EXPECT_EQ(host.rack().ref_count(), refs + 1);
  // Gives back the reference GetObject handed to the caller.
  rack->Release();
}

TEST(EngineSetters, KeepWhatTheScriptPassed) {
  Engine engine;
  Bstr first(L"-first");
  Bstr second(L"-second x");
  EXPECT_EQ(engine.object->SetCommandLineParameters(first.get()), S_OK);
  // A second call replaces the first text instead of adding to it, and the stored text gains a
  // space at its end.
  EXPECT_EQ(engine.object->SetCommandLineParameters(second.get()), S_OK);
  EXPECT_EQ(engine.probe->commandLine().str(), L"-second x ");
  // Null is refused and leaves the earlier text alone, while the empty string further down is
  // accepted and stored as a single space.
  EXPECT_EQ(engine.object->SetCommandLineParameters(nullptr), E_FAIL);
  EXPECT_EQ(engine.probe->commandLine().str(), L"-second x ");
  Bstr empty(L"");
  EXPECT_EQ(engine.object->SetCommandLineParameters(empty.get()), S_OK);
  EXPECT_EQ(engine.probe->commandLine().str(), L" ");

  Bstr server(L"S"), domain(L"D"), project(L"P"), user(L"U"), password(L"pw");
  EXPECT_EQ(engine.object->SetArcheonParams(server.get(), domain.get(), project.get(), user.get(), password.get()),
            S_OK);
  EXPECT_EQ(engine.probe->setFields(), L"S|D|P|U|pw");
  // Here null is accepted and clears its field: the domain D, user U and password from the call
  // before are gone, not kept.
  EXPECT_EQ(engine.object->SetArcheonParams(server.get(), nullptr, project.get(), nullptr, nullptr), S_OK);
  EXPECT_EQ(engine.probe->setFields(), L"S||P||");

  Bstr testSet(L"Nightly"), results(L"res");
  EXPECT_EQ(engine.object->SetArcheonTestSet(testSet.get()), S_OK);
  EXPECT_EQ(engine.object->SetResultsFolder(results.get()), S_OK);
  EXPECT_EQ(engine.probe->testSet().str(), L"Nightly");
  EXPECT_EQ(engine.probe->resultsFolder().str(), L"res");
}

}  // namespace
}  // namespace pontis
