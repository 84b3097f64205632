// PontisStandins.dll, the stand-in host that script tests drive: registered with regsvr32,
// created by its ProgID and called through IDispatch as a script calls it; what it hands an
// engine is checked through the host contract's vtables.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/contracts/host.h"
#include "support/com/owners.h"
#include "tests/win/test_support.h"

namespace pontis::test {
namespace {

constexpr const wchar_t* kClsid = L"{8CAED292-DD20-41F5-BF40-348A97C611BC}";
constexpr const wchar_t* kIid = L"{2F530F64-8C3D-4E57-87E5-A9A112EBFF22}";
constexpr const wchar_t* kLibid = L"{F2C68783-D678-4E01-B7E3-A898B63F974F}";

std::wstring StandinsDllPath() { return ProgramFolder() + L"\\PontisStandins.dll"; }

// Holds the two levels of a late-bound failure. hr is the answer of GetIDsOfNames or Invoke; when
// a method raises an error, hr is DISP_E_EXCEPTION and the actual code and text are in scode and
// description.
struct Outcome {
  HRESULT hr = E_UNEXPECTED;
  Variant result;
  HRESULT scode = S_OK;      // from EXCEPINFO
  std::wstring description;  // from EXCEPINFO
};

// A late-bound call by name, with the arguments in script order.
Outcome Call(IDispatch* object, const wchar_t* name, std::vector<Variant> args = {},
             WORD flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET) {
  Outcome outcome;
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  outcome.hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  // An unknown name ends here with the lookup's HRESULT, and the result stays empty.
  if (FAILED(outcome.hr)) return outcome;
  // DISPPARAMS takes arguments last to first: SetTestId(path, 12) is sent as 12, path. The
  // VARIANTs are shallow copies, so args keeps ownership and must live until Invoke has returned.
  std::vector<VARIANT> reversed;
  for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(*it->get());
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  EXCEPINFO exception{};
  // By default the flags ask for a method or a property read at once, as a script does when the
  // syntax does not tell them apart.
  outcome.hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, outcome.result.receive(),
                              &exception, nullptr);
  outcome.scode = exception.scode;
  if (exception.bstrDescription) outcome.description = exception.bstrDescription;
  // The strings in EXCEPINFO belong to the caller. The structure was zeroed, so those that were
  // not filled are null, which SysFreeString accepts.
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrHelpFile);
  return outcome;
}

Variant Text(const wchar_t* text) { return Variant::FromText(text); }

// Call arguments in script order.
template <class... Values>
std::vector<Variant> Args(Values&&... values) {
  // Values are pushed one by one because an initializer list could only copy its elements, while
  // forwarding moves temporaries into the vector. The fold over the comma runs left to right,
  // which keeps the script order.
  std::vector<Variant> args;
  (args.push_back(std::forward<Values>(values)), ...);
  return args;
}

// VT_DISPATCH with a reference of its own; null is the script's Nothing.
Variant Object(IDispatch* object) {
  Variant value;
  V_VT(value.get()) = VT_DISPATCH;
  V_DISPATCH(value.get()) = object;
  // The Variant releases its object when it is cleared, so without this reference the count of a
  // FakeEngine would end below the 1 it started with.
  if (object) object->AddRef();
  return value;
}

// Gives a fixed text for any other type, so a failed call shows up as a mismatch and the wrong
// union member is never read as a string.
std::wstring TextOf(const Outcome& outcome) {
  return outcome.result.type() == VT_BSTR ? std::wstring(V_BSTR(outcome.result.get())) : L"(not a text)";
}

// An engine as far as the host sees it: IDispatch, and the rack-client interface unless told
// otherwise. Counts its references; lives on the test's stack.
class FakeEngine final : public IDispatch, public IObjectRackClient {
 public:
  // rackClient decides whether QueryInterface admits to the rack-client interface; setRackResult
  // is what SetRack answers, so a test can play an engine that refuses the rack.
  FakeEngine(bool rackClient, HRESULT setRackResult) : rackClient_(rackClient), setRackResult_(setRackResult) {}

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    // Both base interfaces derive from IUnknown, so the cast has to name one. IUnknown goes
    // through IDispatch each time, because COM requires one identity pointer per object.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
      *out = static_cast<IDispatch*>(this);
    } else if (rackClient_ && IsEqualIID(iid, IID_IObjectRackClient)) {
      *out = static_cast<IObjectRackClient*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs_); }
  // Never deletes, since the object is on the stack. The count starts at 1 for the test itself, so
  // a value of 1 later means that the references taken have been given back.
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs_); }
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // The IDispatch methods are stubs: the tests need an object that can travel in a VT_DISPATCH
  // argument, not one that can be called by name.
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP GetObject(IUnknown** rack) override {
    rack_.copy_to(rack);
    return S_OK;
  }
  STDMETHODIMP SetRack(IUnknown* rack) override {
    // The history keeps plain pointers without a reference. They may outlive the rack, so they
    // serve for comparison with null and must not be dereferenced.
    racks_.push_back(rack);
    // The rack is held even when the configured result is a failure; a null rack from Detach drops
    // the reference.
    rack_ = ComPtr<IUnknown>(rack);
    return setRackResult_;
  }

  long refs() const { return refs_; }
  // The racks SetRack was given, in order (null for a detach).
  const std::vector<IUnknown*>& racks() const { return racks_; }
  // The rack object name from the attached rack, through the host contract.
  template <class Interface>
  ComPtr<Interface> RackObject(const wchar_t* name, REFIID iid, IObjectRack* from = nullptr) {
    // Declared outside the branch so that its reference lasts while from points at the same rack.
    // A caller that passes from looks in that rack instead, as the lookup inside the frame rack
    // does.
    ComPtr<IObjectRack> rack;
    if (!from) {
      EXPECT_EQ(rack_.query(IID_IObjectRack, &rack), S_OK);
      from = rack.get();
    }
    ComPtr<Interface> object;
    // This check does not stop the test, because a function that returns a value cannot use
    // ASSERT; callers test the returned pointer before using it.
    EXPECT_EQ(from->GetRackObject(name, iid, object.receive_void()), S_OK) << name;
    return object;
  }

 private:
  bool rackClient_;
  HRESULT setRackResult_;
  long refs_ = 1;
  // The engine is a local of the test body, so this reference is gone before TearDown releases the
  // host.
  ComPtr<IUnknown> rack_;
  std::vector<IUnknown*> racks_;
};

class HostDll : public testing::Test {
 protected:
  // Registration happens for each test. If a step fails here, the test body is skipped but
  // TearDown still runs, so the unregistration is attempted either way.
  void SetUp() override {
    ASSERT_EQ(RunProcess(L"regsvr32.exe /s \"" + StandinsDllPath() + L"\""), 0u);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(L"PontisStandin.Host", &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, host_.receive_void()), S_OK);
  }
  void TearDown() override {
    // The host must be released first, as COM can unload the DLL only when no object of it is
    // left.
    host_.reset();
    CoFreeUnusedLibraries();
    EXPECT_EQ(RunProcess(L"regsvr32.exe /s /u \"" + StandinsDllPath() + L"\""), 0u);
  }

  ComPtr<IDispatch> host_;
};

TEST_F(HostDll, RegistersItsClassUnderTheFullPathAndRemovesEveryKey) {
  const std::wstring clsidKey = std::wstring(L"CLSID\\") + kClsid;
  EXPECT_EQ(ReadString(clsidKey + L"\\InprocServer32"), StandinsDllPath());
  EXPECT_EQ(ReadString(clsidKey + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
  EXPECT_EQ(ReadString(clsidKey + L"\\ProgID"), L"PontisStandin.Host");
  EXPECT_EQ(ReadString(clsidKey + L"\\TypeLib"), kLibid);
  EXPECT_EQ(ReadString(L"PontisStandin.Host\\CLSID"), kClsid);
  // This is the Automation marshaler that comes with Windows. It builds proxies from the type
  // library, so the interface depends on the TypeLib entry checked next.
  EXPECT_EQ(ReadString(std::wstring(L"Interface\\") + kIid + L"\\ProxyStubClsid32"),
            L"{00020424-0000-0000-C000-000000000046}");
  // TypeLib is one key for both registry views; each architecture has its platform entry.
  const std::wstring typeLibEntry =
      std::wstring(L"TypeLib\\") + kLibid + (sizeof(void*) == 8 ? L"\\1.0\\0\\win64" : L"\\1.0\\0\\win32");
  EXPECT_EQ(ReadString(typeLibEntry), StandinsDllPath());

  // Runs while the fixture still holds a host object; the registry is needed to create an object,
  // not to keep it.
  ASSERT_EQ(RunProcess(L"regsvr32.exe /s /u \"" + StandinsDllPath() + L"\""), 0u);
  for (const std::wstring& key : {clsidKey, std::wstring(L"PontisStandin.Host"), std::wstring(L"Interface\\") + kIid,
                                  typeLibEntry}) {
    EXPECT_FALSE(KeyExists(key)) << key;
  }
  // TearDown unregisters once more: a second removal finds nothing and still succeeds.
}

// Attach and Detach hand the engine's HRESULT to the script as an ordinary number. The late-bound
// call itself succeeds even when the engine refuses, so attach.hr is S_OK in each row and the
// outcome is in the result.
TEST_F(HostDll, AttachAndDetachAnswerTheEnginesHresult) {
  struct Case {
    bool rackClient;
    HRESULT setRack;
    long attached;  // what Attach answers
  };
  const Case cases[] = {
      {true, S_OK, S_OK},
      {true, E_FAIL, E_FAIL},
      {false, S_OK, E_NOINTERFACE},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    FakeEngine engine(c.rackClient, c.setRack);
    Outcome attach = Call(host_.get(), L"Attach", Args(Object(&engine)));
    ASSERT_EQ(attach.hr, S_OK) << i;
    ASSERT_EQ(attach.result.type(), VT_I4) << i;
    EXPECT_EQ(V_I4(attach.result.get()), c.attached) << i;
    Outcome detach = Call(host_.get(), L"Detach", Args(Object(&engine)));
    EXPECT_EQ(V_I4(detach.result.get()), c.attached) << i;
    if (c.rackClient) {
      ASSERT_EQ(engine.racks().size(), 2u) << i;
      EXPECT_NE(engine.racks()[0], nullptr) << i;
      // A detach arrives at the engine as SetRack with null, also when the engine refused the rack
      // before.
      EXPECT_EQ(engine.racks()[1], nullptr) << i;
    } else {
      EXPECT_TRUE(engine.racks().empty()) << i;
    }
    EXPECT_EQ(engine.refs(), 1) << i << ": the host keeps no reference to the engine";
  }
  // A script's Nothing is answered with E_POINTER as a value and raises no error.
  Outcome attach = Call(host_.get(), L"Attach", Args(Object(nullptr)));
  EXPECT_EQ(attach.hr, S_OK);
  EXPECT_EQ(V_I4(attach.result.get()), E_POINTER);
}

TEST_F(HostDll, HostObjectsAnswerWhatTheScriptConfigured) {
  FakeEngine engine(true, S_OK);
  ASSERT_EQ(V_I4(Call(host_.get(), L"Attach", Args(Object(&engine))).result.get()), S_OK);
  // Options keep the type the value arrived with; a script variable arrives as a reference.
  Variant referenced = Variant::FromLong(5);
  struct OptionCase {
    const wchar_t* name;
    Variant value;
    VARTYPE stored;
    const wchar_t* text;
  };
  Variant byRef;
  V_VT(byRef.get()) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(byRef.get()) = referenced.get();
  OptionCase options[] = {
      {L"KovrinLaunchTimeoutSec", Variant::FromShort(120), VT_I2, L"120"},
      {L"KovrinCallTimeoutSec", Variant::FromLong(70000), VT_I4, L"70000"},
      {L"LastReportPath", Text(L"C:\\Reports\\run1"), VT_BSTR, L"C:\\Reports\\run1"},
      {L"ReopenKovrinIfExtraAddIn", std::move(byRef), VT_I4, L"5"},
  };
  for (OptionCase& c : options) {
    // The value is moved out of the table here; after this loop just name, stored and text of a
    // row are of use.
    EXPECT_EQ(Call(host_.get(), L"SetOption", Args(Text(c.name), std::move(c.value))).hr, S_OK) << c.name;
  }
  EXPECT_EQ(Call(host_.get(), L"RemoveOption", Args(Text(L"LastReportPath"))).hr, S_OK);
  ComPtr<ITestOptions> testOptions = engine.RackObject<ITestOptions>(kTestOptions, IID_ITestOptions);
  ASSERT_TRUE(testOptions);
  for (size_t i = 0; i < std::size(options); ++i) {
    Bstr group(L"");
    Bstr name(options[i].name);
    Variant value;
    const HRESULT hr = testOptions->GetOption(group.get(), name.get(), value.get(), 0, 0);
    // Row 2 is LastReportPath, removed above. Moving rows in the table would need this index
    // changed too.
    if (i == 2) {
      EXPECT_EQ(hr, E_FAIL) << "a removed option is missing";
      continue;
    }
    ASSERT_EQ(hr, S_OK) << i;
    // The type is compared before the text, because the conversion below would make a 16-bit and a
    // 32-bit 120 look the same.
    EXPECT_EQ(value.type(), options[i].stored) << i;
    Variant text;
    ASSERT_EQ(VariantChangeType(text.get(), value.get(), 0, VT_BSTR), S_OK) << i;
    EXPECT_STREQ(V_BSTR(text.get()), options[i].text) << i;
  }
  // Reads the option from the script's side. This call leaves no line in the transcript below,
  // which records what came in through the contract's interfaces.
  EXPECT_EQ(Call(host_.get(), L"GetOption", Args(Text(L"KovrinLaunchTimeoutSec"))).result.type(), VT_I2);

  // The file locator answers the mapped paths, and an unmapped one with itself.
  EXPECT_EQ(Call(host_.get(), L"MapPath", Args(Text(L"Login"), Text(L"C:\\Tests\\Login"), Text(L""))).hr, S_OK);
  EXPECT_EQ(Call(host_.get(), L"MapPath", Args(Text(L"Cart"), Text(L""), Text(L"Subject\\Shop\\Cart"))).hr, S_OK);
  ComPtr<IFileLocator> locator = engine.RackObject<IFileLocator>(kRackFileLocator, IID_IFileLocator);
  ASSERT_TRUE(locator);
  const std::pair<const wchar_t*, std::pair<const wchar_t*, const wchar_t*>> located[] = {
      {L"Login", {L"C:\\Tests\\Login", L""}},
      {L"Cart", {L"", L"Subject\\Shop\\Cart"}},
      {L"C:\\Other", {L"C:\\Other", L""}},
  };
  for (const auto& c : located) {
    Bstr path(c.first);
    Bstr fileSystem;
    Bstr archeon;
    ASSERT_EQ(locator->LocateFile(path.get(), 3, fileSystem.receive(), archeon.receive()), S_OK) << c.first;
    EXPECT_EQ(fileSystem.str(), c.second.first) << c.first;
    EXPECT_EQ(archeon.str(), c.second.second) << c.first;
  }

  // The Archeon manager, inside the frame rack.
  EXPECT_EQ(Call(host_.get(), L"SetArcheonConnection",
                 Args(Variant::FromBool(true), Text(L"http://srv/"), Text(L"Shop"), Text(L"alice"), Text(L"secret"),
                      Text(L"Retail")))
                .hr,
            S_OK);
  // A script's small literal arrives as a 16-bit integer.
  EXPECT_EQ(Call(host_.get(), L"SetTestId", Args(Text(L"Subject\\Shop\\Cart"), Variant::FromShort(12))).hr, S_OK);
  ComPtr<IObjectRack> frameRack = engine.RackObject<IObjectRack>(kFrameRack, IID_IObjectRack);
  ASSERT_TRUE(frameRack);
  ComPtr<IArcheonManager> archeon =
      engine.RackObject<IArcheonManager>(kArcheonManager, IID_IArcheonManager, frameRack.get());
  ASSERT_TRUE(archeon);
  long connected = 0;
  EXPECT_EQ(archeon->IsConnected(&connected), S_OK);
  // The script passed a boolean true, which a VARIANT stores as -1; the contract answers with 1.
  EXPECT_EQ(connected, 1);
  // The five strings come back in the order in which SetArcheonConnection took them after its
  // leading boolean.
  Bstr info[5];
  ASSERT_EQ(archeon->GetConnectionInfo(info[0].receive(), info[1].receive(), info[2].receive(), info[3].receive(),
                                       info[4].receive()),
            S_OK);
  const wchar_t* expectedInfo[] = {L"http://srv/", L"Shop", L"alice", L"secret", L"Retail"};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(info[i].str(), expectedInfo[i]) << i;
  long id = 0;
  Bstr cart(L"Subject\\Shop\\Cart");
  Bstr other(L"Subject\\Shop\\Other");
  EXPECT_EQ(archeon->GetTestId(cart.get(), &id), S_OK);
  EXPECT_EQ(id, 12);
  EXPECT_EQ(archeon->GetTestId(other.get(), &id), S_OK);
  // An unknown path is no failure: the HRESULT is S_OK, and the id of -1 is the sign that nothing
  // is mapped.
  EXPECT_EQ(id, -1);

  // Every call, in the order made, prefixed by its object.
  const std::wstring calls = TextOf(Call(host_.get(), L"HostCalls"));
  // The comparison is exact, so another lookup or option read added above needs its line here at
  // the same position. The missing option is recorded like the others.
  const std::wstring expected =
      L"rack: GetRackObject(\"TestOptions\", \"{09F864E3-8474-11D3-A86C-00104B3DEDFC}\")\n"
      L"options: GetOption(\"\", \"KovrinLaunchTimeoutSec\", \"0\", \"0\")\n"
      L"options: GetOption(\"\", \"KovrinCallTimeoutSec\", \"0\", \"0\")\n"
      L"options: GetOption(\"\", \"LastReportPath\", \"0\", \"0\")\n"
      L"options: GetOption(\"\", \"ReopenKovrinIfExtraAddIn\", \"0\", \"0\")\n"
      L"rack: GetRackObject(\"RACK_FILE_LOCATOR\", \"{47FA2396-4358-47B5-8CCA-70ABC0894435}\")\n"
      L"locator: LocateFile(\"Login\", \"3\")\n"
      L"locator: LocateFile(\"Cart\", \"3\")\n"
      L"locator: LocateFile(\"C:\\Other\", \"3\")\n"
      L"rack: GetRackObject(\"FrameRack\", \"{A44D3311-9D60-11D1-9AAA-0080C82A2A88}\")\n"
      L"frame rack: GetRackObject(\"FRAME_ArcheonManager\", \"{EE4DA084-3591-49E9-BFDC-5BF043FA2095}\")\n"
      L"archeon: IsConnected()\n"
      L"archeon: GetConnectionInfo()\n"
      L"archeon: GetTestId(\"Subject\\Shop\\Cart\")\n"
      L"archeon: GetTestId(\"Subject\\Shop\\Other\")";
  EXPECT_EQ(calls, expected);
}

// A "Scripting.Dictionary" with the given string keys, as the engine hands its steps over.
ComPtr<IDispatch> Dictionary(std::vector<std::pair<const wchar_t*, Variant>> entries) {
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(L"Scripting.Dictionary", &clsid), S_OK);
  ComPtr<IDispatch> dictionary;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, 21, IID_IDispatch, dictionary.receive_void()), S_OK);
  for (auto& entry : entries) {
    // The values are moved into the arguments, so the entries are used up afterwards. The flags
    // name a method alone, without the property read that Call asks for by default.
    EXPECT_EQ(Call(dictionary.get(), L"Add", Args(Text(entry.first), std::move(entry.second)), DISPATCH_METHOD).hr,
              S_OK);
  }
  return dictionary;
}

// The events get the ids 1 to 6 in the order added: started step, results, pause, test, restart,
// unnamed. The checks further down address them by these numbers.
TEST_F(HostDll, ReportTreeNestsEventsByNodeAndShowsTheirStatuses) {
  FakeEngine engine(true, S_OK);
  ASSERT_EQ(V_I4(Call(host_.get(), L"Attach", Args(Object(&engine))).result.get()), S_OK);
  ComPtr<ITestReport> report = engine.RackObject<ITestReport>(kTestReport, IID_ITestReport);
  ASSERT_TRUE(report);
  auto step = [](const wchar_t* name, long status) {
    // Filled with emplace_back for the same reason as in Args: the entries are moved, not copied.
    std::vector<std::pair<const wchar_t*, Variant>> entries;
    entries.emplace_back(L"NodeName", Text(name));
    entries.emplace_back(L"Status", Variant::FromLong(status));
    return Dictionary(std::move(entries));
  };
  auto add = [&](const wchar_t* type, IDispatch* properties) {
    Bstr eventType(type);
    long id = 0;
    EXPECT_EQ(report->AddEvent(eventType.get(), properties, 0, &id), S_OK) << type;
    return id;
  };
  long value = 0;
  const long started = add(L"User", step(L"Start Kovrin Function (f)", 2).get());
  EXPECT_EQ(report->EnterNode(started, &value), S_OK);
  // The id 99 is refused and opens no level, so the next event is indented once, under event 1,
  // and not twice.
  EXPECT_EQ(report->EnterNode(99, &value), E_INVALIDARG);  // no such event: no level opens
  add(L"User", step(L"Kovrin Function Results", 2).get());
  EXPECT_EQ(report->LeaveNode(&value), S_OK);
  EXPECT_EQ(report->LeaveNode(&value), S_OK);  // nothing left open: stays at the top
  add(L"PauseAppendMode", nullptr);
  const long test = add(L"User", step(L"Run Kovrin Test", 0).get());
  add(L"RestartAppendMode", nullptr);
  // Sets a status beside the one in the event's properties. The tree shows both, "status 0, final
  // status 1", and the Status property still reads as 0.
  EXPECT_EQ(report->SetEventStatus(test, 1), S_OK);
  std::vector<std::pair<const wchar_t*, Variant>> unnamed;
  unnamed.emplace_back(L"StepPlainTxt", Text(L"no name, no status"));
  add(L"User", Dictionary(std::move(unnamed)).get());

  EXPECT_EQ(TextOf(Call(host_.get(), L"ReportTree")),
            L"User \"Start Kovrin Function (f)\" status 2\n"
            L"  User \"Kovrin Function Results\" status 2\n"
            L"PauseAppendMode\n"
            L"User \"Run Kovrin Test\" status 0, final status 1\n"
            L"RestartAppendMode\n"
            L"User");
  Outcome count = Call(host_.get(), L"EventCount");
  EXPECT_EQ(count.result.type(), VT_I4);
  EXPECT_EQ(V_I4(count.result.get()), 6);

  struct PropertyCase {
    long index;
    const wchar_t* key;
    VARTYPE vt;
    const wchar_t* text;
  };
  // Indexes start at 1. Status went in as an integer and is read back as text, and a property the
  // event does not have gives an empty value, not an error.
  const PropertyCase properties[] = {
      {4, L"NodeName", VT_BSTR, L"Run Kovrin Test"},
      {4, L"Status", VT_BSTR, L"0"},
      {3, L"NodeName", VT_EMPTY, nullptr},
      {6, L"StepPlainTxt", VT_BSTR, L"no name, no status"},
  };
  for (size_t i = 0; i < std::size(properties); ++i) {
    const PropertyCase& c = properties[i];
    Outcome read = Call(host_.get(), L"EventProperty", Args(Variant::FromLong(c.index), Text(c.key)));
    ASSERT_EQ(read.hr, S_OK) << i;
    ASSERT_EQ(read.result.type(), c.vt) << i;
    if (c.text) {
      EXPECT_STREQ(V_BSTR(read.result.get()), c.text) << i;
    }
  }
  // Event 1 never had SetEventStatus called on it, so it answers -1 although its Status property
  // is 2.
  const std::pair<long, long> statuses[] = {{4, 1}, {1, -1}};
  for (const auto& c : statuses) {
    EXPECT_EQ(V_I4(Call(host_.get(), L"EventStatus", Args(Variant::FromLong(c.first))).result.get()), c.second)
        << c.first;
  }
  EXPECT_EQ(TextOf(Call(host_.get(), L"EventType", Args(Variant::FromLong(3)))), L"PauseAppendMode");
  // The two indexes just outside the valid range of 1 to 6.
  for (long index : {0L, 7L}) {
    Outcome read = Call(host_.get(), L"EventProperty", Args(Variant::FromLong(index), Text(L"NodeName")));
    EXPECT_EQ(read.hr, DISP_E_EXCEPTION) << index;
    EXPECT_EQ(read.scode, DISP_E_BADINDEX) << index;
    EXPECT_EQ(read.description, L"The report has no event " + std::to_wstring(index) + L".");
  }

  // Calls are recorded whether or not they had an effect: the refused EnterNode(99) and the
  // surplus LeaveNode are both listed.
  EXPECT_EQ(TextOf(Call(host_.get(), L"ReportCalls")),
            L"AddEvent(\"User\", \"(dictionary)\", \"0\")\n"
            L"EnterNode(\"1\")\n"
            L"EnterNode(\"99\")\n"
            L"AddEvent(\"User\", \"(dictionary)\", \"0\")\n"
            L"LeaveNode()\n"
            L"LeaveNode()\n"
            L"AddEvent(\"PauseAppendMode\", \"(null)\", \"0\")\n"
            L"AddEvent(\"User\", \"(dictionary)\", \"0\")\n"
            L"AddEvent(\"RestartAppendMode\", \"(null)\", \"0\")\n"
            L"SetEventStatus(\"4\", \"1\")\n"
            L"AddEvent(\"User\", \"(dictionary)\", \"0\")");
}

// The engine retitles the channel from the script's thread while the window belongs to the
// channel's own thread; the title read back is the one set.
TEST_F(HostDll, InputChannelIsRetitledFromAnotherThread) {
  const wchar_t* kClass = L"HalonSinchroniLekabaltHodaot";
  // FindWindow searches the top-level windows of the whole desktop, so a channel left open by
  // another process would be found in place of the one opened below.
  ASSERT_EQ(FindWindowW(kClass, nullptr), nullptr) << "an input channel is left from elsewhere";
  Outcome open = Call(host_.get(), L"OpenInputChannel");
  ASSERT_EQ(open.hr, S_OK) << open.description;
  EXPECT_EQ(Call(host_.get(), L"OpenInputChannel").hr, S_OK) << "a second open keeps the one window";
  HWND window = FindWindowW(kClass, L"ZinorKnisaPatuach");
  ASSERT_NE(window, nullptr);
  // A window on the test's own thread would make the calls below pass without crossing threads.
  EXPECT_NE(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());
  EXPECT_EQ(GetParent(window), nullptr);
  EXPECT_EQ(TextOf(Call(host_.get(), L"InputChannelTitle")), L"ZinorKnisaPatuach");

  // Setting the title from another thread sends a message that the window's owner has to process,
  // so this returns only if the channel's thread runs a message loop.
  ASSERT_TRUE(SetWindowTextW(window, L"ZinorKnisaClosedByKelTest"));
  EXPECT_EQ(TextOf(Call(host_.get(), L"InputChannelTitle")), L"ZinorKnisaClosedByKelTest");
  // A search by the first title no longer finds the channel although the window still exists;
  // restoring the title makes it findable again.
  EXPECT_EQ(FindWindowW(kClass, L"ZinorKnisaPatuach"), nullptr);
  ASSERT_TRUE(SetWindowTextW(window, L"ZinorKnisaPatuach"));
  EXPECT_EQ(TextOf(Call(host_.get(), L"InputChannelTitle")), L"ZinorKnisaPatuach");

  EXPECT_EQ(Call(host_.get(), L"CloseInputChannel").hr, S_OK);
  // Checked right after the call, so CloseInputChannel must not return before the window is
  // destroyed.
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(FindWindowW(kClass, nullptr), nullptr);
  // With the channel closed, reading the title raises an error in the script instead of returning
  // an empty text.
  Outcome closed = Call(host_.get(), L"InputChannelTitle");
  EXPECT_EQ(closed.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(closed.scode, HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_EQ(closed.description, L"The input channel is not open.");

  // Open again after a close, and let the host's release close it.
  ASSERT_EQ(Call(host_.get(), L"OpenInputChannel").hr, S_OK);
  window = FindWindowW(kClass, L"ZinorKnisaPatuach");
  EXPECT_NE(window, nullptr);
  // Drops the fixture's own reference, so closing the window has to be finished when this release
  // returns. The reset in TearDown then finds an empty pointer.
  host_.reset();
  EXPECT_FALSE(IsWindow(window));
}

}  // namespace
}  // namespace pontis::test
