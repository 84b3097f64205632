// Bad input on every method of the three classes, through the vtable and through IDispatch:
// null texts, null out pointers, malformed argument arrays and elements, 1 MB strings, odd
// results and page folders, extreme integers, host options of every VARIANT type, racks
// that fail or answer nothing, and registry values of the wrong type. Each input must give a
// clear HRESULT or message, and leave nothing half done: the input channel open, the host
// report's append mode not paused, "mismatch_break" not left "off", and a good run still
// passing afterwards. The suite prints how many inputs it tried.

#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/CKELlinkDlgWrapper.h"
#include "frame/resource.h"
#include "reporting/CKovrinReportWrapper.h"
#include "standins/standin_shell.h"
#include "support/module.h"
#include "tests/win/run_world.h"

namespace pontis::test {
namespace {

// Objects::Call raises this by one per call, so the two good calls of ExpectStillWorking count
// too. Tests that call an interface method directly raise it by hand.
long g_inputs = 0;  // inputs tried by this suite

// ExpectNothingHalfDone compares the title of the channel window with this text after a call. Any
// other title counts as a channel left closed.
const wchar_t kChannelOpen[] = L"ZinorKnisaPatuach";

// Cuts the text to its first 200 characters before converting it, so that a failure label made
// from a folder of 40,000 characters or a text of over a million stays readable.
std::string Narrow(const std::wstring& text) { return standins::Utf8(text.substr(0, 200)); }

// The cast to unsigned makes a failing HRESULT, which is a negative number, print as its eight hex
// digits: E_FAIL gives 0x80004005. With the prefix and the final null that takes 11 of the 16
// characters.
std::wstring Hex(HRESULT hr) {
  wchar_t text[16];
  swprintf(text, 16, L"0x%08X", static_cast<unsigned>(hr));
  return text;
}

// Collects call arguments in script order. Each value is moved into the vector one by one, because
// a braced initializer list would need copies. The move is unconditional, so a named Variant
// handed in is moved from as well and should not be used afterwards.
template <class... T>
std::vector<Variant> Args(T&&... values) {
  std::vector<Variant> args;
  (args.push_back(std::move(values)), ...);
  return args;
}

Variant Text(const wchar_t* text) { return Variant::FromText(text); }
// A VT_BSTR whose pointer is null. COM treats such a BSTR as an empty text, yet code that reads
// the pointer directly meets null, which is why it is tried apart from an empty literal.
Variant NullText() {
  Variant v;
  V_VT(v.get()) = VT_BSTR;
  V_BSTR(v.get()) = nullptr;
  return v;
}
Variant Long(long value) { return Variant::FromLong(value); }
// Sets the type tag only. Callers fill in the value themselves, or rely on what a fresh Variant
// holds, as the rows for VT_NULL, VT_EMPTY and the null VT_ARRAY do.
Variant OfType(VARTYPE vt) {
  Variant v;
  V_VT(v.get()) = vt;
  return v;
}
// Makes a by-reference argument that owns nothing: clearing a VT_BYREF VARIANT does not free its
// target, and the target has to outlive the Variant. The tests therefore point it at static
// variables or at a local that lives past the call. A null pointer gives a reference without a
// target.
Variant Reference(VARTYPE vt, void* pointer) {
  Variant v;
  V_VT(v.get()) = static_cast<VARTYPE>(VT_BYREF | vt);
  V_BYREF(v.get()) = pointer;
  return v;
}
// Clearing a VT_DISPATCH or VT_UNKNOWN VARIANT releases its pointer, so a reference is added here
// for the Variant to give back. The pointer is stored without a QueryInterface, so with
// VT_DISPATCH the caller must pass an object whose pointer really is an IDispatch one.
Variant Object(VARTYPE vt, IUnknown* object) {
  Variant v;
  V_VT(v.get()) = vt;
  V_UNKNOWN(v.get()) = object;
  if (object) object->AddRef();
  return v;
}
// Wraps the elements in a one-dimensional array of VARIANTs. SafeArrayPutElement stores a copy of
// each element, so the vector still frees its own values, and the returned Variant owns the array
// with its copies.
Variant ArrayOf(std::vector<Variant> elements, LONG lowerBound = 0) {
  SAFEARRAYBOUND bound{static_cast<ULONG>(elements.size()), lowerBound};
  SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 1, &bound);
  for (ULONG i = 0; i < elements.size(); ++i) {
    // SAFEARRAY indices are absolute and not offsets from the lower bound. With a lower bound of
    // 7, element 0 is put at index 7 and element 1 at index 8.
    LONG at = lowerBound + static_cast<LONG>(i);
    SafeArrayPutElement(array, &at, elements[i].get());
  }
  Variant v;
  V_VT(v.get()) = VT_ARRAY | VT_VARIANT;
  V_ARRAY(v.get()) = array;
  return v;
}

// What a call gave back.
struct Outcome {
  // Starts as a failure, so an outcome that nobody filled in cannot pass for a good call.
  HRESULT hr = E_UNEXPECTED;
  std::wstring description;  // the error information, when the call failed
  Variant result;            // the retval (IDispatch) or the out value (vtable)
};

// Vtable calls the interface method directly with C++ arguments. Dispatch goes through
// GetIDsOfNames and Invoke as a script does, so the dispatch layer can refuse an argument before
// the method runs. Many tests take both routes over the same objects.
enum class Route { Vtable, Dispatch };
const char* RouteName(Route route) { return route == Route::Vtable ? "vtable" : "IDispatch"; }

// The three objects and the world they work in.
class Objects {
 public:
  Objects() {
    world = std::make_unique<RunWorld>(3);
    EXPECT_EQ(CreateComObject<CKELlinkDlgWrapper>(nullptr, IID_IKELlinkDlgWrapper2, wrapper.receive_void()), S_OK);
    EXPECT_EQ(CreateComObject<CKovrinReportWrapper>(nullptr, IID_IKovrinReportWrapper, opener.receive_void()), S_OK);
    world->runner->state().function_value = L"42";
  }

  // Gives a borrowed pointer, with no reference added. A name that is not one of the three listed
  // goes to the engine, where a misspelt one fails the GetIDsOfNames check in CallDispatch.
  IDispatch* Target(const std::string& member) const {
    if (member == "GetScriptLine" || member == "SetCallType") return wrapper.get();
    if (member == "OpenReport") return opener.get();
    return world->engine.get();
  }

  // Calls member with the arguments in script order. Through the vtable, texts are taken from
  // VT_BSTR arguments, integers from VT_I4 ones, the vararg methods' trailing arguments go
  // into a one-dimensional SAFEARRAY (or the array given as `array`), and an out parameter
  // passed as a reference with a null pointer becomes a null out pointer.
  Outcome Call(Route route, const std::string& member, std::vector<Variant> args, SAFEARRAY* array = nullptr,
               bool useArray = false) {
    ++g_inputs;
    // Clears the thread's error object before the call. Otherwise a method that fails without
    // setting error information would be reported with the text left by an earlier failure.
    SetErrorInfo(0, nullptr);
    Outcome outcome;
    // The array and useArray parameters matter on the vtable route only. They are two parameters
    // because a null array is itself an input: useArray with a null array passes null on, while
    // without useArray an array is built from the trailing arguments.
    outcome.hr = route == Route::Dispatch ? CallDispatch(member, args, &outcome.result)
                                          : CallVtable(member, args, array, useArray, &outcome.result);
    // Read only on failure and straight after the call, before another COM call can replace the
    // thread's error object.
    if (FAILED(outcome.hr)) outcome.description = TakeErrorDescription();
    return outcome;
  }

  // Nothing half done: the channel open, the append mode not left paused, the option not
  // left "off".
  void ExpectNothingHalfDone(const std::string& label) const {
    EXPECT_EQ(channel.Title(), kChannelOpen) << label;
    // The totals of both event types are compared, over whatever events the report still holds. A
    // pause left by one call therefore also fails the checks of later calls, and the first failing
    // label is the one that points to the cause.
    size_t paused = 0, restarted = 0;
    for (const auto& event : world->host.report().events()) {
      if (event.type == L"PauseAppendMode") ++paused;
      if (event.type == L"RestartAppendMode") ++restarted;
    }
    EXPECT_EQ(paused, restarted) << label;
    const auto& options = world->runner->state().options;
    // An option that was never set passes, as does any value other than "off".
    const auto option = options.find(L"mismatch_break");
    EXPECT_TRUE(option == options.end() || option->second != L"off") << label;
  }

  // A good run and a good call still pass.
  void ExpectStillWorking(const std::string& label) {
    // Tests may leave the runner marked as not running. Marking it as running keeps this check
    // apart from the launch and its time-out, so a failure here speaks of state left behind by the
    // bad input.
    world->runner->state().app_running = true;
    Outcome run = Call(Route::Vtable, "RunTestEx", Args(Text(world->testFolder.path().c_str()), Long(-1), Long(0)));
    EXPECT_EQ(run.hr, S_OK) << label << ": " << Narrow(run.description);
    Outcome call = Call(Route::Vtable, "CallFuncEx", Args(Text(world->testFolder.path().c_str()), Text(L"f"), Long(0), Long(0)));
    EXPECT_EQ(call.hr, S_OK) << label << ": " << Narrow(call.description);
  }

  // Members are destroyed in reverse order of declaration: the two COM pointers go first, then the
  // world with the engine, then the channel window, and the shell registration last. Moving a
  // member changes what still exists while the objects shut down.
  standins::ShellClassRegistration shell;
  InputChannelWindow channel;
  std::unique_ptr<RunWorld> world;
  ComPtr<IKELlinkDlgWrapper2> wrapper;
  ComPtr<IKovrinReportWrapper> opener;

 private:
  // Makes the call as a script engine would: it looks up the DISPID by name, passes positional
  // arguments, and then turns the exception record back into the method's HRESULT and error text.
  // Call can thus treat both routes alike.
  HRESULT CallDispatch(const std::string& member, std::vector<Variant>& args, Variant* result) {
    IDispatch* target = Target(member);
    std::wstring name(member.begin(), member.end());
    LPOLESTR names[] = {name.data()};
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(target->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK) << member;
    // DISPPARAMS holds arguments last to first, so a path, -1 and 0 are passed as 0, -1, path. The
    // entries are bitwise copies that own nothing. The vector args keeps ownership, and clearing
    // these copies would free its texts a second time.
    std::vector<VARIANT> reversed(args.size());
    for (size_t i = 0; i < args.size(); ++i) reversed[args.size() - 1 - i] = *args[i].get();
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(args.size()), 0};
    EXCEPINFO excep{};
    UINT argErr = 0;
    const HRESULT hr = target->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result->receive(),
                                      &excep, &argErr);
    // Invoke reports a method's own failure as DISP_E_EXCEPTION and puts the real code in scode.
    // Other failures, such as a type mismatch, come from the dispatch layer and are returned as
    // they are. The three strings of the record belong to the caller, so each is freed here.
    if (hr == DISP_E_EXCEPTION) {
      // The script sees the method's own HRESULT and text.
      SysFreeString(excep.bstrSource);
      SysFreeString(excep.bstrHelpFile);
      ComPtr<ICreateErrorInfo> create;
      if (SUCCEEDED(CreateErrorInfo(create.receive()))) {
        // The description goes into a new error object on this thread, where TakeErrorDescription
        // looks for it after a vtable call too. This has to happen before the BSTR is freed below.
        create->SetDescription(excep.bstrDescription);
        ComPtr<IErrorInfo> info;
        create.query(IID_IErrorInfo, &info);
        SetErrorInfo(0, info.get());
      }
      SysFreeString(excep.bstrDescription);
      return excep.scode;
    }
    return hr;
  }

  HRESULT CallVtable(const std::string& member, std::vector<Variant>& args, SAFEARRAY* given, bool useArray,
                     Variant* result) {
    // An argument that is missing or not a VT_BSTR becomes a null text without any complaint, and
    // the lambda below turns a missing or non-VT_I4 argument into 0. A table row with a wrong type
    // therefore tests null or 0 on this route, not the type itself.
    auto text = [&](size_t i) -> BSTR { return i < args.size() && args[i].type() == VT_BSTR ? V_BSTR(args[i].get()) : nullptr; };
    auto number = [&](size_t i) -> long { return i < args.size() && args[i].type() == VT_I4 ? V_I4(args[i].get()) : 0; };
    auto trailing = [&](size_t first, SafeArray* owner) -> SAFEARRAY* {
      // The caller's array is passed on untouched, even when null. The owner stays empty then, so
      // forget leaves that array alone and the test that made it destroys it.
      if (useArray) return given;
      // With no trailing arguments this gives an array of zero elements and not a null one: three
      // arguments to RunTestEx, whose trailing part starts at 3, make count 0.
      const size_t count = args.size() > first ? args.size() - first : 0;
      *owner = SafeArray::OfVariants(static_cast<ULONG>(count));
      VariantArrayAccess elements(owner->get());
      for (size_t i = 0; i < count; ++i) elements[static_cast<ULONG>(i)] = *args[first + i].get();  // shallow
      return owner->get();
    };
    // The trailing elements are shallow copies of args: they are dropped without clearing.
    auto forget = [](SafeArray* owner) {
      if (!owner->get()) return;
      VariantArrayAccess elements(owner->get());
      // VariantInit overwrites an element without releasing what it held. Clearing it would free
      // texts and objects that args still owns, and they would be freed twice.
      for (ULONG i = 0; i < elements.size(); ++i) VariantInit(&elements[i]);
    };
    KELTest* engine = world->engine.get();
    SafeArray array;
    // A member name that matches no branch leaves this value, so a mistyped name shows up as a
    // failure.
    HRESULT hr = E_UNEXPECTED;
    if (member == "RunTest" || member == "RunTestEx") {
      // A value the engine is not expected to return. If a call leaves its out parameter alone,
      // 12345 appears in the outcome and not a believable 0.
      int res = 12345;
      hr = member == "RunTest" ? engine->RunTest(text(0), text(1), trailing(2, &array), &res)
                               : engine->RunTestEx(text(0), number(1), number(2), trailing(3, &array), &res);
      *result = Long(res);
    } else if (member == "CallFunc" || member == "CallFuncEx") {
      // A method that hands back no text leaves the outcome's result empty, so a test can tell
      // that from a text that was returned.
      Bstr value;
      hr = member == "CallFunc"
               ? engine->CallFunc(text(0), text(1), trailing(2, &array), value.receive())
               : engine->CallFuncEx(text(0), text(1), number(2), number(3), trailing(4, &array), value.receive());
      if (value.get()) *result = Variant::FromText(value.view());
    } else if (member == "SetArcheonParams") {
      hr = engine->SetArcheonParams(text(0), text(1), text(2), text(3), text(4));
    } else if (member == "SetArcheonTestSet") {
      hr = engine->SetArcheonTestSet(text(0));
    } else if (member == "SetResultsFolder") {
      hr = engine->SetResultsFolder(text(0));
    } else if (member == "SetCommandLineParameters") {
      hr = engine->SetCommandLineParameters(text(0));
    } else if (member == "GetScriptLine") {
      // On this route a by-reference argument only tells whether an out pointer is given. One with
      // a null target becomes a null out pointer. With any other argument, or none, the line is
      // received in a local and copied to the outcome.
      const bool nullOut = !args.empty() && (args[0].type() & VT_BYREF) && !V_BYREF(args[0].get());
      Bstr line;
      hr = wrapper->GetScriptLine(nullOut ? nullptr : line.receive());
      if (line.get()) *result = Variant::FromText(line.view());
    } else if (member == "SetCallType") {
      // The cast lets numbers that are no enumerator through, which the test of extreme integers
      // relies on when it passes LONG_MIN and LONG_MAX.
      hr = wrapper->SetCallType(static_cast<LinkTypeTag>(number(0)));
    } else if (member == "OpenReport") {
      hr = opener->OpenReport(number(0), number(1), text(2), text(3), text(4), text(5), text(6), text(7));
    }
    // Has to run before the local array is destroyed at the end of the function, since destroying
    // it clears each element still in it. After the caller's own array was used, the local one is
    // empty and nothing happens.
    forget(&array);
    return hr;
  }
};

class BadInput : public testing::Test {
 protected:
  static void TearDownTestSuite() { std::printf("bad-input suite: %ld inputs tried\n", g_inputs); }

  void SetUp() override {
    // Both counts are taken before the objects exist. Taken later they would include the fixture's
    // own objects, and TearDown's comparison would fail.
    locks_ = ModuleLockCount();
    live_ = standins::StandinObject::LiveObjects();
    objects_ = std::make_unique<Objects>();
  }

  void TearDown() override {
    // The objects have to go before the counts are compared, as they hold locks and references
    // themselves. A test's own ComPtr locals are already gone, since its body has ended by then.
    objects_.reset();
    // Every reference the module took is released again.
    EXPECT_EQ(ModuleLockCount(), locks_);
    EXPECT_EQ(standins::StandinObject::LiveObjects(), live_);
  }

  std::unique_ptr<Objects> objects_;
  long locks_ = 0;
  long live_ = 0;

 public:
  // Public because the tables' lambdas take a BadInput&. Code in a TEST_F body belongs to a
  // derived class, and C++ does not let it reach protected members through a reference to the
  // base.
  Objects& o() { return *objects_; }
  RunWorld& world() { return *objects_->world; }
  // Path of a test folder that the engine accepts. It is returned by value, so good().c_str() is
  // valid only inside the same full expression, which is long enough for Text to make its BSTR.
  std::wstring good() { return world().testFolder.path(); }
};

// ---------------------------------------------------------------------------------------
// Null texts mean empty; a null out pointer is E_POINTER and changes nothing.

TEST_F(BadInput, NullTextsMeanEmpty) {
  // The arguments come from a function and not as ready values, because each row runs once per
  // route and Call takes its arguments by value. The fixture is passed in for rows that need the
  // good folder.
  struct Case {
    const char* member;
    std::function<std::vector<Variant>(BadInput&)> args;
    HRESULT expected;
    UINT message;  // 0: none
  };
  // What a null text does depends on its place. As the test path it reads as an empty path and
  // fails with the "does not exist" message. As a function name, a trailing element or a report
  // text it is accepted. Rows with four or more arguments to the Ex methods also place a null
  // among the trailing ones.
  const Case cases[] = {
      {"RunTest", [](BadInput&) { std::vector<Variant> a; a.push_back(NullText()); a.push_back(NullText()); return a; },
       STG_E_PATHNOTFOUND, IDS_TEST_DOES_NOT_EXIST},
      {"RunTest", [](BadInput& t) { std::vector<Variant> a; a.push_back(Text(t.good().c_str())); a.push_back(NullText()); return a; },
       S_OK, 0},
      {"RunTestEx", [](BadInput&) { std::vector<Variant> a; a.push_back(NullText()); a.push_back(Long(-1)); a.push_back(Long(0)); return a; },
       STG_E_PATHNOTFOUND, IDS_TEST_DOES_NOT_EXIST},
      {"RunTestEx", [](BadInput& t) { std::vector<Variant> a; a.push_back(Text(t.good().c_str())); a.push_back(Long(0)); a.push_back(Long(0)); a.push_back(NullText()); return a; },
       S_OK, 0},
      {"CallFunc", [](BadInput&) { std::vector<Variant> a; a.push_back(NullText()); a.push_back(NullText()); return a; },
       STG_E_PATHNOTFOUND, IDS_TEST_DOES_NOT_EXIST},
      {"CallFunc", [](BadInput& t) { std::vector<Variant> a; a.push_back(Text(t.good().c_str())); a.push_back(NullText()); a.push_back(NullText()); return a; },
       S_OK, 0},
      {"CallFuncEx", [](BadInput& t) { std::vector<Variant> a; a.push_back(Text(t.good().c_str())); a.push_back(NullText()); a.push_back(Long(0)); a.push_back(Long(0)); return a; },
       S_OK, 0},
      {"SetArcheonParams", [](BadInput&) { std::vector<Variant> a; for (int i = 0; i < 5; ++i) a.push_back(NullText()); return a; },
       S_OK, 0},
      {"SetArcheonTestSet", [](BadInput&) { std::vector<Variant> a; a.push_back(NullText()); return a; }, S_OK, 0},
      {"SetResultsFolder", [](BadInput&) { std::vector<Variant> a; a.push_back(NullText()); return a; }, S_OK, 0},
      // The one setter that refuses a null text, and keeps its earlier value.
      {"SetCommandLineParameters", [](BadInput&) { std::vector<Variant> a; a.push_back(NullText()); return a; },
       E_FAIL, 0},
      {"OpenReport", [](BadInput&) { std::vector<Variant> a; a.push_back(Long(0)); a.push_back(Long(0)); for (int i = 0; i < 6; ++i) a.push_back(NullText()); return a; },
       S_OK, 0},
      {"OpenReport", [](BadInput&) { std::vector<Variant> a; a.push_back(Long(3)); a.push_back(Long(4)); for (int i = 0; i < 6; ++i) a.push_back(NullText()); return a; },
       S_OK, 0},
  };
  // Both routes use the same objects, so settings made by the vtable pass are still in force when
  // the dispatch pass starts.
  for (Route route : {Route::Vtable, Route::Dispatch}) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      const std::string label = std::string(RouteName(route)) + " case " + std::to_string(i) + " " + c.member;
      Outcome outcome = o().Call(route, c.member, c.args(*this));
      EXPECT_EQ(outcome.hr, c.expected) << label << ": " << Narrow(Hex(outcome.hr) + L" " + outcome.description);
      if (c.message) {
        EXPECT_EQ(outcome.description, LoadText(c.message)) << label;
      }
      o().ExpectNothingHalfDone(label);
    }
  }
  // The null texts reached the runner as empty ones.
  const auto* call = world().runner->log().Last("CallModuleFunction");
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->args[0], L"");
  const auto* report = world().runner->log().Last("ShowRunReport");
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->args[2], L"");
  o().ExpectStillWorking("after null texts");
}

TEST_F(BadInput, NullOutPointersAreRefusedWithNothingDone) {
  KELTest* engine = world().engine.get();
  Bstr path(good());
  Bstr name(L"f");
  ComPtr<IObjectRackClient> client;
  ASSERT_EQ(world().engine.query(IID_IObjectRackClient, &client), S_OK);
  ComPtr<ISnapshotHelper> snapshot;
  ASSERT_EQ(world().engine.query(IID_ISnapshotHelper, &snapshot), S_OK);
  ComPtr<IObjectWithSite> site;
  ASSERT_EQ(o().opener.query(IID_IObjectWithSite, &site), S_OK);
  ComPtr<IObjectSafety> safety;
  ASSERT_EQ(o().opener.query(IID_IObjectSafety, &safety), S_OK);
  TempFolder pages(L"BadInputPages");
  // Whatever the setup above made the runner do is dropped from the log, so that the check for
  // zero calls further down speaks of the refused calls alone.
  world().runner->log().Clear();
  BSTR text = nullptr;
  DWORD options = 0;
  const std::vector<IDispatch*> all = {world().engine.get(), o().wrapper.get(), o().opener.get()};

  // The lambdas capture this test's locals by reference and run in the loop below, while those
  // locals are still alive.
  struct Case {
    const char* what;
    std::function<HRESULT()> call;
  };
  std::vector<Case> cases = {
      {"RunTest", [&] { return engine->RunTest(path.get(), nullptr, nullptr, nullptr); }},
      {"RunTestEx", [&] { return engine->RunTestEx(path.get(), -1, 0, nullptr, nullptr); }},
      {"CallFunc", [&] { return engine->CallFunc(path.get(), name.get(), nullptr, nullptr); }},
      {"CallFuncEx", [&] { return engine->CallFuncEx(path.get(), name.get(), 0, 0, nullptr, nullptr); }},
      {"GetObject", [&] { return client->GetObject(nullptr); }},
      {"SaveSnapShot file name", [&] { return snapshot->SaveSnapShot(pages.path().c_str(), 0, 0, nullptr, 0, &text, 0); }},
      {"SaveSnapShot kind", [&] { return snapshot->SaveSnapShot(pages.path().c_str(), 0, 0, &text, 0, nullptr, 0); }},
      {"GetScriptLine", [&] { return o().wrapper->GetScriptLine(nullptr); }},
      {"GetSite", [&] { return site->GetSite(IID_IUnknown, nullptr); }},
      {"GetInterfaceSafetyOptions supported", [&] { return safety->GetInterfaceSafetyOptions(IID_IDispatch, nullptr, &options); }},
      {"GetInterfaceSafetyOptions enabled", [&] { return safety->GetInterfaceSafetyOptions(IID_IDispatch, &options, nullptr); }},
  };
  // The object is captured by value here. The loop variable no longer exists when the cases are
  // run, so a reference to it would dangle.
  for (IDispatch* object : all) {
    cases.push_back({"GetTypeInfoCount", [object] { return object->GetTypeInfoCount(nullptr); }});
    cases.push_back({"GetTypeInfo", [object] { return object->GetTypeInfo(0, 0, nullptr); }});
    cases.push_back({"QueryInterface", [object] { return object->QueryInterface(IID_IUnknown, nullptr); }});
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    ++g_inputs;
    EXPECT_EQ(cases[i].call(), E_POINTER) << "case " << i << " " << cases[i].what;
    // The SaveSnapShot rows pass one null out pointer and one good one. If the good one was filled
    // before the refusal, its text is freed here, and the pointer is reset so that the next pass
    // does not free it again.
    if (text) SysFreeString(text), text = nullptr;
  }
  // Refused before anything was done: no runner call, no page.
  EXPECT_EQ(world().runner->log().calls().size(), 0u) << world().runner->log().Render();
  WIN32_FIND_DATAW found{};
  // A search that finds nothing returns INVALID_HANDLE_VALUE, so that is the passing result. A
  // handle comes back only if a page was written after all, and it is then closed.
  HANDLE search = FindFirstFileW((pages.path() + L"\\*.htm").c_str(), &found);
  EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "a page was written";
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
  o().ExpectNothingHalfDone("null out pointers");
  o().ExpectStillWorking("after null out pointers");
}

// The inputs that crashed the process when this suite was written run in a child process
// of their own (a death test that expects a normal exit), so that a crash fails only its case.
// The body answers whether the outcome was sound.
void ExpectNoCrash(const std::function<bool()>& body, const std::string& label) {
  // The child exits with 0 when the body answers true and 1 when it answers false; a crash gives
  // another code. _Exit skips destructors and exit handlers, so teardown cannot affect the result.
  // The empty pattern accepts any error output. Nothing the body changes is seen by the parent, so
  // inputs are counted outside it.
  EXPECT_EXIT(std::_Exit(body() ? 0 : 1), testing::ExitedWithCode(0), "") << label;
}

TEST_F(BadInput, NullArraysForNamesAndIdsAndNullReferencesDoNotCrash) {
  // In this style the child starts the test program again and runs this test from its beginning up
  // to the death test in question. The child therefore has COM objects of its own, and code placed
  // between the cases runs again in each later child.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  const std::vector<IDispatch*> all = {world().engine.get(), o().wrapper.get(), o().opener.get()};
  for (size_t k = 0; k < all.size(); ++k) {
    IDispatch* object = all[k];
    g_inputs += 2;
    ExpectNoCrash([&] {
      DISPID id = 0;
      return object->GetIDsOfNames(IID_NULL, nullptr, 1, 0, &id) == E_POINTER;
    }, "null name array, object " + std::to_string(k));
    ExpectNoCrash([&] {
      // The parameter is an array of non-const strings, hence the cast; the literal itself must
      // not be written to.
      LPOLESTR names[] = {const_cast<LPOLESTR>(L"RunTest")};
      return object->GetIDsOfNames(IID_NULL, names, 1, 0, nullptr) == E_POINTER;
    }, "null id array, object " + std::to_string(k));
  }
  ++g_inputs;
  ExpectNoCrash([&] {
    VARIANT arg;
    VariantInit(&arg);
    // One argument, of which one is counted as named, but with no array of DISPIDs for the names.
    // An Invoke that trusted the count would read through the null pointer. Any failing HRESULT
    // will do.
    DISPPARAMS params{&arg, nullptr, 1, 1};
    VARIANT result;
    VariantInit(&result);
    return FAILED(o().wrapper->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr));
  }, "a named argument counted with a null array of names");
  // References with null pointers where an out parameter or a value is declared.
  const VARTYPE referenceTypes[] = {VT_BSTR, VT_VARIANT, VT_I4};
  // The pointer itself is null here, unlike a valid reference to a null text, so reading or
  // writing through it would crash. The body answers true whatever Invoke returns, which makes
  // survival the only thing checked.
  for (VARTYPE vt : referenceTypes) {
    ++g_inputs;
    ExpectNoCrash([&] {
      VARIANT arg;
      V_VT(&arg) = static_cast<VARTYPE>(VT_BYREF | vt);
      V_BYREF(&arg) = nullptr;
      DISPPARAMS params{&arg, nullptr, 1, 0};
      UINT argErr = 99;
      // Refused or written nowhere: either is sound, a crash is not.
      o().wrapper->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, &argErr);
      return true;
    }, "GetScriptLine with a null reference of type " + std::to_string(vt));
    ++g_inputs;
    ExpectNoCrash([&] {
      // The arguments are stored last to first: args[2] is the path, args[1] the reference
      // standing in for bRunMinimized, and args[0] the last integer.
      VARIANT args[3];
      V_VT(&args[2]) = VT_BSTR;
      V_BSTR(&args[2]) = SysAllocString(L"x");
      V_VT(&args[1]) = static_cast<VARTYPE>(VT_BYREF | vt);
      V_BYREF(&args[1]) = nullptr;
      V_VT(&args[0]) = VT_I4;
      V_I4(&args[0]) = 0;
      DISPPARAMS params{args, nullptr, 3, 0};
      UINT argErr = 99;
      world().engine->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, &argErr);
      SysFreeString(V_BSTR(&args[2]));
      return true;
    }, "RunTestEx with a null reference of type " + std::to_string(vt) + " for bRunMinimized");
  }
}

// ---------------------------------------------------------------------------------------
// Argument arrays and their elements.

TEST_F(BadInput, MalformedArgumentArraysAreRefusedBeforeTheRunnerRunsAnything) {
  // SafeArrayCreate reads as many bounds as dims says, so the second one, two elements from 0,
  // counts only for the two-dimensional array. Only one-dimensional VARIANT arrays are filled,
  // with "x" and then "y"; with a lower bound of -3 these go to indices -3 and -2.
  auto make = [](VARTYPE vt, UINT dims, LONG lower, ULONG count) {
    SAFEARRAYBOUND bounds[2] = {{count, lower}, {2, 0}};
    SAFEARRAY* array = SafeArrayCreate(vt, dims, bounds);
    if (vt == VT_VARIANT && dims == 1) {
      for (ULONG i = 0; i < count; ++i) {
        LONG at = lower + static_cast<LONG>(i);
        Variant value = Variant::FromText(i == 0 ? L"x" : L"y");
        SafeArrayPutElement(array, &at, value.get());
      }
    }
    return array;
  };
  struct Case {
    const char* what;
    SAFEARRAY* array;
    HRESULT expected;
    const wchar_t* runnerArgs;  // what CallModuleFunction receives, when the call is made
  };
  // A null array is taken as no arguments, exactly like an empty one, and the lower bound makes no
  // difference to what the runner receives. A second dimension or another element type is refused.
  // The engine only borrows the array: the same one serves four calls and is destroyed at the end
  // of the outer loop.
  Case cases[] = {
      {"null", nullptr, S_OK, L"[]"},
      {"empty", make(VT_VARIANT, 1, 0, 0), S_OK, L"[]"},
      {"two-dimensional", make(VT_VARIANT, 2, 0, 2), DISP_E_TYPEMISMATCH, nullptr},
      {"lower bound 7", make(VT_VARIANT, 1, 7, 2), S_OK, L"[\"x\", \"y\"]"},
      {"lower bound -3", make(VT_VARIANT, 1, -3, 2), S_OK, L"[\"x\", \"y\"]"},
      {"of VT_BSTR", make(VT_BSTR, 1, 0, 2), DISP_E_TYPEMISMATCH, nullptr},
      {"of VT_I4", make(VT_I4, 1, 0, 2), DISP_E_TYPEMISMATCH, nullptr},
  };
  const char* members[] = {"RunTest", "RunTestEx", "CallFunc", "CallFuncEx"};
  for (const Case& c : cases) {
    for (const char* member : members) {
      const std::string label = std::string(member) + " with an array " + c.what;
      // Cleared before each call, so that the counts of 1 or 0 below belong to this member and
      // this array only.
      world().runner->log().Clear();
      std::vector<Variant> args;
      args.push_back(Text(good().c_str()));
      const std::string m = member;
      // Only the fixed arguments are put in here. The trailing ones come from the array under
      // test, which Call hands over as it is.
      if (m == "RunTest") args.push_back(Text(L""));
      if (m == "CallFunc" || m == "CallFuncEx") args.push_back(Text(L"f"));
      if (m == "RunTestEx" || m == "CallFuncEx") {
        args.push_back(Long(0));
        args.push_back(Long(0));
      }
      Outcome outcome = o().Call(Route::Vtable, member, std::move(args), c.array, true);
      EXPECT_EQ(outcome.hr, c.expected) << label << ": " << Narrow(Hex(outcome.hr) + L" " + outcome.description);
      // Asks whether the name starts with "CallFunc", so it holds for CallFuncEx as well.
      const bool call = m.rfind("CallFunc", 0) == 0;
      const size_t started = world().runner->log().Count(call ? "CallModuleFunction" : "RunOpenTestEx");
      EXPECT_EQ(started, SUCCEEDED(c.expected) ? 1u : 0u) << label;
      if (call && c.runnerArgs && started) {
        EXPECT_EQ(world().runner->log().Last("CallModuleFunction")->args[1], c.runnerArgs) << label;
      }
      o().ExpectNothingHalfDone(label);
    }
    if (c.array) SafeArrayDestroy(c.array);
  }
  o().ExpectStillWorking("after malformed arrays");
}

TEST_F(BadInput, ElementsOfEveryKindReachTheRunnerAsTexts) {
  // These are static because Reference keeps only the address and the captureless lambdas below
  // can still name them. They also keep their values across both routes, so one check at the end
  // shows whether any call wrote to them.
  static LONG number = 5;
  static BSTR text = SysAllocString(L"abc");
  static BSTR nullText = nullptr;
  static SHORT flag = VARIANT_TRUE;
  static double real = 2.5;
  static IDispatch* noObject = nullptr;
  static SAFEARRAY* noArray = nullptr;
  struct Case {
    const char* what;
    std::function<Variant(BadInput&)> make;
    const wchar_t* expected;  // the runner's text for it; null: any text
  };
  // A null expected text accepts whatever the runner receives, and is used where the text of an
  // object, error, boolean or real number is not pinned down. The words in brackets matter too:
  // rows containing "(null pointer)" are expected to be refused on the dispatch route.
  const Case cases[] = {
      {"VT_DISPATCH (an object)", [](BadInput& t) { return Object(VT_DISPATCH, t.o().wrapper.get()); }, nullptr},
      {"VT_DISPATCH (null)", [](BadInput&) { return Object(VT_DISPATCH, nullptr); }, L""},
      {"VT_UNKNOWN (an object)", [](BadInput& t) { return Object(VT_UNKNOWN, t.world().host.rack_unknown()); }, L""},
      {"VT_UNKNOWN (null)", [](BadInput&) { return Object(VT_UNKNOWN, nullptr); }, L""},
      {"VT_ARRAY", [](BadInput&) { std::vector<Variant> e; e.push_back(Text(L"in")); return ArrayOf(std::move(e)); }, L""},
      {"VT_ARRAY (null)", [](BadInput&) { Variant v = OfType(VT_ARRAY | VT_VARIANT); return v; }, L""},
      {"VT_ERROR", [](BadInput&) { Variant v = OfType(VT_ERROR); V_ERROR(v.get()) = DISP_E_PARAMNOTFOUND; return v; }, nullptr},
      {"VT_NULL", [](BadInput&) { return OfType(VT_NULL); }, L""},
      {"VT_EMPTY", [](BadInput&) { return OfType(VT_EMPTY); }, L""},
      {"VT_BYREF|VT_I4", [](BadInput&) { return Reference(VT_I4, &number); }, L"5"},
      {"VT_BYREF|VT_BSTR", [](BadInput&) { return Reference(VT_BSTR, &text); }, L"abc"},
      {"VT_BYREF|VT_BSTR (null text)", [](BadInput&) { return Reference(VT_BSTR, &nullText); }, L""},
      {"VT_BYREF|VT_BOOL", [](BadInput&) { return Reference(VT_BOOL, &flag); }, nullptr},
      {"VT_BYREF|VT_R8", [](BadInput&) { return Reference(VT_R8, &real); }, nullptr},
      {"VT_BYREF|VT_DISPATCH (null)", [](BadInput&) { return Reference(VT_DISPATCH, &noObject); }, L""},
      {"VT_BYREF|VT_ARRAY (null)", [](BadInput&) { return Reference(VT_ARRAY | VT_VARIANT, &noArray); }, L""},
      {"VT_BYREF|VT_I4 (null pointer)", [](BadInput&) { return Reference(VT_I4, nullptr); }, L""},
      {"VT_BYREF|VT_BSTR (null pointer)", [](BadInput&) { return Reference(VT_BSTR, nullptr); }, L""},
      {"VT_BYREF|VT_VARIANT (null pointer)", [](BadInput&) { return Reference(VT_VARIANT, nullptr); }, L""},
  };
  TempFolder pages(L"BadInputElements");
  ComPtr<ISnapshotHelper> snapshot;
  ASSERT_EQ(world().engine.query(IID_ISnapshotHelper, &snapshot), S_OK);
  // Makes the runner's function hand back a value for its first argument. If the engine wrote that
  // into a by-reference element, the statics 5 and "abc" would have changed by the checks at the
  // end.
  world().runner->state().function_out_args = {L"written"};
  for (Route route : {Route::Vtable, Route::Dispatch}) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      const std::string label = std::string(RouteName(route)) + " element " + c.what;
      // A reference without a target cannot come from a script: the dispatch layer refuses
      // it before the engine is called; the engine itself reads it as empty.
      const bool refused = route == Route::Dispatch && std::string(c.what).find("(null pointer)") != std::string::npos;
      const HRESULT expected = refused ? DISP_E_TYPEMISMATCH : S_OK;
      // The run and the call below share one log, so each accepted element must leave one
      // RunOpenTestEx and one CallModuleFunction, and a refused one neither.
      world().runner->log().Clear();
      std::vector<Variant> run;
      run.push_back(Text(good().c_str()));
      run.push_back(Long(0));
      run.push_back(Long(0));
      run.push_back(c.make(*this));
      Outcome ran = o().Call(route, "RunTestEx", std::move(run));
      EXPECT_EQ(ran.hr, expected) << label << ": " << Narrow(Hex(ran.hr) + L" " + ran.description);
      std::vector<Variant> call;
      call.push_back(Text(good().c_str()));
      call.push_back(Text(L"f"));
      call.push_back(Long(0));
      call.push_back(Long(0));
      // The argument is made a second time because the first one was moved into the run.
      call.push_back(c.make(*this));
      Outcome called = o().Call(route, "CallFuncEx", std::move(call));
      EXPECT_EQ(called.hr, expected) << label << ": " << Narrow(Hex(called.hr) + L" " + called.description);
      EXPECT_EQ(world().runner->log().Count("RunOpenTestEx"), refused ? 0u : 1u) << label;
      const auto* received = world().runner->log().Last("CallModuleFunction");
      EXPECT_EQ(received == nullptr, refused) << label;
      if (c.expected && received) {
        // The runner's second argument is the whole trailing list written as text, so the single
        // element 5 is expected as ["5"].
        EXPECT_EQ(received->args[1], L"[\"" + std::wstring(c.expected) + L"\"]") << label;
      }
      // The page of the call shows the argument too.
      Bstr name, kind;
      ++g_inputs;
      EXPECT_EQ(snapshot->SaveSnapShot(pages.path().c_str(), 0, 0, name.receive(), 0, kind.receive(), 0), S_OK) << label;
      o().ExpectNothingHalfDone(label);
    }
  }
  // The by-reference values the script owns were not written to: only variables are.
  EXPECT_EQ(number, 5);
  EXPECT_EQ(std::wstring(text), L"abc");
  o().ExpectStillWorking("after elements");
}

// ---------------------------------------------------------------------------------------
// Long texts, odd folders and extreme integers.

TEST_F(BadInput, TextsOfOneMegabyteEverywhere) {
  // 1 << 20 is 1,048,576 characters, and each takes two bytes on Windows.
  const std::wstring huge(1 << 20, L'k');
  // The position is an index in script order. The builder makes a full list of ordinary arguments,
  // and the loop then swaps the one at that index for the long text, so the index must lie within
  // the builder's list. The field is a plain function pointer, hence the + that converts each
  // captureless lambda.
  struct Case {
    const char* member;
    size_t position;
    std::vector<Variant> (*args)(const std::wstring& good);
    HRESULT expected;
  };
  auto runEx = [](const std::wstring& g) { std::vector<Variant> a; a.push_back(Text(g.c_str())); a.push_back(Long(0)); a.push_back(Long(0)); a.push_back(Text(L"p")); return a; };
  auto runTest = [](const std::wstring& g) { std::vector<Variant> a; a.push_back(Text(g.c_str())); a.push_back(Text(L"")); a.push_back(Text(L"p")); return a; };
  auto callEx = [](const std::wstring& g) { std::vector<Variant> a; a.push_back(Text(g.c_str())); a.push_back(Text(L"f")); a.push_back(Long(0)); a.push_back(Long(0)); a.push_back(Text(L"p")); return a; };
  auto setters = [](const std::wstring&) { std::vector<Variant> a; for (int i = 0; i < 5; ++i) a.push_back(Text(L"v")); return a; };
  auto setter = [](const std::wstring&) { std::vector<Variant> a; a.push_back(Text(L"v")); return a; };
  auto report = [](const std::wstring&) { std::vector<Variant> a; a.push_back(Long(0)); a.push_back(Long(0)); for (int i = 0; i < 6; ++i) a.push_back(Text(L"v")); return a; };
  auto reportArcheon = [](const std::wstring&) { std::vector<Variant> a; a.push_back(Long(1)); a.push_back(Long(2)); for (int i = 0; i < 6; ++i) a.push_back(Text(L"v")); return a; };
  // Only a long test path is an error, since no such folder exists. The run and call rows stand
  // before the setter rows, so within one route they run before the long results folder and
  // command line are set.
  const Case cases[] = {
      {"RunTestEx", 0, +runEx, STG_E_PATHNOTFOUND},  {"RunTestEx", 3, +runEx, S_OK},
      {"RunTest", 1, +runTest, S_OK},                {"RunTest", 2, +runTest, S_OK},
      {"CallFuncEx", 0, +callEx, STG_E_PATHNOTFOUND}, {"CallFuncEx", 1, +callEx, S_OK},
      {"CallFuncEx", 4, +callEx, S_OK},
      {"SetArcheonParams", 0, +setters, S_OK},       {"SetArcheonParams", 4, +setters, S_OK},
      {"SetArcheonTestSet", 0, +setter, S_OK},       {"SetResultsFolder", 0, +setter, S_OK},
      {"SetCommandLineParameters", 0, +setter, S_OK},
      {"OpenReport", 2, +report, S_OK},              {"OpenReport", 3, +report, S_OK},
      {"OpenReport", 4, +reportArcheon, S_OK},       {"OpenReport", 7, +reportArcheon, S_OK},
  };
  for (Route route : {Route::Vtable, Route::Dispatch}) {
    for (const Case& c : cases) {
      const std::string label = std::string(RouteName(route)) + " " + c.member + " argument " + std::to_string(c.position);
      std::vector<Variant> args = c.args(good());
      args[c.position] = Text(huge.c_str());
      Outcome outcome = o().Call(route, c.member, std::move(args));
      EXPECT_EQ(outcome.hr, c.expected) << label << ": " << Narrow(Hex(outcome.hr) + L" " + outcome.description);
      o().ExpectNothingHalfDone(label);
    }
    // The long settings are used by the next run and call: a results folder and a command
    // line of 1 MB, with a runner that has to be launched.
    world().runner->state().app_running = false;
    Outcome run = o().Call(route, "RunTestEx", runEx(good()));
    EXPECT_EQ(run.hr, S_OK) << RouteName(route) << ": " << Narrow(run.description);
    const auto* launched = world().runner->log().Last("LaunchRunner");
    ASSERT_NE(launched, nullptr);
    // Greater and not equal: the long text must arrive uncut, together with whatever the engine
    // puts around it. The same holds for the results location below.
    EXPECT_GT(launched->args[0].size(), huge.size());
    EXPECT_GT(world().runner->log().Last("SetResultsLocation")->args[0].size(), huge.size());
    // Both settings last from call to call. Without this reset the dispatch pass and the closing
    // good run would work with the long folder and command line.
    o().Call(route, "SetResultsFolder", Args(Text(L"")));
    o().Call(route, "SetCommandLineParameters", Args(Text(L"")));
  }
  o().ExpectStillWorking("after long texts");
}

TEST_F(BadInput, ResultsFoldersThatAreInvalidLongOrAFile) {
  TempFolder other(L"BadInputResults");
  const std::wstring file = other.path() + L"\\a-file.txt";
  // Makes an empty file whose path then serves as a results folder that exists but is no folder.
  // The handle is closed at once, so no open handle influences what follows.
  HANDLE created = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(created, INVALID_HANDLE_VALUE);
  CloseHandle(created);
  struct Case {
    std::wstring folder;
    UINT message;  // the message of a refusal; 0: the run goes ahead
  };
  // The first four names hold characters that Windows forbids in file names, and the engine
  // refuses them itself. The rest are too long, missing, unreachable, relative or blank, and the
  // engine passes them on without judging them.
  const Case cases[] = {
      {L"a|b", IDS_INVALID_RESULTS_NAME},
      {L"res<1>", IDS_INVALID_RESULTS_NAME},
      {L"x?y*", IDS_INVALID_RESULTS_NAME},
      {L"q\"uote", IDS_INVALID_RESULTS_NAME},
      {std::wstring(300, L'r'), 0},
      {L"C:\\" + std::wstring(300, L'r'), 0},
      {L"C:\\" + std::wstring(32767, L'r'), 0},
      {std::wstring(40000, L'r'), 0},
      {file, 0},
      {L"C:\\no such folder\\deeper\\res", 0},
      {L"\\\\no-such-host\\share\\res", 0},
      {L"..\\..\\..\\..", 0},
      {L"   ", 0},
  };
  for (Route route : {Route::Vtable, Route::Dispatch}) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      const std::string label = std::string(RouteName(route)) + " results folder " + std::to_string(i) + " " +
                                Narrow(c.folder);
      // The setter takes any folder. A bad name is refused only when a run uses it, so the refusal
      // is checked on the RunTestEx below.
      EXPECT_EQ(o().Call(route, "SetResultsFolder", Args(Text(c.folder.c_str()))).hr, S_OK) << label;
      Outcome outcome = o().Call(route, "RunTestEx", Args(Text(good().c_str()), Long(0), Long(0)));
      if (c.message) {
        EXPECT_EQ(outcome.hr, E_FAIL) << label;
        EXPECT_EQ(outcome.description, LoadText(c.message)) << label;
        // The log is cleared at the end of each pass, so zero means that the run for this folder
        // was refused before the runner opened it.
        EXPECT_EQ(world().runner->log().Count("RunOpenTestEx"), 0u) << label;
      } else {
        // The runner decides about a folder it can or cannot use; the engine passes it on.
        EXPECT_EQ(outcome.hr, S_OK) << label << ": " << Narrow(outcome.description);
      }
      world().runner->log().Clear();
      o().ExpectNothingHalfDone(label);
    }
  }
  // The last row leaves a folder of three blanks set; the empty text removes it before the good
  // run.
  o().Call(Route::Vtable, "SetResultsFolder", Args(Text(L"")));
  o().ExpectStillWorking("after results folders");
}

TEST_F(BadInput, PageFoldersThatCannotTakeAPageGiveNoPageName) {
  TempFolder pages(L"BadInputPageFolders");
  const std::wstring file = pages.path() + L"\\a-file.txt";
  HANDLE created = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(created, INVALID_HANDLE_VALUE);
  CloseHandle(created);
  // A run comes first, and the same engine writes a page at the end of the test. The refusals in
  // between can then be put down to the folder and not to a lack of anything to show.
  ASSERT_EQ(o().Call(Route::Vtable, "RunTestEx", Args(Text(good().c_str()), Long(0), Long(0))).hr, S_OK);
  ComPtr<ISnapshotHelper> snapshot;
  ASSERT_EQ(world().engine.query(IID_ISnapshotHelper, &snapshot), S_OK);
  // The real folder is in text. The folder field only tells whether to pass null: an empty literal
  // there means that text is used, even for rows such as "missing".
  struct Case {
    const char* what;
    const wchar_t* folder;  // null: a null folder
    std::wstring text;
  };
  // The row of 32,767 characters is "C:\\", which is three characters, followed by 32,764 letters.
  const Case cases[] = {
      {"missing", L"", pages.path() + L"\\missing"},
      {"a file", L"", file},
      {"empty", L"", L""},
      {"null", nullptr, L""},
      {"longer than MAX_PATH", L"", pages.path() + L"\\" + std::wstring(300, L'p')},
      {"of 32,767 characters", L"", L"C:\\" + std::wstring(32764, L'p')},
      {"with invalid characters", L"", pages.path() + L"\\a|b<c>"},
      {"on a missing share", L"", L"\\\\no-such-host\\share"},
      {"on a missing drive", L"", L"Q:\\pages"},
  };
  for (const Case& c : cases) {
    Bstr name(L"preset"), kind;
    ++g_inputs;
    const HRESULT hr = snapshot->SaveSnapShot(c.folder ? c.text.c_str() : nullptr, 0, 0, name.receive(), 0,
                                              kind.receive(), 0);
    // S_FALSE is a success code, so a host that tests only for failure sees no error and must look
    // at the empty name to learn that no page exists.
    EXPECT_EQ(hr, S_FALSE) << c.what;
    EXPECT_EQ(name.str(), L"") << c.what << ": no page, so no name for the host's report";
  }
  Bstr name, kind;
  EXPECT_EQ(snapshot->SaveSnapShot(pages.path().c_str(), 0, 0, name.receive(), 0, kind.receive(), 0), S_OK);
  // The nine refusals above used up no page number: the first page that is written still gets 0.
  EXPECT_EQ(name.str(), L"Pontis0.htm");
  EXPECT_NE(GetFileAttributesW((pages.path() + L"\\Pontis0.htm").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(BadInput, ExtremeIntegersAreReadByTheirLowBits) {
  struct Flag {
    long value;
    bool automationTrue;  // low 16 bits all ones
    bool nonZeroLow;      // low 16 bits not zero
  };
  // Only the low 16 bits decide. 0xFFFF and 0x1FFFF are true, as their low half is 0xFFFF like
  // VARIANT_TRUE. -65536 is 0xFFFF0000 and LONG_MIN is 0x80000000, so both are false although they
  // are not zero. 1 and 0x10001 have a low half of 1, which is not all ones, and are false too.
  const Flag flags[] = {{-1, true, true},        {1, false, true},          {0, false, false},
                        {0xFFFF, true, true},    {LONG_MAX, true, true},    {LONG_MIN, false, false},
                        {0x1FFFF, true, true},   {-65536, false, false},    {0x10001, false, true}};
  for (Route route : {Route::Vtable, Route::Dispatch}) {
    for (const Flag& f : flags) {
      const std::string label = std::string(RouteName(route)) + " flag " + std::to_string(f.value);
      world().runner->log().Clear();
      Outcome run = o().Call(route, "RunTestEx", Args(Text(good().c_str()), Long(f.value), Long(f.value)));
      EXPECT_EQ(run.hr, S_OK) << label << ": " << Narrow(run.description);
      const auto* started = world().runner->log().Last("RunOpenTestEx");
      ASSERT_NE(started, nullptr) << label;
      EXPECT_EQ(started->args[0], f.automationTrue ? L"4" : L"0") << label;
      // With a true flag the runner is closed once after the run, and otherwise not at all. The
      // log was cleared before the run, so the count is this run's alone.
      EXPECT_EQ(world().runner->log().Count("CloseRunner"), f.automationTrue ? 1u : 0u) << label;
      // A run with a true flag has closed the runner, so it is marked as running again and the
      // call below starts from the same state for each flag.
      world().runner->state().app_running = true;
      world().runner->log().Clear();
      Outcome call = o().Call(route, "CallFuncEx", Args(Text(good().c_str()), Text(L"f"), Long(f.value), Long(f.value)));
      EXPECT_EQ(call.hr, S_OK) << label << ": " << Narrow(call.description);
      EXPECT_EQ(world().runner->log().Count("CloseRunner"), f.automationTrue ? 1u : 0u) << label;
      world().runner->state().app_running = true;
      o().ExpectNothingHalfDone(label);
    }
    const long ids[] = {LONG_MIN, -1, 0, LONG_MAX};
    for (long id : ids) {
      const std::string label = std::string(RouteName(route)) + " id " + std::to_string(id);
      EXPECT_EQ(o().Call(route, "SetCallType", Args(Long(id))).hr, S_OK) << label;
      Variant line;
      // On the dispatch route the script line is written through this reference, so the variable
      // must live until the call returns. On the vtable route it merely says that an out pointer
      // is given.
      Outcome got = o().Call(route, "GetScriptLine", Args(Reference(VT_VARIANT, line.get())));
      EXPECT_EQ(got.hr, S_OK) << label;
      world().runner->log().Clear();
      Outcome shown = o().Call(route, "OpenReport", Args(Long(id), Long(id), Text(L"t"), Text(L"r"), Text(L"s"), Text(L"d"),
                                                     Text(L"u"), Text(L"p")));
      EXPECT_EQ(shown.hr, S_OK) << label << ": " << Narrow(shown.description);
      const auto* report = world().runner->log().Last("ShowRunReport");
      ASSERT_NE(report, nullptr) << label;
      // Unlike the flags, an id is not cut to its low bits: LONG_MIN must reach the runner as
      // -2147483648.
      EXPECT_EQ(report->args[1], id != 0 ? std::to_wstring(id) : L"0") << label;
    }
  }
}

TEST_F(BadInput, OddValuesOnTheOtherInterfaces) {
  ComPtr<IZorShowDialog> dialog;
  ASSERT_EQ(o().wrapper.query(IID_IZorShowDialog, &dialog), S_OK);
  ComPtr<IObjectSafety> safety;
  ASSERT_EQ(o().opener.query(IID_IObjectSafety, &safety), S_OK);
  ComPtr<IObjectWithSite> site;
  ASSERT_EQ(o().opener.query(IID_IObjectWithSite, &site), S_OK);
  // An IID invented for this test, which no class here is expected to answer.
  const IID unknownIid = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  struct Case {
    const char* what;
    std::function<HRESULT()> call;
    HRESULT expected;
  };
  // The order of the rows matters. The site is set before it is asked for an unknown interface,
  // and taken back afterwards so that the opener holds no reference to the rack when it is used
  // unsited below.
  const std::vector<Case> cases = {
      {"ThirdOperation LONG_MIN", [&] { return dialog->ThirdOperation(LONG_MIN); }, E_NOTIMPL},
      {"ThirdOperation LONG_MAX", [&] { return dialog->ThirdOperation(LONG_MAX); }, E_NOTIMPL},
      {"safety options beyond the supported ones",
       [&] { return safety->SetInterfaceSafetyOptions(IID_IDispatch, 0xFFFFFFFFu, 0xFFFFFFFFu); }, E_FAIL},
      {"safety options of an unknown interface",
       [&] { return safety->SetInterfaceSafetyOptions(unknownIid, 1, 1); }, E_NOINTERFACE},
      {"safety options read for an unknown interface",
       [&] {
         // Both values start at 7, so a 0 proves that the method wrote it. If one was left alone
         // the lambda returns E_UNEXPECTED, which never equals the expected code. The site and
         // type information rows do the same with a pointer preset to 1, which must come back null
         // and is never followed.
         DWORD supported = 7, enabled = 7;
         const HRESULT hr = safety->GetInterfaceSafetyOptions(unknownIid, &supported, &enabled);
         return supported == 0 && enabled == 0 ? hr : E_UNEXPECTED;
       },
       E_NOINTERFACE},
      {"site of no site", [&] { return site->SetSite(world().host.rack_unknown()); }, S_OK},
      {"site asked for an unknown interface",
       [&] {
         void* out = reinterpret_cast<void*>(1);
         const HRESULT hr = site->GetSite(unknownIid, &out);
         return out == nullptr ? hr : E_UNEXPECTED;
       },
       E_NOINTERFACE},
      {"site taken back", [&] { return site->SetSite(nullptr); }, S_OK},
      {"error information of an unknown interface",
       [&] {
         ComPtr<ISupportErrorInfo> support;
         world().engine.query(IID_ISupportErrorInfo, &support);
         return support ? support->InterfaceSupportsErrorInfo(unknownIid) : E_UNEXPECTED;
       },
       S_FALSE},
      {"type information at index 1", [&] {
         ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
         const HRESULT hr = world().engine->GetTypeInfo(1, 0, &info);
         return info == nullptr ? hr : E_UNEXPECTED;
       }, DISP_E_BADINDEX},
  };
  for (const Case& c : cases) {
    ++g_inputs;
    EXPECT_EQ(c.call(), c.expected) << c.what;
  }
  // The report opener still works unsited.
  Outcome shown = o().Call(Route::Vtable, "OpenReport", Args(Long(0), Long(0), Text(L"t"), Text(L"r"), Text(L""),
                                                              Text(L""), Text(L""), Text(L"")));
  EXPECT_EQ(shown.hr, S_OK) << Narrow(shown.description);
}

TEST_F(BadInput, TimeOutOptionsAtTheEndsOfTheirRange) {
  struct Case {
    long seconds;
    long long milliseconds;  // what the runner must be handed
  };
  // Seconds become milliseconds, held to the range of a long: 3,000,000 seconds would be
  // 3,000,000,000 ms, above 2,147,483,647, so LONG_MAX is expected. Without the limit the product
  // would wrap to a negative number.
  const Case calls[] = {{1, 1000}, {0, 0}, {-1, -1000}, {3000000, LONG_MAX}, {LONG_MAX, LONG_MAX}, {LONG_MIN, LONG_MIN}};
  for (const Case& c : calls) {
    world().host.options().SetLong(L"KovrinCallTimeoutSec", c.seconds);
    ComPtr<IObjectRackClient> client;
    ASSERT_EQ(world().engine.query(IID_IObjectRackClient, &client), S_OK);
    // The rack is attached again after the option has changed, so that the new value is already
    // there when the engine takes up the rack.
    ASSERT_EQ(client->SetRack(world().host.rack_unknown()), S_OK);
    world().runner->state().app_running = false;  // so that the engine launches and hands the time-out over
    world().runner->log().Clear();
    Outcome run = o().Call(Route::Vtable, "RunTestEx", Args(Text(good().c_str()), Long(0), Long(0)));
    EXPECT_EQ(run.hr, S_OK) << c.seconds << ": " << Narrow(run.description);
    const auto* handed = world().runner->log().Last("SetCallTimeout");
    ASSERT_NE(handed, nullptr) << c.seconds;
    if (c.seconds >= 0) {
      EXPECT_EQ(handed->args[0], std::to_wstring(c.milliseconds)) << "KovrinCallTimeoutSec " << c.seconds;
    } else {
      // A negative time-out may stay negative or become 0; it must not wrap to a positive one.
      EXPECT_LE(std::stoll(handed->args[0]), 0) << "KovrinCallTimeoutSec " << c.seconds;
    }
  }
  // A launch time-out of 0 or less can only use a runner that is already ready; a huge one
  // with a runner that is ready costs nothing.
  const long launches[] = {0, -5, LONG_MIN};
  // With the runner marked as not running, these limits leave no time to wait for it, so the run
  // must fail with the "unable to start" message.
  for (long seconds : launches) {
    world().host.options().SetLong(L"KovrinLaunchTimeoutSec", seconds);
    ComPtr<IObjectRackClient> client;
    ASSERT_EQ(world().engine.query(IID_IObjectRackClient, &client), S_OK);
    ASSERT_EQ(client->SetRack(world().host.rack_unknown()), S_OK);
    world().runner->state().app_running = false;
    const std::uint64_t before = world().clock.slept();
    Outcome run = o().Call(Route::Vtable, "RunTestEx", Args(Text(good().c_str()), Long(0), Long(0)));
    EXPECT_EQ(run.hr, E_FAIL) << seconds;
    EXPECT_EQ(run.description, LoadText(IDS_UNABLE_TO_START)) << seconds;
    // The clock's total keeps growing, so only the difference belongs to this run. The bound
    // catches a negative limit read as a huge one: -5 seconds is -5000 ms, which as an unsigned
    // 32-bit number would be 4,294,962,296.
    EXPECT_LE(world().clock.slept() - before, 2000u) << seconds;
    o().ExpectNothingHalfDone("launch time-out " + std::to_string(seconds));
  }
  world().host.options().SetLong(L"KovrinLaunchTimeoutSec", LONG_MAX);
  // The loop over call time-outs ended with LONG_MIN, so an ordinary value is put back before the
  // closing good run.
  world().host.options().SetLong(L"KovrinCallTimeoutSec", 600);
  ComPtr<IObjectRackClient> client;
  ASSERT_EQ(world().engine.query(IID_IObjectRackClient, &client), S_OK);
  ASSERT_EQ(client->SetRack(world().host.rack_unknown()), S_OK);
  o().ExpectStillWorking("after time-outs");
}

// ---------------------------------------------------------------------------------------
// The host: options of every VARIANT type, racks that fail.

// Integers of 32 and 16 bits are taken (harmless values here); every other type means the
// option's default.
TEST_F(BadInput, HostOptionsOfEveryVariantTypeKeepTheirDefaults) {
  static LONG referenced = 7;
  static BSTR nullText = nullptr;
  const wchar_t* const names[] = {L"KovrinCallTimeoutSec", L"KovrinLaunchTimeoutSec", L"ReopenKovrinIfExtraAddIn",
                                  L"RunKovrinMinimized",   L"UpdateModeFlags",        L"UseDebugResPath",
                                  L"ArcheonLastRunName",   L"ArcheonTestSetName",     L"LastReportPath"};
  struct Type {
    const char* what;
    std::function<Variant(BadInput&)> make;
  };
  // The values are chosen so that a careless conversion would show: reals far outside the range of
  // a long, 64-bit extremes, a numeric text and a null one. Each row makes a new Variant for each
  // option name, as every call of Set gets a value of its own.
  const Type types[] = {
      {"VT_EMPTY", [](BadInput&) { return OfType(VT_EMPTY); }},
      {"VT_NULL", [](BadInput&) { return OfType(VT_NULL); }},
      {"VT_I2", [](BadInput&) { return Variant::FromShort(30); }},
      {"VT_I4 huge", [](BadInput&) { return Long(LONG_MAX); }},
      {"VT_R4", [](BadInput&) { Variant v = OfType(VT_R4); V_R4(v.get()) = 1e30f; return v; }},
      {"VT_R8", [](BadInput&) { Variant v = OfType(VT_R8); V_R8(v.get()) = -1e300; return v; }},
      {"VT_CY", [](BadInput&) { Variant v = OfType(VT_CY); V_CY(v.get()).int64 = LLONG_MAX; return v; }},
      {"VT_DATE", [](BadInput&) { Variant v = OfType(VT_DATE); V_DATE(v.get()) = 1e9; return v; }},
      {"VT_BSTR", [](BadInput&) { return Text(L"12"); }},
      {"VT_BSTR null", [](BadInput&) { return NullText(); }},
      {"VT_BSTR 1 MB", [](BadInput&) { return Variant::FromText(std::wstring(1 << 20, L'o')); }},
      {"VT_DISPATCH", [](BadInput& t) { return Object(VT_DISPATCH, t.o().wrapper.get()); }},
      {"VT_DISPATCH null", [](BadInput&) { return Object(VT_DISPATCH, nullptr); }},
      {"VT_ERROR", [](BadInput&) { Variant v = OfType(VT_ERROR); V_ERROR(v.get()) = E_FAIL; return v; }},
      {"VT_BOOL", [](BadInput&) { return Variant::FromBool(true); }},
      {"VT_UNKNOWN", [](BadInput& t) { return Object(VT_UNKNOWN, t.world().host.rack_unknown()); }},
      {"VT_DECIMAL", [](BadInput&) { Variant v; V_DECIMAL(v.get()).Lo64 = 5; V_VT(v.get()) = VT_DECIMAL; return v; }},
      {"VT_I1", [](BadInput&) { Variant v = OfType(VT_I1); V_I1(v.get()) = -3; return v; }},
      {"VT_UI1", [](BadInput&) { Variant v = OfType(VT_UI1); V_UI1(v.get()) = 200; return v; }},
      {"VT_UI2", [](BadInput&) { Variant v = OfType(VT_UI2); V_UI2(v.get()) = 60000; return v; }},
      {"VT_UI4", [](BadInput&) { Variant v = OfType(VT_UI4); V_UI4(v.get()) = 0xFFFFFFFFu; return v; }},
      {"VT_I8", [](BadInput&) { Variant v = OfType(VT_I8); V_I8(v.get()) = LLONG_MIN; return v; }},
      {"VT_UI8", [](BadInput&) { Variant v = OfType(VT_UI8); V_UI8(v.get()) = ULLONG_MAX; return v; }},
      {"VT_INT", [](BadInput&) { Variant v = OfType(VT_INT); V_INT(v.get()) = 30; return v; }},
      {"VT_UINT", [](BadInput&) { Variant v = OfType(VT_UINT); V_UINT(v.get()) = 30; return v; }},
      {"VT_ARRAY", [](BadInput&) { std::vector<Variant> e; e.push_back(Long(3)); return ArrayOf(std::move(e)); }},
      {"VT_BYREF|VT_I4", [](BadInput&) { return Reference(VT_I4, &referenced); }},
      {"VT_BYREF|VT_BSTR null", [](BadInput&) { return Reference(VT_BSTR, &nullText); }},
  };
  ComPtr<IObjectRackClient> client;
  ASSERT_EQ(world().engine.query(IID_IObjectRackClient, &client), S_OK);
  for (const Type& type : types) {
    // The nine options all get the row's type at once, before the rack is attached again, so a
    // single run and call cover them together.
    for (const wchar_t* name : names) world().host.options().Set(name, type.make(*this));
    g_inputs += static_cast<long>(std::size(names));
    ASSERT_EQ(client->SetRack(world().host.rack_unknown()), S_OK) << type.what;
    world().runner->state().app_running = false;  // a launch reads the time-outs' effect
    world().runner->log().Clear();
    Outcome run = o().Call(Route::Vtable, "RunTest", Args(Text(good().c_str()), Text(L"")));
    EXPECT_EQ(run.hr, S_OK) << type.what << ": " << Narrow(run.description);
    // -99 stands for a result that is not an integer, so a wrong type fails just as a wrong number
    // does.
    EXPECT_EQ(run.result.type() == VT_I4 ? V_I4(run.result.get()) : -99, 0) << type.what;
    Outcome call = o().Call(Route::Dispatch, "CallFuncEx", Args(Text(good().c_str()), Text(L"f"), Long(0), Long(0)));
    EXPECT_EQ(call.hr, S_OK) << type.what << ": " << Narrow(call.description);
    o().ExpectNothingHalfDone(std::string("options of type ") + type.what);
  }
}

// A rack whose every lookup of one name misbehaves in one way.
class FaultyRack final : public IObjectRack {
 public:
  // The four ways in which a lookup can go wrong: a plain failure, a failure that still leaves a
  // non-null pointer, success without an object, and success or failure decided by an object of
  // another kind. The caller has to check both the HRESULT and the pointer to come through them
  // all.
  enum class Fault { Fails, FailsWithStalePointer, NullObject, WrongObject };

  // stale: what a failing lookup leaves in its out parameter.
  FaultyRack(standins::StandinHost& host, std::wstring name, Fault fault, ITestReport* stale)
      : host_(host), name_(std::move(name)), fault_(fault), stale_(stale) {}
  virtual ~FaultyRack() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IObjectRack)) return E_NOINTERFACE;
    *object = static_cast<IObjectRack*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // The count is a plain number without interlocked access, so this rack is meant for use on one
  // thread. It starts at 1 for the creator, whose ComPtr takes that reference over with attach and
  // adds none.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Reserved03() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRackObject(const wchar_t* name, REFIID iid, void** object) override {
    const std::wstring asked = name ? name : L"";
    // The frame rack is this rack too, so the manager's lookup comes here as well.
    if (asked == L"FrameRack" && name_ != L"FrameRack") return QueryInterface(iid, object);
    // The manager lives on the frame rack, and this object has posed as that rack above. The
    // lookup is therefore sent on to the host's frame rack, and other names go to its main one.
    if (asked != name_) {
      if (asked == L"FRAME_ArcheonManager") return host_.frame_rack().GetRackObject(name, iid, object);
      return host_.rack().GetRackObject(name, iid, object);
    }
    switch (fault_) {
      case Fault::Fails:
        *object = nullptr;
        return E_FAIL;
      case Fault::FailsWithStalePointer:
        // A pointer the caller must not touch, since the call failed.
        *object = stale_;
        return E_NOINTERFACE;
      case Fault::NullObject:
        *object = nullptr;
        return S_OK;
      case Fault::WrongObject:
        // An object that does not answer the asked interface.
        return host_.options().QueryInterface(iid, object);
    }
    // Reached only by a value that is no enumerator; each listed fault returns from the switch.
    return E_FAIL;
  }

 private:
  standins::StandinHost& host_;
  std::wstring name_;
  Fault fault_;
  // Borrowed: the rack neither adds nor drops a reference. The test keeps the object alive and
  // watches its count, and a reference taken here would spoil that comparison.
  ITestReport* stale_;
  ULONG refs_ = 1;
};

// Tries each of five lookups with each of four faults, 20 racks in all, on the engine and on the
// dialog wrapper. A required lookup must fail the attachment and leave no rack behind; an optional
// one must let it through.
TEST_F(BadInput, RacksThatFailOrAnswerNothingKeepNothing) {
  struct Name {
    const wchar_t* name;
    bool required;  // SetRack fails without it
  };
  const Name names[] = {{L"RACK_FILE_LOCATOR", true},
                        {L"TestOptions", false},
                        {L"FrameRack", true},
                        {L"FRAME_ArcheonManager", true},
                        {L"TestReport", false}};
  const FaultyRack::Fault faults[] = {FaultyRack::Fault::Fails, FaultyRack::Fault::FailsWithStalePointer,
                                      FaultyRack::Fault::NullObject, FaultyRack::Fault::WrongObject};
  ComPtr<IObjectRackClient> client;
  ASSERT_EQ(world().engine.query(IID_IObjectRackClient, &client), S_OK);
  ComPtr<IZorShowDialog> dialog;
  ASSERT_EQ(o().wrapper.query(IID_IZorShowDialog, &dialog), S_OK);
  // The stale pointer's object holds many references, so that a wrong Release shows in its
  // count instead of freeing it.
  ComPtr<standins::StandinTestReport> stale = standins::StandinTestReport::Create();
  // These extra references are dropped again at the end of the test until only the ComPtr's own is
  // left. Without that the object would outlive the test and TearDown would count it as a leak.
  for (int i = 0; i < 1000; ++i) stale->AddRef();
  for (const Name& n : names) {
    for (size_t f = 0; f < std::size(faults); ++f) {
      const std::string label = Narrow(n.name) + " fault " + std::to_string(f);
      const long staleRefs = stale->ref_count();
      ComPtr<IObjectRack> rack;
      rack.attach(new FaultyRack(world().host, n.name, faults[f], stale.get()));
      g_inputs += 3;
      const HRESULT attached = client->SetRack(rack.get());
      EXPECT_EQ(attached, n.required ? E_FAIL : S_OK) << label;
      if (FAILED(attached)) {
        // A failed attachment keeps nothing of the rack.
        ComPtr<IUnknown> kept;
        // GetObject itself succeeds when there is no rack and gives null, so the pointer has to be
        // checked apart from the HRESULT.
        EXPECT_EQ(client->GetObject(kept.receive()), S_OK) << label;
        EXPECT_EQ(kept.get(), nullptr) << label << ": the rack of a failed attachment is kept";
      }
      Outcome run = o().Call(Route::Vtable, "RunTestEx", Args(Text(good().c_str()), Long(0), Long(0)));
      // The run may succeed or fail, depending on the lookup that is missing. E_UNEXPECTED is
      // ruled out because CallVtable starts from it, so it would not show a clear answer from the
      // engine.
      EXPECT_TRUE(run.hr == S_OK || (FAILED(run.hr) && run.hr != E_UNEXPECTED)) << label << ": " << Hex(run.hr).c_str();
      Outcome call = o().Call(Route::Vtable, "CallFuncEx", Args(Text(good().c_str()), Text(L"f"), Long(0), Long(0)));
      EXPECT_TRUE(call.hr == S_OK || FAILED(call.hr)) << label;
      // The dialog wrapper accepts each of these racks, including those that the engine refuses.
      EXPECT_EQ(dialog->AttachRack(rack.get()), S_OK) << label;
      o().ExpectNothingHalfDone(label);
      // No reference of the stale pointer was taken or dropped.
      EXPECT_EQ(stale->ref_count(), staleRefs) << label;
      // Both objects get the host's rack back, so that they let go of the faulty one and the next
      // pass starts from a working attachment.
      ASSERT_EQ(client->SetRack(world().host.rack_unknown()), S_OK) << label;
      EXPECT_EQ(dialog->AttachRack(world().host.rack_unknown()), S_OK) << label;
    }
  }
  // The engine as its own rack is no rack: refused, and not kept (it would never be freed).
  ++g_inputs;
  // The rack kept before this call was the host's, so the null below also shows that a refused
  // attachment drops the earlier rack and does not fall back to it.
  EXPECT_EQ(client->SetRack(world().engine.get()), E_FAIL);
  ComPtr<IUnknown> kept;
  EXPECT_EQ(client->GetObject(kept.receive()), S_OK);
  EXPECT_EQ(kept.get(), nullptr) << "the engine keeps itself as its rack";
  kept.reset();
  ++g_inputs;
  // A null rack is an error here, whereas the report opener takes a null site as the normal way to
  // be unsited.
  EXPECT_EQ(dialog->AttachRack(nullptr), E_FAIL);
  ASSERT_EQ(client->SetRack(world().host.rack_unknown()), S_OK);
  o().ExpectStillWorking("after faulty racks");
  while (stale->ref_count() > 1) stale->Release();
}

}  // namespace
}  // namespace pontis::test
