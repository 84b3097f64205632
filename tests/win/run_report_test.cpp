// What a test run leaves in the host's report and hands the runner: the report path and the
// append mode of a generation-3 runner, the final status of the test's event, the test step
// and the incompatible-report step with their property types, a host without a reporter,
// and the test parameters in the encoded and the positional form.

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>

#include "support/module.h"
#include "tests/win/run_world.h"

namespace pontis::test {

// A host reporter that keeps the VARIANT type of each property, which the stand-in report
// renders as text only.
struct TypedProperty {
  std::wstring key;
  VARTYPE vt = VT_EMPTY;
  std::wstring text;              // standins::RenderVariant of the value
  long number = 0;                // VT_I4 and VT_BOOL values
  IUnknown* identity = nullptr;   // of an object value; no reference is kept
};

// One AddEvent call as the reporter received it. The properties keep the order in which the
// dictionary listed its keys, so a test can compare the order as well as the content.
struct TypedEvent {
  std::wstring type;
  std::vector<TypedProperty> properties;

  // Gives the first property with exactly this key, upper and lower case included, or null when
  // there is none. The pointer leads into the vector, so it holds only while the event stays in
  // place.
  const TypedProperty* Find(const std::wstring& key) const {
    for (const auto& property : properties) {
      if (property.key == key) return &property;
    }
    return nullptr;
  }
  std::vector<std::wstring> Keys() const {
    std::vector<std::wstring> keys;
    for (const auto& property : properties) keys.push_back(property.key);
    return keys;
  }
};

// A reference-counted COM object that deletes itself on the last Release, so it has to be created
// with new. Tests read its public fields directly through a plain pointer while the host holds the
// reference.
class TypedReport final : public ITestReport {
 public:
  TypedReport() = default;
  TypedReport(const TypedReport&) = delete;
  TypedReport& operator=(const TypedReport&) = delete;

  // An event's id is its position plus one: events[0] has id 1.
  std::vector<TypedEvent> events;
  std::vector<std::pair<long, long>> statuses;  // SetEventStatus (event id, status)
  // AddEvent of a "User" step throws, as a host object that breaks the COM rules would.
  bool throwOnStep = false;

  // Answers for IUnknown and ITestReport only. For another interface the caller gets null and
  // E_NOINTERFACE.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_ITestReport)) return E_NOINTERFACE;
    *object = static_cast<ITestReport*>(this);
    // The pointer handed out carries its own reference, which the caller releases.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local because refs_ is gone once the object has deleted itself.
    const long refs = InterlockedDecrement(&refs_);
    if (refs == 0) delete this;
    return static_cast<ULONG>(refs);
  }
  HRESULT STDMETHODCALLTYPE Reserved03() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved04() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved05() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved06() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved10() override { return E_NOTIMPL; }

  // Records the event only after its whole dictionary was read. When Read fails or the step
  // throws, nothing is appended and eventId is left as it was, so the events list holds just the
  // calls that succeeded.
  HRESULT STDMETHODCALLTYPE AddEvent(BSTR eventType, IDispatch* properties, long, long* eventId) override {
    if (!eventId) return E_POINTER;
    TypedEvent event;
    event.type = std::wstring(BstrView(eventType));
    // Only "User" steps throw. The append-mode events still get through, which lets a test see
    // that the run went on after the lost step.
    if (throwOnStep && event.type == L"User") throw std::runtime_error("the host's report fails");
    // The append-mode events come with a null dictionary and are recorded with no properties.
    if (properties) {
      const HRESULT hr = Read(properties, &event);
      if (FAILED(hr)) return hr;
    }
    // Appending comes before the id is taken from the size, so the first event gets id 1 and 0 is
    // never handed out.
    events.push_back(std::move(event));
    *eventId = static_cast<long>(events.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnterNode(long, long* value) override {
    if (value) *value = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE LeaveNode(long* value) override {
    if (value) *value = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetEventStatus(long eventId, long status) override {
    statuses.emplace_back(eventId, status);
    return S_OK;
  }

 private:
  // Calls a member by name through IDispatch: the name is first turned into an id, then invoked
  // with one positional argument, or with none when argument is null. A name the object does not
  // know returns the error of GetIDsOfNames.
  static HRESULT Invoke(IDispatch* object, const wchar_t* name, WORD flags, VARIANT* argument, VARIANT* result) {
    DISPID id = DISPID_UNKNOWN;
    // GetIDsOfNames takes non-const strings but only reads them, so the cast is enough and no copy
    // is made.
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    const HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    DISPPARAMS params = {argument, nullptr, argument ? 1u : 0u, 0};
    return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, nullptr);
  }

  // Walks the dictionary the way a script would: "Keys" gives the array of keys, then "Item" is
  // read for each one. It stops at the first failure and may leave the event half filled; AddEvent
  // then drops that event.
  static HRESULT Read(IDispatch* dictionary, TypedEvent* event) {
    Variant keys;
    HRESULT hr = Invoke(dictionary, L"Keys", DISPATCH_METHOD, nullptr, keys.receive());
    if (FAILED(hr)) return hr;
    // The type must be exactly an array of VARIANT, because the elements are read as VARIANTs
    // below. An array of strings, for instance, would have another layout and is refused.
    if (keys.type() != (VT_ARRAY | VT_VARIANT)) return DISP_E_TYPEMISMATCH;
    VariantArrayAccess elements(V_ARRAY(keys.get()));
    if (FAILED(elements.status())) return elements.status();
    for (ULONG i = 0; i < elements.size(); ++i) {
      Variant key;
      // The key gets its own copy, so clearing it at the end of the pass leaves the array's
      // element intact.
      VariantCopy(key.get(), &elements[i]);
      Variant item;
      hr = Invoke(dictionary, L"Item", DISPATCH_PROPERTYGET, key.get(), item.receive());
      if (FAILED(hr)) return hr;
      TypedProperty property;
      property.key = standins::RenderVariant(key.get());
      property.vt = item.type();
      property.text = standins::RenderVariant(item.get());
      if (item.type() == VT_I4) property.number = V_I4(item.get());
      // VARIANT_TRUE is -1, so a true property has number -1 and must be compared with
      // VARIANT_TRUE, not with 1.
      if (item.type() == VT_BOOL) property.number = V_BOOL(item.get());
      // IDispatch derives from IUnknown and both pointers share the same place in the VARIANT, so
      // V_UNKNOWN serves both types. A null object leaves identity null.
      if ((item.type() == VT_DISPATCH || item.type() == VT_UNKNOWN) && V_UNKNOWN(item.get())) {
        ComPtr<IUnknown> identity;
        // COM promises the same IUnknown pointer for the same object whichever interface is asked,
        // so this is the pointer to compare. The reference ends with the block, and the stored
        // pointer must not be called through.
        V_UNKNOWN(item.get())->QueryInterface(IID_IUnknown, identity.receive_void());
        property.identity = identity.get();
      }
      event->properties.push_back(std::move(property));
    }
    return S_OK;
  }

  // Starts at 1 for the creator, who has to release it after handing the object on, as
  // UseTypedReport does.
  long refs_ = 1;
};

namespace {

using standins::Location;
using standins::StandinRunner;

const wchar_t kArcheonTest[] = L"Subject\\Tests\\Login";

std::string Utf8(const std::wstring& text) { return standins::Utf8(text); }

std::vector<Variant> Texts(std::initializer_list<const wchar_t*> texts) {
  std::vector<Variant> values;
  for (const wchar_t* text : texts) values.push_back(Variant::FromText(text));
  return values;
}

// Makes the host look connected to an Archeon project, which the cases with a test path on Archeon
// rely on. It has to be called before the run.
void ConnectHost(RunWorld& world) {
  auto& archeon = world.host.archeon().state();
  archeon.connected = 1;
  archeon.server = L"srv";
  archeon.project = L"Proj";
}

// Puts a typed reporter in place of the stand-in report; the rack keeps it alive.
TypedReport* UseTypedReport(RunWorld& world) {
  // The new object has one reference, held here. Once the rack has it, that reference is given up,
  // so the returned pointer is borrowed: callers must not release it, nor use it after the world
  // is gone or the entry is replaced.
  auto* report = new TypedReport();
  world.host.rack().Put(L"TestReport", report);
  report->Release();
  return report;
}

// The value expected in the "DllPAth" property: the file path of the module whose handle
// ModuleInstance() gives. The buffer has one character more than the length passed, and the
// returned length sets the size of the string.
std::wstring ModulePath() {
  wchar_t path[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameW(ModuleInstance(), path, MAX_PATH);
  return std::wstring(path, length);
}

// Gives the pointer by which COM objects are compared, as TypedReport::Read does for object
// properties. It carries no reference, so the caller must keep the object alive while comparing.
IUnknown* Identity(IUnknown* object) {
  ComPtr<IUnknown> identity;
  object->QueryInterface(IID_IUnknown, identity.receive_void());
  return identity.get();
}

// The runner's run ends this way.
enum class End { kPassed, kFailed, kStopped, kOtherCode };

void PlayEnd(StandinRunner& runner, End end) {
  switch (end) {
    case End::kPassed: break;
    case End::kFailed: runner.state().run_failed = 1; break;
    case End::kStopped: runner.state().status[3] = L"STOPPED"; break;
    case End::kOtherCode: runner.SetResult("GetRunResult", S_OK, -3); break;
  }
}

// Checks both what reaches the runner and when: the path has to arrive before the first report
// event. The runner's return code for it does not matter, so with -4 the run still ends with S_OK
// and result 0.
TEST(RunReport, ReportPathIsHandedOnlyToGenerationThree) {
  struct Case {
    const char* name;
    int generation;
    std::function<void(standins::StandinOptions&)> option;
    // What the runner returns from SetLastReportPath; it plays no part when the path is not
    // forwarded.
    long forwardRc;
    bool forwarded;
  };
  auto text = [](standins::StandinOptions& o) { o.SetText(L"LastReportPath", L"C:\\Reports\\run 1"); };
  const std::vector<Case> cases = {
      {"generation 3", 3, text, 0, true},
      {"generation 3, the runner refuses the path", 3, text, -4, true},
      {"generation 3, option not a string", 3, [](standins::StandinOptions& o) { o.SetLong(L"LastReportPath", 1); },
       0, false},
      {"generation 3, no option", 3, [](standins::StandinOptions&) {}, 0, false},
      {"generation 2", 2, text, 0, false},
      {"generation 1", 1, text, 0, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.name);
    RunWorld world(c.generation);
    c.option(world.host.options());
    world.runner->SetResult("SetLastReportPath", S_OK, c.forwardRc);
    // A start value that no run here produces, so a callback that never ran cannot pass for the
    // expected 0.
    size_t eventsWhenForwarded = 99;
    // The runner and the report keep separate logs, which say nothing about their order. Counting
    // the report's events inside the runner's call ties the two together.
    world.runner->OnCall("SetLastReportPath",
                         [&](const standins::Call&) { eventsWhenForwarded = world.host.report().events().size(); });
    const RunOutcome outcome = world.RunEx(world.testFolder.path(), -1, 0);
    EXPECT_EQ(outcome.hr, S_OK) << Utf8(outcome.description);
    EXPECT_EQ(outcome.result, 0);
    const auto& log = world.runner->log();
    // Stops the case when the count is wrong, because the call found below is dereferenced.
    ASSERT_EQ(log.Count("SetLastReportPath"), c.forwarded ? 1u : 0u);
    if (c.forwarded) {
      EXPECT_EQ(log.Find("SetLastReportPath")->args, (std::vector<std::wstring>{L"C:\\Reports\\run 1", L"0"}));
      EXPECT_EQ(eventsWhenForwarded, 0u) << "before the test step";
    }
    const size_t pauses = world.host.report().EventsOfType(L"PauseAppendMode").size();
    const size_t restarts = world.host.report().EventsOfType(L"RestartAppendMode").size();
    EXPECT_EQ(pauses, c.generation == 3 ? 1u : 0u);
    EXPECT_EQ(restarts, c.generation == 3 ? 1u : 0u);
    // Steps carry their dictionary, the append events none; all at the top level.
    std::vector<std::vector<std::wstring>> added;
    for (const auto& call : world.host.report().log().calls()) {
      if (call.op == "AddEvent") added.push_back(call.args);
    }
    std::vector<std::vector<std::wstring>> expected;
    const std::vector<std::wstring> step = {L"User", L"(dictionary)", L"0"};
    // Generation 3 writes its step before the run and then sends the pause and restart events.
    // Generation 2 writes two steps, the test step and the incompatible-report step, while
    // generation 1 writes just the test step.
    if (c.generation == 3) {
      expected = {step, {L"PauseAppendMode", L"(null)", L"0"}, {L"RestartAppendMode", L"(null)", L"0"}};
    } else {
      expected = {step};
      if (c.generation == 2) expected.push_back(step);
    }
    EXPECT_EQ(added, expected);
  }
}

// In generation 3 the step is already in the report when the run ends, so its outcome is set later
// through SetEventStatus. The cases show how result, error text and event status go together when
// the end is not a plain pass.
TEST(RunReport, GenerationThreeEventStatusFollowsTheOutcome) {
  struct Case {
    const char* name;
    std::function<void(StandinRunner&)> setup;
    HRESULT hr;
    // No value means the result is not checked, as when GetRunResult itself fails.
    std::optional<int> result;
    std::wstring description;
    long status;  // of the test's event; -1: never set
  };
  const std::vector<Case> cases = {
      {"other runner code", [](StandinRunner& r) { PlayEnd(r, End::kOtherCode); }, S_OK, -3, L"", -1},
      // An unreadable result is a failed run, in the report as for the host.
      {"end-of-test result unreadable", [](StandinRunner& r) { r.SetResult("GetRunResult", E_FAIL); }, E_FAIL,
       std::nullopt, L"Failed to run Kovrin test.", 1},
      {"start refused, results not writable, with a text",
       [](StandinRunner& r) {
         // With this code the host's description depends on the runner's last error text: "disk
         // full" is appended to the fixed sentence, and without a text the description stays
         // empty. Another code such as -77 gives "Failed to run Kovrin test." instead.
         r.SetResult("RunOpenTestEx", S_OK, -10001);
         r.state().last_error_text = L"disk full";
       },
       E_FAIL, -10001, L"Kovrin test execution failed. Kovrin reported the following error:\n\ndisk full", 1},
      {"start refused, results not writable, no text",
       [](StandinRunner& r) { r.SetResult("RunOpenTestEx", S_OK, -10001); }, E_FAIL, -10001, L"", 1},
      {"start refused with another code", [](StandinRunner& r) { r.SetResult("RunOpenTestEx", S_OK, -77); }, E_FAIL,
       -77, L"Failed to run Kovrin test.", 1},
      {"stopped with an error text",
       [](StandinRunner& r) {
         // The error text is what turns the stop into a failure for the host: a stopped run
         // without one returns S_OK with the same result -2, as TestStepPropertiesAndTypes shows.
         PlayEnd(r, End::kStopped);
         r.state().last_error_text = L"boom";
       },
       E_FAIL, -2, L"Kovrin test execution failed. Kovrin reported the following error:\n\nboom", 1},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.name);
    RunWorld world(3);
    c.setup(*world.runner.get());
    const RunOutcome outcome = world.RunEx(world.testFolder.path(), -1, 0);
    EXPECT_EQ(outcome.hr, c.hr);
    if (c.result) {
      EXPECT_EQ(outcome.result, *c.result);
    }
    EXPECT_EQ(outcome.description, c.description);
    // The list is the same for each case, also when the start was refused: an append mode that was
    // paused is always restarted.
    EXPECT_EQ(world.ReportEvents(),
              (std::vector<std::string>{"User:Run Kovrin Test", "PauseAppendMode", "RestartAppendMode"}));
    const auto& step = world.host.report().events().front();
    EXPECT_EQ(*step.Property(L"Status"), L"0") << "written before the run";
    // The property above keeps the first value, while the later SetEventStatus call shows up here.
    // In the first case it stays -1, since a code such as -3 says neither passed nor failed.
    EXPECT_EQ(step.status, c.status);
    EXPECT_EQ(world.host.report().log().Count("SetEventStatus"), c.status == -1 ? 0u : 1u);
  }
}

// Generations 1 and 2 have no event before the run; a run that does not start marks the
// event with id 0 as failed and writes no step.
TEST(RunReport, RunThatDoesNotStartMarksEventZeroFailed) {
  for (int generation : {2, 1}) {
    SCOPED_TRACE(testing::Message() << "generation " << generation);
    RunWorld world(generation);
    // Generation 1 starts a test through RunOpenTest, the later ones through RunOpenTestEx, so the
    // refusal has to be put on the call that the generation really makes.
    world.runner->SetResult(generation == 1 ? "RunOpenTest" : "RunOpenTestEx", S_OK, -77);
    const RunOutcome outcome = world.RunEx(world.testFolder.path(), -1, 0);
    EXPECT_EQ(outcome.hr, E_FAIL);
    EXPECT_EQ(outcome.description, L"Failed to run Kovrin test.");
    EXPECT_TRUE(world.host.report().events().empty());
    ASSERT_EQ(world.host.report().log().Count("SetEventStatus"), 1u);
    // The arguments are the event id 0 and the status 1 for failed.
    EXPECT_EQ(world.host.report().log().Find("SetEventStatus")->args, (std::vector<std::wstring>{L"0", L"1"}));
  }
}

// Uses generation 2, where the step is written after the run and so carries the final status
// itself. The typed reporter is needed because the text rendering cannot tell a VT_I4 from a
// VT_BSTR with the same digits.
TEST(RunReport, TestStepPropertiesAndTypes) {
  struct Case {
    End end;
    int result;
    // No value means that the step has no "Status" key at all, which is different from a status of
    // 0.
    std::optional<long> status;
  } cases[] = {
      {End::kPassed, 0, 0L}, {End::kFailed, -1, 1L}, {End::kStopped, -2, 1L}, {End::kOtherCode, -3, std::nullopt}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i);
    RunWorld world(2);
    TypedReport* report = UseTypedReport(world);
    // The host passes a name that it locates in the test folder.
    world.host.file_locator().Map(L"Login", Location{world.testFolder.path(), L""});
    world.runner->state().options[L"verify_dir"] = L"C:\\Results\\Login\\res7";
    PlayEnd(*world.runner.get(), c.end);

    const RunOutcome outcome = world.RunEx(L"Login", -1, 0);
    EXPECT_EQ(outcome.hr, S_OK) << Utf8(outcome.description);
    EXPECT_EQ(outcome.result, c.result);
    // The second event is the incompatible-report step, which has its own test below.
    ASSERT_EQ(report->events.size(), 2u);
    const TypedEvent& step = report->events[0];
    EXPECT_EQ(step.type, L"User");
    std::vector<std::wstring> keys = {L"ReporterDispatch", L"ViewType", L"ForceSaveSnapShot", L"StepPlainTxt",
                                      L"NodeName"};
    // The key sits between "NodeName" and the three icon keys, and the comparison is by order. A
    // run that ends with -3 therefore has eight keys, the others nine.
    if (c.status) keys.push_back(L"Status");
    for (const wchar_t* key : {L"DllPAth", L"DllIconIndex", L"DllIconSelIndex"}) keys.push_back(key);
    EXPECT_EQ(step.Keys(), keys);

    const TypedProperty* dispatch = step.Find(L"ReporterDispatch");
    ASSERT_NE(dispatch, nullptr);
    EXPECT_EQ(dispatch->vt, VT_DISPATCH);
    // Compares COM identities, since the engine may hand out another interface pointer than the
    // one the test holds.
    EXPECT_EQ(dispatch->identity, Identity(world.engine.get()));
    // An ASSERT inside this lambda leaves only the lambda, so one missing property does not keep
    // the rest from being checked. The same holds for expectLong.
    auto expectText = [&](const wchar_t* key, const std::wstring& text) {
      const TypedProperty* property = step.Find(key);
      ASSERT_NE(property, nullptr) << Utf8(key);
      EXPECT_EQ(property->vt, VT_BSTR) << Utf8(key);
      EXPECT_EQ(property->text, text) << Utf8(key);
    };
    auto expectLong = [&](const wchar_t* key, long value) {
      const TypedProperty* property = step.Find(key);
      ASSERT_NE(property, nullptr) << Utf8(key);
      EXPECT_EQ(property->vt, VT_I4) << Utf8(key);
      EXPECT_EQ(property->number, value) << Utf8(key);
    };
    expectText(L"ViewType", L"Sell.Explorer.2");
    const TypedProperty* force = step.Find(L"ForceSaveSnapShot");
    ASSERT_NE(force, nullptr);
    EXPECT_EQ(force->vt, VT_BOOL);
    EXPECT_EQ(force->number, VARIANT_TRUE);
    // The located path, not the name the host passed.
    expectText(L"StepPlainTxt", L"Call to Kovrin Test\n" + world.testFolder.path());
    expectText(L"NodeName", L"Run Kovrin Test");
    if (c.status) expectLong(L"Status", *c.status);
    expectText(L"DllPAth", ModulePath());
    expectLong(L"DllIconIndex", 201);
    expectLong(L"DllIconSelIndex", 201);
    EXPECT_TRUE(report->statuses.empty()) << "generation 2 writes the final status with the step";
  }
}

// One run and the results folder its second step should name. An empty given stands for the
// world's test folder, which is not known when the table is built.
struct IncompatibleCase {
  const char* name;
  int generation;
  std::wstring given;
  // What the host's locator answers for given; nullopt leaves the name unmapped. When archeon_path
  // is empty, the test fills in the test folder as the file system path.
  std::optional<Location> location;
  const wchar_t* option;  // the runner option that names the results
  std::wstring value;
  // When not 0, reading the option named above gives this return code, so the results name cannot
  // be had.
  long optionRc;
  // A leading "T\" stands for the test folder and is replaced before the comparison.
  std::optional<std::wstring> folder;  // named in the step; nullopt: no step
};

// The folder is the path as the host passed it, a backslash and the results name. From verify_dir
// only the last part counts: "Login" with "C:\Results\Login\res7" gives "Login\res7". From
// db_run_name the whole value is used, so "Run\4" stays whole and gives "Tests\Login\Run\4".
TEST(RunReport, IncompatibleReportStepNamesTheResultsFolder) {
  const std::vector<IncompatibleCase> cases = {
      {"file system, last part of verify_dir, path as passed", 2, L"Login", Location{L"", L""}, L"verify_dir",
       L"C:\\Results\\Login\\res7", 0, L"Login\\res7"},
      {"verify_dir without a backslash", 2, L"", std::nullopt, L"verify_dir", L"res8", 0, L"T\\res8"},
      {"Archeon path, db_run_name", 2, kArcheonTest, std::nullopt, L"db_run_name", L"Run_3", 0,
       L"Subject\\Tests\\Login\\Run_3"},
      {"located on Archeon", 2, L"Tests\\Login", Location{L"", kArcheonTest}, L"db_run_name", L"Run\\4", 0,
       L"Tests\\Login\\Run\\4"},
      {"results name unreadable", 2, L"", std::nullopt, L"verify_dir", L"C:\\r\\res9", -1, std::nullopt},
      {"generation 1 writes none", 1, L"", std::nullopt, L"verify_dir", L"C:\\r\\res9", 0, std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const IncompatibleCase& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.name);
    RunWorld world(c.generation);
    ConnectHost(world);
    TypedReport* report = UseTypedReport(world);
    const std::wstring given = c.given.empty() ? world.testFolder.path() : c.given;
    if (c.location) {
      // A copy, because the table is const and the folder differs for each world.
      Location location = *c.location;
      if (location.archeon_path.empty()) location.file_system_path = world.testFolder.path();
      world.host.file_locator().Map(given, location);
    }
    world.runner->state().options[c.option] = c.value;
    if (c.optionRc) {
      // The failure is set from inside the call, and only when the results option is asked for, so
      // that options read before it, such as mismatch_break, still succeed.
      world.runner->OnCall("GetRunnerOption", [&](const standins::Call& call) {
        if (call.args.at(0) == c.option) world.runner->SetResult("GetRunnerOption", S_OK, c.optionRc);
      });
    }

    const RunOutcome outcome = world.RunEx(given, -1, 0);
    EXPECT_EQ(outcome.hr, S_OK) << Utf8(outcome.description);
    EXPECT_EQ(outcome.result, 0);
    // Without a results name there is nothing to point the user to, so the second step is left out
    // and the run's result is not affected.
    ASSERT_EQ(report->events.size(), c.folder ? 2u : 1u);
    EXPECT_NE(report->events[0].Find(L"ReporterDispatch"), nullptr) << "the test step comes first";
    // Generation 1 must not even ask for the results name: mismatch_break is the one option it may
    // read.
    if (c.generation == 1) {
      for (const auto& call : world.runner->log().calls()) {
        if (call.op == "GetRunnerOption") {
          EXPECT_EQ(call.args.at(0), L"mismatch_break");
        }
      }
    }
    if (!c.folder) continue;

    std::wstring folder = *c.folder;
    // Replaces the "T" and keeps the backslash: "T\res8" becomes the folder followed by "\res8".
    // The backslash is part of the comparison so that "Tests\Login\Run\4" is left as it is.
    if (folder.compare(0, 2, L"T\\") == 0) folder = world.testFolder.path() + folder.substr(1);
    const TypedEvent& step = report->events[1];
    EXPECT_EQ(step.type, L"User");
    EXPECT_EQ(step.Keys(), (std::vector<std::wstring>{L"StepPlainTxt", L"NodeName", L"ViewType", L"Status", L"DllPAth",
                                                      L"DllIconIndex", L"DllIconSelIndex"}));
    EXPECT_EQ(step.Find(L"StepPlainTxt")->text,
              L"You must install a later version of Kovrin or an update patch to view the Kovrin report within "
              L"your Zentrik Test Results.\nYou can also view the results of your Kovrin test in the " +
                  folder + L" result folder.\n");
    EXPECT_EQ(step.Find(L"NodeName")->text, L"Incompatible Report Version");
    EXPECT_EQ(step.Find(L"ViewType")->text, L"Sell.Explorer.2");
    EXPECT_EQ(step.Find(L"Status")->vt, VT_I4);
    EXPECT_EQ(step.Find(L"Status")->number, 2);
    EXPECT_EQ(step.Find(L"DllPAth")->text, ModulePath());
    EXPECT_EQ(step.Find(L"DllIconIndex")->number, 201);
    EXPECT_EQ(step.Find(L"DllIconSelIndex")->vt, VT_I4);
    EXPECT_EQ(step.Find(L"DllIconSelIndex")->number, 201);
  }
}

// The report is secondary to the run: whether the reporter is absent or refuses each event, the
// host gets S_OK and the same result as with a working one.
TEST(RunReport, RunWithoutAWorkingReporterKeepsItsResult) {
  struct Case {
    const char* name;
    int generation;
    bool removed;  // no "TestReport" at all; else the reporter refuses every event
    End end;
    int result;
  };
  const Case cases[] = {
      {"generation 3, no reporter, passed", 3, true, End::kPassed, 0},
      {"generation 3, no reporter, failed", 3, true, End::kFailed, -1},
      {"generation 2, no reporter, stopped", 2, true, End::kStopped, -2},
      {"generation 1, no reporter, other code", 1, true, End::kOtherCode, -3},
      {"generation 3, events refused, failed", 3, false, End::kFailed, -1},
      {"generation 2, events refused, passed", 2, false, End::kPassed, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.name);
    RunWorld world(c.generation);
    if (c.removed) {
      world.host.rack().Remove(L"TestReport");
    } else {
      world.host.report().SetResult("AddEvent", E_FAIL);
    }
    PlayEnd(*world.runner.get(), c.end);
    const RunOutcome outcome = world.RunEx(world.testFolder.path(), -1, 0);
    EXPECT_EQ(outcome.hr, S_OK) << Utf8(outcome.description);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_TRUE(world.host.report().events().empty());
    if (c.removed) {
      // Once it is off the rack, no call of any kind may reach the report. With refused events the
      // calls are logged, so there only the empty event list can be checked.
      EXPECT_EQ(world.host.report().log().Render(), "");
    }
  }
}

// A step whose writing throws before the run starts is dropped: the run is still started and
// its outcome reported, with the append mode paused around it.
TEST(RunReport, StepThatThrowsBeforeTheStartIsDroppedAndTheRunStarts) {
  RunWorld world(3);
  TypedReport* report = UseTypedReport(world);
  report->throwOnStep = true;
  world.runner->state().status_script[3] = {std::wstring(L"LOGICAL_RUNNING"), std::wstring(L"END_OF_TEST")};
  world.runner->state().status_script[1] = {std::wstring(L"READY"), std::wstring(L"BUSY")};
  // Gives an outcome other than the default 0, so that the -1 below proves the real result was
  // read after the lost step.
  world.runner->state().run_failed = 1;
  const RunOutcome outcome = world.RunEx(world.testFolder.path(), -1, 0);
  EXPECT_EQ(outcome.hr, S_OK) << Utf8(outcome.description);
  EXPECT_EQ(outcome.result, -1);
  EXPECT_EQ(world.runner->log().Count("RunOpenTestEx"), 1u) << "the run was started";
  std::vector<std::wstring> types;
  for (const TypedEvent& event : report->events) types.push_back(event.type);
  // No "User" entry, because AddEvent throws before it records the event.
  EXPECT_EQ(types, (std::vector<std::wstring>{L"PauseAppendMode", L"RestartAppendMode"}));
}

struct ParameterCase {
  const char* name;
  std::optional<std::wstring> names;  // GetTestParams; nullopt: the call fails
  // A function instead of a vector, so that each generation's run gets a fresh set of values to
  // take over.
  std::function<std::vector<Variant>()> values;
  // The number of parameters sent, in the form the log renders it. It follows the names, not the
  // values: three values for the names a and b still give 2.
  const wchar_t* count;
  std::wstring text;
};

// Each parameter is written as !$$@name!$$@"value", and values are matched to the tab-separated
// names by position. For the names a and b, a third value is dropped and a missing second one
// becomes "". An empty list has no names, while "a", tab, tab, "c", tab has four, two of them
// empty.
TEST(RunReport, ParametersAreEncodedByTheTestsNames) {
  // The expected text when the names cannot be read: made-up names p1 to p15 paired with x1 to
  // x15. Sixteen values are passed, so x16 must not appear.
  std::wstring fifteen;
  for (int i = 1; i <= 15; ++i) {
    fifteen += L"!$$@p" + std::to_wstring(i) + L"!$$@\"x" + std::to_wstring(i) + L"\"";
  }
  const std::vector<ParameterCase> cases = {
      {"three values for two names", L"a\tb", [] { return Texts({L"v1", L"v2", L"v3"}); }, L"2",
       L"!$$@a!$$@\"v1\"!$$@b!$$@\"v2\""},
      {"one value for two names", L"a\tb", [] { return Texts({L"v1"}); }, L"2", L"!$$@a!$$@\"v1\"!$$@b!$$@\"\""},
      {"no values", L"a", [] { return std::vector<Variant>(); }, L"1", L"!$$@a!$$@\"\""},
      {"names unknown: p1 to p15, the sixteenth dropped", std::nullopt,
       [] {
         std::vector<Variant> values;
         for (int i = 1; i <= 16; ++i) values.push_back(Variant::FromText(L"x" + std::to_wstring(i)));
         return values;
       },
       L"15", fifteen},
      {"empty name list", L"", [] { return Texts({L"v1", L"v2"}); }, L"0", L""},
      {"consecutive and trailing tabs give empty names", L"a\t\tc\t",
       [] { return Texts({L"1", L"2", L"3", L"4"}); }, L"4",
       L"!$$@a!$$@\"1\"!$$@!$$@\"2\"!$$@c!$$@\"3\"!$$@!$$@\"4\""},
      {"numbers converted, nothing escaped", L"n\tq",
       [] {
         // The number must arrive as the quoted text "-42", as each value is sent as a string.
         std::vector<Variant> values;
         values.push_back(Variant::FromLong(-42));
         values.push_back(Variant::FromText(L"say \"hi\"!$$@"));
         return values;
       },
       L"2", L"!$$@n!$$@\"-42\"!$$@q!$$@\"say \"hi\"!$$@\""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const ParameterCase& c = cases[i];
    // Both generations take the encoded text through RunOpenTestEx, so the same expectation holds
    // for each.
    for (int generation : {3, 2}) {
      SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.name << ", generation " << generation);
      RunWorld world(generation);
      if (c.names) {
        world.runner->state().test_params = *c.names;
      } else {
        world.runner->SetResult("GetTestParams", E_FAIL);
      }
      const RunOutcome outcome = world.RunEx(world.testFolder.path(), 0, 0, c.values());
      EXPECT_EQ(outcome.hr, S_OK) << Utf8(outcome.description);
      const auto& log = world.runner->log();
      ASSERT_EQ(log.Count("GetTestParams"), 1u);
      EXPECT_EQ(log.Find("GetTestParams")->args, (std::vector<std::wstring>{world.testFolder.path(), L"0"}));
      ASSERT_EQ(log.Count("RunOpenTestEx"), 1u);
      EXPECT_EQ(log.Find("RunOpenTestEx")->args, (std::vector<std::wstring>{L"0", L"0", c.count, c.text, L"0"}));
    }
  }
}

// The host's array as a script engine passes it: by-reference variables and plain values.
struct ScriptValues {
  // Elements 0 and 1 point at this object's own members, so it must not be copied or moved and has
  // to outlive each use of the array. Elements 2 and 3 are plain values stored in the array.
  ScriptValues() {
    Variant text = Variant::FromText(L"ref");
    // Hands the string over to the raw VARIANT, which does not free itself; the destructor does
    // that.
    text.release(&referredText);
    V_VT(&referredNumber) = VT_I4;
    V_I4(&referredNumber) = 42;
    array = SafeArray::OfVariants(4);
    VariantArrayAccess elements(array.get());
    V_VT(&elements[0]) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&elements[0]) = &referredText;
    V_VT(&elements[1]) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&elements[1]) = &referredNumber;
    V_VT(&elements[2]) = VT_I4;
    V_I4(&elements[2]) = 5;
    Variant plain = Variant::FromText(L"plain");
    // The array now owns this string and frees it when it is destroyed.
    plain.release(&elements[3]);
  }
  // The array goes first, while the variables it points at still exist. Destroying it does not
  // free what a by-reference element refers to, so the "ref" string is cleared here, once. The
  // number owns nothing and needs no clearing.
  ~ScriptValues() {
    array.reset();
    VariantClear(&referredText);
  }
  // The array and the variables it refers to are as the script left them.
  void ExpectUntouched() {
    VariantArrayAccess elements(array.get());
    ASSERT_EQ(elements.size(), 4u);
    EXPECT_EQ(V_VT(&elements[0]), VT_BYREF | VT_VARIANT);
    // Still the same variable, not a copy put in its place.
    EXPECT_EQ(V_VARIANTREF(&elements[0]), &referredText);
    EXPECT_EQ(V_VT(&referredText), VT_BSTR);
    EXPECT_EQ(std::wstring(BstrView(V_BSTR(&referredText))), L"ref");
    // The run needs the number as text. A conversion done in place would leave VT_BSTR here and
    // change the script's own variable.
    EXPECT_EQ(V_VT(&referredNumber), VT_I4);
    EXPECT_EQ(V_VT(&elements[2]), VT_I4);
    EXPECT_EQ(V_I4(&elements[2]), 5);
  }

  VARIANT referredText{};
  VARIANT referredNumber{};
  SafeArray array;
};

// Values behind references must reach the runner like plain ones, converted to text, in both the
// encoded form of generation 2 and the positional form of generation 1.
TEST(RunReport, ByReferenceValuesAreReadThroughAndLeftAlone) {
  for (int generation : {2, 1}) {
    SCOPED_TRACE(testing::Message() << "generation " << generation);
    RunWorld world(generation);
    world.runner->state().test_params = L"a\tb\tc\td";
    // The positional form uses no names, so asking the runner for them would be wrong here.
    if (generation == 1) world.runner->Forbid("GetTestParams");
    ScriptValues values;
    Bstr path(world.testFolder.path());
    // Differs from the expected 0, so the check below also shows that the engine wrote the result.
    int result = 99;
    // Calls the engine directly, because the test needs to pass its own array and look at it again
    // after the run.
    EXPECT_EQ(world.engine->RunTestEx(path.get(), 0, 0, values.array.get(), &result), S_OK);
    EXPECT_EQ(result, 0);
    const auto& log = world.runner->log();
    if (generation == 2) {
      ASSERT_EQ(log.Count("RunOpenTestEx"), 1u);
      EXPECT_EQ(log.Find("RunOpenTestEx")->args.at(3),
                L"!$$@a!$$@\"ref\"!$$@b!$$@\"42\"!$$@c!$$@\"5\"!$$@d!$$@\"plain\"");
    } else {
      ASSERT_EQ(log.Count("RunOpenTest"), 1u);
      // Every element a string (quoted by the rendering).
      EXPECT_EQ(log.Find("RunOpenTest")->args,
                (std::vector<std::wstring>{L"[\"ref\", \"42\", \"5\", \"plain\"]", L"0"}));
    }
    values.ExpectUntouched();
  }
}

// Seventeen values, more than the fifteen that the encoded form sends for unknown names, to show
// that this form drops none. Odd positions hold text and even ones a short, and each must arrive
// as a string: "v1", "2", "v3" and so on to "v17".
TEST(RunReport, GenerationOneGetsEveryValuePositionally) {
  RunWorld world(1);
  world.runner->Forbid("GetTestParams");
  std::vector<Variant> values;
  std::wstring expected = L"[";
  for (int i = 1; i <= 17; ++i) {
    if (i % 2) {
      values.push_back(Variant::FromText(L"v" + std::to_wstring(i)));
      expected += L"\"v" + std::to_wstring(i) + L"\"";
    } else {
      values.push_back(Variant::FromShort(static_cast<short>(i)));
      expected += L"\"" + std::to_wstring(i) + L"\"";
    }
    // Builds the list as the log renders it, with a comma after each value but the last, which
    // closes the bracket.
    expected += i < 17 ? L", " : L"]";
  }
  const RunOutcome outcome = world.RunEx(world.testFolder.path(), -1, 0, std::move(values));
  EXPECT_EQ(outcome.hr, S_OK) << Utf8(outcome.description);
  ASSERT_EQ(world.runner->log().Count("RunOpenTest"), 1u);
  EXPECT_EQ(world.runner->log().Find("RunOpenTest")->args, (std::vector<std::wstring>{expected, L"0"}));
  EXPECT_EQ(world.runner->log().Count("RunOpenTestEx"), 0u);
}

}  // namespace
}  // namespace pontis::test
