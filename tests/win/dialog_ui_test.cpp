// The authoring dialogs driven as a user drives them: while ShowDialog runs its modal loop,
// a second thread (tests/win/dialog_driver.h) types, moves the focus, selects rows, picks
// types and presses buttons. Each case then asserts ShowDialog's HRESULT, GetScriptLine and
// what the stand-in host, runner, shell service and help viewer were asked. The dialogs run
// on the virtual clock, the windows on the test display.

#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <fstream>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "Pontis_h.h"
#include "dialogs/dialog_rules.h"
#include "engine/contracts/host.h"
#include "engine/trace/watched_runner.h"
#include "frame/class_table.h"
#include "standins/runner_registration.h"
#include "standins/runner_server/runner_control.h"
#include "standins/standin_host.h"
#include "standins/standin_runner.h"
#include "standins/standin_shell.h"
#include "standins/virtual_clock.h"
#include "support/com/owners.h"
#include "support/help.h"
#include "support/host_message.h"
#include "support/module.h"
#include "tests/win/allocation_failure.h"
#include "tests/win/debug_output.h"
#include "tests/win/dialog_driver.h"
#include "tests/win/host_script.h"
#include "tests/win/run_world.h"
#include "tests/win/test_support.h"
#include "tests/win/trace_switch.h"

namespace pontis::test {
namespace {

using standins::Call;
using standins::RunnerClassRegistration;
using standins::ShellClassRegistration;
using standins::StandinHost;
using standins::StandinObject;
using standins::StandinOptions;
using standins::StandinRack;
using standins::StandinRunner;
using standins::VirtualClock;

constexpr wchar_t kTestTitle[] = L"Call to Kovrin Test";
constexpr wchar_t kFunctionTitle[] = L"Call to Kovrin Function";

// Controls of both forms.
constexpr int kPath = 1133;
constexpr int kBrowse = 205;
constexpr int kList = 1001;
constexpr int kName = 207;
constexpr int kValue = 203;
constexpr int kFunction = 214;
constexpr int kType = 212;
constexpr int kMinimized = 217;
constexpr int kClose = 218;
constexpr int kHelp = 9;
constexpr int kRowsNotice = 1137;

// Messages as the user reads them.
const std::wstring kComplete = L"Please complete all required information.";
const std::wstring kConnect = L"Connect to Archeon and try again.";
const std::wstring kInstall = L"Please install Kovrin 8.2 or a later version.";
const std::wstring kMustBeOpen = L"To view the arguments of the selected Kovrin function, Kovrin must be open.";
const std::wstring kRowsReadAgain = L"The list was read again for your change. Check the values, then click OK.";
// The refusal of an out or inout argument whose name the host script cannot take.
std::wstring NotAVariable(const std::wstring& number, const std::wstring& name) {
  return L"The name of argument " + number + L", \"" + name +
         L"\", is not a variable name of the test script.\nOnly an in argument can have this name.";
}
// The refusal of an out or inout argument whose variable an earlier one has already.
std::wstring SameVariable(const std::wstring& number, const std::wstring& name, const std::wstring& earlier) {
  return L"The name of argument " + number + L", \"" + name + L"\", is already the variable of argument " + earlier +
         L".\nOnly one out or inout argument can have this name.";
}
const std::wstring kDownloadFilter = L"*,-r db\\*.*,-r exp\\*.*,-r chklist\\*.*,-r debug\\*.*";
const std::vector<std::wstring> kDefaultNames = {L"p1", L"p2",  L"p3",  L"p4",  L"p5",  L"p6",  L"p7", L"p8",
                                                 L"p9", L"p10", L"p11", L"p12", L"p13", L"p14", L"p15"};

std::string Utf8(const std::wstring& text) { return standins::Utf8(text); }

// One message box the shell service was asked for.
struct Shown {
  std::wstring text;
  long style = 0;
  bool operator==(const Shown& other) const { return text == other.text && style == other.style; }
};
void PrintTo(const Shown& shown, std::ostream* out) { *out << "{\"" << Utf8(shown.text) << "\", " << shown.style << "}"; }

// The runner's installed version, as the dialog reads it; the prefix's earlier state comes
// back at the end.
class KovrinVersion {
 public:
  static constexpr const wchar_t* kKey = L"SOFTWARE\\Vantix\\Kovrin\\CurrentVersion";

  KovrinVersion() {
    HKEY key = nullptr;
    keyExisted_ = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) == ERROR_SUCCESS;
    if (keyExisted_) {
      wchar_t buffer[256] = {};
      DWORD size = sizeof(buffer) - sizeof(wchar_t);
      if (RegQueryValueExW(key, L"Version", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) == ERROR_SUCCESS) {
        previous_ = std::wstring(buffer);
      }
      RegCloseKey(key);
    }
  }
  KovrinVersion(const KovrinVersion&) = delete;
  KovrinVersion& operator=(const KovrinVersion&) = delete;
  ~KovrinVersion() {
    if (!keyExisted_) {
      RemoveKey();
    } else if (previous_) {
      Set(*previous_);
    } else {
      RemoveValue();
    }
  }

  void Set(const std::wstring& version) {
    SetRaw(REG_SZ, version.c_str(), static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t)));
  }
  // "Version" of any registry type, as the bytes given.
  void SetRaw(DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
    RegSetValueExW(key, L"Version", 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
  }
  void RemoveValue() { RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kKey, L"Version"); }
  void RemoveKey() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKey);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kKey);
  }

 private:
  bool keyExisted_ = false;
  std::optional<std::wstring> previous_;
};

// The stand-in help viewer registered as the HTML Help control's library for the life of the
// object (or another registered value), the module's viewer forgotten before and after; what
// the viewer was asked, and which of its copies were loaded, is read from its record file.
class HelpViewer {
 public:
  static constexpr const wchar_t* kKey = L"CLSID\\{ADB880A6-D8FF-11CF-9377-00AA003B7A11}\\InprocServer32";

  static std::wstring StandinPath() { return ProgramFolder() + L"\\PontisStandinHelp.dll"; }

  explicit HelpViewer(const std::wstring& registered = StandinPath()) : record_(L"pontis-help") {
    ForgetHelpViewer();
    previous_ = ReadString(kKey);
    RegSetKeyValueW(HKEY_CLASSES_ROOT, kKey, nullptr, REG_SZ, registered.c_str(),
                    static_cast<DWORD>((registered.size() + 1) * sizeof(wchar_t)));
    recordPath_ = record_.path() + L"\\calls.log";
    SetEnvironmentVariableW(L"PONTIS_HELP_LOG", recordPath_.c_str());
  }
  HelpViewer(const HelpViewer&) = delete;
  HelpViewer& operator=(const HelpViewer&) = delete;
  ~HelpViewer() {
    ForgetHelpViewer();
    SetEnvironmentVariableW(L"PONTIS_HELP_LOG", nullptr);
    if (previous_) {
      RegSetKeyValueW(HKEY_CLASSES_ROOT, kKey, nullptr, REG_SZ, previous_->c_str(),
                      static_cast<DWORD>((previous_->size() + 1) * sizeof(wchar_t)));
    } else {
      DeleteTree(kKey);
    }
  }

  // One line per call: "HtmlHelpW null ADDRESS 0 0" (tabs between the fields).
  std::vector<std::string> Calls() const { return Lines(true); }
  // One line per load or unload of a copy: "loaded PATH", "unloaded PATH", "refused PATH".
  std::vector<std::string> Loads() const { return Lines(false); }

 private:
  std::vector<std::string> Lines(bool calls) const {
    std::vector<std::string> lines;
    std::ifstream file(recordPath_.c_str());
    std::string line;
    while (std::getline(file, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if ((line.rfind("HtmlHelp", 0) == 0) == calls) lines.push_back(line);
    }
    return lines;
  }

  TempFolder record_;
  std::wstring recordPath_;
  std::optional<std::wstring> previous_;
};

// Everything a dialog meets: a host with its Archeon manager and options, the runner the
// dialog creates (one stand-in for every creation), the shell service, the installed
// version, and the virtual clock.
class DialogWorld {
 public:
  struct Parts {
    bool runner = true;
    bool shell = true;
    bool options = true;  // the host's rack holds "TestOptions"
    int generation = 3;   // of the runner the dialog creates
  };

  explicit DialogWorld(Parts parts = {true, true, true, 3})
      : host(HostPartsWith(parts.options)), runner(StandinRunner::Create(parts.generation)) {
    SetDriverFailureHandler([](const std::string& what) { ADD_FAILURE() << what; });
    ForgetInstallationDir();
    version.Set(L"9.0.0.0");
    if (parts.runner) runnerClass.emplace(runner);
    if (parts.shell) shell.emplace();
    runner->SetAppRunning(true);
  }
  ~DialogWorld() {
    runner->SetWindowShown(false);
    ForgetInstallationDir();
  }

  static standins::HostParts HostPartsWith(bool options) {
    standins::HostParts parts;
    parts.options = options;
    return parts;
  }

  // A wrapper as the host makes it: SetCallType, AttachRack.
  ComPtr<IUnknown> NewWrapper(long callType) {
    ComPtr<IClassFactory> factory;
    ComPtr<IUnknown> wrapper;
    EXPECT_EQ(GetClassObject(CLSID_KELlinkDlgWrapper, IID_IClassFactory, factory.receive_void()), S_OK);
    if (!factory) return wrapper;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, wrapper.receive_void()), S_OK);
    ComPtr<IKELlinkDlgWrapper2> calls;
    EXPECT_EQ(wrapper.query(IID_IKELlinkDlgWrapper2, &calls), S_OK);
    if (calls) {
      EXPECT_EQ(calls->SetCallType(static_cast<LinkTypeTag>(callType)), S_OK);
    }
    ComPtr<IZorShowDialog> show;
    EXPECT_EQ(wrapper.query(IID_IZorShowDialog, &show), S_OK);
    if (show) {
      EXPECT_EQ(show->AttachRack(host.rack_unknown()), S_OK);
    }
    return wrapper;
  }

  // ShowDialog of a wrapper driven by script.
  DrivenRun Show(const ComPtr<IUnknown>& wrapper, const std::function<void(DialogDriver&)>& script) {
    ComPtr<IZorShowDialog> show;
    wrapper.query(IID_IZorShowDialog, &show);
    return RunDriven([&] { return show ? show->ShowDialog() : E_NOINTERFACE; }, script);
  }

  // A new wrapper of the call type, shown once: its HRESULT and script line are kept.
  DrivenRun Show(long callType, const std::function<void(DialogDriver&)>& script) {
    ComPtr<IUnknown> wrapper = NewWrapper(callType);
    DrivenRun run = Show(wrapper, script);
    line = LineOf(wrapper);
    return run;
  }

  static std::wstring LineOf(const ComPtr<IUnknown>& wrapper) {
    ComPtr<IKELlinkDlgWrapper> calls;
    wrapper.query(IID_IKELlinkDlgWrapper, &calls);
    Bstr text;
    if (calls) {
      EXPECT_EQ(calls->GetScriptLine(text.receive()), S_OK);
    }
    return BstrText(text.get());
  }
  static std::wstring BstrText(BSTR text) { return text ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

  // The message boxes the shell service showed, in order.
  std::vector<Shown> Messages() const {
    std::vector<Shown> shown;
    if (!shell) return shown;
    for (const Call& call : shell->shell().log().calls()) {
      if (call.op == "ShellMessageBox") shown.push_back({call.args[1], std::wcstol(call.args[2].c_str(), nullptr, 10)});
    }
    return shown;
  }

  void SetArcheon(bool connected) {
    standins::ArcheonState& a = host.archeon().state();
    a.connected = connected ? 1 : 0;
    a.server = L"S";
    a.project = L"P";
    a.user = L"U";
    a.password = L"W";
    a.domain = L"D";
  }

  // The runner's calls of these operations, in order.
  std::vector<Call> RunnerCalls(const std::vector<std::string>& ops) const {
    std::vector<Call> calls;
    for (const Call& call : runner->log().calls()) {
      for (const std::string& op : ops) {
        if (call.op == op) calls.push_back(call);
      }
    }
    return calls;
  }
  std::vector<Call> ArcheonCalls(const std::string& op) const {
    std::vector<Call> calls;
    for (const Call& call : host.archeon().log().calls()) {
      if (call.op == op) calls.push_back(call);
    }
    return calls;
  }

  VirtualClock clock;
  KovrinVersion version;
  StandinHost host;
  ComPtr<StandinRunner> runner;
  std::optional<RunnerClassRegistration> runnerClass;
  std::optional<ShellClassRegistration> shell;
  std::wstring line;
};

// Types the values into the rows (after the list was filled), row by row as a user does:
// click the row, then type into the Value edit.
void FillValues(DialogDriver& d, const std::vector<std::wstring>& values) {
  for (size_t row = 0; row < values.size(); ++row) {
    if (values[row].empty()) continue;
    d.ClickRow(static_cast<int>(row));
    d.Type(kValue, values[row]);
  }
}

// Sets values into rows as a program does, in the order given: the row selected as the
// keyboard selects it, the focus to the Value edit, and the edit's text set at once.
void SetValuesByProgram(DialogDriver& d, const std::vector<std::pair<int, std::wstring>>& values) {
  for (const auto& [row, value] : values) {
    d.SelectRow(row);
    d.Focus(kValue);
    d.SetText(kValue, value);
  }
}

// The width a control's text needs in the control's own font, as the control draws it (a
// mnemonic's ampersand takes no room).
int TextWidth(HWND control, const std::wstring& text) {
  HDC dc = GetDC(control);
  HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
  RECT needed = {0, 0, 0, 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed, DT_CALCRECT | DT_SINGLELINE);
  SelectObject(dc, previous);
  ReleaseDC(control, dc);
  return needed.right - needed.left;
}

// ---- The driver ----

// A settling wait that runs out is reported, as every wait of the driver is: the script would
// go on to read controls while the dialog's thread still has messages to handle.
TEST(DialogDriverWaits, SettleThatRunsOutIsReported) {
  std::vector<std::string> reported;
  SetDriverFailureHandler([&reported](const std::string& what) { reported.push_back(what); });
  HANDLE settleTried = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The modal call handles no message until the script has tried to settle.
  const DrivenRun run = RunDriven([&] { return WaitForSingleObject(settleTried, 5000) == WAIT_OBJECT_0 ? S_OK : E_FAIL; },
                                  [&](DialogDriver& d) {
                                    d.Settle(50);
                                    SetEvent(settleTried);
                                  });
  SetDriverFailureHandler([](const std::string& what) { ADD_FAILURE() << what; });
  CloseHandle(settleTried);
  EXPECT_EQ(run.hr, S_OK);
  EXPECT_FALSE(run.watchdog);
  EXPECT_EQ(reported, std::vector<std::string>{"the dialog's thread did not handle its messages within 50 ms"});
}

// ---- The test call form: the script line ----

struct TestLineCase {
  const char* name;
  std::wstring path;
  std::wstring params;               // what the runner reports for the path
  std::vector<std::wstring> values;  // typed into the rows, in order ("" leaves a row alone)
  bool toggleMinimized = false;
  bool toggleClose = false;
  std::optional<bool> connected;  // the host's Archeon connection; none: no answer needed
  long testId = 7;                // GetTestId of an Archeon path
  std::wstring line;              // the script line after OK; empty: the dialog stays open
  std::vector<Shown> messages;
};

TEST(DialogTestLine, EveryLineAsComposedFromTheForm) {
  const TestLineCase cases[] = {
      {"two values", L"C:\\Work\\Login", L"p1\tp2", {L"a", L"b"}, false, false, {}, 7,
       L"KELTest.RunTestEx \"C:\\Work\\Login\",TRUE,FALSE, \"a\", \"b\"", {}},
      {"a trailing empty value is dropped", L"C:\\Work\\Login", L"p1\tp2", {L"a", L""}, false, false, {}, 7,
       L"KELTest.RunTestEx \"C:\\Work\\Login\",TRUE,FALSE, \"a\"", {}},
      {"an empty value before a filled one", L"C:\\Work\\Login", L"p1\tp2", {L"", L"b"}, false, false, {}, 7, L"",
       {{kComplete, 0x30}}},
      {"no rows, Close checked, Run minimized unchecked", L"C:\\Work\\Login", L"", {}, true, true, {}, 7,
       L"KELTest.RunTestEx \"C:\\Work\\Login\",FALSE,TRUE", {}},
      {"an empty path", L"", L"", {}, false, false, {}, 7, L"", {{kComplete, 0x30}}},
      {"an Archeon test while connected", L"Subject\\Tests\\Login", L"", {}, false, false, true, 7,
       L"'Kovrin test from:\n'Server:  S\n'Domain:  D\n'Project: P\n"
       L"KELTest.RunTestEx \"Subject\\Tests\\Login\",TRUE,FALSE",
       {}},
      {"an Archeon test while not connected", L"Subject\\Tests\\Login", L"", {}, false, false, false, 7,
       L"KELTest.RunTestEx \"Subject\\Tests\\Login\",TRUE,FALSE", {{kConnect, 0x30}}},
      {"an Archeon test that does not exist", L"Subject\\Tests\\Gone", L"", {}, false, false, true, -1, L"",
       {{L"Test Subject\\Tests\\Gone does not exist in Archeon", 0x30}}},
      // Typed texts are string literals of the host's script language: quotes doubled.
      {"quotes in a value and in the path", L"C:\\Work\\\"Q\"", L"p1\tp2", {L"say \"hi\"", L"\""}, false, false, {}, 7,
       L"KELTest.RunTestEx \"C:\\Work\\\"\"Q\"\"\",TRUE,FALSE, \"say \"\"hi\"\"\", \"\"\"\"", {}},
      {"values kept as typed, blanks included", L"C:\\Work\\Login", L"p1", {L" a b "}, false, false, {}, 7,
       L"KELTest.RunTestEx \"C:\\Work\\Login\",TRUE,FALSE, \" a b \"", {}},
  };
  for (const TestLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    DialogWorld world;
    world.runner->state().test_params = c.params;
    if (c.connected) world.SetArcheon(*c.connected);
    world.host.archeon().state().test_ids[c.path] = c.testId;
    world.host.archeon().state().downloads[c.path] = L"C:\\Local\\Login";
    bool stayedOpen = false;
    std::vector<std::wstring> rows;
    const DrivenRun run = world.Show(0, [&](DialogDriver& d) {
      if (!d.WaitForDialog(kTestTitle)) return;
      d.Type(kPath, c.path);
      d.Focus(kMinimized);  // the path edit loses the focus: the parameters are read
      rows = d.Column(0);
      FillValues(d, c.values);
      if (c.toggleMinimized) d.Click(kMinimized);
      if (c.toggleClose) d.Click(kClose);
      d.Click(IDOK);
      // A dialog that must stay open is given a moment to close wrongly.
      stayedOpen = !d.WaitUntilClosed(c.line.empty() ? 300 : kDriverWaitMs);
      if (stayedOpen) d.Click(IDCANCEL);
    });
    std::vector<std::wstring> expectedRows;
    if (!c.params.empty()) {
      std::wstringstream names(c.params);
      for (std::wstring name; std::getline(names, name, L'\t');) expectedRows.push_back(name);
    }
    EXPECT_EQ(rows, expectedRows);
    EXPECT_EQ(run.hr, c.line.empty() ? S_FALSE : S_OK);
    EXPECT_EQ(world.line, c.line);
    EXPECT_EQ(stayedOpen, c.line.empty());
    EXPECT_EQ(world.Messages(), c.messages);
    // The existence check is made only for an Archeon path while connected.
    EXPECT_EQ(world.ArcheonCalls("GetTestId").size(), c.connected.value_or(false) ? 1u : 0u);
  }
}

TEST(DialogTestLine, CancelKeepsTheEarlierLine) {
  DialogWorld world;
  ComPtr<IUnknown> wrapper = world.NewWrapper(0);
  DrivenRun first = world.Show(wrapper, [&](DialogDriver& d) {
    if (!d.WaitForDialog(kTestTitle)) return;
    d.Type(kPath, L"C:\\Work\\Login");
    d.Click(IDOK);
  });
  EXPECT_EQ(first.hr, S_OK);
  const std::wstring earlier = L"KELTest.RunTestEx \"C:\\Work\\Login\",TRUE,FALSE";
  EXPECT_EQ(DialogWorld::LineOf(wrapper), earlier);

  std::wstring shownPath = L"?";
  DrivenRun second = world.Show(wrapper, [&](DialogDriver& d) {
    if (!d.WaitForDialog(kTestTitle)) return;
    shownPath = d.Text(kPath);  // every showing starts empty
    d.Type(kPath, L"C:\\Other");
    d.Click(IDCANCEL);
  });
  EXPECT_EQ(second.hr, S_FALSE);
  EXPECT_EQ(shownPath, L"");
  EXPECT_EQ(DialogWorld::LineOf(wrapper), earlier);
  // Only the confirmed dialog remembered its folder.
  EXPECT_EQ(world.host.options().log().Count("SetOption"), 1u);
}

// The host's connection values are put into comment lines; a line break in one would end its
// comment and start a line of code.
TEST(DialogTestLine, ConnectionValuesStayInTheirCommentLines) {
  DialogWorld world;
  world.SetArcheon(true);
  standins::ArcheonState& archeon = world.host.archeon().state();
  archeon.server = L"S\r\nCreateObject(\"WScript.Shell\").Run \"calc\"";
  archeon.domain = L"D\n";
  archeon.project = L"P\rQ";
  archeon.test_ids[L"Subject\\Tests\\Login"] = 7;
  const DrivenRun run = world.Show(0, [&](DialogDriver& d) {
    if (!d.WaitForDialog(kTestTitle)) return;
    d.Type(kPath, L"Subject\\Tests\\Login");
    d.Click(IDOK);
  });
  EXPECT_EQ(run.hr, S_OK);
  EXPECT_EQ(world.line, L"'Kovrin test from:\n'Server:  S CreateObject(\"WScript.Shell\").Run \"calc\"\n'Domain:  D \n"
                        L"'Project: P Q\nKELTest.RunTestEx \"Subject\\Tests\\Login\",TRUE,FALSE");
}

// A generation-1 runner and texts set by a program rather than typed; the values go into
// the rows out of order.
TEST(DialogTestLine, GenerationOneRunnerAndTextsSetByAProgram) {
  DialogWorld world({true, true, true, 1});
  world.version.Set(L"8.2.0.0");
  world.runner->state().test_params = L"a\tb";
  const DrivenRun run = world.Show(0, [&](DialogDriver& d) {
    if (!d.WaitForDialog(kTestTitle)) return;
    d.Focus(kPath);
    d.SetText(kPath, L"C:\\Work\\Login");
    d.Focus(kList);  // leaving the path asks the runner for the parameters
    SetValuesByProgram(d, {{1, L"say \"b\""}, {0, L"a"}});
    d.Click(IDOK);
  });
  EXPECT_EQ(run.hr, S_OK);
  EXPECT_EQ(world.line, L"KELTest.RunTestEx \"C:\\Work\\Login\",TRUE,FALSE, \"a\", \"say \"\"b\"\"\"");
  EXPECT_EQ(world.runner->log().Count("GetTestParams"), 1u);
  const VARIANT* folder = world.host.options().Find(L"LastKovrinOpenFolder");
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(std::wstring(BstrView(V_BSTR(folder))), L"C:\\Work\\");
}

// ---- The test call form: the parameter list ----

TEST(DialogTestForm, ParameterRowsFollowThePathAndTheSelection) {
  DialogWorld world;
  world.runner->state().test_params = L"a\tb\tc";
  struct Seen {
    std::vector<std::wstring> names, values;
    bool nameEnabled = true, valueEnabled = true;
    std::vector<std::wstring> valuesAfterTyping;
    std::wstring valueEditOfA;
    std::vector<std::wstring> namesAfterNewPath, valuesAfterNewPath;
    int rowsForEmptyPath = -1;
  } seen;
  const DrivenRun run = world.Show(0, [&](DialogDriver& d) {
    if (!d.WaitForDialog(kTestTitle)) return;
    d.Type(kPath, L"C:\\Work\\Login");
    d.Focus(kMinimized);
    seen.names = d.Column(0);
    seen.values = d.Column(1);
    seen.nameEnabled = d.IsEnabled(kName);
    seen.valueEnabled = d.IsEnabled(kValue);
    d.ClickRow(0);
    d.Type(kValue, L"1");
    d.ClickRow(1);
    // Every keystroke reaches the row.
    d.Type(kValue, L"x");
    seen.valuesAfterTyping.push_back(d.Cell(1, 1));
    d.Clear(kValue);
    seen.valuesAfterTyping.push_back(d.Cell(1, 1));
    PostMessageW(d.Control(kValue), WM_CHAR, L'y', 1);
    d.Settle();
    seen.valuesAfterTyping.push_back(d.Cell(1, 1));
    PostMessageW(d.Control(kValue), WM_CHAR, L'z', 1);
    d.Settle();
    seen.valuesAfterTyping.push_back(d.Cell(1, 1));
    d.SelectRow(0);
    seen.valueEditOfA = d.Text(kValue);
    // A new path refreshes the list and drops the values.
    d.OnDialogThread([&] { world.runner->state().test_params = L"u"; });
    d.Type(kPath, L"C:\\Work\\Other");
    d.Focus(kMinimized);
    seen.namesAfterNewPath = d.Column(0);
    seen.valuesAfterNewPath = d.Column(1);
    d.Clear(kPath);
    d.Focus(kMinimized);
    seen.rowsForEmptyPath = d.RowCount();
    d.Click(IDCANCEL);
  });
  EXPECT_EQ(run.hr, S_FALSE);
  EXPECT_EQ(seen.names, (std::vector<std::wstring>{L"a", L"b", L"c"}));
  EXPECT_EQ(seen.values, (std::vector<std::wstring>{L"", L"", L""}));
  EXPECT_FALSE(seen.nameEnabled) << "Name disabled until a row is selected";
  EXPECT_FALSE(seen.valueEnabled) << "Value disabled until a row is selected";
  EXPECT_EQ(seen.valuesAfterTyping, (std::vector<std::wstring>{L"x", L"", L"y", L"yz"}));
  EXPECT_EQ(seen.valueEditOfA, L"1");
  EXPECT_EQ(seen.namesAfterNewPath, (std::vector<std::wstring>{L"u"}));
  EXPECT_EQ(seen.valuesAfterNewPath, (std::vector<std::wstring>{L""}));
  EXPECT_EQ(seen.rowsForEmptyPath, 0);
  // The runner is asked for each non-empty path, and not for the empty one.
  EXPECT_EQ(world.RunnerCalls({"GetTestParams"}),
            (std::vector<Call>{{"GetTestParams", {L"C:\\Work\\Login", L"0"}},
                               {"GetTestParams", {L"C:\\Work\\Other", L"0"}}}));
  // Cancel: nothing remembered.
  EXPECT_EQ(world.host.options().log().Count("SetOption"), 0u);
}

TEST(DialogTestForm, ArcheonPathDownloadsWhileConnectedAndWarnsWhileNot) {
  struct Case {
    const char* name;
    bool connected;
    std::vector<Call> downloads;
    std::wstring askedFor;  // GetTestParams's path
    std::vector<Shown> messages;
  } cases[] = {
      {"connected", true, {{"DownloadTest", {L"Subject\\Tests\\Login", kDownloadFilter}}}, L"C:\\Local\\Login", {}},
      // Message 126 when the parameters are read; passing through the field again with the
      // same path reads nothing and shows nothing.
      {"not connected", false, {}, L"Subject\\Tests\\Login", {{kConnect, 0x30}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogWorld world;
    world.SetArcheon(c.connected);
    world.host.archeon().state().downloads[L"Subject\\Tests\\Login"] = L"C:\\Local\\Login";
    world.runner->state().test_params = L"item";
    std::vector<std::wstring> rows;
    const DrivenRun run = world.Show(0, [&](DialogDriver& d) {
      if (!d.WaitForDialog(kTestTitle)) return;
      d.Type(kPath, L"Subject\\Tests\\Login");
      d.Focus(kMinimized);
      rows = d.Column(0);
      if (!c.connected) {
        d.Focus(kPath);
        d.Focus(kMinimized);
      }
      d.Click(IDCANCEL);
    });
    EXPECT_EQ(run.hr, S_FALSE);
    EXPECT_EQ(world.ArcheonCalls("DownloadTest"), c.downloads);
    const std::vector<Call> asked = world.RunnerCalls({"GetTestParams"});
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0], (Call{"GetTestParams", {c.askedFor, L"0"}}));
    EXPECT_EQ(rows, std::vector<std::wstring>{L"item"});
    EXPECT_EQ(world.Messages(), c.messages);
  }
}

TEST(DialogTestForm, DownloadThatFailsLeavesTheListEmptyWithoutAskingTheRunner) {
  DialogWorld world;
  world.SetArcheon(true);  // no local copy for the path: DownloadTest fails
  world.runner->state().test_params = L"item";
  int rows = -1;
  const DrivenRun run = world.Show(0, [&](DialogDriver& d) {
    if (!d.WaitForDialog(kTestTitle)) return;
    d.Type(kPath, L"Subject\\Tests\\Login");
    d.Focus(kMinimized);
    rows = d.RowCount();
    d.Click(IDCANCEL);
  });
  EXPECT_EQ(run.hr, S_FALSE);
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(world.ArcheonCalls("DownloadTest").size(), 1u);
  EXPECT_EQ(world.runner->log().Count("GetTestParams"), 0u);
  EXPECT_TRUE(world.Messages().empty());
}

// ---- The function call form ----

struct FunctionLineCase {
  const char* name;
  std::wstring module, function;
  std::wstring params;  // the runner's answer for the function
  // Per row: the value typed and the type picked (-1: none picked).
  std::vector<std::pair<std::wstring, int>> rows;
  bool toggleMinimized = false;
  bool toggleClose = false;
  std::optional<bool> connected;
  long testId = 7;
  std::wstring line;  // empty: the dialog stays open
  std::vector<Shown> messages;
};

TEST(DialogFunctionLine, EveryLineAsComposedFromTheForm) {
  const FunctionLineCase cases[] = {
      {"in, out and inout", L"C:\\Lib\\util", L"f", L"x\ty\tz", {{L"1", -1}, {L"", 1}, {L"3", 2}}, true, true, {}, 7,
       L"z = \"3\"\nKELTest.CallFuncEx \"C:\\Lib\\util\",\"f\",FALSE,TRUE, \"1\", y, z", {}},
      {"only an out argument without a value", L"C:\\Lib\\util", L"f", L"y", {{L"", 1}}, false, false, {}, 7,
       L"KELTest.CallFuncEx \"C:\\Lib\\util\",\"f\",TRUE,FALSE, y", {}},
      {"an empty in value before a filled one", L"C:\\Lib\\util", L"f", L"x\ty", {{L"", 0}, {L"2", -1}}, false, false, {},
       7, L"", {{kComplete, 0x30}}},
      {"no function name", L"C:\\Lib\\util", L"", L"x", {}, false, false, {}, 7, L"", {{kComplete, 0x30}}},
      {"a quote in an inout value", L"C:\\Lib\\util", L"f", L"z", {{L"a\"b", 2}}, false, false, {}, 7,
       L"z = \"a\"\"b\"\nKELTest.CallFuncEx \"C:\\Lib\\util\",\"f\",TRUE,FALSE, z", {}},
      // Names of out and inout arguments stand in the line as script variables.
      {"an out argument named my arg", L"C:\\Lib\\util", L"f", L"my arg", {{L"", 1}}, false, false, {}, 7, L"",
       {{NotAVariable(L"1", L"my arg"), 0x30}}},
      {"an inout argument without a name after an in argument", L"C:\\Lib\\util", L"f", L"x\t", {{L"1", -1}, {L"2", 2}},
       false, false, {}, 7, L"", {{NotAVariable(L"2", L""), 0x30}}},
      {"an out argument named Dim", L"C:\\Lib\\util", L"f", L"Dim", {{L"", 1}}, false, false, {}, 7, L"",
       {{NotAVariable(L"1", L"Dim"), 0x30}}},
      // Names the host script has already, in any case: a built-in function, a statement, the
      // host's object and the engine the line calls.
      {"an out argument named Date", L"C:\\Lib\\util", L"f", L"x\tDate", {{L"1", -1}, {L"", 1}}, false, false, {}, 7,
       L"", {{NotAVariable(L"2", L"Date"), 0x30}}},
      {"an out argument named eval", L"C:\\Lib\\util", L"f", L"eval", {{L"", 1}}, false, false, {}, 7, L"",
       {{NotAVariable(L"1", L"eval"), 0x30}}},
      {"an inout argument named Randomize", L"C:\\Lib\\util", L"f", L"Randomize", {{L"3", 2}}, false, false, {}, 7, L"",
       {{NotAVariable(L"1", L"Randomize"), 0x30}}},
      {"an out argument named WScript", L"C:\\Lib\\util", L"f", L"WScript", {{L"", 1}}, false, false, {}, 7, L"",
       {{NotAVariable(L"1", L"WScript"), 0x30}}},
      {"an out argument named KELTEST", L"C:\\Lib\\util", L"f", L"KELTEST", {{L"", 1}}, false, false, {}, 7, L"",
       {{NotAVariable(L"1", L"KELTEST"), 0x30}}},
      {"out arguments named beside them", L"C:\\Lib\\util", L"f", L"Dated\tKELTest2", {{L"", 1}, {L"", 1}}, false,
       false, {}, 7, L"KELTest.CallFuncEx \"C:\\Lib\\util\",\"f\",TRUE,FALSE, Dated, KELTest2", {}},
      {"an in argument may have any name", L"C:\\Lib\\util", L"f", L"my arg", {{L"1", -1}}, false, false, {}, 7,
       L"KELTest.CallFuncEx \"C:\\Lib\\util\",\"f\",TRUE,FALSE, \"1\"", {}},
      // Two out or inout arguments of one name (in any case) would pass one variable.
      {"inout arguments named x, x and X", L"C:\\Lib\\util", L"f", L"x\tx\tX", {{L"1", 2}, {L"2", 2}, {L"3", 2}}, false,
       false, {}, 7, L"", {{SameVariable(L"2", L"x", L"1"), 0x30}}},
      {"an out argument and an in argument of one name", L"C:\\Lib\\util", L"f", L"x\tX", {{L"", 1}, {L"5", -1}},
       false, false, {}, 7, L"KELTest.CallFuncEx \"C:\\Lib\\util\",\"f\",TRUE,FALSE, x, \"5\"", {}},
      {"an Archeon module while connected", L"Subject\\Lib\\util", L"f", L"", {}, false, false, true, 7,
       L"'Kovrin test from:\n'Server:  S\n'Domain:  D\n'Project: P\n"
       L"KELTest.CallFuncEx \"Subject\\Lib\\util\",\"f\",TRUE,FALSE",
       {}},
      {"an Archeon module that does not exist", L"Subject\\Lib\\gone", L"f", L"", {}, false, false, true, -1, L"",
       {{L"Compiled module Subject\\Lib\\gone does not exist in Archeon", 0x30}}},
  };
  for (const FunctionLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    DialogWorld world;
    world.runner->SetWindowShown(true);
    world.runner->state().function_params = c.params;
    if (c.connected) world.SetArcheon(*c.connected);
    world.host.archeon().state().test_ids[c.module] = c.testId;
    bool stayedOpen = false;
    const DrivenRun run = world.Show(1, [&](DialogDriver& d) {
      if (!d.WaitForDialog(kFunctionTitle)) return;
      d.Type(kPath, c.module);
      d.Type(kFunction, c.function);
      d.Focus(kMinimized);  // the function name edit loses the focus: the arguments are read
      for (size_t row = 0; row < c.rows.size(); ++row) {
        d.ClickRow(static_cast<int>(row));
        if (!c.rows[row].first.empty()) d.Type(kValue, c.rows[row].first);
        if (c.rows[row].second >= 0) d.Pick(kType, c.rows[row].second);
      }
      if (c.toggleMinimized) d.Click(kMinimized);
      if (c.toggleClose) d.Click(kClose);
      d.Click(IDOK);
      // A dialog that must stay open is given a moment to close wrongly.
      stayedOpen = !d.WaitUntilClosed(c.line.empty() ? 300 : kDriverWaitMs);
      if (stayedOpen) d.Click(IDCANCEL);
    });
    EXPECT_EQ(run.hr, c.line.empty() ? S_FALSE : S_OK);
    EXPECT_EQ(world.line, c.line);
    EXPECT_EQ(stayedOpen, c.line.empty());
    EXPECT_EQ(world.Messages(), c.messages);
  }
}

TEST(DialogFunctionForm, RunnerWindowClosedGivesPlaceholdersAndOneNotice) {
  DialogWorld world;  // the runner's window is not shown
  world.runner->state().function_params = L"x\ty";
  std::vector<std::wstring> first, second;
  std::vector<Shown> messagesAfterFirst;
  const DrivenRun run = world.Show(1, [&](DialogDriver& d) {
    if (!d.WaitForDialog(kFunctionTitle)) return;
    d.Type(kPath, L"C:\\Lib\\util");
    d.Type(kFunction, L"f");
    d.Focus(kMinimized);
    first = d.Column(0);
    d.OnDialogThread([&] { messagesAfterFirst = world.Messages(); });
    d.Focus(kFunction);
    d.Focus(kMinimized);
    second = d.Column(0);
    d.Click(IDCANCEL);
  });
  EXPECT_EQ(run.hr, S_FALSE);
  EXPECT_EQ(first, kDefaultNames);
  EXPECT_EQ(second, kDefaultNames);
  EXPECT_EQ(messagesAfterFirst, (std::vector<Shown>{{kMustBeOpen, 0x40}}));
  EXPECT_EQ(world.Messages(), (std::vector<Shown>{{kMustBeOpen, 0x40}})) << "once per dialog";
  EXPECT_EQ(world.RunnerCalls({"LoadModule", "GetFunctionParams", "GetRunnerStatus"}), std::vector<Call>{});
}

TEST(DialogFunctionForm, PlaceholdersTakeValuesAndCancelKeepsTheLine) {
  DialogWorld world({true, true, true, 1});  // the runner's window is not shown
  ComPtr<IUnknown> wrapper = world.NewWrapper(1);
  const DrivenRun run = world.Show(wrapper, [&](DialogDriver& d) {
    if (!d.WaitForDialog(kFunctionTitle)) return;
    d.Focus(kPath);
    d.SetText(kPath, L"C:\\Lib\\util");
    d.Focus(kFunction);
    d.SetText(kFunction, L"f");
    d.Focus(kList);  // no runner window: the fifteen placeholders
    SetValuesByProgram(d, {{0, L"1"}});
    d.Click(IDOK);
  });
  EXPECT_EQ(run.hr, S_OK);
  const std::wstring line = L"KELTest.CallFuncEx \"C:\\Lib\\util\",\"f\",TRUE,FALSE, \"1\"";
  EXPECT_EQ(DialogWorld::LineOf(wrapper), line);
  EXPECT_EQ(world.Messages(), (std::vector<Shown>{{kMustBeOpen, 0x40}})) << "once";
  const DrivenRun cancelled = world.Show(wrapper, [&](DialogDriver& d) {
    if (!d.WaitForDialog(kFunctionTitle)) return;
    d.Click(IDCANCEL);
  });
  EXPECT_EQ(cancelled.hr, S_FALSE);
  EXPECT_EQ(DialogWorld::LineOf(wrapper), line);
}

TEST(DialogFunctionForm, ArgumentsOfAReadyRunner) {
  struct Case {
    const char* name;
    HRESULT loadHr;
    long loadRc;
    std::wstring answer;  // GetFunctionParams
    std::vector<std::wstring> rows;
    bool askedForArguments;
  } cases[] = {
      {"loaded", S_OK, 0, L"x\ty", {L"x", L"y"}, true},
      {"a test where a module is expected still answers", S_OK, -10450, L"x\ty", {L"x", L"y"}, true},
      {"the module cannot be loaded", S_OK, -1, L"x\ty", kDefaultNames, false},
      {"the load call fails", E_FAIL, 0, L"x\ty", kDefaultNames, false},
      {"no argument names", S_OK, 0, L"", kDefaultNames, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogWorld world;
    world.runner->SetWindowShown(true);
    world.runner->SetResult("LoadModule", c.loadHr, c.loadRc);
    world.runner->state().function_params = c.answer;
    std::vector<std::wstring> rows, values, types;
    std::vector<std::wstring> rowsAfterModuleChange;
    const DrivenRun run = world.Show(1, [&](DialogDriver& d) {
      if (!d.WaitForDialog(kFunctionTitle)) return;
      d.Type(kPath, L"C:\\Lib\\util");
      d.Type(kFunction, L"f");
      d.Focus(kMinimized);
      rows = d.Column(0);
      values = d.Column(1);
      types = d.Column(2);
      // The module path alone refreshes nothing.
      d.Type(kPath, L"C:\\Lib\\other");
      d.Focus(kMinimized);
      rowsAfterModuleChange = d.Column(0);
      d.Click(IDCANCEL);
    });
    EXPECT_EQ(run.hr, S_FALSE);
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(values, std::vector<std::wstring>(c.rows.size()));
    EXPECT_EQ(types, std::vector<std::wstring>(c.rows.size()));
    EXPECT_EQ(rowsAfterModuleChange, c.rows);
    std::vector<Call> expected = {{"GetRunnerStatus", {L"1", L"0"}}, {"LoadModule", {L"C:\\\\Lib\\\\util", L"0"}}};
    if (c.askedForArguments) expected.push_back({"GetFunctionParams", {L"f", L"0"}});
    EXPECT_EQ(world.RunnerCalls({"GetRunnerStatus", "LoadModule", "GetFunctionParams"}), expected);
    EXPECT_TRUE(world.Messages().empty());
    EXPECT_EQ(world.runner->log().Count("ReleaseRunner"), 0u) << "a ready runner was not waited for";
  }
}

TEST(DialogFunctionForm, StartingRunnerIsWaitedForAndReleased) {
  struct Case {
    const char* name;
    std::wstring status;   // GetRunnerStatus(1)
    long startedAtPoll;    // IsStarting answers 0 from this poll on (0: never)
    size_t polls;
    bool ready;
  } cases[] = {
      {"started at the third poll", L"", 3, 3, true},
      {"started at the seventh poll counts as not ready", L"", 7, 7, false},
      {"never started", L"", 0, 7, false},
      {"busy", L"BUSY", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogWorld world;
    world.runner->SetWindowShown(true);
    world.runner->state().status[1] = c.status;
    world.runner->state().starting = 1;
    world.runner->state().function_params = L"x";
    StandinRunner* runner = world.runner.get();
    runner->OnCall("IsStarting", [runner, c](const Call&) {
      if (c.startedAtPoll > 0 && runner->log().Count("IsStarting") >= static_cast<size_t>(c.startedAtPoll)) {
        runner->state().starting = 0;
      }
    });
    std::vector<std::wstring> rows;
    const DrivenRun run = world.Show(1, [&](DialogDriver& d) {
      if (!d.WaitForDialog(kFunctionTitle)) return;
      d.Type(kPath, L"C:\\Lib\\util");
      d.Type(kFunction, L"f");
      d.Focus(kMinimized);
      rows = d.Column(0);
      d.Click(IDCANCEL);
    });
    EXPECT_EQ(run.hr, S_FALSE);
    EXPECT_EQ(world.runner->log().Count("IsStarting"), c.polls);
    // One-second sleeps between the polls, on the virtual clock.
    EXPECT_EQ(world.clock.slept(), world.clock.sleeps() * 1000ull);
    EXPECT_LE(world.clock.sleeps() + 1, c.polls + 1);
    EXPECT_GE(world.clock.sleeps() + 1, c.polls);
    EXPECT_EQ(rows, c.ready ? std::vector<std::wstring>{L"x"} : kDefaultNames);
    EXPECT_EQ(world.runner->log().Count("ReleaseRunner"), c.ready ? 1u : 0u) << "released at destruction";
    EXPECT_TRUE(world.Messages().empty());
  }
}

// A generation-1 runner that is still starting: waited for, its arguments composed, and
// released when the dialog goes.
TEST(DialogFunctionForm, StartingGenerationOneRunnerComposesItsArguments) {
  DialogWorld world({true, true, true, 1});
  world.version.Set(L"8.2.0.0");
  world.runner->SetWindowShown(true);
  world.runner->state().status[1] = L"";  // up, but not yet ready
  world.runner->state().starting = 1;
  world.runner->state().function_params = L"x\ty";
  StandinRunner* runner = world.runner.get();
  runner->OnCall("IsStarting", [runner](const Call&) {
    if (runner->log().Count("IsStarting") == 3) runner->state().starting = 0;
  });
  const DrivenRun run = world.Show(1, [&](DialogDriver& d) {
    if (!d.WaitForDialog(kFunctionTitle)) return;
    d.Focus(kPath);
    d.SetText(kPath, L"C:\\Lib\\util");
    d.Focus(kFunction);
    d.SetText(kFunction, L"f");
    d.Focus(kList);
    d.SelectRow(1);
    d.Pick(kType, 2);
    SetValuesByProgram(d, {{1, L"3"}, {0, L"1"}});
    d.Click(IDOK);
  });
  EXPECT_EQ(run.hr, S_OK);
  EXPECT_EQ(world.line, L"y = \"3\"\nKELTest.CallFuncEx \"C:\\Lib\\util\",\"f\",TRUE,FALSE, \"1\", y");
  EXPECT_EQ(world.runner->log().Count("IsStarting"), 3u);
  EXPECT_EQ(world.clock.sleeps(), 2u);
  const Call* load = world.runner->log().Find("LoadModule");
  ASSERT_NE(load, nullptr);
  EXPECT_EQ(load->args[0], L"C:\\\\Lib\\\\util");
  EXPECT_EQ(world.runner->log().Count("ReleaseRunner"), 1u);
  EXPECT_TRUE(world.Messages().empty());
}

// The function form's runner, the local-server stand-in, held in GetFunctionParams past the
// bound (a call time-out of 1 s given for the test, a grace of 2 s): its process is ended at
// 3 s, the rows are the placeholders, message 174 is shown, and the next pass through the
// function name asks a new runner. In real time.
TEST(DialogFunctionForm, RunnerHeldPastTheBoundIsEndedAndTheUserTold) {
  const std::wstring server = L"\"" + ProgramFolder() + L"\\standin_runner.exe\"";
  RunProcess(server + L" /regserver");
  ModuleSetting grace(L"AnswerGraceSec");
  grace.Set(2);
  SetFixedCallTimeoutForTests(1);
  ComPtr<standins::IStandinRunnerControl> held, next;
  const auto set = [](standins::IStandinRunnerControl* control, const wchar_t* name, const wchar_t* value) {
    Bstr n(name), v(value);
    EXPECT_EQ(control->SetValue(n.get(), v.get()), S_OK) << Utf8(name);
  };
  ASSERT_EQ(NewRunnerControl(&held), S_OK);
  held->Reset();
  set(held.get(), L"show_window", L"1");
  set(held.get(), L"hold_in", L"GetFunctionParams:1:600000");
  long pid = 0;
  held->get_ProcessId(&pid);
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  DialogWorld world({false, true, true, 3});  // no runner in this process
  std::vector<std::wstring> heldRows, nextRows;
  std::vector<Shown> messagesAfterHeld;
  DWORD exitCode = 0;
  const DrivenRun run = world.Show(1, [&](DialogDriver& d) {
    if (!d.WaitForDialog(kFunctionTitle)) return;
    // The dialog has its runner object: a new one comes from a server of its own.
    d.OnDialogThread([&] { held->RevokeClasses(); });
    d.Type(kPath, L"C:\\Lib\\util");
    d.Type(kFunction, L"f");
    d.Focus(kMinimized);
    heldRows = d.Column(0);
    d.OnDialogThread([&] {
      messagesAfterHeld = world.Messages();
      if (WaitForSingleObject(process, 5000) == WAIT_OBJECT_0) GetExitCodeProcess(process, &exitCode);
      held.reset();
      // The new runner's server: up, its window shown, naming the arguments.
      if (SUCCEEDED(NewRunnerControl(&next))) {
        set(next.get(), L"show_window", L"1");
        set(next.get(), L"function_params", L"x\ty");
        next->RevokeClasses();
      }
    });
    // The placeholders stand for names the ended runner could not give: a pass through the
    // unchanged function name asks the new runner.
    d.Focus(kFunction);
    d.Focus(kMinimized);
    nextRows = d.Column(0);
    d.Click(IDCANCEL);
  });
  SetFixedCallTimeoutForTests(0);
  if (process) CloseHandle(process);
  EXPECT_EQ(run.hr, S_FALSE);
  EXPECT_EQ(heldRows, kDefaultNames);
  EXPECT_EQ(exitCode, static_cast<DWORD>(ERROR_TIMEOUT)) << "the runner's process was ended at the bound";
  EXPECT_EQ(messagesAfterHeld,
            (std::vector<Shown>{{L"Kovrin did not answer within 3 seconds and was closed.", 0x30}}));
  EXPECT_EQ(nextRows, (std::vector<std::wstring>{L"x", L"y"}));
  EXPECT_EQ(world.Messages().size(), 1u);
  // No runner window of this test may outlive it.
  if (next) set(next.get(), L"show_window", L"0");
  next.reset();
  RunProcess(server + L" /unregserver");
}

TEST(DialogFunctionForm, TypeBoxAndValueEditRules) {
  DialogWorld world;
  world.runner->SetWindowShown(true);
  world.runner->state().function_params = L"a\tb";
  struct Seen {
    bool typeEnabledAtStart = true, valueEnabledAtStart = true;
    std::vector<std::wstring> items;
    std::wstring typeAfterFive, typeAfterDelete;
    int pickedForFreshRow = -2;
    std::wstring valueAfterOut, editAfterOut;
    bool valueEnabledAfterOut = true, valueEnabledAfterInout = false;
    std::wstring valueAfterInout, typeAfterInout;
    bool valueEnabledOnOutRow = true;
    int pickedOnOutRow = -2;
  } seen;
  const DrivenRun run = world.Show(1, [&](DialogDriver& d) {
    if (!d.WaitForDialog(kFunctionTitle)) return;
    seen.typeEnabledAtStart = d.IsEnabled(kType);
    seen.valueEnabledAtStart = d.IsEnabled(kValue);
    seen.items = d.Items(kType);
    d.Type(kPath, L"C:\\Lib\\util");
    d.Type(kFunction, L"f");
    d.Focus(kMinimized);
    d.ClickRow(0);
    seen.pickedForFreshRow = d.PickedIndex(kType);
    d.Type(kValue, L"5");
    seen.typeAfterFive = d.Cell(0, 2);
    d.Clear(kValue);
    seen.typeAfterDelete = d.Cell(0, 2);
    d.ClickRow(1);
    d.Type(kValue, L"7");
    d.Pick(kType, 1);
    seen.valueAfterOut = d.Cell(1, 1);
    seen.editAfterOut = d.Text(kValue);
    seen.valueEnabledAfterOut = d.IsEnabled(kValue);
    d.Pick(kType, 2);
    seen.valueEnabledAfterInout = d.IsEnabled(kValue);
    seen.valueAfterInout = d.Cell(1, 1);
    seen.typeAfterInout = d.Cell(1, 2);
    d.Pick(kType, 1);
    d.ClickRow(0);
    d.ClickRow(1);  // back on the out row
    seen.valueEnabledOnOutRow = d.IsEnabled(kValue);
    seen.pickedOnOutRow = d.PickedIndex(kType);
    d.Click(IDCANCEL);
  });
  EXPECT_EQ(run.hr, S_FALSE);
  EXPECT_FALSE(seen.typeEnabledAtStart);
  EXPECT_FALSE(seen.valueEnabledAtStart);
  EXPECT_EQ(seen.items, (std::vector<std::wstring>{L"in", L"out", L"inout"}));
  EXPECT_EQ(seen.pickedForFreshRow, 0) << "a row without a type shows in";
  EXPECT_EQ(seen.typeAfterFive, L"in");
  EXPECT_EQ(seen.typeAfterDelete, L"");
  EXPECT_EQ(seen.valueAfterOut, L"");
  EXPECT_EQ(seen.editAfterOut, L"");
  EXPECT_FALSE(seen.valueEnabledAfterOut);
  EXPECT_TRUE(seen.valueEnabledAfterInout);
  EXPECT_EQ(seen.valueAfterInout, L"");
  EXPECT_EQ(seen.typeAfterInout, L"inout");
  EXPECT_FALSE(seen.valueEnabledOnOutRow);
  EXPECT_EQ(seen.pickedOnOutRow, 1);
}

// ---- Rows, OK and Cancel ----

// The rows are read again only when the path, module or function differs from what they were
// read for: a click into the edit and on OK, or Tab through it, keeps what was typed, and the
// runner is asked once.
TEST(DialogKeptValues, PassingThroughAnUnchangedFieldKeepsTheValues) {
  struct Case {
    const char* name;
    long callType;
    int field;          // the edit the focus passes through
    std::wstring line;  // after values 1 and 2 for the rows a and b
  } cases[] = {
      {"test form, the path", 0, kPath, L"KELTest.RunTestEx \"C:\\Work\\Login\",TRUE,FALSE, \"1\", \"2\""},
      {"function form, the function name", 1, kFunction,
       L"KELTest.CallFuncEx \"C:\\Work\\Login\",\"f\",TRUE,FALSE, \"1\", \"2\""},
      {"function form, the module", 1, kPath, L"KELTest.CallFuncEx \"C:\\Work\\Login\",\"f\",TRUE,FALSE, \"1\", \"2\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogWorld world;
    world.runner->SetWindowShown(true);
    world.runner->state().test_params = L"a\tb";
    world.runner->state().function_params = L"a\tb";
    std::vector<std::wstring> valuesAfterPasses;
    const DrivenRun run = world.Show(c.callType, [&](DialogDriver& d) {
      if (!d.WaitForDialog(c.callType == 0 ? kTestTitle : kFunctionTitle)) return;
      d.Type(kPath, L"C:\\Work\\Login");
      if (c.callType == 1) d.Type(kFunction, L"f");
      d.Focus(kMinimized);
      FillValues(d, {L"1", L"2"});
      for (int pass = 0; pass < 3; ++pass) {
        d.Focus(c.field);
        d.PressKey(VK_TAB);
      }
      valuesAfterPasses = d.Column(1);
      d.Focus(c.field);
      d.Click(IDOK);  // the click moves the focus from the edit first
    });
    EXPECT_EQ(valuesAfterPasses, (std::vector<std::wstring>{L"1", L"2"}));
    EXPECT_EQ(run.hr, S_OK);
    EXPECT_EQ(world.line, c.line);
    EXPECT_EQ(world.RunnerCalls({"GetTestParams", "LoadModule", "GetFunctionParams"}).size(), c.callType == 0 ? 1u : 2u);
    EXPECT_TRUE(world.Messages().empty());
  }
}

// What reading the rows costs is paid once for the texts typed: a runner that does not finish
// starting is waited for once, a disconnected host warned about once.
TEST(DialogKeptValues, PassesWaitAndWarnOnce) {
  struct Case {
    const char* name;
    long callType;
    std::wstring path;
  } cases[] = {
      {"a runner that does not finish starting", 1, L"C:\\Lib\\util"},
      {"an Archeon test while the host is not connected", 0, L"Subject\\Tests\\Login"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogWorld world;
    world.SetArcheon(false);
    world.runner->SetWindowShown(true);
    world.runner->state().status[1] = L"";  // up, but not yet ready
    world.runner->state().starting = 1;
    const int field = c.callType == 0 ? kPath : kFunction;
    const DrivenRun run = world.Show(c.callType, [&](DialogDriver& d) {
      if (!d.WaitForDialog(c.callType == 0 ? kTestTitle : kFunctionTitle)) return;
      d.Type(kPath, c.path);
      if (c.callType == 1) d.Type(kFunction, L"f");
      for (int pass = 0; pass < 3; ++pass) {
        d.Focus(field);
        d.Focus(kMinimized);
      }
      d.Click(IDCANCEL);
    });
    EXPECT_EQ(run.hr, S_FALSE);
    if (c.callType == 1) {
      EXPECT_EQ(world.runner->log().Count("IsStarting"), 7u);
      EXPECT_LE(world.clock.sleeps(), 7u);
      // The rows are placeholders: each later pass asks for the status alone.
      EXPECT_EQ(world.runner->log().Count("GetRunnerStatus"), 3u);
      EXPECT_TRUE(world.Messages().empty());
    } else {
      EXPECT_EQ(world.Messages(), (std::vector<Shown>{{kConnect, 0x30}}));
      EXPECT_EQ(world.runner->log().Count("GetTestParams"), 1u);
    }
  }
}

// Rows read for an Archeon test while the host was not connected are read again, values kept,
// once the host is connected; while it is not, a pass reads nothing and warns no more.
TEST(DialogKeptValues, ArcheonTestReadOfflineIsReadAgainOnceConnected) {
  DialogWorld world;
  world.SetArcheon(false);
  world.host.archeon().state().downloads[L"Subject\\Tests\\Login"] = L"C:\\Local\\Login";
  StandinRunner* runner = world.runner.get();
  // The runner names the Archeon path's own parameters (as an old runner may), the local
  // copy's once there is one.
  runner->OnCall("GetTestParams", [runner](const Call& call) {
    runner->state().test_params = call.args[0] == L"C:\\Local\\Login" ? L"item\tquantity" : L"item";
  });
  std::vector<std::wstring> rowsOffline, valuesOffline, rowsOnline, valuesOnline;
  const DrivenRun run = world.Show(0, [&](DialogDriver& d) {
    if (!d.WaitForDialog(kTestTitle)) return;
    d.Type(kPath, L"Subject\\Tests\\Login");
    d.Focus(kMinimized);
    FillValues(d, {L"book"});
    d.Focus(kPath);
    d.Focus(kMinimized);
    rowsOffline = d.Column(0);
    valuesOffline = d.Column(1);
    d.OnDialogThread([&] { world.host.archeon().state().connected = 1; });
    d.Focus(kPath);
    d.Focus(kMinimized);
    rowsOnline = d.Column(0);
    valuesOnline = d.Column(1);
    d.Focus(kPath);
    d.Focus(kMinimized);  // read for the connected host: nothing is read again
    d.Click(IDCANCEL);
  });
  EXPECT_EQ(run.hr, S_FALSE);
  EXPECT_EQ(rowsOffline, std::vector<std::wstring>{L"item"});
  EXPECT_EQ(valuesOffline, std::vector<std::wstring>{L"book"});
  EXPECT_EQ(rowsOnline, (std::vector<std::wstring>{L"item", L"quantity"}));
  EXPECT_EQ(valuesOnline, (std::vector<std::wstring>{L"book", L""}));
  EXPECT_EQ(world.Messages(), (std::vector<Shown>{{kConnect, 0x30}}));
  EXPECT_EQ(world.ArcheonCalls("DownloadTest").size(), 1u);
  EXPECT_EQ(world.runner->log().Count("GetTestParams"), 2u);
}

// Placeholders stand for names the runner could not give: its window was closed, it was busy,
// or it did not finish starting within the wait. Each pass through the function name asks
// again, keeping the values of the placeholders, until the runner names the arguments: without
// the notice again, and with its status alone, no second wait.
TEST(DialogKeptValues, PlaceholdersAreReadAgainUntilTheRunnerIsReady) {
  struct Case {
    const char* name;
    bool windowShown;
    std::wstring status;  // GetRunnerStatus(1) until the runner is ready
    std::vector<Shown> messages;
    size_t statusCalls, startingPolls;
  } cases[] = {
      // Asked for its status once it is open: the pass that reads the names.
      {"the runner's window closed", false, L"READY", {{kMustBeOpen, 0x40}}, 1, 0},
      {"the runner busy", true, L"BUSY", {}, 3, 0},
      {"the runner still starting", true, L"", {}, 3, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogWorld world;
    world.runner->SetWindowShown(c.windowShown);
    world.runner->state().status[1] = c.status;
    world.runner->state().starting = 1;  // never finishes starting
    world.runner->state().function_params = L"x\ty";
    std::vector<std::wstring> valuesWhileNotReady, rowsWhenReady;
    const DrivenRun run = world.Show(1, [&](DialogDriver& d) {
      if (!d.WaitForDialog(kFunctionTitle)) return;
      d.Type(kPath, L"C:\\Lib\\util");
      d.Type(kFunction, L"f");
      d.Focus(kMinimized);
      FillValues(d, {L"7"});
      d.Focus(kFunction);
      d.Focus(kMinimized);
      valuesWhileNotReady = d.Column(1);
      d.OnDialogThread([&] {
        world.runner->SetWindowShown(true);
        world.runner->state().status[1] = L"READY";
      });
      d.Focus(kFunction);
      d.Focus(kMinimized);
      rowsWhenReady = d.Column(0);
      d.Focus(kFunction);
      d.Focus(kMinimized);  // the real names are not read again
      d.Click(IDCANCEL);
    });
    EXPECT_EQ(run.hr, S_FALSE);
    std::vector<std::wstring> expected(kDefaultNames.size());
    expected[0] = L"7";
    EXPECT_EQ(valuesWhileNotReady, expected);
    EXPECT_EQ(rowsWhenReady, (std::vector<std::wstring>{L"x", L"y"}));
    EXPECT_EQ(world.Messages(), c.messages) << "the notice once per dialog";
    EXPECT_EQ(world.runner->log().Count("GetFunctionParams"), 1u);
    EXPECT_EQ(world.runner->log().Count("GetRunnerStatus"), c.statusCalls);
    EXPECT_EQ(world.runner->log().Count("IsStarting"), c.startingPolls) << "one wait";
    EXPECT_LE(world.clock.sleeps(), c.startingPolls);
  }
}

// Rows read for a new path, module or function keep the value and the direction of every row
// whose name stays; new names start empty. What was typed is kept on the way through texts
// whose rows lack the names: a wrong path or function confirmed with Enter (OK shows its rows
// and says so) and mended. The line of text goes once the rows are read anew.
TEST(DialogKeptValues, NewTextsKeepTheRowsOfNamesThatStay) {
  struct Case {
    const char* name;
    long callType;
    int field;           // changed next
    std::wstring typo;   // typed first and confirmed with Enter: no rows (or placeholders); empty: none
    std::wstring newText;
    std::vector<std::wstring> names, values, types;  // after the change
    std::wstring line;
  } cases[] = {
      {"test form, a new path", 0, kPath, L"", L"C:\\Work\\New", {L"password", L"user", L"id"},
       {L"secret", L"alice", L""}, {}, L"KELTest.RunTestEx \"C:\\Work\\New\",TRUE,FALSE, \"secret\", \"alice\""},
      {"test form, a new path after a wrong one", 0, kPath, L"C:\\Wrok\\New", L"C:\\Work\\New",
       {L"password", L"user", L"id"}, {L"secret", L"alice", L""}, {},
       L"KELTest.RunTestEx \"C:\\Work\\New\",TRUE,FALSE, \"secret\", \"alice\""},
      {"function form, a new function", 1, kFunction, L"", L"g", {L"password", L"user", L"id"}, {L"secret", L"", L""},
       {L"inout", L"out", L""}, L"password = \"secret\"\nKELTest.CallFuncEx \"C:\\Work\\Old\",\"g\",TRUE,FALSE, password, user"},
      {"function form, a new function after a wrong one", 1, kFunction, L"gg", L"g", {L"password", L"user", L"id"},
       {L"secret", L"", L""}, {L"inout", L"out", L""},
       L"password = \"secret\"\nKELTest.CallFuncEx \"C:\\Work\\Old\",\"g\",TRUE,FALSE, password, user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogWorld world;
    world.runner->SetWindowShown(true);
    StandinRunner* runner = world.runner.get();
    const std::wstring first = L"user\tpassword\tnote";
    const std::wstring second = L"password\tuser\tid";
    // The first texts' names, the new texts' names, and none for the wrong ones.
    const auto namesFor = [first, second, c](const std::wstring& text, const std::wstring& firstText) {
      return text == firstText ? first : text == c.newText ? second : std::wstring();
    };
    runner->OnCall("GetTestParams", [runner, namesFor](const Call& call) {
      runner->state().test_params = namesFor(call.args[0], L"C:\\Work\\Old");
    });
    runner->OnCall("GetFunctionParams", [runner, namesFor](const Call& call) {
      runner->state().function_params = namesFor(call.args[0], L"f");
    });
    std::vector<std::wstring> names, values, types;
    std::wstring noticeAfterTypo, notice = L"?";
    const DrivenRun run = world.Show(c.callType, [&](DialogDriver& d) {
      if (!d.WaitForDialog(c.callType == 0 ? kTestTitle : kFunctionTitle)) return;
      d.Type(kPath, L"C:\\Work\\Old");
      if (c.callType == 1) d.Type(kFunction, L"f");
      d.Focus(kMinimized);
      FillValues(d, {c.callType == 0 ? L"alice" : L"", L"secret", L"n"});
      if (c.callType == 1) {
        d.ClickRow(0);
        d.Pick(kType, 1);  // user: out
        d.ClickRow(1);
        d.Pick(kType, 2);  // password: inout
      }
      if (!c.typo.empty()) {
        d.Type(c.field, c.typo);
        d.PressKey(VK_RETURN);
        noticeAfterTypo = d.Text(kRowsNotice);
      }
      d.Type(c.field, c.newText);
      d.Focus(kMinimized);
      names = d.Column(0);
      values = d.Column(1);
      if (c.callType == 1) types = d.Column(2);
      notice = d.Text(kRowsNotice);
      d.Click(IDOK);
    });
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(values, c.values);
    EXPECT_EQ(types, c.types);
    EXPECT_EQ(noticeAfterTypo, c.typo.empty() ? L"" : kRowsReadAgain);
    EXPECT_EQ(notice, L"") << "the rows were read anew since";
    EXPECT_EQ(run.hr, S_OK);
    EXPECT_EQ(world.line, c.line);
  }
}

// The two ways of pressing OK from an edit whose text was changed: Enter leaves the focus in
// the edit, so its loss of focus would come only after the dialog ended; a click moves the
// focus to OK first, and the edit's loss of focus leaves the rows to OK.
struct OkPress {
  const char* name;
  void (*press)(DialogDriver& d);
};
const OkPress kOkPresses[] = {
    {"Enter", [](DialogDriver& d) { d.PressKey(VK_RETURN); }},
    {"a click", [](DialogDriver& d) { d.Click(IDOK); }},
};

// The height text takes in control's font, broken into lines of the control's width as the
// control breaks them, against the height it has.
std::pair<int, int> TextHeightNeededAndHad(HWND control, const std::wstring& text) {
  RECT has = {};
  GetClientRect(control, &has);
  HDC dc = GetDC(control);
  HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
  RECT needed = {0, 0, has.right, 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  SelectObject(dc, previous);
  ReleaseDC(control, dc);
  return {needed.bottom, has.bottom};
}

// OK, by Enter or by a click, after a new path or function: the rows of the new texts are
// shown first, each keeping the value typed for its name, a line of text says so (whole, in
// the dialog's font) and the focus is on the first value; the next OK composes.
TEST(DialogStaleRows, OkAfterANewPathOrFunctionShowsItsRowsFirst) {
  struct Case {
    const char* name;
    long callType;
    std::wstring path, function;        // typed first, then left: rows a and b, values 1 and 2
    std::wstring newPath, newFunction;  // typed next, then OK: rows b and c
    std::wstring line;                  // after a value x for c and OK again
  } cases[] = {
      {"a new test path", 0, L"C:\\Work\\Old", L"", L"C:\\Work\\New", L"",
       L"KELTest.RunTestEx \"C:\\Work\\New\",TRUE,FALSE, \"2\", \"x\""},
      {"a new function name", 1, L"C:\\Lib\\util", L"f", L"C:\\Lib\\util", L"g",
       L"KELTest.CallFuncEx \"C:\\Lib\\util\",\"g\",TRUE,FALSE, \"2\", \"x\""},
      {"a new module path", 1, L"C:\\Lib\\util", L"f", L"C:\\Lib\\other", L"f",
       L"KELTest.CallFuncEx \"C:\\Lib\\other\",\"f\",TRUE,FALSE, \"2\", \"x\""},
  };
  for (const Case& c : cases) {
    for (const OkPress& ok : kOkPresses) {
      SCOPED_TRACE(std::string(c.name) + ", OK by " + ok.name);
      DialogWorld world;
      world.runner->SetWindowShown(true);
      StandinRunner* runner = world.runner.get();
      // The runner names a and b for what was typed first, b and c for what came next.
      runner->OnCall("GetTestParams", [runner, c](const Call& call) {
        runner->state().test_params = call.args[0] == c.newPath ? L"b\tc" : L"a\tb";
      });
      runner->OnCall("GetFunctionParams", [runner, c](const Call& call) {
        const Call* load = runner->log().Last("LoadModule");
        const bool first = call.args[0] == c.function && load && load->args[0] == DoubleBackslashes(c.path);
        runner->state().function_params = first ? L"a\tb" : L"b\tc";
      });
      std::vector<std::wstring> firstRows, newRows, newValues;
      bool openAfterOk = false;
      std::wstring noticeBefore = L"?", notice;
      std::pair<int, int> noticeHeight;
      int focused = 0, selected = -1;
      const DrivenRun run = world.Show(c.callType, [&](DialogDriver& d) {
        if (!d.WaitForDialog(c.callType == 0 ? kTestTitle : kFunctionTitle)) return;
        d.Type(kPath, c.path);
        if (c.callType == 1) d.Type(kFunction, c.function);
        d.Focus(kMinimized);
        firstRows = d.Column(0);
        FillValues(d, {L"1", L"2"});
        if (c.newPath != c.path) d.Type(kPath, c.newPath);
        if (c.newFunction != c.function) d.Type(kFunction, c.newFunction);
        noticeBefore = d.Text(kRowsNotice);
        ok.press(d);
        openAfterOk = !d.WaitUntilClosed(300);
        newRows = d.Column(0);
        newValues = d.Column(1);
        notice = d.Text(kRowsNotice);
        noticeHeight = TextHeightNeededAndHad(d.Control(kRowsNotice), notice);
        focused = d.FocusedId();
        selected = d.SelectedRow();
        d.Focus(kMinimized);  // the rows were read for the texts typed: nothing is read again
        FillValues(d, {L"", L"x"});
        ok.press(d);
      });
      EXPECT_EQ(firstRows, (std::vector<std::wstring>{L"a", L"b"}));
      EXPECT_TRUE(openAfterOk);
      EXPECT_EQ(newRows, (std::vector<std::wstring>{L"b", L"c"}));
      EXPECT_EQ(newValues, (std::vector<std::wstring>{L"2", L""})) << "b keeps its value, c is new";
      EXPECT_EQ(noticeBefore, L"");
      EXPECT_EQ(notice, kRowsReadAgain);
      EXPECT_LE(noticeHeight.first, noticeHeight.second) << "the line of text shows whole";
      EXPECT_EQ(focused, kValue) << "the focus on the first value";
      EXPECT_EQ(selected, 0);
      EXPECT_EQ(run.hr, S_OK);
      EXPECT_EQ(world.line, c.line);
      EXPECT_TRUE(world.Messages().empty());
    }
  }
}

// Read again for the new texts, rows of the same names keep their values: nothing changed for
// the author, so OK composes at once, by Enter or by a click.
TEST(DialogStaleRows, OkAfterANewPathWithTheSameParametersComposesAtOnce) {
  for (const OkPress& ok : kOkPresses) {
    SCOPED_TRACE(ok.name);
    DialogWorld world;
    world.runner->state().test_params = L"a\tb";
    const DrivenRun run = world.Show(0, [&](DialogDriver& d) {
      if (!d.WaitForDialog(kTestTitle)) return;
      d.Type(kPath, L"C:\\Work\\Old");
      d.Focus(kMinimized);
      FillValues(d, {L"1", L"2"});
      d.Type(kPath, L"C:\\Work\\New");
      ok.press(d);
    });
    EXPECT_EQ(run.hr, S_OK);
    EXPECT_EQ(world.line, L"KELTest.RunTestEx \"C:\\Work\\New\",TRUE,FALSE, \"1\", \"2\"");
    EXPECT_EQ(world.RunnerCalls({"GetTestParams"}), (std::vector<Call>{{"GetTestParams", {L"C:\\Work\\Old", L"0"}},
                                                                       {"GetTestParams", {L"C:\\Work\\New", L"0"}}}));
  }
}

// After a refusal the focus goes to what the author must mend: the empty path or function
// name, the first row missing its value, the Type box of an argument whose name the line
// cannot take, the path of an Archeon item the host does not find.
TEST(DialogMessages, RefusalPutsTheFocusOnWhatIsMissing) {
  struct Case {
    const char* name;
    long callType;
    std::wstring path, function, params;
    std::vector<std::pair<std::wstring, int>> rows;  // value typed, type picked (-1: none)
    std::wstring message;
    int focused;
    int selected;  // -1: no row
  } cases[] = {
      {"no path", 0, L"", L"", L"", {}, kComplete, kPath, -1},
      {"no function name", 1, L"C:\\Lib\\util", L"", L"", {}, kComplete, kFunction, -1},
      {"the first row without a value", 0, L"C:\\Work\\Login", L"", L"a\tb\tc", {{L"", -1}, {L"", -1}, {L"3", -1}},
       kComplete, kValue, 0},
      {"a row without a value after one with", 1, L"C:\\Lib\\util", L"f", L"a\tb\tc", {{L"1", -1}, {L"", 0}, {L"3", -1}},
       kComplete, kValue, 1},
      {"an out argument named KELTest", 1, L"C:\\Lib\\util", L"f", L"a\tKELTest", {{L"1", -1}, {L"", 1}},
       NotAVariable(L"2", L"KELTest"), kType, 1},
      {"an inout argument of an earlier out argument's variable", 1, L"C:\\Lib\\util", L"f", L"a\tb\tA",
       {{L"", 1}, {L"1", -1}, {L"3", 2}}, SameVariable(L"3", L"A", L"1"), kType, 2},
      // The host, connected, does not find the Archeon item: the focus back on the path.
      {"an Archeon test that does not exist", 0, L"Subject\\Tests\\Gone", L"", L"", {},
       L"Test Subject\\Tests\\Gone does not exist in Archeon", kPath, -1},
      {"an Archeon module that does not exist", 1, L"Subject\\Lib\\gone", L"f", L"x", {{L"1", -1}},
       L"Compiled module Subject\\Lib\\gone does not exist in Archeon", kPath, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogWorld world;
    world.SetArcheon(true);
    world.runner->SetWindowShown(true);
    world.runner->state().test_params = c.params;
    world.runner->state().function_params = c.params;
    int focused = 0, selected = -2;
    bool stayedOpen = false;
    const DrivenRun run = world.Show(c.callType, [&](DialogDriver& d) {
      if (!d.WaitForDialog(c.callType == 0 ? kTestTitle : kFunctionTitle)) return;
      d.Type(kPath, c.path);
      if (c.callType == 1) d.Type(kFunction, c.function);
      d.Focus(kMinimized);
      for (size_t row = 0; row < c.rows.size(); ++row) {
        d.ClickRow(static_cast<int>(row));
        if (!c.rows[row].first.empty()) d.Type(kValue, c.rows[row].first);
        if (c.rows[row].second >= 0) d.Pick(kType, c.rows[row].second);
      }
      if (!c.rows.empty()) d.ClickRow(static_cast<int>(c.rows.size()) - 1);  // away from the row to mend
      d.Click(IDOK);
      stayedOpen = !d.WaitUntilClosed(300);
      focused = d.FocusedId();
      selected = d.SelectedRow();
      d.Click(IDCANCEL);
    });
    EXPECT_EQ(run.hr, S_FALSE);
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(world.Messages(), (std::vector<Shown>{{c.message, 0x30}}));
    EXPECT_EQ(focused, c.focused);
    if (c.selected >= 0) {
      EXPECT_EQ(selected, c.selected);
    }
  }
}

// A click on Cancel moves the focus there first; the edit's loss of focus then refreshes
// nothing, so the runner is not asked (nor waited for) and nothing is downloaded.
TEST(DialogCancel, ClickFromAnEditAsksTheRunnerNothing) {
  struct Case {
    const char* name;
    long callType;
    std::wstring path;
  } cases[] = {
      {"a test in the file system", 0, L"C:\\Work\\Login"},
      {"an Archeon test", 0, L"Subject\\Tests\\Login"},
      {"a function of a starting runner", 1, L"C:\\Lib\\util"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogWorld world;
    world.SetArcheon(true);
    world.host.archeon().state().downloads[c.path] = L"C:\\Local\\Login";
    world.runner->SetWindowShown(true);
    world.runner->state().status[1] = L"";  // up, but not yet ready
    world.runner->state().starting = 1;
    const DrivenRun run = world.Show(c.callType, [&](DialogDriver& d) {
      if (!d.WaitForDialog(c.callType == 0 ? kTestTitle : kFunctionTitle)) return;
      if (c.callType == 1) d.Type(kFunction, L"f");
      d.Type(kPath, c.path);
      if (c.callType == 1) d.Focus(kFunction);
      d.Click(IDCANCEL);
    });
    EXPECT_EQ(run.hr, S_FALSE);
    EXPECT_EQ(world.RunnerCalls({"GetTestParams", "GetRunnerStatus", "IsStarting", "LoadModule", "GetFunctionParams"}),
              std::vector<Call>{});
    EXPECT_EQ(world.ArcheonCalls("DownloadTest"), std::vector<Call>{});
    EXPECT_EQ(world.clock.sleeps(), 0u);
  }
}

// The host lets the wrapper and its rack go from inside the dialog's modal loop: both stay
// until ShowDialog returns, and OK still remembers the folder in the host's options.
TEST(DialogLifetime, HostThatLetsTheWrapperAndTheRackGoWhileTheDialogIsUp) {
  DialogWorld world;
  ComPtr<StandinRack> rack = StandinRack::Create();
  ComPtr<StandinOptions> options = StandinOptions::Create();
  rack->Put(kTestOptions, static_cast<ITestOptions*>(options.get()));
  const long locks = ModuleLockCount();
  ComPtr<IZorShowDialog> show;
  {
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(GetClassObject(CLSID_KELlinkDlgWrapper, IID_IClassFactory, factory.receive_void()), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IZorShowDialog, show.receive_void()), S_OK);
  }
  ASSERT_EQ(show->AttachRack(static_cast<IObjectRack*>(rack.get())), S_OK);
  IZorShowDialog* wrapper = show.get();  // the host's only reference goes inside the dialog
  long locksInside = -1, liveBefore = -1, liveInside = -1;
  const DrivenRun run = RunDriven([&] { return wrapper->ShowDialog(); },
                                  [&](DialogDriver& d) {
                                    if (!d.WaitForDialog(kTestTitle)) return;
                                    d.Type(kPath, L"C:\\Work\\Login");
                                    d.Focus(kMinimized);
                                    d.OnDialogThread([&] {
                                      liveBefore = StandinObject::LiveObjects();
                                      show.reset();
                                      rack.reset();
                                      locksInside = ModuleLockCount();
                                      liveInside = StandinObject::LiveObjects();
                                    });
                                    d.Click(IDOK);
                                  });
  EXPECT_EQ(run.hr, S_OK);
  EXPECT_EQ(locksInside, locks + 1) << "the wrapper and with it the module stay while the dialog is up";
  EXPECT_EQ(liveInside, liveBefore) << "the rack stays while the dialog is up";
  EXPECT_EQ(ModuleLockCount(), locks) << "the wrapper goes once ShowDialog has returned";
  EXPECT_EQ(StandinObject::LiveObjects(), liveBefore - 1) << "and so does the rack";
  const VARIANT* folder = options->Find(L"LastKovrinOpenFolder");
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(std::wstring(BstrView(V_BSTR(folder))), L"C:\\Work\\");
}

// ---- Messages ----

// The system's box has no owner, so the dialog stays usable under it: while it is up a second
// OK does nothing, and the runner notice waits until it is answered.
TEST(DialogMessages, OneMessageAtATime) {
  struct Case {
    const char* name;
    long callType;
    std::wstring path;
    std::vector<std::wstring> boxes;  // in order, each alone on the screen
  } cases[] = {
      {"a second OK under message 130", 0, L"", {kComplete}},
      // The placeholders of a busy runner, read again by OK once its window has closed: the
      // notice is posted, and the rows are the same, so OK goes on to the module's message.
      {"the runner notice after the missing module's message", 1, L"Subject\\Lib\\gone",
       {L"Compiled module Subject\\Lib\\gone does not exist in Archeon", kMustBeOpen}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogWorld world({/*runner=*/true, /*shell=*/false});
    world.SetArcheon(true);
    world.runner->SetWindowShown(c.callType == 1);
    world.runner->state().status[1] = L"BUSY";
    std::vector<std::wstring> seen;
    std::vector<size_t> shownAtOnce;
    bool stayedOpen = false;
    const DrivenRun run = world.Show(c.callType, [&](DialogDriver& d) {
      if (!d.WaitForDialog(c.callType == 0 ? kTestTitle : kFunctionTitle)) return;
      d.Type(kPath, c.path);
      if (c.callType == 1) {
        d.Type(kFunction, L"f");
        d.Focus(kMinimized);
        d.OnDialogThread([&] { world.runner->SetWindowShown(false); });
      }
      d.ClickLater(IDOK);  // the box holds the OK handler until it is answered
      for (size_t i = 0; i <= c.boxes.size(); ++i) {
        // The expected boxes one after the other, then a moment in which none may come.
        std::vector<SeenMessageBox> boxes;
        const DWORD start = GetTickCount();
        const DWORD wait = i < c.boxes.size() ? kDriverWaitMs : 300;
        while (boxes.empty() && GetTickCount() - start < wait) {
          Sleep(10);
          boxes = FindMessageBoxes(d.dialog());
        }
        if (boxes.empty()) break;
        if (i == 0) {
          d.ClickLater(IDOK);  // a second OK while the box is up
          Sleep(200);
          boxes = FindMessageBoxes(d.dialog());
        }
        shownAtOnce.push_back(boxes.size());
        seen.push_back(boxes.front().text);
        for (size_t n = 0; n < boxes.size(); ++n) d.AnswerMessageBox(IDOK);
      }
      stayedOpen = !d.WaitUntilClosed(300);
      d.Click(IDCANCEL);
    });
    EXPECT_EQ(run.hr, S_FALSE);
    EXPECT_EQ(seen, c.boxes);
    EXPECT_EQ(shownAtOnce, std::vector<size_t>(seen.size(), 1u));
    EXPECT_TRUE(stayedOpen);
  }
}

// ---- Browsing and remembered folders ----

TEST(DialogBrowse, FoldersOfferedAndRemembered) {
  struct Case {
    const char* name;
    long callType;
    bool options;  // the host has its options
    std::optional<std::wstring> rememberedFolder, rememberedArcheonFolder;
    std::wstring home;  // the runner's home folder
    std::wstring choice, archeonChoice;
    short result;  // ShowOpenDialog
    std::wstring initialFolder;
    std::vector<Call> startArcheon;
    std::wstring shownPath;
    std::vector<Call> saved;  // SetOption calls
    bool refreshed;           // the parameters were asked for the choice
  } cases[] = {
      {"a first browse starts in the runner's home folder", 0, true, {}, {}, L"C:\\Kovrin", L"C:\\Work\\Login", L"", 1,
       L"C:\\Kovrin\\tmp\\", {}, L"C:\\Work\\Login",
       {{"SetOption", {L"", L"LastKovrinOpenFolder", L"C:\\Work\\", L"0", L"0", L"0", L"3", L"0"}}}, true},
      {"an Archeon choice", 0, true, {}, {}, L"C:\\Kovrin", L"", L"Subject\\Tests\\Login", 1, L"C:\\Kovrin\\tmp\\", {},
       L"Subject\\Tests\\Login",
       {{"SetOption", {L"", L"LastKovrinArcheonOpenFolder", L"Subject\\Tests", L"0", L"0", L"0", L"3", L"0"}}}, true},
      {"the remembered folders", 0, true, L"C:\\Work\\", L"Subject\\Tests", L"C:\\Kovrin", L"C:\\Work\\Next", L"", 1,
       L"C:\\Work\\", {{"SetStartArcheonFolder", {L"Subject\\Tests"}}}, L"C:\\Work\\Next",
       {{"SetOption", {L"", L"LastKovrinOpenFolder", L"C:\\Work\\", L"0", L"0", L"0", L"3", L"0"}}}, true},
      {"an empty home folder gives the suffix alone", 0, true, {}, {}, L"", L"C:\\Work\\Login", L"", 1, L"\\tmp\\", {},
       L"C:\\Work\\Login",
       {{"SetOption", {L"", L"LastKovrinOpenFolder", L"C:\\Work\\", L"0", L"0", L"0", L"3", L"0"}}}, true},
      {"cancelled in the open dialog", 0, true, L"C:\\Work\\", {}, L"C:\\Kovrin", L"C:\\Work\\Login", L"", 2, L"C:\\Work\\",
       {}, L"", {}, false},
      {"the function form shows the choice and refreshes nothing", 1, true, {}, {}, L"C:\\Kovrin", L"C:\\Lib\\util", L"", 1,
       L"C:\\Kovrin\\tmp\\", {}, L"C:\\Lib\\util",
       {{"SetOption", {L"", L"LastKovrinOpenFolder", L"C:\\Lib\\", L"0", L"0", L"0", L"3", L"0"}}}, false},
      {"without the host's options nothing is offered or remembered", 0, false, L"C:\\Work\\", {}, L"C:\\Kovrin",
       L"C:\\Work\\Login", L"", 1, L"C:\\Kovrin\\tmp\\", {}, L"C:\\Work\\Login", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogWorld world({true, true, c.options});
    world.runner->SetWindowShown(true);
    world.SetArcheon(true);
    if (c.rememberedFolder) world.host.options().SetText(L"LastKovrinOpenFolder", *c.rememberedFolder);
    if (c.rememberedArcheonFolder) world.host.options().SetText(L"LastKovrinArcheonOpenFolder", *c.rememberedArcheonFolder);
    world.runner->state().home_folder = c.home;
    world.host.archeon().state().downloads[L"Subject\\Tests\\Login"] = L"C:\\Local\\Login";
    standins::OpenDialogState& open = world.host.archeon().state().open_dialog;
    open.result = c.result;
    open.selected_path = c.choice;
    open.selected_archeon_path = c.archeonChoice;
    std::wstring shown;
    const DrivenRun run = world.Show(c.callType, [&](DialogDriver& d) {
      if (!d.WaitForDialog(c.callType == 0 ? kTestTitle : kFunctionTitle)) return;
      d.Click(kBrowse);
      shown = d.Text(kPath);
      d.Click(IDCANCEL);
    });
    EXPECT_EQ(run.hr, S_FALSE);
    std::wstring setUp = L"2,3,10";
    for (int i = 3; i < 49; ++i) setUp += L",0";
    EXPECT_EQ(world.ArcheonCalls("InitOpenDialog"),
              (std::vector<Call>{{"InitOpenDialog", {L"1", L"49", setUp, c.initialFolder, L"", L"18"}}}));
    EXPECT_EQ(world.ArcheonCalls("SetStartArcheonFolder"), c.startArcheon);
    EXPECT_EQ(world.ArcheonCalls("ShowOpenDialog").size(), 1u);
    EXPECT_EQ(shown, c.shownPath);
    std::vector<Call> saved;
    for (const Call& call : world.host.options().log().calls()) {
      if (call.op == "SetOption") saved.push_back(call);
    }
    EXPECT_EQ(saved, c.saved);
    EXPECT_EQ(world.runner->log().Count("GetTestParams") + world.ArcheonCalls("DownloadTest").size() > 0, c.refreshed);
    EXPECT_EQ(world.runner->log().Count("GetHomeFolder"), c.rememberedFolder && c.options ? 0u : 1u);
  }
}

// The allocation sweep of the function form's conversation, with the trace off and on: each
// allocation the dialog makes while it asks the runner for a function's arguments (the
// function name's edit loses the focus), and while it browses through the host's open dialog
// and remembers the folder in the host's options, fails in turn. The dialog stays up and
// answers throughout, the case without a failure shows what it shows without the sweep, and
// once the dialog is gone the runner and the host hold no reference of its.
TEST(AllocationSweep, DialogRunnerAndHostConversation) {
  for (const bool trace : {false, true}) {
    SCOPED_TRACE(trace ? "trace on" : "trace off");
    TraceSwitch traceSwitch;
    if (trace) traceSwitch.Set(1);
    DialogWorld world;
    world.runner->SetWindowShown(true);
    world.runner->state().function_params = L"x\ty";
    world.runner->state().home_folder = L"C:\\Kovrin";
    world.host.archeon().state().open_dialog.selected_path = L"C:\\Lib\\other";
    const long runnerRefs = world.runnerClass->OthersReferences(*world.runner.get());
    auto hostRefs = [&] {
      std::vector<long> refs;
      for (const standins::StandinObject* object : world.host.objects()) refs.push_back(object->ref_count());
      return refs;
    };
    const std::vector<long> hostRefsBefore = hostRefs();
    const std::string mode = trace ? ", trace on" : ", trace off";
    ComPtr<IUnknown> wrapper = world.NewWrapper(1);
    ComPtr<IZorShowDialog> show;
    ASSERT_EQ(wrapper.query(IID_IZorShowDialog, &show), S_OK);
    const DrivenRun run =
        RunDriven([&] { return show->ShowDialog(); },
                  [&](DialogDriver& d) {
                    if (!d.WaitForDialog(kFunctionTitle)) return;
                    d.Type(kPath, L"C:\\Lib\\util");
                    d.Type(kFunction, L"f");
                    // Runs action with the dialog thread's nth allocation failing; whether it was made.
                    std::optional<FailNthAllocation> failure;
                    auto armed = [&](long nth, const std::function<void()>& action) {
                      d.OnDialogThread([&] { failure.emplace(nth); });
                      action();
                      bool failed = false;
                      d.OnDialogThread([&] {
                        failed = failure->failed();
                        failure.reset();
                      });
                      return failed;
                    };
                    SweepAllocations("the dialog asks for a function's arguments" + mode, [&](long nth) {
                      d.Focus(kFunction);
                      const bool failed = armed(nth, [&] { d.Focus(kMinimized); });
                      EXPECT_FALSE(d.ended()) << "allocation " << nth;
                      if (!failed) {
                        EXPECT_EQ(d.Column(0), (std::vector<std::wstring>{L"x", L"y"}));
                      }
                      return failed;
                    });
                    SweepAllocations("the dialog browses" + mode, [&](long nth) {
                      d.SetText(kPath, L"C:\\Lib\\util");
                      const bool failed = armed(nth, [&] { d.Click(kBrowse); });
                      EXPECT_FALSE(d.ended()) << "allocation " << nth;
                      if (!failed) {
                        EXPECT_EQ(d.Text(kPath), L"C:\\Lib\\other");
                      }
                      return failed;
                    });
                    d.Click(IDCANCEL);
                  },
                  300000);
    EXPECT_FALSE(run.watchdog);
    EXPECT_EQ(run.hr, S_FALSE);
    show.reset();
    wrapper.reset();
    EXPECT_EQ(world.runnerClass->OthersReferences(*world.runner.get()), runnerRefs);
    EXPECT_EQ(hostRefs(), hostRefsBefore);
  }
}

TEST(DialogBrowse, NothingToBrowseWith) {
  struct Case {
    const char* name;
    bool offered;  // the Archeon manager offers the open dialog
    bool manager;  // the host has an Archeon manager
  } cases[] = {
      {"no open dialog", false, true},
      {"no Archeon manager", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogWorld world;
    world.host.archeon().state().open_dialog.offered = c.offered;
    if (!c.manager) world.host.frame_rack().Remove(kArcheonManager);
    std::wstring shown = L"?";
    const DrivenRun run = world.Show(0, [&](DialogDriver& d) {
      if (!d.WaitForDialog(kTestTitle)) return;
      d.Click(kBrowse);
      shown = d.Text(kPath);
      d.Click(IDCANCEL);
    });
    EXPECT_EQ(run.hr, S_FALSE);
    EXPECT_EQ(shown, L"");
    EXPECT_EQ(world.ArcheonCalls("InitOpenDialog").size(), 0u);
    EXPECT_TRUE(world.Messages().empty());
  }
}

TEST(DialogBrowse, ConfirmedPathsRememberTheirFolder) {
  struct Case {
    std::wstring path;
    std::vector<Call> saved;
  } cases[] = {
      {L"C:\\Typed\\Dir\\Test", {{"SetOption", {L"", L"LastKovrinOpenFolder", L"C:\\Typed\\Dir\\", L"0", L"0", L"0", L"3", L"0"}}}},
      {L"Login", {{"SetOption", {L"", L"LastKovrinOpenFolder", L"", L"0", L"0", L"0", L"3", L"0"}}}},
      {L"Subject\\Tests\\Login",
       {{"SetOption", {L"", L"LastKovrinArcheonOpenFolder", L"Subject\\Tests", L"0", L"0", L"0", L"3", L"0"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.path));
    DialogWorld world;
    world.SetArcheon(false);
    const DrivenRun run = world.Show(0, [&](DialogDriver& d) {
      if (!d.WaitForDialog(kTestTitle)) return;
      d.Type(kPath, c.path);
      d.Focus(kMinimized);  // the rows are read (message 126 for the Archeon test), then OK
      d.Click(IDOK);
    });
    EXPECT_EQ(run.hr, S_OK);
    std::vector<Call> saved;
    for (const Call& call : world.host.options().log().calls()) {
      if (call.op == "SetOption") saved.push_back(call);
    }
    EXPECT_EQ(saved, c.saved);
  }
}

// ---- The window-creation check ----

TEST(DialogVersionCheck, InstalledVersionDecidesWhetherTheDialogOpens) {
  // Registry data of a "Version" value: a text as REG_SZ, or any type with its bytes.
  struct Value {
    DWORD type;
    std::vector<BYTE> bytes;
  };
  const auto text = [](const std::wstring& version, DWORD type = REG_SZ) {
    const BYTE* begin = reinterpret_cast<const BYTE*>(version.c_str());
    return Value{type, std::vector<BYTE>(begin, begin + (version.size() + 1) * sizeof(wchar_t))};
  };
  const auto number = [](DWORD n) {
    const BYTE* begin = reinterpret_cast<const BYTE*>(&n);
    return Value{REG_DWORD, std::vector<BYTE>(begin, begin + sizeof(n))};
  };
  struct Case {
    const char* name;
    std::optional<Value> value;  // none: no value
    bool key;
    bool opens;
  } cases[] = {
      {"no key", {}, false, false},
      {"no value", {}, true, false},
      {"a number instead of a text", number(0x00090000), true, false},
      {"the number 902", number(902), true, false},
      {"the number 701", number(701), true, false},
      {"a good text stored as binary data", Value{REG_BINARY, text(L"9.0.0.0").bytes}, true, false},
      {"three bytes of binary data", Value{REG_BINARY, {'7', 0, '.'}}, true, false},
      {"7.00.0.0", text(L"7.00.0.0"), true, false},
      {"8.1.0.0", text(L"8.1.0.0"), true, false},
      {"8.1.99.99", text(L"8.1.99.99"), true, false},
      {"a value longer than the buffer", text(L"8.2.0.0.0.0.0.0.0.0.0"), true, false},
      {"twenty characters, one more than the buffer holds", text(std::wstring(20, L'9')), true, false},
      {"100 characters", text(std::wstring(100, L'9')), true, false},
      {"8.2.0.0", text(L"8.2.0.0"), true, true},
      {"9.0.0.0", text(L"9.0.0.0"), true, true},
      {"10.0.0.0", text(L"10.0.0.0"), true, true},
      {"a text of another form", text(L"9.0 beta"), true, true},
      // Of several texts the first is the version.
      {"9.0.0.0 as the only one of several texts", text(std::wstring(L"9.0.0.0\0", 8), REG_MULTI_SZ), true, true},
      {"7.00.0.0 as the only one of several texts", text(std::wstring(L"7.00.0.0\0", 9), REG_MULTI_SZ), true, false},
      {"8.1.0.0 before 9.0.0.0", text(std::wstring(L"8.1.0.0\09.0.0.0\0", 16), REG_MULTI_SZ), true, false},
      {"9.0.0.0 as a text with references", text(L"9.0.0.0", REG_EXPAND_SZ), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogWorld world;
    if (!c.key) {
      world.version.RemoveKey();
    } else if (!c.value) {
      world.version.RemoveValue();
    } else {
      world.version.SetRaw(c.value->type, c.value->bytes.data(), static_cast<DWORD>(c.value->bytes.size()));
    }
    for (long callType : {0L, 1L}) {
      SCOPED_TRACE(callType == 0 ? "test form" : "function form");
      if (world.shell) world.shell->shell().log().Clear();
      bool shown = false;
      const DrivenRun run = world.Show(callType, [&](DialogDriver& d) {
        shown = d.WaitForDialog(callType == 0 ? kTestTitle : kFunctionTitle, 2000, c.opens);
        if (shown) d.Click(IDCANCEL);
      });
      EXPECT_EQ(run.hr, S_FALSE);
      EXPECT_EQ(shown, c.opens);
      EXPECT_EQ(world.Messages(), (c.opens ? std::vector<Shown>{} : std::vector<Shown>{{kInstall, 0x30}}));
      EXPECT_EQ(world.line, L"");
    }
  }
}

// Without the shell service a message is the system's box, over the open dialog.
TEST(DialogTestLine, WithoutTheShellServiceTheMessageIsTheSystemBox) {
  DialogWorld world({/*runner=*/true, /*shell=*/false});
  SeenMessageBox box;
  bool answered = false, stayedOpen = false;
  int focused = 0;
  const DrivenRun run = world.Show(0, [&](DialogDriver& d) {
    if (!d.WaitForDialog(kTestTitle)) return;
    d.Focus(kMinimized);
    d.ClickLater(IDOK);  // an empty path: the box holds the OK handler until it is answered
    answered = d.AnswerMessageBox(IDOK, &box);
    stayedOpen = !d.WaitUntilClosed(300);
    d.Settle();
    focused = d.FocusedId();
    d.Click(IDCANCEL);
  });
  EXPECT_EQ(run.hr, S_FALSE);
  ASSERT_TRUE(answered) << "no message box";
  EXPECT_EQ(box.title, L"Orvale");
  EXPECT_EQ(box.text, kComplete);
  EXPECT_FALSE(box.owned);
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(focused, kPath) << "the focus on the empty path once the box is answered";
}

TEST(DialogVersionCheck, NoRunnerAndNoShellServiceGiveTheSystemBox) {
  DialogWorld world({/*runner=*/false, /*shell=*/false});
  SeenMessageBox box;
  bool answered = false;
  const DrivenRun run = world.Show(0, [&](DialogDriver& d) { answered = d.AnswerMessageBox(IDOK, &box); });
  EXPECT_EQ(run.hr, S_FALSE);
  ASSERT_TRUE(answered) << "no message box";
  EXPECT_EQ(box.title, L"Orvale");
  EXPECT_EQ(box.text, kInstall);
  EXPECT_FALSE(box.owned);
  EXPECT_EQ(world.line, L"");
}

// ---- Help ----

TEST(DialogHelp, TopicOfTheFormThroughTheViewer) {
  struct Case {
    const char* name;
    long callType;
    bool shell;
    const wchar_t* folder;  // the installation folder
    std::string address;    // empty: no help at all
  } cases[] = {
      {"test form", 0, true, L"C:\\Inst", "C:\\Inst\\Help\\GeneralHelp.chm::\\MainUsersGuide.chm::\\KEL_Link.htm"},
      {"function form", 1, true, L"C:\\Inst",
       "C:\\Inst\\Help\\GeneralHelp.chm::\\MainUsersGuide.chm::\\KEL_Link_Call_Func.htm"},
      {"a folder with its backslash is used unchanged", 0, true, L"C:\\Inst\\",
       "C:\\Inst\\\\Help\\GeneralHelp.chm::\\MainUsersGuide.chm::\\KEL_Link.htm"},
      {"no shell service", 0, false, L"C:\\Inst", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HelpViewer viewer;
    DebugOutput trace;
    DialogWorld world({true, c.shell});
    world.runner->SetWindowShown(true);
    if (world.shell) world.shell->shell().state().installation_dir = Variant::FromText(c.folder);
    const DrivenRun run = world.Show(c.callType, [&](DialogDriver& d) {
      if (!d.WaitForDialog(c.callType == 0 ? kTestTitle : kFunctionTitle)) return;
      d.Click(kHelp);
      d.Click(IDCANCEL);
    });
    EXPECT_EQ(run.hr, S_FALSE);
    std::vector<std::string> calls = viewer.Calls();
    // Either entry of the viewer serves; the rest of the call is fixed.
    for (std::string& call : calls) {
      if (call.rfind("HtmlHelpW", 0) == 0 || call.rfind("HtmlHelpA", 0) == 0) call.erase(0, 9);
    }
    // The topic with no owner window and no extra data.
    EXPECT_EQ(calls, c.address.empty() ? std::vector<std::string>{}
                                       : std::vector<std::string>{"\tnull\t" + c.address + "\t0\t0"});
    EXPECT_EQ(trace.Lines(), c.address.empty() ? std::vector<std::string>{}
                                               : std::vector<std::string>{"CS Help: Help file: \"" + c.address + "\"."});
    EXPECT_TRUE(world.Messages().empty());
  }
}

// The viewer's library is loaded once for the process, by its full path: the registered one,
// else the system folder's. A bare registered name, and copies of a library of the viewer's
// name in the host's and the current folder, are never loaded.
TEST(DialogHelp, ViewerLoadedOnceFromItsRegisteredPlaceOrTheSystemFolder) {
  // Decoys of the viewer's name where a search by name would look first: the host's folder
  // and the current one, which is a folder of the test's own until the end.
  TempFolder current(L"pontis-help-current");
  struct Decoys {
    std::wstring files[2];
    wchar_t previousFolder[MAX_PATH] = {};
    ~Decoys() {
      SetCurrentDirectoryW(previousFolder);
      for (const std::wstring& file : files) DeleteFileW(file.c_str());
    }
  } decoys{{ProgramFolder() + L"\\hhctrl.ocx", current.path() + L"\\hhctrl.ocx"}};
  GetCurrentDirectoryW(MAX_PATH, decoys.previousFolder);
  for (const std::wstring& decoy : decoys.files) {
    ASSERT_TRUE(CopyFileW(HelpViewer::StandinPath().c_str(), decoy.c_str(), FALSE));
  }
  ASSERT_TRUE(SetCurrentDirectoryW(current.path().c_str()));
  const std::wstring refusing = current.path() + L"\\refusing\\PontisStandinHelp.dll";
  ASSERT_TRUE(CreateDirectoryW((current.path() + L"\\refusing").c_str(), nullptr));
  ASSERT_TRUE(CopyFileW(HelpViewer::StandinPath().c_str(), refusing.c_str(), FALSE));
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);

  struct Case {
    const char* name;
    std::wstring registered;
    bool refuse;                     // the registered library fails to load
    std::vector<std::string> loads;  // the viewer's copies loaded, once for the three presses
    bool standinShows;               // else the system folder's viewer does
  } cases[] = {
      {"the registered viewer", HelpViewer::StandinPath(), false,
       {"loaded\t" + Utf8(HelpViewer::StandinPath()), "unloaded\t" + Utf8(HelpViewer::StandinPath())}, true},
      {"a bare registered name is no place", L"PontisStandinHelp.dll", false, {}, false},
      {"a registered viewer that fails to load is tried once", refusing, true, {"refused\t" + Utf8(refusing)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HMODULE loadedBefore = GetModuleHandleW(L"hhctrl.ocx");
    std::wstring systemViewer;
    std::vector<std::string> calls, loads;
    {
      HelpViewer viewer(c.registered);
      if (c.refuse) SetEnvironmentVariableW(L"PONTIS_HELP_REFUSE_LOAD", L"1");
      DialogWorld world;
      world.shell->shell().state().installation_dir = Variant::FromText(L"C:\\Inst");
      const DrivenRun run = world.Show(0, [&](DialogDriver& d) {
        if (!d.WaitForDialog(kTestTitle)) return;
        for (int press = 0; press < 3; ++press) d.Click(kHelp);
        d.Click(IDCANCEL);
      });
      SetEnvironmentVariableW(L"PONTIS_HELP_REFUSE_LOAD", nullptr);
      EXPECT_EQ(run.hr, S_FALSE);
      if (HMODULE loaded = GetModuleHandleW(L"hhctrl.ocx")) systemViewer = ModuleFileName(loaded);
      ForgetHelpViewer();
      calls = viewer.Calls();
      loads = viewer.Loads();
    }
    EXPECT_EQ(loads, c.loads);
    EXPECT_EQ(calls.size(), c.standinShows ? 3u : 0u);
    if (!c.standinShows && !loadedBefore) {
      EXPECT_EQ(_wcsicmp(systemViewer.c_str(), (std::wstring(system) + L"\\hhctrl.ocx").c_str()), 0)
          << Utf8(systemViewer);
      EXPECT_EQ(GetModuleHandleW(L"hhctrl.ocx"), nullptr) << "one reference, let go by the module";
    }
  }
}

// ---- A composed line run as the host script ----

// The built module and the stand-ins registered for cscript, as the script tests register
// them, for the life of the object.
class ScriptStandins {
 public:
  ScriptStandins() {
    ok_ = RunProcess(L"regsvr32.exe /s \"" + BuiltDllPath() + L"\"") == 0u &&
          RunProcess(L"regsvr32.exe /s \"" + ProgramFolder() + L"\\PontisStandins.dll\"") == 0u &&
          RegisterServerStandin(true) == 0u;
  }
  ScriptStandins(const ScriptStandins&) = delete;
  ScriptStandins& operator=(const ScriptStandins&) = delete;
  ~ScriptStandins() {
    RegisterServerStandin(false);
    RunProcess(L"regsvr32.exe /s /u \"" + ProgramFolder() + L"\\PontisStandins.dll\"");
    RunProcess(L"regsvr32.exe /s /u \"" + BuiltDllPath() + L"\"");
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// The module and the stand-ins stay registered for cscript while the cases of this suite run.
class DialogScriptLine : public testing::Test {
 protected:
  static void SetUpTestSuite() { standins_ = new ScriptStandins(); }
  static void TearDownTestSuite() {
    delete standins_;
    standins_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(standins_->ok()); }

  // The host test holding body (the composed line, or lines of the test's own around it),
  // printing the named variables after it, run by cscript against the registered stand-ins
  // with the runner's scenario options ("/set:NAME=VALUE ..."); what it printed.
  static std::string RunHostTest(const std::wstring& body, const std::vector<std::wstring>& variables = {},
                                 const std::wstring& options = L"") {
    std::ifstream templateFile((ProgramFolder() + L"\\scripts\\host_test_with_line.vbs").c_str(), std::ios::binary);
    const std::string scriptTemplate((std::istreambuf_iterator<char>(templateFile)), std::istreambuf_iterator<char>());
    const std::string script = ComposeHostScript(scriptTemplate, body, variables);
    EXPECT_FALSE(script.empty()) << "no marker in the host test";
    TempFolder folder(L"pontis-dialog-host-test");
    const std::wstring scriptFile = folder.path() + L"\\host_test.vbs";
    {
      std::ofstream out(scriptFile.c_str(), std::ios::binary);
      out << script;
    }
    std::string output;
    const auto code = RunProcess(L"cscript.exe //nologo \"" + scriptFile + L"\" " + options, ProgramFolder(), &output);
    EXPECT_TRUE(code.has_value()) << "cscript did not end";
    return output;
  }

  static ScriptStandins* standins_;
};

ScriptStandins* DialogScriptLine::standins_ = nullptr;

TEST_F(DialogScriptLine, ValuesReachTheRunnerAsTyped) {
  // The sample test Login has the parameters user and password.
  using Fill = std::function<void(DialogDriver&, const std::wstring& test)>;
  struct Case {
    const char* name;
    Fill fill;                         // the dialog after the path of Login was typed
    std::wstring arguments;            // the line after the test's flags
    std::vector<std::string> printed;  // what the host test prints of the run
  } cases[] = {
      {"quotes",
       [](DialogDriver& d, const std::wstring& test) {
         d.Type(kPath, test);
         d.Focus(kMinimized);
         FillValues(d, {L"say \"hi\"", L"\"\"a\" b"});
       },
       L", \"say \"\"hi\"\"\", \"\"\"\"\"a\"\" b\"",
       // As the runner wrote them into its results file.
       {"parameter user=say \"hi\"\r\n", "parameter password=\"\"a\" b\r\n"}},
      // A line break set into the Value edit: the call stays one line, the runner gets the text.
      {"line breaks",
       [](DialogDriver& d, const std::wstring& test) {
         d.Type(kPath, test);
         d.Focus(kMinimized);
         SetValuesByProgram(d, {{0, L"a\nb"}, {1, L"c\rd"}});
       },
       L", \"a\" & vbLf & \"b\", \"c\" & vbCr & \"d\"",
       {"parameter user=a[LF]b\r\n", "parameter password=c[CR]d\r\n",
        "runner received: RunOpenTestEx(4, 0, 2, !$$@user!$$@\"a[LF]b\"!$$@password!$$@\"c[CR]d\", 0)\r\n"}},
      // A click into the path and on OK reads nothing again.
      {"a pass through the unchanged path",
       [](DialogDriver& d, const std::wstring& test) {
         d.Type(kPath, test);
         d.Focus(kMinimized);
         FillValues(d, {L"alice", L"secret"});
         d.Focus(kPath);
       },
       L", \"alice\", \"secret\"", {"parameter user=alice\r\n", "parameter password=secret\r\n"}},
      // Another test first, whose parameters are password and note.
      {"a new path keeps the values of the names that stay",
       [](DialogDriver& d, const std::wstring& test) {
         d.Type(kPath, L"C:\\Work\\Old");
         d.Focus(kMinimized);
         FillValues(d, {L"secret", L"n"});
         d.Type(kPath, test);
         d.Focus(kMinimized);
         FillValues(d, {L"alice"});
       },
       L", \"alice\", \"secret\"", {"parameter user=alice\r\n", "parameter password=secret\r\n"}},
      {"values typed after OK read the rows again",
       [](DialogDriver& d, const std::wstring& test) {
         d.Type(kPath, L"C:\\Work\\Old");
         d.Focus(kMinimized);
         FillValues(d, {L"secret", L"n"});
         d.Type(kPath, test);
         d.PressKey(VK_RETURN);  // the new rows; the focus on the first value
         PostMessageW(d.Control(kValue), WM_CHAR, L'b', 1);
         PostMessageW(d.Control(kValue), WM_CHAR, L'o', 1);
         PostMessageW(d.Control(kValue), WM_CHAR, L'b', 1);
         d.Settle();
       },
       L", \"bob\", \"secret\"", {"parameter user=bob\r\n", "parameter password=secret\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder(L"pontis-dialog-line");
    const std::wstring test = folder.path() + L"\\Login";
    ASSERT_TRUE(CreateDirectoryW(test.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW((ProgramFolder() + L"\\samples\\Login\\kovrin-test.ini").c_str(),
                          (test + L"\\kovrin-test.ini").c_str(), FALSE));
    DialogWorld world;
    world.runner->state().test_params = L"password\tnote";  // of any test but the sample
    const DrivenRun run = world.Show(0, [&](DialogDriver& d) {
      if (!d.WaitForDialog(kTestTitle)) return;
      c.fill(d, test);
      d.Click(IDOK);
    });
    ASSERT_EQ(run.hr, S_OK);
    EXPECT_EQ(world.line, L"KELTest.RunTestEx \"" + test + L"\",TRUE,FALSE" + c.arguments);
    EXPECT_EQ(world.line.find_first_of(L"\r\n"), std::wstring::npos) << "one line";
    // Kovrin is up already, with the add-in the sample test needs.
    const std::string output = RunHostTest(world.line, {}, L"/set:app_running=1 /set:loaded_addins=WEB");
    EXPECT_NE(output.find("result: ok"), std::string::npos) << output;
    for (const std::string& printed : c.printed) EXPECT_NE(output.find(printed), std::string::npos) << printed << output;
  }
}

// Out and inout arguments reach the host test's variables. The names the dialog refuses would
// not: the line it would have composed loses the answer to a built-in function or object,
// fails (or, with another script engine, does not compile), or overwrites the engine.
TEST_F(DialogScriptLine, AnswersReachTheVariablesOfTheNamesTaken) {
  const std::wstring module = ProgramFolder() + L"\\samples\\Modules\\Checkout.kms";
  // The sample module's PrepareBasket has the arguments count, basket and coupon; the
  // function Names has the arguments the runner names for any other function.
  const auto compose = [&](const std::wstring& function, const std::function<void(DialogDriver&)>& fill) {
    DialogWorld world;
    world.runner->SetWindowShown(true);
    world.runner->state().function_params = L"answer\tDated\tKELTest2\tTimer_1";
    const DrivenRun run = world.Show(1, [&](DialogDriver& d) {
      if (!d.WaitForDialog(kFunctionTitle)) return;
      d.Type(kPath, module);
      d.Type(kFunction, function);
      d.Focus(kMinimized);
      fill(d);
      d.Focus(kFunction);  // a pass through the function name reads nothing again
      d.Click(IDOK);
    });
    EXPECT_EQ(run.hr, S_OK);
    return world.line;
  };
  const std::wstring basket = compose(L"PrepareBasket", [](DialogDriver& d) {
    FillValues(d, {L"5", L"", L"SAVE10"});
    d.ClickRow(1);
    d.Pick(kType, 1);
    d.ClickRow(2);
    d.Pick(kType, 2);
  });
  EXPECT_EQ(basket, L"coupon = \"SAVE10\"\nKELTest.CallFuncEx \"" + module + L"\",\"PrepareBasket\",TRUE,FALSE, \"5\", basket, coupon");
  std::string output = RunHostTest(basket, {L"basket", L"coupon"}, L"/set:function_out_args=\"5|B-1042|SAVE10-used\"");
  EXPECT_NE(output.find("result: ok"), std::string::npos) << output;
  EXPECT_NE(output.find("variable basket = B-1042\r\n"), std::string::npos) << output;
  EXPECT_NE(output.find("variable coupon = SAVE10-used\r\n"), std::string::npos) << output;

  const std::wstring names = compose(L"Names", [](DialogDriver& d) {
    for (int row = 0; row < 4; ++row) {
      d.ClickRow(row);
      d.Pick(kType, 1);
    }
  });
  const std::wstring call = L"KELTest.CallFuncEx \"" + module + L"\",\"Names\",TRUE,FALSE, ";
  ASSERT_EQ(names, call + L"answer, Dated, KELTest2, Timer_1");
  // The line with a refused name in the place of answer (as an inout argument, assigned its
  // value first), and what became of that name. The engine's own name comes last.
  const struct {
    std::wstring name;
    bool inout;
  } refused[] = {{L"Date", false},    {L"Now", false},       {L"Time", false},          {L"Len", false},
                 {L"Left", false},    {L"Err", false},       {L"WScript", false},       {L"Eval", false},
                 {L"Eval", true},     {L"Execute", false},   {L"ExecuteGlobal", false}, {L"Randomize", false},
                 {L"Randomize", true}, {L"KELTest", false}};
  std::wstring body = names + L"\n";
  for (const auto& r : refused) {
    const std::wstring label = r.name + (r.inout ? L" (inout)" : L"");
    body += L"Err.Clear\n";
    if (r.inout) body += r.name + L" = \"3\"\n";
    body += call + r.name + L", Dated, KELTest2, Timer_1\n";
    body += L"WScript.Echo \"" + label + L": \" & Err.Number\n";
    body += L"WScript.Echo \"" + label + L" = \" & TypeName(" + r.name + L") & \" \" & " + r.name + L"\n";
    body += L"WScript.Echo \"" + label + L" engine \" & TypeName(KELTest)\n";
  }
  output = RunHostTest(body, {L"answer", L"Dated", L"KELTest2", L"Timer_1"}, L"/set:function_out_args=\"A|B|C|D\"");
  for (const char* printed : {"variable answer = A\r\n", "variable Dated = B\r\n", "variable KELTest2 = C\r\n",
                              "variable Timer_1 = D\r\n"}) {
    EXPECT_NE(output.find(printed), std::string::npos) << printed << output;
  }
  for (const auto& r : refused) {
    const std::string n = Utf8(r.name + (r.inout ? L" (inout)" : L""));
    const bool arrived = output.find(n + ": 0\r\n") != std::string::npos &&
                         output.find(n + " = String A\r\n") != std::string::npos &&
                         output.find(n + " engine KELTest\r\n") != std::string::npos;
    EXPECT_FALSE(arrived) << n << " took the answer like a variable:\n" << output;
  }
  EXPECT_NE(output.find("KELTest engine String\r\n"), std::string::npos) << "the engine overwritten\n" << output;

  // Inout arguments of one variable (x, x and X), as the dialog refuses them: each passes the
  // value assigned last, and only the last answer stays.
  output = RunHostTest(L"x = \"1\"\nx = \"2\"\nX = \"3\"\n" + call + L"x, x, X", {L"x"},
                       L"/set:function_out_args=\"A|B|C\"");
  EXPECT_NE(output.find("runner received: CallModuleFunction(Names, [\"3\", \"3\", \"3\"], 0)"), std::string::npos)
      << output;
  EXPECT_NE(output.find("variable x = C\r\n"), std::string::npos) << output;
}

// ---- The templates and the keyboard ----

struct TemplateRow {
  int id;  // -1: a control without an id
  const wchar_t* className;
  const wchar_t* text;
  int left, top, width, height;
  DWORD styleMask, style;  // the style bits the table fixes
};

constexpr DWORD kTypeMask = 0x1F;  // SS_TYPEMASK, and the button kinds
const DWORD kEdgeH = SS_ETCHEDHORZ;

const std::vector<TemplateRow> kTestTemplate = {
    {1135, L"Static", L"&Test path:", 8, 12, 33, 8, kTypeMask, SS_LEFT},
    {1133, L"Edit", L"", 55, 10, 178, 12, ES_AUTOHSCROLL | WS_TABSTOP, ES_AUTOHSCROLL | WS_TABSTOP},
    {205, L"Button", L"...", 237, 10, 13, 12, kTypeMask | WS_TABSTOP, BS_PUSHBUTTON | WS_TABSTOP},
    {220, L"Static", L"Test parameters ", 8, 28, 58, 8, kTypeMask, SS_LEFT},
    {-1, L"Static", L"", 68, 31, 182, 1, kTypeMask, kEdgeH},
    {1001, L"SysListView32", L"List1", 8, 38, 241, 68,
     LVS_TYPEMASK | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_ALIGNMASK | WS_TABSTOP,
     LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_ALIGNLEFT | WS_TABSTOP},
    {-1, L"Static", L"&Name:", 8, 114, 24, 8, kTypeMask, SS_LEFT},
    {207, L"Edit", L"", 34, 112, 55, 12, ES_READONLY, ES_READONLY},
    {-1, L"Static", L"&Value:", 119, 114, 21, 8, kTypeMask, SS_LEFT},
    {203, L"Edit", L"", 143, 112, 55, 12, ES_READONLY, 0},
    {-1, L"Static", L"", 8, 129, 242, 1, kTypeMask, kEdgeH},
    {217, L"Button", L"Run Kovrin &minimized", 8, 136, 90, 10, kTypeMask | WS_TABSTOP, BS_AUTOCHECKBOX | WS_TABSTOP},
    {218, L"Button", L"&Close Kovrin after running the test", 8, 151, 130, 10, kTypeMask | WS_TABSTOP,
     BS_AUTOCHECKBOX | WS_TABSTOP},
    // Three lines beside the check boxes, which are as wide as their texts need.
    {kRowsNotice, L"Static", L"", 142, 136, 108, 25, kTypeMask | SS_NOPREFIX | WS_TABSTOP, SS_LEFT | SS_NOPREFIX},
    {-1, L"Static", L"", 8, 167, 242, 1, kTypeMask, kEdgeH},
    {1, L"Button", L"OK", 94, 173, 50, 14, kTypeMask | WS_TABSTOP, BS_DEFPUSHBUTTON | WS_TABSTOP},
    {2, L"Button", L"Cancel", 147, 173, 50, 14, kTypeMask | WS_TABSTOP, BS_PUSHBUTTON | WS_TABSTOP},
    {9, L"Button", L"Help", 200, 173, 50, 14, kTypeMask | WS_TABSTOP, BS_PUSHBUTTON | WS_TABSTOP},
};

const std::vector<TemplateRow> kFunctionTemplate = {
    {1135, L"Static", L"&Module:", 7, 12, 26, 8, kTypeMask, SS_LEFT},
    {1133, L"Edit", L"", 60, 10, 174, 12, ES_AUTOHSCROLL | WS_TABSTOP, ES_AUTOHSCROLL | WS_TABSTOP},
    {205, L"Button", L"&...", 237, 10, 13, 12, kTypeMask | WS_TABSTOP, BS_PUSHBUTTON | WS_TABSTOP},
    {215, L"Static", L"&Function name:", 7, 28, 50, 8, kTypeMask, SS_LEFT},
    {214, L"Edit", L"", 60, 26, 174, 12, WS_TABSTOP, WS_TABSTOP},
    {1136, L"Static", L"Arguments", 7, 43, 37, 8, kTypeMask, SS_LEFT},
    {-1, L"Static", L"", 47, 47, 203, 1, kTypeMask, kEdgeH},
    {1001, L"SysListView32", L"List1", 7, 53, 242, 60,
     LVS_TYPEMASK | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_ALIGNMASK | WS_TABSTOP,
     LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_ALIGNLEFT | WS_TABSTOP},
    {-1, L"Static", L"&Name:", 7, 120, 24, 8, kTypeMask, SS_LEFT},
    {207, L"Edit", L"", 34, 117, 50, 12, ES_READONLY, ES_READONLY},
    {-1, L"Static", L"&Value:", 93, 120, 21, 8, kTypeMask, SS_LEFT},
    {203, L"Edit", L"", 116, 117, 50, 12, ES_READONLY, 0},
    {213, L"Static", L"T&ype:", 174, 120, 19, 8, kTypeMask, SS_LEFT},
    // The combo box hands its vertical scroll bar on to its drop-down list (checked there).
    {212, L"ComboBox", L"", 200, 117, 50, 43, 0x3 | WS_TABSTOP, CBS_DROPDOWNLIST | WS_TABSTOP},
    {-1, L"Static", L"", 7, 137, 243, 1, kTypeMask, kEdgeH},
    {217, L"Button", L"&Run Kovrin minimized", 7, 144, 90, 10, kTypeMask | WS_TABSTOP, BS_AUTOCHECKBOX | WS_TABSTOP},
    {218, L"Button", L"&Close Kovrin after running the test", 7, 158, 130, 10, kTypeMask | WS_TABSTOP,
     BS_AUTOCHECKBOX | WS_TABSTOP},
    {kRowsNotice, L"Static", L"", 141, 143, 109, 25, kTypeMask | SS_NOPREFIX | WS_TABSTOP, SS_LEFT | SS_NOPREFIX},
    {-1, L"Static", L"", 7, 173, 243, 1, kTypeMask, kEdgeH},
    {1, L"Button", L"OK", 94, 179, 50, 14, kTypeMask | WS_TABSTOP, BS_DEFPUSHBUTTON | WS_TABSTOP},
    {2, L"Button", L"Cancel", 147, 179, 50, 14, kTypeMask | WS_TABSTOP, BS_PUSHBUTTON | WS_TABSTOP},
    {9, L"Button", L"Help", 200, 179, 50, 14, kTypeMask | WS_TABSTOP, BS_PUSHBUTTON | WS_TABSTOP},
};

// One control of a dialog template resource, as the resource file gives it.
struct TemplateItem {
  int id = 0;
  DWORD style = 0;
  short left = 0, top = 0, width = 0, height = 0;
};

// The controls of dialog template `id` in the test program's own resources (it links the
// module's). Some style bits and sizes live only in the template: a combo box passes its
// scroll bar on to its list, and shows its closed height.
std::vector<TemplateItem> ReadTemplate(int id) {
  std::vector<TemplateItem> items;
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5));  // RT_DIALOG
  if (!found) return items;
  const WORD* p = static_cast<const WORD*>(LockResource(LoadResource(module, found)));
  const bool extended = p[0] == 1 && p[1] == 0xFFFF;
  auto skipText = [&p] {  // a number (0xFFFF, n), nothing (0) or a text
    if (*p == 0xFFFF) {
      p += 2;
      return;
    }
    while (*p++) {
    }
  };
  DWORD style = 0;
  WORD count = 0;
  if (extended) {
    style = *reinterpret_cast<const DWORD*>(p + 6);
    count = p[8];
    p += 13;
  } else {
    style = *reinterpret_cast<const DWORD*>(p);
    count = p[4];
    p += 9;
  }
  skipText();  // menu
  skipText();  // class
  skipText();  // title
  if (style & DS_SETFONT) {
    p += extended ? 3 : 1;  // point size (weight, italic, charset)
    skipText();             // face
  }
  for (WORD i = 0; i < count; ++i) {
    p = reinterpret_cast<const WORD*>((reinterpret_cast<ULONG_PTR>(p) + 3) & ~ULONG_PTR(3));
    TemplateItem item;
    if (extended) {
      item.style = *reinterpret_cast<const DWORD*>(p + 4);
      p += 6;
    } else {
      item.style = *reinterpret_cast<const DWORD*>(p);
      p += 4;
    }
    item.left = static_cast<short>(p[0]);
    item.top = static_cast<short>(p[1]);
    item.width = static_cast<short>(p[2]);
    item.height = static_cast<short>(p[3]);
    p += 4;
    if (extended) {
      item.id = static_cast<int>(*reinterpret_cast<const DWORD*>(p));
      p += 2;
    } else {
      item.id = static_cast<short>(*p);
      p += 1;
    }
    skipText();  // class
    skipText();  // text
    const WORD extra = *p++;
    p = reinterpret_cast<const WORD*>(reinterpret_cast<const BYTE*>(p) + extra);
    items.push_back(item);
  }
  return items;
}

struct FormCase {
  long callType;
  const wchar_t* title;
  int width, height;  // dialog units
  const std::vector<TemplateRow>* controls;
  int columns;
};

const FormCase kForms[] = {
    {0, kTestTitle, 257, 194, &kTestTemplate, 2},
    {1, kFunctionTitle, 257, 199, &kFunctionTemplate, 3},
};

std::string RectText(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
         std::to_string(r.bottom - r.top);
}

TEST(DialogTemplate, ShownDialogMatchesTheTables) {
  for (const FormCase& form : kForms) {
    SCOPED_TRACE(Utf8(form.title));
    DialogWorld world;
    struct Seen {
      std::vector<ControlInfo> controls;
      std::vector<RECT> expectedRects;
      RECT client = {}, expectedClient = {};
      DWORD style = 0;
      std::wstring title, face;
      LONG fontHeight = 0, expectedFontHeight = 0;
      std::vector<std::wstring> headings;
      std::vector<int> widths;
      int expectedWidth = 0;
      DWORD extended = 0;
    } seen;
    const DrivenRun run = world.Show(form.callType, [&](DialogDriver& d) {
      if (!d.WaitForDialog(form.title)) return;
      seen.controls = d.Controls();
      for (const TemplateRow& row : *form.controls) {
        seen.expectedRects.push_back(d.DialogUnits(row.left, row.top, row.width, row.height));
      }
      GetClientRect(d.dialog(), &seen.client);
      seen.expectedClient = d.DialogUnits(0, 0, form.width, form.height);
      seen.style = static_cast<DWORD>(GetWindowLongW(d.dialog(), GWL_STYLE));
      wchar_t title[128] = {};
      GetWindowTextW(d.dialog(), title, 128);
      seen.title = title;
      HFONT font = reinterpret_cast<HFONT>(SendMessageW(d.dialog(), WM_GETFONT, 0, 0));
      LOGFONTW logFont = {};
      if (font && GetObjectW(font, sizeof(logFont), &logFont)) {
        seen.face = logFont.lfFaceName;
        seen.fontHeight = logFont.lfHeight;
      }
      HDC screen = GetDC(nullptr);
      seen.expectedFontHeight = -MulDiv(8, GetDeviceCaps(screen, LOGPIXELSY), 72);
      ReleaseDC(nullptr, screen);
      for (int column = 0; column < d.ColumnCount(); ++column) {
        seen.headings.push_back(d.ColumnHeading(column));
        seen.widths.push_back(d.ColumnWidth(column));
      }
      RECT listClient = {};
      GetClientRect(d.Control(kList), &listClient);
      seen.expectedWidth = (listClient.right - GetSystemMetrics(SM_CXVSCROLL)) / form.columns;
      seen.extended = d.ListExtendedStyle();
      d.Click(IDCANCEL);
    });
    EXPECT_EQ(run.hr, S_FALSE);
    EXPECT_EQ(seen.title, form.title);
    EXPECT_EQ(seen.style & (WS_CAPTION | WS_SYSMENU | DS_MODALFRAME), WS_CAPTION | WS_SYSMENU | DS_MODALFRAME);
    EXPECT_EQ(RectText(seen.client), RectText(seen.expectedClient)) << "dialog size";
    EXPECT_EQ(seen.face, L"Microsoft Sans Serif");
    EXPECT_EQ(seen.fontHeight, seen.expectedFontHeight) << "8 point";
    ASSERT_EQ(seen.controls.size(), form.controls->size());
    for (size_t i = 0; i < seen.controls.size(); ++i) {
      const TemplateRow& row = (*form.controls)[i];
      const ControlInfo& control = seen.controls[i];
      SCOPED_TRACE(testing::Message() << "control " << i << " (" << row.id << ")");
      if (row.id == -1) {
        EXPECT_TRUE(control.id == -1 || control.id == 0xFFFF) << control.id;
      } else {
        EXPECT_EQ(control.id, row.id);
      }
      EXPECT_EQ(_wcsicmp(control.className.c_str(), row.className), 0) << Utf8(control.className);
      EXPECT_EQ(control.text, row.text);
      EXPECT_EQ(control.style & row.styleMask, row.style) << std::hex << control.style;
      EXPECT_TRUE(control.style & WS_VISIBLE);
      const RECT& expected = seen.expectedRects[i];
      if (row.id == kType) {
        // A drop-down list's window is its closed box; the table gives the height with the
        // list open.
        EXPECT_EQ(control.rect.left, expected.left);
        EXPECT_EQ(control.rect.top, expected.top);
        EXPECT_EQ(control.rect.right, expected.right);
        // The shown drop-down list keeps its scroll bar only while it needs one, so this is
        // read from the template.
        bool inTemplate = false;
        for (const TemplateItem& item : ReadTemplate(241)) {
          if (item.id != kType) continue;
          inTemplate = true;
          EXPECT_EQ(item.style & (0x3 | WS_VSCROLL), static_cast<DWORD>(CBS_DROPDOWNLIST | WS_VSCROLL));
          EXPECT_EQ(item.height, row.height);
        }
        EXPECT_TRUE(inTemplate);
      } else if (row.style == kEdgeH) {
        // The static control gives an etched line a static edge, which it adds around the
        // rectangle of the template.
        EXPECT_EQ(control.rect.left, expected.left);
        EXPECT_EQ(control.rect.top, expected.top);
        EXPECT_GE(control.rect.right, expected.right);
        EXPECT_LE(control.rect.right, expected.right + 2 * GetSystemMetrics(SM_CXEDGE));
        EXPECT_GE(control.rect.bottom, expected.bottom);
        EXPECT_LE(control.rect.bottom, expected.bottom + 2 * GetSystemMetrics(SM_CYEDGE));
      } else {
        EXPECT_EQ(RectText(control.rect), RectText(seen.expectedRects[i]));
      }
    }
    std::vector<std::wstring> headings = {L"Name", L"Value"};
    if (form.columns == 3) headings.push_back(L"Type");
    EXPECT_EQ(seen.headings, headings);
    EXPECT_EQ(seen.widths, std::vector<int>(static_cast<size_t>(form.columns), seen.expectedWidth));
    EXPECT_TRUE(seen.extended & LVS_EX_FULLROWSELECT);
  }
}

// Every label and check box shows its whole text on one line in the font the display gives
// the dialog (Wine's stands in for "Microsoft Sans Serif" with a wider one): none is cut or
// wrapped. A check box's text comes after its box and a gap.
TEST(DialogTemplate, EveryLabelShowsItsWholeText) {
  for (const FormCase& form : kForms) {
    SCOPED_TRACE(Utf8(form.title));
    DialogWorld world;
    std::vector<std::string> cut;
    size_t labels = 0, checkBoxes = 0;
    const DrivenRun run = world.Show(form.callType, [&](DialogDriver& d) {
      if (!d.WaitForDialog(form.title)) return;
      for (const ControlInfo& control : d.Controls()) {
        int needed = 0;
        if (_wcsicmp(control.className.c_str(), L"Static") == 0 && (control.style & SS_TYPEMASK) == SS_LEFT) {
          if (control.text.empty()) continue;
          ++labels;
          needed = TextWidth(control.window, control.text);
        } else if (_wcsicmp(control.className.c_str(), L"Button") == 0 &&
                   (control.style & kTypeMask) == BS_AUTOCHECKBOX) {
          ++checkBoxes;
          needed = GetSystemMetrics(SM_CXMENUCHECK) + 4 + TextWidth(control.window, control.text);
        } else {
          continue;
        }
        const int has = control.rect.right - control.rect.left;
        if (needed > has) cut.push_back(Utf8(control.text) + ": needs " + std::to_string(needed) + " px, has " + std::to_string(has));
      }
      d.Click(IDCANCEL);
    });
    EXPECT_EQ(run.hr, S_FALSE);
    EXPECT_GE(labels, 4u);
    EXPECT_EQ(checkBoxes, 2u);
    EXPECT_EQ(cut, std::vector<std::string>{});
  }
}

TEST(DialogKeyboard, TabFollowsTheTemplateOrder) {
  for (const FormCase& form : kForms) {
    SCOPED_TRACE(Utf8(form.title));
    DialogWorld world;
    std::vector<int> expected, visited;
    int initial = 0;
    const DrivenRun run = world.Show(form.callType, [&](DialogDriver& d) {
      if (!d.WaitForDialog(form.title)) return;
      initial = d.FocusedId();
      // A first round: the list's first focus disables what shows a row while none is
      // selected, so the enabled tab stops are settled only after it.
      size_t stops = 0;
      for (const ControlInfo& control : d.Controls()) stops += (control.style & WS_TABSTOP) ? 1 : 0;
      for (size_t i = 0; i < stops; ++i) d.PressKey(VK_TAB);
      d.Focus(kPath);
      // The controls a Tab stops at, in the template's order: enabled tab stops.
      for (const ControlInfo& control : d.Controls()) {
        if ((control.style & WS_TABSTOP) && control.enabled) expected.push_back(control.id);
      }
      for (size_t i = 0; i < expected.size(); ++i) {
        d.PressKey(VK_TAB);
        visited.push_back(d.FocusedId());
      }
      d.Click(IDCANCEL);
    });
    EXPECT_EQ(run.hr, S_FALSE);
    EXPECT_EQ(initial, kPath) << "the first control has the focus";
    ASSERT_FALSE(expected.empty());
    // From the path edit on, once round.
    std::vector<int> round(expected.begin() + 1, expected.end());
    round.push_back(expected.front());
    EXPECT_EQ(visited, round);
  }
}

TEST(DialogKeyboard, MnemonicsEnterAndEscape) {
  struct Case {
    const char* name;
    long callType;
    std::vector<std::pair<wchar_t, int>> mnemonics;  // key, control focused afterwards
    std::vector<int> toggled;                        // check boxes a mnemonic clicks
  } cases[] = {
      {"test form", 0, {{L'T', kPath}}, {kMinimized, kClose}},
      {"function form", 1, {{L'F', kFunction}, {L'M', kPath}}, {kMinimized, kClose}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogWorld world;
    world.runner->SetWindowShown(true);
    std::vector<int> focused;
    std::vector<bool> checks;
    const wchar_t* title = c.callType == 0 ? kTestTitle : kFunctionTitle;
    const DrivenRun run = world.Show(c.callType, [&](DialogDriver& d) {
      if (!d.WaitForDialog(title)) return;
      for (const auto& [key, control] : c.mnemonics) {
        d.Focus(IDOK);
        d.PressAlt(key);
        focused.push_back(d.FocusedId());
      }
      d.PressAlt(c.callType == 0 ? L'M' : L'R');
      checks.push_back(d.IsChecked(kMinimized));
      d.PressAlt(L'C');
      checks.push_back(d.IsChecked(kClose));
      d.Type(kPath, L"C:\\Lib\\util");
      if (c.callType == 1) d.Type(kFunction, L"f");
      // The path was typed and never left: Enter reads its rows (the runner names none, so
      // nothing changes) and is OK.
      d.Focus(kPath);
      d.PressKey(VK_RETURN);
    });
    std::vector<int> expectedFocus;
    for (const auto& mnemonic : c.mnemonics) expectedFocus.push_back(mnemonic.second);
    EXPECT_EQ(focused, expectedFocus);
    EXPECT_EQ(checks, (std::vector<bool>{false, true}));
    EXPECT_EQ(run.hr, S_OK) << "Enter is OK";
    EXPECT_EQ(world.line, c.callType == 0 ? L"KELTest.RunTestEx \"C:\\Lib\\util\",FALSE,TRUE"
                                          : L"KELTest.CallFuncEx \"C:\\Lib\\util\",\"f\",FALSE,TRUE");

    const DrivenRun escaped = world.Show(c.callType, [&](DialogDriver& d) {
      if (!d.WaitForDialog(title)) return;
      d.Type(kPath, L"C:\\Else");
      d.PressKey(VK_ESCAPE);
    });
    EXPECT_EQ(escaped.hr, S_FALSE) << "Esc is Cancel";
    EXPECT_EQ(world.line, L"");
  }
}

TEST(DialogKeyboard, BrowseMnemonicOfTheFunctionForm) {
  DialogWorld world;
  world.host.archeon().state().open_dialog.result = 2;
  world.host.options().SetText(L"LastKovrinOpenFolder", L"C:\\Lib\\");
  const DrivenRun run = world.Show(1, [&](DialogDriver& d) {
    if (!d.WaitForDialog(kFunctionTitle)) return;
    d.PressAlt(L'.');
    d.Click(IDCANCEL);
  });
  EXPECT_EQ(run.hr, S_FALSE);
  EXPECT_EQ(world.ArcheonCalls("ShowOpenDialog").size(), 1u);
}

}  // namespace
}  // namespace pontis::test
