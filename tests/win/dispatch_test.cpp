// The module's IDispatch as script engines call it: DISPPARAMS are built the way VBScript
// builds them (arguments in reverse order, variables as VT_BYREF|VT_VARIANT, literals by
// value). The engine's methods are overridden in a recording subclass, so that a test sees
// exactly what reached the vtable.

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dialogs/CKELlinkDlgWrapper.h"
#include "engine/CKelTest.h"
#include "frame/resource.h"
#include "reporting/CKovrinReportWrapper.h"
#include "standins/standin_shell.h"
#include "support/com/error_info.h"
#include "support/com/object.h"
#include "support/com/owners.h"

namespace pontis {
namespace {

// One RunTestEx call as the override saw it. types and values run in parallel, one entry per array
// element. calls is 0 until the override runs, so a test that expects a refusal checks that it
// stayed 0.
struct Received {
  std::wstring path;
  long minimized = 0;
  long close = 0;
  std::vector<VARTYPE> types;
  std::vector<std::wstring> values;
  int calls = 0;
};

// Shared by the tests because they hold the engine as a plain IDispatch and pass no recorder in.
// RunTestEx overwrites it on entry, but a refused call leaves it as it was, so tests that expect a
// refusal reset it first.
Received g_received;

// Converts into a separate Variant, so the source stays untouched; a VT_BYREF source is read
// through its pointer. A value with no text form gives "?", and a null BSTR gives an empty string,
// so null and empty text look alike here.
std::wstring TextOf(const VARIANT& v) {
  Variant text;
  if (FAILED(VariantChangeType(text.get(), const_cast<VARIANT*>(&v), 0, VT_BSTR))) return L"?";
  return V_BSTR(text.get()) ? V_BSTR(text.get()) : L"";
}

// Replaces just RunTestEx and CallFuncEx. Other members, such as SetResultsFolder and
// SetArcheonParams, still run the CKelTest code, which is why the accessors below can show what
// SetArcheonParams stored.
class RecordingKelTest : public CKelTest {
 public:
  // The fixed arguments are recorded before the array is opened, so they are kept even when
  // opening it fails. The 42 in pnRes is what the caller should find in the result variant of
  // Invoke.
  STDMETHODIMP RunTestEx(BSTR path, BOOL minimized, BOOL close, SAFEARRAY* params, int* pnRes) override {
    g_received = Received();
    g_received.calls = 1;
    g_received.path = path ? path : L"(null)";
    g_received.minimized = minimized;
    g_received.close = close;
    VariantArrayAccess elements(params);
    if (FAILED(elements.status())) return elements.status();
    for (ULONG i = 0; i < elements.size(); ++i) {
      g_received.types.push_back(V_VT(&elements[i]));
      // The text is taken before the rewrite below, so a by-reference variable is recorded with
      // the value it had at call time: values holds "before" while the variable ends up as
      // "rewritten".
      g_received.values.push_back(TextOf(elements[i]));
      // A variable passed by reference is the script's own: rewrite it as a runner would.
      if (V_VT(&elements[i]) == (VT_BYREF | VT_VARIANT)) {
        VARIANT* target = V_VARIANTREF(&elements[i]);
        // Frees the old content first, as overwriting the type and pointer of a live BSTR would
        // leak it. The new string then belongs to the variable and is freed with it.
        VariantClear(target);
        V_VT(target) = VT_BSTR;
        V_BSTR(target) = SysAllocString(L"rewritten");
      }
    }
    *pnRes = 42;
    return S_OK;
  }
  // Fails through ReportMessage, which gives the dispatch layer both a failure code and a text to
  // turn into an EXCEPINFO.
  STDMETHODIMP CallFuncEx(BSTR, BSTR, BOOL, BOOL, SAFEARRAY*, BSTR*) override {
    return ReportMessage(IDS_TEST_RUN_FAILED);
  }
  const Bstr& setServer() const { return m_bstrSetServer; }
  const Bstr& setDomain() const { return m_bstrSetDomain; }
  const Bstr& setPassword() const { return m_bstrSetPassword; }
};

// Puts a line straight into the inherited m_strScriptLine, so that GetScriptLine has something to
// return without a dialog being run.
class ScriptLineWrapper : public CKELlinkDlgWrapper {
 public:
  void SetLine(const wchar_t* line) { m_strScriptLine = line; }
};

// Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value. A failed
// lookup therefore reports "no member" and the test goes on with whatever id holds, DISPID_UNKNOWN
// unless the call changed it.
DISPID IdOf(IDispatch* object, const wchar_t* name) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK) << "no member";
  return id;
}

// Arguments in script order; converted to the reversed array of DISPPARAMS.
class Args {
 public:
  Args& Text(const wchar_t* text) {
    items_.push_back(Variant::FromText(text));
    return *this;
  }
  Args& Bool(bool value) {
    items_.push_back(Variant::FromBool(value));
    return *this;
  }
  Args& Long(long value) {
    items_.push_back(Variant::FromLong(value));
    return *this;
  }
  // A script variable, passed by reference.
  Args& Ref(VARIANT* variable) {
    // The item stores just the pointer, and clearing a VT_BYREF variant does not free what it
    // points to. The variable must outlive the Invoke call and remains the caller's to clear.
    Variant v;
    V_VT(v.get()) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(v.get()) = variable;
    items_.push_back(std::move(v));
    return *this;
  }
  // Takes any prepared variant as it is, for types the other builders do not offer, such as a null
  // object, a null BSTR or a typed reference.
  Args& Raw(Variant v) {
    items_.push_back(std::move(v));
    return *this;
  }
  // The returned structure points into reversed_, so this object must stay alive until Invoke
  // returns, and a second call to Params makes the earlier structure invalid. For the arguments a,
  // b, c the array is c, b, a: script argument i of n sits at index n - 1 - i. No named arguments
  // are set.
  DISPPARAMS Params() {
    reversed_.clear();
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) reversed_.push_back(*it->get());
    return DISPPARAMS{reversed_.empty() ? nullptr : reversed_.data(), nullptr, static_cast<UINT>(reversed_.size()), 0};
  }

 private:
  std::vector<Variant> items_;
  std::vector<VARIANT> reversed_;  // shallow copies; items_ owns the values
};

// Asks for IDispatch directly, as a script engine would. Tests that need the concrete class cast
// back from it, which is valid only for the same T that was passed here.
template <class T>
ComPtr<IDispatch> Create() {
  ComPtr<IDispatch> object;
  EXPECT_EQ(CreateComObject<T>(nullptr, IID_IDispatch, object.receive_void()), S_OK);
  return object;
}

// RunTestEx has three fixed parameters, so of the six arguments the path and two flags fill those
// and the last three become array elements 0 to 2. In DISPPARAMS the 7 comes first, at index 0,
// yet it must arrive as the last element.
TEST(Dispatch, TrailingArgumentsOfAVarargMethodArriveAsElementsInScriptOrder) {
  ComPtr<IDispatch> engine = Create<RecordingKelTest>();
  Variant variable = Variant::FromText(L"before");
  Args args;
  args.Text(L"C:\\Work\\Login").Bool(true).Bool(false).Text(L"a").Ref(variable.get()).Long(7);
  DISPPARAMS params = args.Params();
  Variant result;
  // VBScript sets both flags when it uses a call's result, since it cannot tell a method from a
  // property read. A method has to accept the combination.
  ASSERT_EQ(engine->Invoke(IdOf(engine.get(), L"RunTestEx"), IID_NULL, LOCALE_USER_DEFAULT,
                           DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params, result.get(), nullptr, nullptr),
            S_OK);
  ASSERT_EQ(g_received.calls, 1);
  EXPECT_EQ(g_received.path, L"C:\\Work\\Login");
  EXPECT_EQ(g_received.minimized, -1);  // VARIANT_TRUE arrives as the automation true value
  EXPECT_EQ(g_received.close, 0);
  ASSERT_EQ(g_received.types.size(), 3u);
  EXPECT_EQ(g_received.types[0], VT_BSTR);
  EXPECT_EQ(g_received.types[1], VT_BYREF | VT_VARIANT);
  EXPECT_EQ(g_received.types[2], VT_I4);
  EXPECT_EQ(g_received.values, (std::vector<std::wstring>{L"a", L"before", L"7"}));
  // The write through the element reached the script's variable.
  ASSERT_EQ(variable.type(), VT_BSTR);
  EXPECT_STREQ(V_BSTR(variable.get()), L"rewritten");
  ASSERT_EQ(result.type(), VT_I4);
  EXPECT_EQ(V_I4(result.get()), 42);
}

// The override still opens the array and returns its status on failure, so S_OK here also shows
// that an argument list with nothing after the fixed three yields an array that can be opened,
// with size 0.
TEST(Dispatch, VarargMethodWithoutTrailingArgumentsGetsAnEmptyArray) {
  ComPtr<IDispatch> engine = Create<RecordingKelTest>();
  Args args;
  // Integers stand in for the flags: -1 has to arrive as -1, the same value that a VARIANT_TRUE
  // produces.
  args.Text(L"x").Long(0).Long(-1);
  DISPPARAMS params = args.Params();
  Variant result;
  ASSERT_EQ(engine->Invoke(IdOf(engine.get(), L"RunTestEx"), IID_NULL, 0, DISPATCH_METHOD, &params, result.get(),
                           nullptr, nullptr),
            S_OK);
  EXPECT_EQ(g_received.calls, 1);
  EXPECT_TRUE(g_received.types.empty());
  EXPECT_EQ(g_received.close, -1);
}

TEST(Dispatch, ArgumentCountsAndKindsThatDoNotFit) {
  ComPtr<IDispatch> engine = Create<RecordingKelTest>();
  const DISPID runTestEx = IdOf(engine.get(), L"RunTestEx");
  const DISPID setResultsFolder = IdOf(engine.get(), L"SetResultsFolder");
  // argCount is the number of text arguments "v" to pass. The first row gives two where RunTestEx
  // needs at least three, and the second gives two where SetResultsFolder takes one.
  struct Case {
    const char* what;
    DISPID id;
    WORD flags;
    int argCount;
    HRESULT expected;
  } cases[] = {
      {"too few for the fixed parameters", runTestEx, DISPATCH_METHOD, 2, DISP_E_BADPARAMCOUNT},
      {"too many without vararg", setResultsFolder, DISPATCH_METHOD, 2, DISP_E_BADPARAMCOUNT},
      {"property put on a method", setResultsFolder, DISPATCH_PROPERTYPUT, 1, DISP_E_MEMBERNOTFOUND},
      {"unknown member", 999, DISPATCH_METHOD, 1, DISP_E_MEMBERNOTFOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A refused call does not touch the record, so without this reset a count of 1 left by an
    // earlier test would fail the check below.
    g_received = Received();
    Args args;
    for (int i = 0; i < c.argCount; ++i) args.Text(L"v");
    DISPPARAMS params = args.Params();
    EXPECT_EQ(engine->Invoke(c.id, IID_NULL, 0, c.flags, &params, nullptr, nullptr, nullptr), c.expected);
    EXPECT_EQ(g_received.calls, 0);
  }
}

TEST(Dispatch, ValueThatCannotBecomeTheParameterTypeNamesTheArgument) {
  ComPtr<IDispatch> engine = Create<RecordingKelTest>();
  // An object variant holding null has no default value to read, so it cannot be turned into the
  // flag that RunTestEx expects in second place.
  Variant dispatch;
  V_VT(dispatch.get()) = VT_DISPATCH;
  V_DISPATCH(dispatch.get()) = nullptr;
  Args args;
  args.Text(L"x").Raw(std::move(dispatch)).Long(0);
  DISPPARAMS params = args.Params();
  // A start value that is no index into three arguments, so the check below passes only if Invoke
  // wrote the index.
  UINT argErr = 99;
  EXPECT_EQ(engine->Invoke(IdOf(engine.get(), L"RunTestEx"), IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr,
                           &argErr),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 1u);  // rgvarg index of the second script argument
}

TEST(Dispatch, NamedArgumentsFillParametersByName) {
  ComObject<RecordingKelTest>* raw = nullptr;
  ComPtr<IDispatch> engine = Create<RecordingKelTest>();
  // Goes down in two steps, from IDispatch to the KELTest interface and from there to the
  // implementing class. raw holds no reference of its own; engine keeps the object alive while it
  // is used.
  raw = static_cast<ComObject<RecordingKelTest>*>(static_cast<KELTest*>(engine.get()));
  DISPID ids[3] = {};
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"SetArcheonParams"), const_cast<LPOLESTR>(L"Password"),
                      const_cast<LPOLESTR>(L"DomainName")};
  // The first name is the method and the rest are its parameters, so ids[0] receives the member
  // id, ids[1] that of Password and ids[2] that of DomainName.
  ASSERT_EQ(engine->GetIDsOfNames(IID_NULL, names, 3, 0, ids), S_OK);
  // Positional: ServerName, then named Password and DomainName; ProjectName and UserName
  // are missing, which is an error for parameters that are not optional.
  std::vector<VARIANT> argv(3);
  Variant password = Variant::FromText(L"pw");
  Variant domain = Variant::FromText(L"D");
  Variant server = Variant::FromText(L"S");
  // Shallow copies: password, domain and server own the strings and must live until the last
  // Invoke. Named arguments come first in the array, the positional ones after them.
  argv[0] = *password.get();
  argv[1] = *domain.get();
  argv[2] = *server.get();
  DISPID named[] = {ids[1], ids[2]};
  // Three arguments of which two are named: named[0] belongs to argv[0] and named[1] to argv[1].
  // The one left over, argv[2], is positional and fills the first parameter.
  DISPPARAMS params{argv.data(), named, 3, 2};
  EXPECT_EQ(engine->Invoke(ids[0], IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
            DISP_E_BADPARAMCOUNT);

  Variant project = Variant::FromText(L"P");
  Variant user = Variant::FromText(L"U");
  // Same layout with four named values in front, in the order of allNamed below, and the server
  // last as the single positional one. The two lists must be kept in step, or a value lands in the
  // wrong parameter.
  std::vector<VARIANT> all = {*password.get(), *domain.get(), *user.get(), *project.get(), *server.get()};
  DISPID userId = 0;
  DISPID projectId = 0;
  LPOLESTR more[] = {const_cast<LPOLESTR>(L"SetArcheonParams"), const_cast<LPOLESTR>(L"UserName"),
                     const_cast<LPOLESTR>(L"ProjectName")};
  DISPID moreIds[3] = {};
  ASSERT_EQ(engine->GetIDsOfNames(IID_NULL, more, 3, 0, moreIds), S_OK);
  userId = moreIds[1];
  projectId = moreIds[2];
  DISPID allNamed[] = {ids[1], ids[2], userId, projectId};
  DISPPARAMS full{all.data(), allNamed, 5, 4};
  ASSERT_EQ(engine->Invoke(ids[0], IID_NULL, 0, DISPATCH_METHOD, &full, nullptr, nullptr, nullptr), S_OK);
  // Different letters per argument show that values were matched by id and not by place: the
  // password is at index 0 of the array and still ends up in the password field.
  EXPECT_EQ(raw->setServer().str(), L"S");
  EXPECT_EQ(raw->setDomain().str(), L"D");
  EXPECT_EQ(raw->setPassword().str(), L"pw");
}

TEST(Dispatch, FailureWithAMessageReachesTheScriptAsAnException) {
  ComPtr<IDispatch> engine = Create<RecordingKelTest>();
  Args args;
  args.Text(L"m").Text(L"f").Bool(false).Bool(false);
  DISPPARAMS params = args.Params();
  EXCEPINFO excep{};
  Variant result;
  // Invoke answers with the general DISP_E_EXCEPTION, while the method's own code, E_FAIL, travels
  // in scode and its text in bstrDescription.
  ASSERT_EQ(engine->Invoke(IdOf(engine.get(), L"CallFuncEx"), IID_NULL, 0, DISPATCH_METHOD, &params, result.get(),
                           &excep, nullptr),
            DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, E_FAIL);
  EXPECT_STREQ(excep.bstrDescription, L"Failed to run Kovrin test.");
  // The strings of a filled EXCEPINFO belong to the caller. SysFreeString accepts null, so the
  // fields need no test first.
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrHelpFile);
  EXPECT_EQ(result.type(), VT_EMPTY);

  // A failure without a message of its own carries no stale description.
  ComPtr<IDispatch> plain = Create<CKelTest>();
  // A BSTR variant with a null pointer already has the right type, so it passes the binding and
  // the failure comes from the method itself. That is why DISP_E_EXCEPTION is expected and not a
  // type mismatch.
  Variant nullText;
  V_VT(nullText.get()) = VT_BSTR;
  V_BSTR(nullText.get()) = nullptr;
  Args nullArgs;
  nullArgs.Raw(std::move(nullText));
  DISPPARAMS nullParams = nullArgs.Params();
  EXCEPINFO second{};
  ASSERT_EQ(plain->Invoke(IdOf(plain.get(), L"SetCommandLineParameters"), IID_NULL, 0, DISPATCH_METHOD, &nullParams,
                          nullptr, &second, nullptr),
            DISP_E_EXCEPTION);
  EXPECT_EQ(second.scode, E_FAIL);
  // The CallFuncEx failure above happened on the same thread and did have a text; null here shows
  // that it was not picked up again.
  EXPECT_EQ(second.bstrDescription, nullptr);
}

TEST(Dispatch, OutParameterWritesIntoTheScriptVariable) {
  ComPtr<IDispatch> wrapper = Create<ScriptLineWrapper>();
  // The cast relies on Create having built exactly this class; SetLine is not part of the
  // interface, so it cannot be reached through Invoke.
  static_cast<ComObject<ScriptLineWrapper>*>(static_cast<IKELlinkDlgWrapper2*>(wrapper.get()))
      ->SetLine(L"KELTest.RunTestEx \"C:\\x\",TRUE,FALSE");
  const DISPID getScriptLine = IdOf(wrapper.get(), L"GetScriptLine");
  EXPECT_EQ(getScriptLine, 1);

  Variant variable = Variant::FromLong(5);  // whatever the variable held is replaced
  Args byVariant;
  byVariant.Ref(variable.get());
  DISPPARAMS params = byVariant.Params();
  ASSERT_EQ(wrapper->Invoke(getScriptLine, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
  ASSERT_EQ(variable.type(), VT_BSTR);
  EXPECT_STREQ(V_BSTR(variable.get()), L"KELTest.RunTestEx \"C:\\x\",TRUE,FALSE");

  // A typed reference of the declared type is written directly; its old text is freed.
  BSTR typed = SysAllocString(L"old");
  // Holds the address of typed and does not own the string. The call replaces the string behind
  // that address, so the test frees the new one at the end.
  Variant typedRef;
  V_VT(typedRef.get()) = VT_BYREF | VT_BSTR;
  V_BSTRREF(typedRef.get()) = &typed;
  Args byBstr;
  byBstr.Raw(std::move(typedRef));
  DISPPARAMS typedParams = byBstr.Params();
  ASSERT_EQ(wrapper->Invoke(getScriptLine, IID_NULL, 0, DISPATCH_METHOD, &typedParams, nullptr, nullptr, nullptr),
            S_OK);
  EXPECT_STREQ(typed, L"KELTest.RunTestEx \"C:\\x\",TRUE,FALSE");
  SysFreeString(typed);

  // By value (as JScript passes it) the call still succeeds; the value has nowhere to go.
  Args byValue;
  // A plain integer is accepted for an out parameter, unlike a reference of the wrong type, which
  // is refused with DISP_E_TYPEMISMATCH in a later test.
  byValue.Long(0);
  DISPPARAMS valueParams = byValue.Params();
  EXPECT_EQ(wrapper->Invoke(getScriptLine, IID_NULL, 0, DISPATCH_METHOD, &valueParams, nullptr, nullptr, nullptr),
            S_OK);
}

TEST(Dispatch, EnumerationParameterAndInheritedMembersResolve) {
  ComPtr<IDispatch> wrapper = Create<CKELlinkDlgWrapper>();
  EXPECT_EQ(IdOf(wrapper.get(), L"SetCallType"), 2);
  Args args;
  args.Text(L"1");  // converted to the enumeration's integer
  DISPPARAMS params = args.Params();
  EXPECT_EQ(wrapper->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);

  ComPtr<ITypeInfo> info;
  // Index 0 is the one type description an IDispatch object offers, hence DISP_E_BADINDEX for 1
  // below. MEMBERID_NIL asks for the name of the interface itself instead of one of its members.
  ASSERT_EQ(wrapper->GetTypeInfo(0, 0, info.receive()), S_OK);
  BSTR name = nullptr;
  ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
  EXPECT_STREQ(name, L"IKELlinkDlgWrapper2");
  SysFreeString(name);
  EXPECT_EQ(wrapper->GetTypeInfo(1, 0, info.receive()), DISP_E_BADINDEX);
}

// Calls that cannot be bound are refused before anything is called, with the argument at
// fault named where there is one; none of them may crash.
TEST(Dispatch, CallsThatCannotBeBoundAreRefusedWithTheArgumentAtFault) {
  constexpr UINT kUntouched = 99;
  ComPtr<IDispatch> engine = Create<RecordingKelTest>();
  ComPtr<IDispatch> wrapper = Create<ScriptLineWrapper>();
  static_cast<ComObject<ScriptLineWrapper>*>(static_cast<IKELlinkDlgWrapper2*>(wrapper.get()))->SetLine(L"line");
  const DISPID setResultsFolder = IdOf(engine.get(), L"SetResultsFolder");
  const DISPID runTestEx = IdOf(engine.get(), L"RunTestEx");
  const DISPID getScriptLine = IdOf(wrapper.get(), L"GetScriptLine");

  // Builds a raw VARIANT, as it owns nothing and needs no clearing. A null pointer is allowed on
  // purpose, for the rows whose reference points nowhere.
  const auto ref = [](VARTYPE vt, void* pointer) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = static_cast<VARTYPE>(VT_BYREF | vt);
    V_BYREF(&v) = pointer;
    return v;
  };
  Variant text = Variant::FromText(L"C:\\Results");
  Variant flag = Variant::FromBool(false);
  long number = 7;
  struct Case {
    const char* name;
    IDispatch* object;
    DISPID member;
    // Copies of text and flag are shallow, so those two variants have to outlive the table.
    std::vector<VARIANT> rgvarg;  // in DISPPARAMS order: named ones first, positional reversed
    std::vector<DISPID> named;
    bool namesMissing;            // cNamedArgs without rgdispidNamedArgs
    HRESULT expected;
    // Index into rgvarg, which counts from the last script argument. The trailing null reference
    // of RunTestEx is the fourth argument in the script and therefore index 0. With one parameter
    // named twice, index 0 is taken and the repeat at index 1 is at fault.
    UINT argErr;
  } cases[] = {
      {"named count without the names", engine.get(), setResultsFolder, {*text.get()}, {}, true, E_INVALIDARG,
       kUntouched},
      {"one parameter named and given by position", engine.get(), setResultsFolder, {*text.get(), *text.get()}, {0},
       false, DISP_E_PARAMNOTFOUND, 0},
      {"one parameter named twice", engine.get(), setResultsFolder, {*text.get(), *text.get()}, {0, 0}, false,
       DISP_E_PARAMNOTFOUND, 1},
      {"a name the method does not have", engine.get(), setResultsFolder, {*text.get()}, {7}, false,
       DISP_E_PARAMNOTFOUND, 0},
      {"reference of another type for an out text", wrapper.get(), getScriptLine, {ref(VT_I4, &number)}, {}, false,
       DISP_E_TYPEMISMATCH, 0},
      {"text reference that points nowhere", wrapper.get(), getScriptLine, {ref(VT_BSTR, nullptr)}, {}, false,
       DISP_E_TYPEMISMATCH, 0},
      {"variable reference that points nowhere", wrapper.get(), getScriptLine, {ref(VT_VARIANT, nullptr)}, {},
       false, DISP_E_TYPEMISMATCH, 0},
      {"trailing argument that points nowhere", engine.get(), runTestEx,
       {ref(VT_VARIANT, nullptr), *flag.get(), *flag.get(), *text.get()}, {}, false, DISP_E_TYPEMISMATCH, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.name);
    g_received = Received();
    // With namesMissing the count is 1 while the pointer is null, the contradiction that has to
    // give E_INVALIDARG. In the other rows the count and the list agree.
    DISPPARAMS params{c.rgvarg.data(), c.named.empty() ? nullptr : c.named.data(), static_cast<UINT>(c.rgvarg.size()),
                      static_cast<UINT>(c.namesMissing ? 1 : c.named.size())};
    UINT argErr = kUntouched;
    Variant result;
    EXPECT_EQ(c.object->Invoke(c.member, IID_NULL, 0, DISPATCH_METHOD, &params, result.get(), nullptr, &argErr),
              c.expected);
    EXPECT_EQ(argErr, c.argErr);
    EXPECT_EQ(g_received.calls, 0);
  }
  EXPECT_EQ(number, 7) << "the value of a reference of another type is left alone";
}

TEST(Dispatch, NameLookupWithoutItsArraysAnswersEPointer) {
  standins::ShellClassRegistration shell;  // the report wrapper tells that there is no runner
  // Created after the registration, so the objects are released before it goes away when the test
  // ends.
  const ComPtr<IDispatch> objects[] = {Create<CKelTest>(), Create<CKELlinkDlgWrapper>(),
                                       Create<CKovrinReportWrapper>()};
  for (size_t i = 0; i < std::size(objects); ++i) {
    SCOPED_TRACE(testing::Message() << "class " << i);
    ASSERT_TRUE(objects[i]);
    // One name serves for all three classes: the expected E_POINTER depends on the missing pointer
    // and not on whether a class has this member.
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"GetScriptLine")};
    LPOLESTR noName[] = {nullptr};
    DISPID id = 0;
    EXPECT_EQ(objects[i]->GetIDsOfNames(IID_NULL, nullptr, 1, 0, &id), E_POINTER);
    EXPECT_EQ(objects[i]->GetIDsOfNames(IID_NULL, names, 1, 0, nullptr), E_POINTER);
    // Here the array exists but its entry is null, which has to be caught separately from a
    // missing array.
    EXPECT_EQ(objects[i]->GetIDsOfNames(IID_NULL, noName, 1, 0, &id), E_POINTER);
  }
}

// A vtable caller that reads the thread's error information after a failure finds that
// call's message, or none: never an earlier call's text.
TEST(ErrorInformation, VtableFailureWithoutAMessageLeavesNone) {
  standins::ShellClassRegistration shell;  // the report wrapper tells that there is no runner
  ComPtr<KELTest> engine;
  ASSERT_EQ(CreateComObject<CKelTest>(nullptr, IID_KELTest, engine.receive_void()), S_OK);
  ComPtr<IObjectRackClient> rackClient;
  // A second interface of the same engine object, so the SetRack row and the engine rows act on
  // one instance.
  ASSERT_EQ(engine.query(IID_IObjectRackClient, &rackClient), S_OK);
  ComPtr<IKELlinkDlgWrapper2> wrapper;
  ASSERT_EQ(CreateComObject<CKELlinkDlgWrapper>(nullptr, IID_IKELlinkDlgWrapper2, wrapper.receive_void()), S_OK);
  ComPtr<IKovrinReportWrapper> opener;
  ASSERT_EQ(CreateComObject<CKovrinReportWrapper>(nullptr, IID_IKovrinReportWrapper, opener.receive_void()), S_OK);
  Bstr path(L"C:\\Work\\Login");
  int res = 0;

  struct Case {
    const char* name;
    // The lambdas capture the locals by reference and run inside the loop, after the earlier text
    // has been planted.
    std::function<HRESULT()> call;
    HRESULT expected;
    std::wstring message;  // empty: no error information at all
  } cases[] = {
      {"null command line", [&] { return engine->SetCommandLineParameters(nullptr); }, E_FAIL, L""},
      {"null result of a run", [&] { return engine->RunTestEx(path.get(), 0, 0, nullptr, nullptr); }, E_POINTER, L""},
      {"rack of the wrong kind", [&] { return rackClient->SetRack(wrapper.get()); }, E_FAIL, L""},
      {"null script line", [&] { return wrapper->GetScriptLine(nullptr); }, E_POINTER, L""},
      {"report without a runner",
       [&] { return opener->OpenReport(0, 0, path.get(), path.get(), nullptr, nullptr, nullptr, nullptr); }, E_FAIL,
       L""},
      {"run without a runner: its own message",
       [&] { return engine->RunTestEx(path.get(), 0, 0, nullptr, &res); }, E_FAIL, LoadText(IDS_CANNOT_START_KOVRIN)},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].name);
    // Leaves a stale message on the thread before the call, so a method that fails without
    // clearing it or setting its own is caught by the check below.
    SetErrorText(L"an earlier call's text");
    EXPECT_EQ(cases[i].call(), cases[i].expected);
    ComPtr<IErrorInfo> info;
    // GetErrorInfo hands over the thread's error object and clears it, so it is read once per case
    // and the result kept. S_FALSE means that there was none.
    const HRESULT got = GetErrorInfo(0, info.receive());
    if (cases[i].message.empty()) {
      EXPECT_EQ(got, S_FALSE);
      EXPECT_FALSE(info);
    } else {
      ASSERT_EQ(got, S_OK);
      Bstr description;
      ASSERT_EQ(info->GetDescription(description.receive()), S_OK);
      EXPECT_EQ(description.str(), cases[i].message);
    }
  }
}

}  // namespace
}  // namespace pontis
