// The stand-in runner as a local server (standin_runner.exe beside the test program): its
// registration, calls through the type-library marshaler's proxies, the generation rules
// and the scenario shared by its objects across the process boundary, the end of the
// process, and a dead server. Each test registers the server and leaves it unregistered.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/contracts/runner.h"
#include "standins/call_log.h"
#include "standins/runner_server/runner_control.h"
#include "support/com/owners.h"
#include "tests/win/run_world.h"
#include "tests/win/test_support.h"

namespace pontis::standins {
namespace {

// The registry paths here have no root and are handed to the same helpers as the ProgID key
// "PontisStandin.Runner", so class, interface, type library and ProgID are looked up in one and
// the same view of the registry.
const std::wstring kRunnerKey = L"CLSID\\" + test::GuidText(CLSID_RunnerAutomation);
const std::wstring kControlKey = L"CLSID\\" + test::GuidText(CLSID_StandinRunnerControl);
const std::wstring kTypeLibKey = L"TypeLib\\" + test::GuidText(LIBID_PontisStandinRunnerLib);
// The interfaces whose Interface keys the registration test checks. A failure message prints the
// position in this array, so "interface 3" is IID_IStandinRunnerControl.
const IID* const kInterfaces[] = {&IID_IRunnerAutomation, &IID_IRunnerAutomation2, &IID_IRunnerAutomation3,
                                  &IID_IStandinRunnerControl};

std::wstring ServerPath() { return test::ProgramFolder() + L"\\standin_runner.exe"; }

// The path is quoted because the program folder may contain spaces, which would otherwise split
// the command line. An empty result compares unequal to 0u, so the checks against 0 fail for it as
// well as for a nonzero exit code.
std::optional<DWORD> RunServer(const wchar_t* option) {
  return test::RunProcess(L"\"" + ServerPath() + L"\" " + option);
}

// Keeps a null BSTR apart from an empty one, which COM code usually treats alike: null gives
// "(null)", empty gives "". The length comes from SysStringLen, so a text with embedded null
// characters is not cut short.
std::wstring Text(BSTR text) { return text ? std::wstring(text, SysStringLen(text)) : L"(null)"; }

// Eight digits and the terminator fit easily in the 16 characters. S_OK becomes "00000000" and
// E_FAIL "80004005", the form that the expected results of the operation table are written in.
std::wstring Hex(HRESULT hr) {
  wchar_t text[16];
  swprintf(text, 16, L"%08X", static_cast<unsigned>(hr));
  return text;
}

class StandinServer : public ::testing::Test {
 protected:
  // A server that an earlier client left running (Wine never learns of a client that ended
  // without releasing its objects) would serve these tests with its own scenario: it is
  // told to take no new creations, so that each test gets a server of its own.
  static void SetUpTestSuite() {
    // COM can find a running or startable server only while the class is registered. A failure is
    // passed over here because SetUp registers again and reports it. The registration made here is
    // removed by the first SetUp.
    if (RunServer(L"/regserver") != 0u) return;
    ComPtr<IStandinRunnerControl> control;
    // If no server was left running, this call starts one just to revoke it, and that one ends
    // when control goes out of scope.
    if (SUCCEEDED(CoCreateInstance(CLSID_StandinRunnerControl, nullptr, CLSCTX_LOCAL_SERVER,
                                   IID_IStandinRunnerControl, control.receive_void()))) {
      control->RevokeClasses();
    }
  }

  void SetUp() override {
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(ServerPath().c_str())) << "standin_runner.exe not built";
    // Removing leftovers first makes the check below meaningful: the keys a test then sees were
    // written by its own /regserver run.
    ASSERT_EQ(0u, RunServer(L"/unregserver"));
    ASSERT_FALSE(test::KeyExists(kRunnerKey));
    ASSERT_EQ(0u, RunServer(L"/regserver"));
  }

  // Runs after a failed assertion too, so it has to cope with a test that never connected
  // (control_ null, server_pid_ 0) and with one that has already released its objects.
  void TearDown() override {
    const DWORD pid = server_pid_;
    // Revoked first, so that ending a server that outlives its objects leaves no dead
    // class registration behind (runner_control.h).
    if (control_) {
      EXPECT_EQ(S_OK, control_->RevokeClasses());
    }
    // Both proxies must be released before the wait below, since the server lives as long as it
    // has objects; with one still held, the wait would run its full 10 seconds and fail.
    runner_.reset();
    control_.reset();
    if (pid != 0) {
      // The server ends with its last object; one that does not is ended, for the next test.
      HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
      // A null handle usually means that the process is already gone, which is the wanted end, so
      // it is not reported.
      if (process) {
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, 10000)) << "the server outlived its objects";
        // For a server that ended in time this call just fails, and its result is ignored; it
        // matters only after the wait has timed out.
        TerminateProcess(process, 1);
        CloseHandle(process);
      }
    }
    EXPECT_EQ(0u, RunServer(L"/unregserver"));
    EXPECT_FALSE(test::KeyExists(kRunnerKey));
    EXPECT_FALSE(test::KeyExists(kControlKey));
  }

  // The control of a (new or running) server, reset to a new scenario.
  void Connect() {
    ASSERT_EQ(S_OK, test::NewRunnerControl(&control_));
    ASSERT_EQ(S_OK, control_->Reset());
    long pid = 0;
    ASSERT_EQ(S_OK, control_->get_ProcessId(&pid));
    ASSERT_NE(static_cast<long>(GetCurrentProcessId()), pid);
    server_pid_ = static_cast<DWORD>(pid);
  }

  // The out parameter is typed as IUnknown for every generation, but the pointer stored in it is
  // the interface named by iid. The HRESULT is returned unchecked because some tests expect the
  // creation to be refused.
  HRESULT CreateRunner(REFIID iid, ComPtr<IUnknown>* out) {
    return CoCreateInstance(CLSID_RunnerAutomation, nullptr, CLSCTX_LOCAL_SERVER, iid, out->receive_void());
  }

  void ConnectRunner() {
    ComPtr<IUnknown> object;
    ASSERT_EQ(S_OK, CreateRunner(IID_IRunnerAutomation3, &object));
    runner_.attach(static_cast<IRunnerAutomation3*>(object.release()));
  }

  // The log holds the runner's operations in call order, joined by "\r\n" without a trailing one.
  // Calls on the control, such as SetValue, do not appear in it.
  std::wstring CallLog() {
    Bstr log;
    EXPECT_EQ(S_OK, control_->get_CallLog(log.receive()));
    return log.str();
  }

  // An assertion that fails here leaves only this helper, so the test goes on with the field unset
  // unless it checks for fatal failures itself. The temporary Bstr objects live until the call has
  // returned.
  void Set(const wchar_t* name, const std::wstring& value) {
    ASSERT_EQ(S_OK, control_->SetValue(Bstr(name).get(), Bstr(value).get())) << Utf8(name);
  }

  ComPtr<IStandinRunnerControl> control_;
  ComPtr<IRunnerAutomation3> runner_;
  // 0 means that there is no process for TearDown to wait for.
  DWORD server_pid_ = 0;
};

// This test never calls Connect; it only runs the program with its options and reads the registry,
// so TearDown has no process to wait for.
TEST_F(StandinServer, RegistrationWritesTheServerKeysAndUnregistrationRemovesThemAll) {
  const std::wstring server = L"\"" + ServerPath() + L"\"";
  EXPECT_EQ(server, test::ReadString(kRunnerKey + L"\\LocalServer32").value_or(L"(none)"));
  EXPECT_EQ(server, test::ReadString(kControlKey + L"\\LocalServer32").value_or(L"(none)"));
  EXPECT_EQ(L"PontisStandin.Runner", test::ReadString(kControlKey + L"\\ProgID").value_or(L"(none)"));
  EXPECT_EQ(test::GuidText(CLSID_StandinRunnerControl),
            test::ReadString(L"PontisStandin.Runner\\CLSID").value_or(L"(none)"));
  // Resolves the ProgID the way a client would, in addition to reading the raw key above.
  CLSID byProgId{};
  ASSERT_EQ(S_OK, CLSIDFromProgID(L"PontisStandin.Runner", &byProgId));
  EXPECT_TRUE(IsEqualCLSID(CLSID_StandinRunnerControl, byProgId));
  for (size_t i = 0; i < std::size(kInterfaces); ++i) {
    const std::wstring key = L"Interface\\" + test::GuidText(*kInterfaces[i]);
    // This is the system's type-library marshaler. It builds proxies from the interface's type
    // description, so it depends on the TypeLib value checked next; without that value, calls from
    // another process could not be marshaled.
    EXPECT_EQ(L"{00020424-0000-0000-C000-000000000046}",
              test::ReadString(key + L"\\ProxyStubClsid32").value_or(L"(none)")) << "interface " << i;
    EXPECT_EQ(test::GuidText(LIBID_PontisStandinRunnerLib), test::ReadString(key + L"\\TypeLib").value_or(L"(none)"))
        << "interface " << i;
  }
  // Type library paths are registered by version, language and platform. The pointer size of the
  // test program picks the last part, so a 64-bit build looks at 1.0\0\win64.
  const wchar_t* platform = sizeof(void*) == 8 ? L"\\1.0\\0\\win64" : L"\\1.0\\0\\win32";
  EXPECT_EQ(ServerPath(), test::ReadString(kTypeLibKey + platform).value_or(L"(none)"));

  ASSERT_EQ(0u, RunServer(L"/unregserver"));
  EXPECT_FALSE(test::KeyExists(kRunnerKey));
  EXPECT_FALSE(test::KeyExists(kControlKey));
  EXPECT_FALSE(test::KeyExists(L"PontisStandin.Runner"));
  for (size_t i = 0; i < std::size(kInterfaces); ++i) {
    EXPECT_FALSE(test::KeyExists(L"Interface\\" + test::GuidText(*kInterfaces[i]))) << "interface " << i;
  }
  EXPECT_FALSE(test::KeyExists(kTypeLibKey + platform));
  // A second unregistration finds nothing to remove and is no failure.
  EXPECT_EQ(0u, RunServer(L"/unregserver"));
}

// Every operation of the three generations through the proxy: the server records it with
// its arguments intact and its out values come back.
TEST_F(StandinServer, EveryRunnerOperationReachesTheServerThroughTheProxy) {
  // An assertion inside a helper returns only from that helper. The wrapper stops the test as
  // well, so nothing below runs with null pointers.
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_NO_FATAL_FAILURE(ConnectRunner());
  // Each operation gets its own return code, so that an answer from the wrong method shows up at
  // once. The operations missing here, such as IsStarting or GetRunnerWindow, have no separate
  // return code; their answers come from the scenario fields set below.
  const struct {
    const char* op;
    long rc;
  } results[] = {{"OpenTest", 1008},        {"OpenArcheonTestById", 1009}, {"SetRunnerOption", 1014},
                 {"SetArcheonRun", 1015},   {"SetResultsLocation", 1016},  {"GetLastErrorText", 1021},
                 {"GetRunnerOption", 1022}, {"GetRunResult", 1023},        {"GetLoadedAddins", 1024},
                 {"ShowRunReport", 1025},   {"LoadModule", 1027},          {"CallModuleFunction", 1028},
                 {"SetCallTimeout", 1030},  {"AbortRun", 1036},            {"CloseRunner", 1038},
                 {"ConnectArcheon", 1043},  {"RunOpenTest", 1050},         {"RunOpenTestEx", 1056},
                 {"GetTestAddins", 1060},   {"OpenArcheonTest", 1068},     {"SetArcheonRunEx", 1069},
                 {"LoadModuleEx", 1072},    {"SetLastReportPath", 1073}};
  for (const auto& r : results) {
    // The names are plain ASCII, so widening them character by character gives the right text.
    ASSERT_EQ(S_OK, control_->SetResult(Bstr(std::wstring(r.op, r.op + strlen(r.op))).get(), S_OK, r.rc));
  }
  // These fields supply the out values expected in the table: for example "starting" comes back
  // from IsStarting as 29, "still_held" from ReleaseRunner as 31 and "window" from GetRunnerWindow
  // as 34.
  Set(L"last_error_text", L"error text");
  Set(L"option:opt", L"val");
  Set(L"run_failed", L"23");
  Set(L"loaded_addins", L"WEB,ACTIVEX");
  Set(L"test_addins", L"VB");
  Set(L"test_params", L"a\tb");
  Set(L"function_params", L"x\ty");
  Set(L"home_folder", L"C:\\home");
  Set(L"function_value", L"fv");
  Set(L"starting", L"29");
  Set(L"still_held", L"31");
  Set(L"window", L"34");
  ASSERT_EQ(S_OK, control_->SetStatus(5, Bstr(L"status 5").get()));

  IRunnerAutomation3* p = runner_.get();
  // Out values are read by reference: the call must be made before they are read.
  const auto rcOf = [](HRESULT hr, const long& rc) { return Hex(hr) + L" " + std::to_wstring(rc); };
  // The text is passed by address because the call that fills it runs while the arguments are
  // being evaluated; a copy of the pointer could be taken too early. The local Bstr then owns the
  // returned string and frees it. GetRunnerOption, for instance, gives "00000000 val 1022".
  const auto textOf = [](HRESULT hr, BSTR* text, const long& rc) {
    Bstr owner = Bstr::TakeOver(*text);
    return Hex(hr) + L" " + Text(owner.get()) + L" " + std::to_wstring(rc);
  };
  // Builds a variant that owns an array of variants, the form in which the runner takes argument
  // lists. The type tag is set together with the array pointer, and release() moves ownership, so
  // the array is freed once, by the variant.
  const auto array = [](std::initializer_list<const wchar_t*> texts) {
    SafeArray values = SafeArray::OfVariants(static_cast<ULONG>(texts.size()));
    VariantArrayAccess elements(values.get());
    ULONG i = 0;
    for (const wchar_t* text : texts) Variant::FromText(text).release(&elements[i++]);
    Variant v;
    V_VT(v.get()) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(v.get()) = values.release();
    return v;
  };
  // The calls in the table share these three variables by reference, so the cases must run one at
  // a time and each result must be turned into text before the next call.
  long rc = 0;
  long out = 0;
  BSTR text = nullptr;
  // Each case holds the log line the server should record, the call, and the expected answer as
  // text. Arguments of one call mostly differ from each other, as in 7 and -8, so that swapped
  // parameters change the line. An empty string leaves an empty place: "42, , exp".
  const struct {
    const wchar_t* line;
    std::function<std::wstring()> call;
    const wchar_t* outs;
  } cases[] = {
      {L"OpenTest(C:\\t, exp, 7, -8)",
       [&] { return rcOf(p->OpenTest(Bstr(L"C:\\t").get(), Bstr(L"exp").get(), 7, -8, &rc), rc); }, L"00000000 1008"},
      {L"OpenArcheonTestById(42, , exp, 7, 8)",
       [&] { return rcOf(p->OpenArcheonTestById(42, Bstr(L"").get(), Bstr(L"exp").get(), 7, 8, &rc), rc); },
       L"00000000 1009"},
      {L"SetRunnerOption(opt2, val2, 7)",
       [&] { return rcOf(p->SetRunnerOption(Bstr(L"opt2").get(), Bstr(L"val2").get(), 7, &rc), rc); },
       L"00000000 1014"},
      {L"SetArcheonRun(run, set, 2, 7, 8)",
       [&] { return rcOf(p->SetArcheonRun(Bstr(L"run").get(), Bstr(L"set").get(), 2, 7, 8, &rc), rc); },
       L"00000000 1015"},
      {L"SetResultsLocation(C:\\res, 2, 7, 8)",
       [&] { return rcOf(p->SetResultsLocation(Bstr(L"C:\\res").get(), 2, 7, 8, &rc), rc); }, L"00000000 1016"},
      {L"GetLastErrorText(7)", [&] { return textOf(p->GetLastErrorText(&text, 7, &rc), &text, rc); },
       L"00000000 error text 1021"},
      {L"GetRunnerOption(opt, 7)",
       [&] { return textOf(p->GetRunnerOption(Bstr(L"opt").get(), &text, 7, &rc), &text, rc); },
       L"00000000 val 1022"},
      {L"GetRunResult(7)",
       [&] {
         // The call gets its own statement because two out values are read afterwards. The
         // operands of + may be evaluated in either order, so in a single expression out could be
         // read before the call had filled it.
         const HRESULT hr = p->GetRunResult(&out, 7, &rc);
         return rcOf(hr, rc) + L" " + std::to_wstring(out);
       },
       L"00000000 1023 23"},
      {L"GetLoadedAddins(7)", [&] { return textOf(p->GetLoadedAddins(&text, 7, &rc), &text, rc); },
       L"00000000 WEB,ACTIVEX 1024"},
      {L"ShowRunReport(1, 2, tp, rp, s1, s2, 7)",
       [&] {
         return rcOf(p->ShowRunReport(1, 2, Bstr(L"tp").get(), Bstr(L"rp").get(), Bstr(L"s1").get(),
                                      Bstr(L"s2").get(), 7, &rc),
                     rc);
       },
       L"00000000 1025"},
      {L"LoadModule(C:\\m, 7)", [&] { return rcOf(p->LoadModule(Bstr(L"C:\\m").get(), 7, &rc), rc); },
       L"00000000 1027"},
      {L"CallModuleFunction(f, [\"a\"], 7)",
       [&] {
         Variant args = array({L"a"});
         return textOf(p->CallModuleFunction(Bstr(L"f").get(), args.get(), &text, 7, &rc), &text, rc);
       },
       L"00000000 fv 1028"},
      {L"IsStarting(7)", [&] { return rcOf(p->IsStarting(7, &out), out); }, L"00000000 29"},
      {L"SetCallTimeout(30000)", [&] { return rcOf(p->SetCallTimeout(30000, &rc), rc); }, L"00000000 1030"},
      {L"ReleaseRunner()", [&] { return rcOf(p->ReleaseRunner(&out), out); }, L"00000000 31"},
      {L"GetRunnerStatus(5, 7)", [&] { return textOf(p->GetRunnerStatus(5, 7, &text), &text, 0); },
       L"00000000 status 5 0"},
      {L"GetRunnerWindow(7)", [&] { return rcOf(p->GetRunnerWindow(7, &out), out); }, L"00000000 34"},
      {L"AbortRun(7)", [&] { return rcOf(p->AbortRun(7, &rc), rc); }, L"00000000 1036"},
      {L"CloseRunner(7, 8)", [&] { return rcOf(p->CloseRunner(7, 8, &rc), rc); }, L"00000000 1038"},
      {L"ConnectArcheon(srv, db, usr, pw, s, 7)",
       [&] {
         return rcOf(p->ConnectArcheon(Bstr(L"srv").get(), Bstr(L"db").get(), Bstr(L"usr").get(),
                                       Bstr(L"pw").get(), Bstr(L"s").get(), 7, &rc),
                     rc);
       },
       L"00000000 1043"},
      {L"LaunchRunner(-silent_init)", [&] { return Hex(p->LaunchRunner(Bstr(L"-silent_init").get())); },
       L"00000000"},
      {L"RunOpenTest([\"p\", \"q\"], 7)",
       [&] {
         Variant params = array({L"p", L"q"});
         return rcOf(p->RunOpenTest(params.get(), 7, &rc), rc);
       },
       L"00000000 1050"},
      {L"GetTestParams(C:\\t, 7)", [&] { return textOf(p->GetTestParams(Bstr(L"C:\\t").get(), 7, &text), &text, 0); },
       L"00000000 a\tb 0"},
      {L"GetFunctionParams(f, 7)",
       [&] { return textOf(p->GetFunctionParams(Bstr(L"f").get(), 7, &text), &text, 0); }, L"00000000 x\ty 0"},
      {L"GetHomeFolder(7)", [&] { return textOf(p->GetHomeFolder(7, &text), &text, 0); }, L"00000000 C:\\home 0"},
      {L"RunOpenTestEx(4, 7, 2, txt, 8)",
       [&] { return rcOf(p->RunOpenTestEx(4, 7, 2, Bstr(L"txt").get(), 8, &rc), rc); }, L"00000000 1056"},
      {L"GetTestAddins(C:\\t, 7)",
       [&] { return textOf(p->GetTestAddins(Bstr(L"C:\\t").get(), &text, 7, &rc), &text, rc); },
       L"00000000 VB 1060"},
      {L"OpenArcheonTest(Subject\\t, exp, 7, 8)",
       [&] { return rcOf(p->OpenArcheonTest(Bstr(L"Subject\\t").get(), Bstr(L"exp").get(), 7, 8, &rc), rc); },
       L"00000000 1068"},
      {L"SetArcheonRunEx(run, set, 1, 2, 7, 8)",
       [&] { return rcOf(p->SetArcheonRunEx(Bstr(L"run").get(), Bstr(L"set").get(), 1, 2, 7, 8, &rc), rc); },
       L"00000000 1069"},
      {L"LoadModuleEx(C:\\m, 1, 7)", [&] { return rcOf(p->LoadModuleEx(Bstr(L"C:\\m").get(), 1, 7, &rc), rc); },
       L"00000000 1072"},
      {L"SetLastReportPath(C:\\r.html, 7)",
       [&] { return rcOf(p->SetLastReportPath(Bstr(L"C:\\r.html").get(), 7, &rc), rc); }, L"00000000 1073"},
  };
  std::wstring expectedLog;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // No case expects -7, so a call that leaves its out value untouched cannot pass on the value
    // of the case before it.
    rc = -7;
    out = -7;
    // This is where the call is made; the loop therefore also fixes the order of the lines in the
    // server's log.
    EXPECT_EQ(cases[i].outs, cases[i].call()) << "case " << i;
    expectedLog += (i > 0 ? L"\r\n" : L"") + std::wstring(cases[i].line);
  }
  // Comparing the whole log catches extra, missing and reordered calls as well as wrong arguments.
  EXPECT_EQ(expectedLog, CallLog());
  long count = 0;
  // The table calls OpenTest once; the similarly named OpenArcheonTest and OpenArcheonTestById
  // must not be counted with it.
  ASSERT_EQ(S_OK, control_->CallCount(Bstr(L"OpenTest").get(), &count));
  EXPECT_EQ(1, count);

  // A failing answer crosses as it is; a null status text stays null, an empty one empty.
  ASSERT_EQ(S_OK, control_->SetResult(Bstr(L"OpenTest").get(), E_ACCESSDENIED, 0));
  rc = -7;
  EXPECT_EQ(E_ACCESSDENIED, p->OpenTest(Bstr(L"C:\\t").get(), Bstr(L"exp").get(), 0, 0, &rc));
  // Unlike an in-process call, the out value crosses even when the call fails: the stub's
  // zero replaces what the caller held.
  EXPECT_EQ(0, rc);
  // The text is split at "|" into a sequence: null, empty, READY. The last entry repeats once the
  // sequence is used up, so the four calls below give "(null);", ";", "READY;" and "READY;".
  ASSERT_EQ(S_OK, control_->SetStatus(1, Bstr(L"<null>||READY").get()));
  std::wstring statuses;
  for (int i = 0; i < 4; ++i) {
    Bstr status;
    ASSERT_EQ(S_OK, p->GetRunnerStatus(1, 0, status.receive()));
    statuses += Text(status.get()) + L";";
  }
  EXPECT_EQ(L"(null);;READY;READY;", statuses);
}

// A generation offers the runner interfaces up to its own number: generation 1 only
// IRunnerAutomation, 2 also IRunnerAutomation2, 3 the third one too. The rule is checked both at
// creation and at QueryInterface on an existing object.
TEST_F(StandinServer, GenerationRulesHoldAcrossTheProcessBoundary) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_EQ(S_OK, control_->put_Generation(1));
  ComPtr<IUnknown> object;
  EXPECT_EQ(E_NOINTERFACE, CreateRunner(IID_IRunnerAutomation3, &object));
  EXPECT_EQ(E_NOINTERFACE, CreateRunner(IID_IRunnerAutomation2, &object));
  ASSERT_EQ(S_OK, CreateRunner(IID_IRunnerAutomation, &object));
  ComPtr<IUnknown> second;
  EXPECT_EQ(E_NOINTERFACE, object->QueryInterface(IID_IRunnerAutomation2, second.receive_void()));

  // A new generation counts for the object already handed out too.
  ASSERT_EQ(S_OK, control_->put_Generation(2));
  // The same request was refused a moment ago. The refusal must not stick to the object or its
  // proxy: the current generation decides.
  EXPECT_EQ(S_OK, object->QueryInterface(IID_IRunnerAutomation2, second.receive_void()));
  EXPECT_EQ(E_NOINTERFACE, object->QueryInterface(IID_IRunnerAutomation3, second.receive_void()));
  ComPtr<IUnknown> fresh;
  EXPECT_EQ(S_OK, CreateRunner(IID_IRunnerAutomation2, &fresh));
  EXPECT_EQ(E_NOINTERFACE, CreateRunner(IID_IRunnerAutomation3, &fresh));
  // A generation outside the known ones is rejected and changes nothing, so the value read next is
  // still 2.
  EXPECT_EQ(E_INVALIDARG, control_->put_Generation(4));
  long generation = 0;
  ASSERT_EQ(S_OK, control_->get_Generation(&generation));
  EXPECT_EQ(2, generation);
  ASSERT_EQ(S_OK, control_->Reset());
  ASSERT_EQ(S_OK, control_->get_Generation(&generation));
  // Reset goes back to generation 3, which is why ConnectRunner can ask for IRunnerAutomation3
  // right after Connect.
  EXPECT_EQ(3, generation);
}

TEST_F(StandinServer, ArgumentArrayRoundTripsAndOutArgumentsComeBack) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_NO_FATAL_FAILURE(ConnectRunner());
  // The list is split at "|" and written over the leading arguments. With three arguments and two
  // values, elements 0 and 1 become "one" and "two", while element 2 keeps "abc".
  Set(L"function_out_args", L"one|two");
  SafeArray values = SafeArray::OfVariants(3);
  {
    // Element 1 is left empty on purpose of the expected log line, which shows it as (empty). The
    // scope ends the access to the elements before the array is handed to args and marshaled.
    VariantArrayAccess elements(values.get());
    Variant::FromText(L"5").release(&elements[0]);
    Variant::FromText(L"abc").release(&elements[2]);
  }
  Variant args;
  V_VT(args.get()) = VT_ARRAY | VT_VARIANT;
  V_ARRAY(args.get()) = values.release();
  Bstr value;
  long rc = -7;
  ASSERT_EQ(S_OK, runner_->CallModuleFunction(Bstr(L"F").get(), args.get(), value.receive(), 0, &rc));
  // No result was set for this operation, so the answer is the return code of a reset scenario, 0,
  // and not the -7 put in beforehand.
  EXPECT_EQ(0, rc);
  ASSERT_EQ(VT_ARRAY | VT_VARIANT, args.type());
  EXPECT_EQ(L"[\"one\", \"two\", \"abc\"]", RenderVariant(args.get()));
  // The log shows the arguments as they arrived, although the array has been overwritten by now:
  // the server records a call before it writes its out arguments.
  EXPECT_EQ(L"CallModuleFunction(F, [\"5\", (empty), \"abc\"], 0)", CallLog());
  Bstr joined;
  ASSERT_EQ(S_OK, control_->GetValue(Bstr(L"function_out_args").get(), joined.receive()));
  EXPECT_EQ(L"one|two", joined.str());
  // An unknown field, a number with trailing characters and a misspelled operation are each
  // refused, so a typing error in a test's setup shows at the call that contains it instead of
  // leaving the scenario silently unchanged.
  EXPECT_EQ(E_INVALIDARG, control_->SetValue(Bstr(L"no_such_field").get(), Bstr(L"1").get()));
  EXPECT_EQ(E_INVALIDARG, control_->SetValue(Bstr(L"run_failed").get(), Bstr(L"1x").get()));
  EXPECT_EQ(E_INVALIDARG, control_->SetResult(Bstr(L"OpenTst").get(), 0, 0));
}

TEST_F(StandinServer, WindowsAreSeenAcrossTheProcessBoundary) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_NO_FATAL_FAILURE(ConnectRunner());
  // A window left by some other process would make the search below find the wrong one.
  ASSERT_EQ(nullptr, FindWindowW(L"CRVWClass", L"CRV"));
  Set(L"show_window", L"1");
  const HWND shown = FindWindowW(L"CRVWClass", L"CRV");
  ASSERT_NE(nullptr, shown) << "no window: is there a display?";
  DWORD owner = 0;
  GetWindowThreadProcessId(shown, &owner);
  EXPECT_EQ(server_pid_, owner);
  long window = 0;
  ASSERT_EQ(S_OK, runner_->GetRunnerWindow(0, &window));
  // A window handle has only 32 significant bits even in a 64-bit process, so it survives being
  // passed as a long.
  EXPECT_EQ(static_cast<long>(reinterpret_cast<LONG_PTR>(shown)), window);
  long rc = -7;
  ASSERT_EQ(S_OK, runner_->CloseRunner(0, 0, &rc));
  // The search follows at once, so the window must be gone by the time CloseRunner returns.
  EXPECT_EQ(nullptr, FindWindowW(L"CRVWClass", L"CRV"));

  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = &DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"HalonSinchroniLekabaltHodaot";
  RegisterClassW(&windowClass);  // another test may have registered the class already
  // This window belongs to the test program, and the server has to find it from its own process.
  // It is created without WS_VISIBLE; a window need not be shown to be found.
  HWND channel = CreateWindowExW(0, L"HalonSinchroniLekabaltHodaot", L"ZinorKnisaClosedByKelTest", WS_POPUP, 0, 0,
                                 10, 10, nullptr, nullptr, windowClass.hInstance, nullptr);
  ASSERT_NE(nullptr, channel);
  ASSERT_EQ(S_OK, runner_->RunOpenTestEx(0, 0, 0, Bstr(L"").get(), 0, &rc));
  // The window is destroyed before the title is read, so the text returned below can only be the
  // one the server noted when the run started.
  DestroyWindow(channel);
  Bstr title;
  ASSERT_EQ(S_OK, control_->get_InputChannelTitleAtStart(title.receive()));
  EXPECT_EQ(L"ZinorKnisaClosedByKelTest", title.str());
}

// A script reaches the control by its ProgID through IDispatch, and joins the scenario of
// the server already running.
TEST_F(StandinServer, ScriptConfiguresTheScenarioThroughTheControl) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  test::TempFolder folder(L"server-script");
  const std::wstring script = folder.path() + L"\\control.vbs";
  // On Error Resume Next comes after the setup lines, so an error in one of those stops the script
  // before its Echo and the output comparison fails. Only the unknown field "nope" is meant to
  // fail, and its error number is the first part of the output.
  const char text[] =
      "Set control = CreateObject(\"PontisStandin.Runner\")\r\n"
      "kind = 3\r\n"
      "control.Generation = 2\r\n"
      "control.SetStatus kind, \"LOGICAL_RUNNING|<null>\"\r\n"
      "control.SetValue \"option:verify_dir\", \"C:\\r\"\r\n"
      "control.SetResult \"OpenTest\", &H80004005, 0\r\n"
      "On Error Resume Next\r\n"
      "control.SetValue \"nope\", \"1\"\r\n"
      "WScript.Echo Hex(Err.Number) & \"|\" & control.Generation & \"|\" & control.GetValue(\"option:verify_dir\") & "
      "\"|\" & control.ProcessId\r\n";
  HANDLE file = CreateFileW(script.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  DWORD written = 0;
  // The terminating null of the literal is left out, so the file holds only script text.
  WriteFile(file, text, sizeof(text) - 1, &written, nullptr);
  CloseHandle(file);
  std::string output;
  ASSERT_EQ(0u, test::RunProcess(L"cscript.exe //nologo \"" + script + L"\"", L"", &output));
  // VBScript reports E_INVALIDARG as its error 5.
  EXPECT_EQ("5|2|C:\\r|" + std::to_string(server_pid_), output.substr(0, output.find_first_of("\r\n")));

  ComPtr<IUnknown> object;
  // The script has ended and released its control, yet its settings still hold: they belong to the
  // server, which the test's own control keeps alive.
  EXPECT_EQ(E_NOINTERFACE, CreateRunner(IID_IRunnerAutomation3, &object));
  ASSERT_EQ(S_OK, CreateRunner(IID_IRunnerAutomation2, &object));
  ComPtr<IRunnerAutomation2> runner(static_cast<IRunnerAutomation2*>(object.get()));
  Bstr status;
  ASSERT_EQ(S_OK, runner->GetRunnerStatus(3, 0, status.receive()));
  EXPECT_EQ(L"LOGICAL_RUNNING", status.str());
  ASSERT_EQ(S_OK, runner->GetRunnerStatus(3, 0, status.receive()));
  EXPECT_EQ(nullptr, status.get());
  long rc = -7;
  // E_FAIL is the 0x80004005 that the script set as the result of OpenTest.
  EXPECT_EQ(E_FAIL, runner->OpenTest(Bstr(L"C:\\t").get(), Bstr(L"exp").get(), 0, 0, &rc));
}

TEST_F(StandinServer, ProcessEndsWithItsLastObject) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_NO_FATAL_FAILURE(ConnectRunner());
  // The handle is opened while the server surely runs. It stays valid after the process has ended,
  // so the waits below cannot miss the end or hit another process that was given the same ID.
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, server_pid_);
  ASSERT_NE(nullptr, process);
  control_.reset();
  // Here a timeout is the success: for half a second the server must not end, because the runner
  // is still one of its objects.
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(process, 500)) << "the runner still holds it";
  runner_.reset();
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, 10000));
  CloseHandle(process);
}

TEST_F(StandinServer, RevokedServerKeepsItsObjectsWhileANewCreationStartsANewServer) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_NO_FATAL_FAILURE(ConnectRunner());
  ASSERT_EQ(S_OK, control_->SetStatus(1, Bstr(L"BUSY").get()));
  // TearDown revokes the same control again and expects S_OK, so revoking twice has to be
  // harmless.
  ASSERT_EQ(S_OK, control_->RevokeClasses());
  ComPtr<IStandinRunnerControl> other;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_StandinRunnerControl, nullptr, CLSCTX_LOCAL_SERVER, IID_IStandinRunnerControl,
                                   other.receive_void()));
  long pid = 0;
  ASSERT_EQ(S_OK, other->get_ProcessId(&pid));
  // With the first server's classes revoked, COM finds no running server for the class and starts
  // a second process.
  EXPECT_NE(static_cast<long>(server_pid_), pid);
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  ASSERT_NE(nullptr, process);
  Bstr status;
  // The status set before the revocation still comes back while the second server runs: each
  // process has its own scenario.
  ASSERT_EQ(S_OK, runner_->GetRunnerStatus(1, 0, status.receive()));
  EXPECT_EQ(L"BUSY", status.str());
  other.reset();
  // TearDown waits only for server_pid_, so the end of this second process has to be awaited here,
  // before the program is used again for unregistration.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, 10000));
  CloseHandle(process);
}

// Ends the test program when a call to a dead server does not come back.
class Watchdog {
 public:
  // The event is created in the initializer and the thread is started in the body, so the thread
  // finds a usable handle. It is a manual-reset event that stays set once the guarded call has
  // returned.
  explicit Watchdog(DWORD limitMs) : done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    thread_ = std::thread([this, limitMs] {
      if (WaitForSingleObject(done_, limitMs) == WAIT_TIMEOUT) {
        std::fprintf(stderr, "a call to the ended server did not return within %lu ms\n",
                     static_cast<unsigned long>(limitMs));
        // Ends the process without running destructors, which would try to release the proxies of
        // the dead server and could hang in turn.
        TerminateProcess(GetCurrentProcess(), 3);
      }
    });
  }
  ~Watchdog() {
    // The order matters: the event wakes the thread, join waits until it has stopped using the
    // handle, and only then is the handle closed.
    SetEvent(done_);
    thread_.join();
    CloseHandle(done_);
  }

 private:
  HANDLE done_;
  std::thread thread_;
};

TEST_F(StandinServer, EndedServerFailsTheNextCallWithAnRpcError) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_NO_FATAL_FAILURE(ConnectRunner());
  ASSERT_EQ(S_OK, control_->SetStatus(3, Bstr(L"LOGICAL_RUNNING").get()));
  Bstr status;
  // A successful call first shows that the connection works, so the later failure of the same call
  // comes from the end of the server. It also leaves a text in status for the last check to see
  // replaced.
  ASSERT_EQ(S_OK, runner_->GetRunnerStatus(3, 0, status.receive()));
  // Revoked before the kill, for the reason given in TearDown: a terminated process cannot take
  // its class registration back.
  ASSERT_EQ(S_OK, control_->RevokeClasses());
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, server_pid_);
  ASSERT_NE(nullptr, process);
  ASSERT_TRUE(TerminateProcess(process, 9));
  // TerminateProcess only starts the ending. Without this wait the next call might still reach a
  // live server.
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, 10000));
  CloseHandle(process);

  HRESULT hr = S_OK;
  const ULONGLONG start = GetTickCount64();
  {
    // The two limits do different work: after 120 seconds the watchdog ends a program that hangs,
    // while the 30-second check below reports a call that came back but took too long.
    Watchdog watchdog(120000);
    hr = runner_->GetRunnerStatus(3, 0, status.receive());
  }
  const ULONGLONG elapsed = GetTickCount64() - start;
  std::printf("dead server: the call answered 0x%08lX after %llu ms\n", static_cast<unsigned long>(hr),
              static_cast<unsigned long long>(elapsed));
  // Which of these errors arrives depends on how far COM has noticed the loss of the server, so
  // each of them is accepted.
  EXPECT_TRUE(hr == RPC_E_DISCONNECTED || hr == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE) ||
              hr == CO_E_OBJNOTCONNECTED)
      << Utf8(Hex(hr));
  EXPECT_LT(elapsed, 30000u);
  EXPECT_EQ(nullptr, status.get());
  {
    Watchdog watchdog(120000);
    // Releasing a proxy may also have to contact the server, so this is guarded too. With control_
    // null, TearDown skips RevokeClasses, which could not answer S_OK any more.
    runner_.reset();
    control_.reset();
  }
  // The process is known to have ended and its ID may be given to another one, which TearDown must
  // not wait for or terminate.
  server_pid_ = 0;
}

}  // namespace
}  // namespace pontis::standins
