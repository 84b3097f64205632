// The snapshot page of the engine's last run or call: the file, its exact bytes, the runner
// reads, the engine fields it changes, the failures that write nothing, the protected
// password and the escaping of runner- and server-supplied texts.

#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "engine/CKelTest.h"
#include "frame/resource.h"
#include "reporting/password_protection.h"
#include "standins/call_log.h"
#include "standins/runner_registration.h"
#include "standins/standin_runner.h"
#include "support/com/object.h"
#include "support/module.h"
#include "tests/win/allocation_failure.h"
#include "tests/win/run_world.h"
#include "tests/win/test_support.h"
#include "tests/win/trace_switch.h"

namespace pontis::test {
namespace {

using standins::Utf8;

// The engine with the fields the page is made from in reach.
class SnapshotProbe : public CKelTest {
 public:
  using CKelTest::m_args;
  using CKelTest::m_bstrDomain;
  using CKelTest::m_bstrFuncName;
  using CKelTest::m_bstrModulePath;
  using CKelTest::m_bstrPassword;
  using CKelTest::m_bstrProject;
  using CKelTest::m_bstrReturnValue;
  using CKelTest::m_bstrServer;
  using CKelTest::m_bstrSetPassword;
  using CKelTest::m_bstrTestPath;
  using CKelTest::m_bstrUser;
  using CKelTest::m_nArcheonTestId;
  using CKelTest::m_nCallKind;
  using CKelTest::m_spRunner;
  using CKelTest::m_strTestSet;
};

// A file that cannot be opened reads as the text "(missing)", so an absent page shows up as such
// in a failed comparison and is not mistaken for an empty one. The bytes come back unconverted, CR
// LF included, because the tests compare pages byte for byte.
std::string ReadBytes(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(missing)";
  std::string bytes(GetFileSize(file, nullptr), '\0');
  DWORD read = 0;
  if (!bytes.empty()) ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr);
  CloseHandle(file);
  return bytes;
}

// True for folders as well as files; FolderThatCannotBeWrittenGetsNoPage asks it about a folder.
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// An existing file is replaced, and empty bytes give a file of length zero, which is enough to
// occupy a page name. The handle is closed before the return, so the engine finds the file
// unlocked.
void WriteBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

// A page the test program carries beside itself.
std::string Expected(const wchar_t* name) { return ReadBytes(ProgramFolder() + L"\\expected\\" + name); }

// The page text with its CR LF line ends, as UTF-8: what the file must hold.
std::string Lines(std::wstring_view text) {
  // Callers write bare LF line ends: L"</i>\n" becomes "</i>\r\n". Text that already had CR LF
  // would get a second CR and match nothing in the page.
  std::wstring withCr;
  for (wchar_t c : text) {
    if (c == L'\n') withCr += L'\r';
    withCr += c;
  }
  return Utf8(withCr);
}

// What SaveSnapShot answered; an out parameter it did not touch reads as nothing.
struct Saved {
  // A result none of the tests expects, so a Saved that was never filled in cannot pass for an
  // answer.
  HRESULT hr = E_UNEXPECTED;
  // nullopt and an empty string are different answers: the first means the parameter was left
  // alone, the second that the engine wrote an empty name.
  std::optional<std::wstring> fileName;
  std::optional<std::wstring> kind;
};

struct SnapshotWorld {
  SnapshotWorld() : runner(standins::StandinRunner::Create(3)), registration(runner), folder(L"snapshot") {
    EXPECT_EQ(CreateComObject<SnapshotProbe>(nullptr, IID_KELTest, engine.receive_void()), S_OK);
    // The cast holds only because the object was created as a ComObject of SnapshotProbe in the
    // line before; the interface pointer alone would not allow it.
    probe = static_cast<ComObject<SnapshotProbe>*>(engine.get());
    // A second interface of the same object, so what a test sets through probe is what
    // SaveSnapShot sees.
    EXPECT_EQ(engine.query(IID_ISnapshotHelper, &helper), S_OK);
  }

  // The numbers 1 to 4 fill the remaining arguments; the tests that call SaveSnapShot directly
  // pass zeros there and expect the same names.
  Saved Save(const wchar_t* target) {
    // Both out parameters start at this one string, and a changed pointer tells that the engine
    // wrote to them, even if it wrote an empty text. Only a changed pointer is taken over: the
    // untouched one still belongs to this Bstr and would otherwise be freed twice.
    Bstr untouched(L"untouched");
    BSTR name = untouched.get();
    BSTR kind = untouched.get();
    Saved saved;
    saved.hr = helper->SaveSnapShot(target, 1, 2, &name, 3, &kind, 4);
    if (name != untouched.get()) saved.fileName = Bstr::TakeOver(name).str();
    if (kind != untouched.get()) saved.kind = Bstr::TakeOver(kind).str();
    return saved;
  }
  Saved Save() { return Save(folder.path().c_str()); }
  std::string Page(const wchar_t* name = L"Pontis0.htm") const { return ReadBytes(folder.path() + L"\\" + name); }

  // The names of the runner options read, in order.
  std::vector<std::wstring> OptionsRead() const {
    // Failed reads are listed too, and nothing here clears the log between saves, so the list
    // covers the world's whole life. A test that saves twice has to check it in between.
    std::vector<std::wstring> names;
    for (const standins::Call& call : runner->log().calls()) {
      if (call.op == "GetRunnerOption") names.push_back(call.args.at(0));
    }
    return names;
  }

  // Every read of `option` answers hr and rc; the other reads succeed.
  void FailOption(const std::wstring& option, HRESULT hr, long rc) {
    // The hook runs long after this method has returned, hence the option name is captured by
    // value; it also holds this, so the world must outlive the runner's last call. Both hr and rc
    // are set on every read, so that the failure of one option is not carried over to the next.
    runner->OnCall("GetRunnerOption", [this, option, hr, rc](const standins::Call& call) {
      const bool failing = call.args.at(0) == option;
      runner->SetResult("GetRunnerOption", failing ? hr : S_OK, failing ? rc : 0);
    });
  }

  // Call kind 0 makes the page show the test path and run name, kind 1 the module, function and
  // return value.
  void SetTestRun(const wchar_t* path) {
    probe->m_nCallKind = 0;
    probe->m_bstrTestPath.assign(path);
  }
  // The test path is left as it is, and it still counts: it decides whether a function's page
  // needs the runner. With "Subject\T" the run id is read, with "C:\T" or no path nothing is.
  void SetFunctionCall(const wchar_t* module, const wchar_t* function, const wchar_t* returnValue) {
    probe->m_nCallKind = 1;
    probe->m_bstrModulePath.assign(module);
    probe->m_bstrFuncName.assign(function);
    probe->m_bstrReturnValue.assign(returnValue);
  }

  // The order of these members matters. registration is built from runner, so runner must come
  // first, and destruction goes the other way: helper and engine let go of the object before the
  // registration and the runner disappear.
  ComPtr<standins::StandinRunner> runner;
  standins::RunnerClassRegistration registration;
  TempFolder folder;
  ComPtr<KELTest> engine;
  ComPtr<ISnapshotHelper> helper;
  // Not counted as a reference: it points into the object that engine and helper keep alive and
  // must not be used once both are reset.
  SnapshotProbe* probe = nullptr;
};

// A test path on a drive takes the short way: the results folder is the one option read, and the
// test id is set back to 0 even if an earlier run left 17 there.
TEST(Snapshot, FileSystemTestPageAndTheNextNumber) {
  SnapshotWorld world;
  world.SetTestRun(L"C:\\Work\\Login");
  world.probe->m_nArcheonTestId = 17;  // from an earlier Archeon run
  world.runner->state().options[L"verify_dir"] = L"C:\\Work\\Login\\res1";

  Saved first = world.Save();
  EXPECT_EQ(first.hr, S_OK);
  EXPECT_EQ(first.fileName, L"Pontis0.htm");
  EXPECT_EQ(first.kind, L"HTML");
  const std::string expected = Expected(L"snapshot_file_system.htm");
  EXPECT_EQ(world.Page(), expected);
  EXPECT_EQ(world.OptionsRead(), std::vector<std::wstring>{L"verify_dir"});
  EXPECT_EQ(world.probe->m_nArcheonTestId, 0);
  EXPECT_EQ(world.probe->m_strTestSet, L"");

  // Pontis0.htm is still in the folder, so the next free number is taken. The bytes are the same
  // because the first save left what this page is made from intact.
  Saved second = world.Save();
  EXPECT_EQ(second.hr, S_OK);
  EXPECT_EQ(second.fileName, L"Pontis1.htm");
  EXPECT_EQ(world.Page(L"Pontis1.htm"), expected);
}

TEST(Snapshot, RunNameIsWhatFollowsTheLastBackslashOfTheResultsFolder) {
  struct Case {
    const wchar_t* verifyDir;
    const wchar_t* runName;
  };
  const Case kCases[] = {
      {L"C:\\Work\\Login\\res1", L"res1"},
      {L"res2", L"res2"},  // no backslash: the whole value
      {L"C:\\Work\\", L""},
      {L"", L""},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    // A new world for each case has a new folder, so the page is Pontis0.htm each time.
    SnapshotWorld world;
    world.SetTestRun(L"C:\\T");
    world.runner->state().options[L"verify_dir"] = kCases[i].verifyDir;
    ASSERT_EQ(world.Save().hr, S_OK) << "case " << i;
    const std::string page = world.Page();
    // The run name appears twice in the page: here as visible text, and below as the end of the
    // results path in the script call, with backslashes doubled. For "C:\Work\" the name is empty
    // and that path simply ends in the doubled backslash.
    EXPECT_NE(page.find(Lines(std::wstring(L"<b>Test run name:</b> <i>") + kCases[i].runName + L"</i><br><br>\n")),
              std::string::npos)
        << "case " << i << "\n" << page;
    EXPECT_NE(page.find(Lines(std::wstring(L"\"C:\\\\T\", \"C:\\\\T\\\\") + kCases[i].runName + L"\"")),
              std::string::npos)
        << "case " << i;
  }
}

// The third member of an argument entry is its direction. With 0 the page shows the first value
// and "-", so "stale" in the second must not appear; with 1 it is the other way round.
TEST(Snapshot, FunctionCallWithArgumentsThenAgainWithoutTable) {
  SnapshotWorld world;
  world.SetFunctionCall(L"C:\\Work\\Lib\\mathlib", L"Sum", L"12");
  // The page shows "-" for the value a direction does not carry, whatever the entry held.
  world.probe->m_args = {{L"5", L"stale", 0}, {L"stale", L"7", 1}, {L"a", L"b", 2}};

  Saved saved = world.Save();
  EXPECT_EQ(saved.hr, S_OK);
  EXPECT_EQ(saved.fileName, L"Pontis0.htm");
  EXPECT_EQ(saved.kind, L"HTML");
  std::string expected = Expected(L"snapshot_function_arguments.htm");
  EXPECT_EQ(world.Page(), expected);
  EXPECT_TRUE(world.probe->m_args.empty());
  EXPECT_TRUE(world.OptionsRead().empty()) << "nothing is read for a function of a file-system test";

  // The first snapshot emptied the argument table.
  ASSERT_EQ(world.Save().fileName, L"Pontis1.htm");
  // The second page is expected to be the first without its argument table, so the expected text
  // is made by cutting from the table's heading to the end of its closing tag. The 10 is the
  // length of that tag with CR LF, 8 + 2. Both positions are asserted first, because erase throws
  // on npos.
  const size_t tableStart = expected.find("<font size=3><b>Function arguments:");
  const size_t tableEnd = expected.find("</table>\r\n");
  ASSERT_NE(tableStart, std::string::npos);
  ASSERT_NE(tableEnd, std::string::npos);
  expected.erase(tableStart, tableEnd + 10 - tableStart);
  EXPECT_EQ(world.Page(L"Pontis1.htm"), expected);
}

TEST(Snapshot, FunctionCallWithoutArgumentsOrReturnValueShowsNone) {
  SnapshotWorld world;
  world.SetFunctionCall(L"C:\\Work\\Lib\\mathlib", L"Init", L"");

  ASSERT_EQ(world.Save().hr, S_OK);
  const std::string expected = Expected(L"snapshot_function_none.htm");
  EXPECT_EQ(world.Page(), expected);
  // The engine puts the word into its own field as well, not just into the page; the second save
  // then finds it as an ordinary value and must give the same bytes.
  EXPECT_EQ(world.probe->m_bstrReturnValue.str(), L"none");

  ASSERT_EQ(world.Save().fileName, L"Pontis1.htm");
  EXPECT_EQ(world.Page(L"Pontis1.htm"), expected);
}

// A path that starts with "Subject" makes the page read the run's name and id from the runner and
// keeps the test id.
TEST(Snapshot, ArcheonTestReadsItsRunAndShowsOnlyTheProtectedPassword) {
  struct Case {
    const wchar_t* testSet;     // m_strTestSet before
    const wchar_t* setPassword;  // from SetArcheonParams, scrambled or plain
    const wchar_t* password;     // the effective connection's
    std::vector<std::wstring> reads;
    const wchar_t* shownTestSet;
    const wchar_t* connectedWith;
  };
  // The first case has no test set, so the cycle name is read, between the run name and the run
  // id, and kept as the test set; a given one saves that read. For the password, the one from
  // SetArcheonParams wins if there is one, so "unused" must not turn up; the second case has none
  // and falls back to the connection's.
  const Case kCases[] = {
      {L"", L"12345678435753c4f07b", L"unused", {L"db_run_name", L"db_cycle_name", L"db_run_id"}, L"Nightly",
       L"Pontis"},
      {L"Given", L"", L"fr\u00f6m \"host\"", {L"db_run_name", L"db_run_id"}, L"Given", L"fr\u00f6m \"host\""},
      {L"Given", L"plain-pw", L"unused", {L"db_run_name", L"db_run_id"}, L"Given", L"plain-pw"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SnapshotWorld world;
    world.SetTestRun(L"Subject\\Login\\T1");
    world.probe->m_nArcheonTestId = 1234;
    world.probe->m_strTestSet = c.testSet;
    world.probe->m_bstrServer.assign(L"srv");
    world.probe->m_bstrDomain.assign(L"DOM");
    world.probe->m_bstrProject.assign(L"Proj");
    world.probe->m_bstrUser.assign(L"ann");
    world.probe->m_bstrSetPassword.assign(c.setPassword);
    world.probe->m_bstrPassword.assign(c.password);
    auto& options = world.runner->state().options;
    options[L"db_run_name"] = L"Run_7";
    options[L"db_cycle_name"] = L"Nightly";
    // The id is a text to the runner but a number in the page: the leading blank is skipped and
    // reading stops at the first letter, so the script call below gets 42.
    options[L"db_run_id"] = L" 42abc";

    Saved saved = world.Save();
    EXPECT_EQ(saved.hr, S_OK) << "case " << i;
    EXPECT_EQ(saved.fileName, L"Pontis0.htm") << "case " << i;
    EXPECT_EQ(world.OptionsRead(), c.reads) << "case " << i;
    EXPECT_EQ(world.probe->m_strTestSet, c.shownTestSet) << "case " << i;
    EXPECT_EQ(world.probe->m_nArcheonTestId, 1234) << "case " << i;

    const std::string page = world.Page();
    // The expected call stops right before the password, whose protected text cannot be predicted;
    // it is cut out of the page from here instead. Domain and project are passed joined by a dot,
    // and the password is bound to that joined form.
    const std::string call = Utf8(
        L"ReportWrapper.OpenReport(1234, 42, \"Subject\\\\Login\\\\T1\", \"Subject\\\\Login\\\\T1\\\\Run_7\", "
        L"\"srv\", \"DOM.Proj\", \"ann\", \"");
    const size_t at = page.find(call);
    ASSERT_NE(at, std::string::npos) << "case " << i << "\n" << page;
    const size_t passwordStart = at + call.size();
    // The next quote ends the password, since the protected form contains none (see
    // ProtectedFormRoundTrips). It is plain ASCII too, so it can be widened character by character
    // below.
    const std::string shown = page.substr(passwordStart, page.find('"', passwordStart) - passwordStart);
    EXPECT_EQ(shown.rfind("dpapi:", 0), 0u) << "case " << i << ": " << shown;
    EXPECT_EQ(UnprotectPassword(std::wstring(shown.begin(), shown.end()), {L"srv", L"DOM.Proj", L"ann"}),
              c.connectedWith)
        << "case " << i << ": bound to the connection the page passes";
    // For the first case this also means that the word "Pontis" may not occur anywhere in the
    // page's fixed text.
    EXPECT_EQ(page.find(Utf8(c.connectedWith)), std::string::npos) << "case " << i << ": plain password in the page";
    EXPECT_NE(page.find(Lines(std::wstring(L"</font>\n<b>Test set:</b> <i>") + c.shownTestSet +
                              L"</i><br><br>\n<input type")),
              std::string::npos)
        << "case " << i;
  }
}

TEST(Snapshot, FailedRunnerReadsWriteNothing) {
  struct Case {
    const char* name;
    long callKind;
    const wchar_t* testPath;
    const wchar_t* failing;
    HRESULT hr;
    long rc;
    bool outSet;  // the name was chosen before the read failed
  };
  // A read fails by its HRESULT or, with S_OK, by any of the nonzero codes used here, negative or
  // positive. The run id is read last, when the out parameters are already set, so those two cases
  // report an empty name and "HTML"; the earlier reads fail before that and leave both untouched.
  // The cycle name is read because a new engine has no test set.
  const Case kCases[] = {
      {"verify_dir", 0, L"C:\\T", L"verify_dir", E_FAIL, 0, false},
      {"verify_dir by its rc", 0, L"C:\\T", L"verify_dir", S_OK, -10001, false},
      {"db_run_name", 0, L"Subject\\T", L"db_run_name", E_FAIL, 0, false},
      {"db_cycle_name", 0, L"Subject\\T", L"db_cycle_name", S_OK, 1, false},
      {"db_run_id", 0, L"Subject\\T", L"db_run_id", E_FAIL, 0, true},
      {"db_run_id after a function call", 1, L"Subject\\T", L"db_run_id", S_OK, 3, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SnapshotWorld world;
    world.probe->m_nCallKind = c.callKind;
    world.probe->m_bstrTestPath.assign(c.testPath);
    // One entry that a written page would use up; that it is still there afterwards shows that the
    // failed save kept the record.
    world.probe->m_args = {{L"1", L"", 0}};
    world.FailOption(c.failing, c.hr, c.rc);

    Saved saved = world.Save();
    EXPECT_EQ(saved.hr, S_FALSE) << "no page";
    EXPECT_EQ(saved.fileName, c.outSet ? std::optional<std::wstring>(L"") : std::nullopt);
    EXPECT_EQ(saved.kind, c.outSet ? std::optional<std::wstring>(L"HTML") : std::nullopt);
    EXPECT_EQ(world.OptionsRead().back(), c.failing) << "nothing is read after the failed read";
    EXPECT_FALSE(Exists(world.folder.path() + L"\\Pontis0.htm"));
    EXPECT_EQ(world.probe->m_args.size(), 1u) << "the record is left as it was";
  }
}

TEST(Snapshot, WithoutRunnerAPageNeedingNoReadIsStillWritten) {
  SnapshotWorld world;
  // With no runner the results folder cannot be read, so the test run's page fails. The function
  // call after it needs no read, as the test path is on a drive, and gets number 0: the failed
  // save has used up no name.
  world.probe->m_spRunner.reset();
  world.SetTestRun(L"C:\\T");
  Saved saved = world.Save();
  EXPECT_EQ(saved.hr, S_FALSE);
  EXPECT_EQ(saved.fileName, std::nullopt);
  EXPECT_EQ(saved.kind, std::nullopt);

  world.SetFunctionCall(L"C:\\M", L"F", L"1");
  saved = world.Save();
  EXPECT_EQ(saved.hr, S_OK);
  EXPECT_EQ(saved.fileName, L"Pontis0.htm");
  EXPECT_TRUE(Exists(world.folder.path() + L"\\Pontis0.htm"));
}

// No page written is no success: the host gets S_FALSE and no name to link to, while the
// rest of the step happens as for a written page.
TEST(Snapshot, FolderThatCannotBeWrittenGetsNoPage) {
  // The cases share this world, and each save uses up the record, so it is filled again inside the
  // loop.
  SnapshotWorld world;
  const std::wstring aFile = world.folder.path() + L"\\plain.txt";
  WriteBytes(aFile, "x");
  const std::wstring missing = world.folder.path() + L"\\missing";
  // MAX_PATH letters on top of the temporary folder's own path, so over the limit wherever that
  // folder lies.
  const std::wstring tooLong = world.folder.path() + L"\\" + std::wstring(MAX_PATH, L'a');
  struct Case {
    const char* name;
    std::optional<std::wstring> folder;  // nullopt: a null folder
  };
  const Case kCases[] = {
      {"missing folder", missing},
      {"a file, not a folder", aFile},
      {"empty folder", std::wstring()},  // never the root of the current drive
      {"null folder", std::nullopt},
      {"longer than MAX_PATH", tooLong},
      {"missing drive", std::wstring(L"Q:\\pontis-nowhere")},
      {"missing share", std::wstring(L"\\\\pontis-nohost\\share")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    world.SetFunctionCall(L"C:\\M", L"F", L"");
    world.probe->m_args = {{L"1", L"", 0}};
    // A missing optional becomes a null pointer, which is a separate case from the empty string.
    Saved saved = world.Save(c.folder ? c.folder->c_str() : nullptr);
    EXPECT_EQ(saved.hr, S_FALSE);
    // Unlike a failed read of the results folder, this failure comes after the out parameters are
    // set: the name is written as empty, the kind as "HTML".
    EXPECT_EQ(saved.fileName, L"");
    EXPECT_EQ(saved.kind, L"HTML");
    EXPECT_TRUE(world.probe->m_args.empty()) << "the record is used up as for a page";
    EXPECT_EQ(world.probe->m_bstrReturnValue.str(), LoadText(IDS_NONE));
  }
  // Saving must not create the folder that was missing, nor touch the file that stood in its
  // place.
  EXPECT_FALSE(Exists(missing));
  EXPECT_EQ(ReadBytes(aFile), "x");
}

// Whatever allocation fails while the page is made, the host gets S_OK with the page's name
// or S_FALSE; once the kind is written the name is too (empty for no page), so that the host
// never reads a name that was never written. With the trace off and on (the allocation
// sweep), and the engine gives back what it took of the runner.
TEST(Snapshot, AllocationFailureNeverLeavesTheNameUnwritten) {
  for (const bool trace : {false, true}) {
    const std::string label = trace ? "SaveSnapShot, trace on" : "SaveSnapShot, trace off";
    SCOPED_TRACE(label);
    TraceSwitch traceSwitch;
    if (trace) traceSwitch.Set(1);
    // Kept outside the lambda but rebuilt in it for each allocation, so that no state of a
    // half-failed save reaches the next round.
    std::optional<SnapshotWorld> world;
    Bstr untouchedName(L"untouched");
    Bstr untouchedKind(L"untouched");
    // The lambda answers whether to go on: true while the nth allocation was reached and failed,
    // false once a save got through with fewer, which ends the sweep.
    SweepAllocations(label, [&](long nth) {
      world.emplace();
      world->SetTestRun(L"C:\\Work\\Login");
      world->runner->state().options[L"verify_dir"] = L"C:\\Work\\Login\\res1";
      BSTR name = untouchedName.get();
      BSTR kind = untouchedKind.get();
      HRESULT hr = E_UNEXPECTED;
      bool failed = false;
      {
        // The failure is armed around this one call. The world and both strings are made before it
        // and the checks run after it, so their allocations are neither counted nor failed; for
        // the same reason SaveSnapShot is called directly and not through Save, which allocates
        // strings itself.
        FailNthAllocation failure(nth);
        hr = world->helper->SaveSnapShot(world->folder.path().c_str(), 0, 0, &name, 0, &kind, 0);
        failed = failure.failed();
      }
      const bool named = name != untouchedName.get();
      const bool kindSet = kind != untouchedKind.get();
      const std::wstring nameText = named ? Bstr::TakeOver(name).str() : L"";
      if (kindSet) SysFreeString(kind);
      // Both references to the engine have to go before the runner's count is taken, or the engine
      // would still rightly hold its own.
      world->helper.reset();
      world->engine.reset();
      EXPECT_EQ(world->registration.OthersReferences(*world->runner.get()), 1)
          << "allocation " << nth << ": the test's own reference is left, none of the engine's";
      world.reset();
      if (!failed) {
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(nameText, L"Pontis0.htm") << "no page before the allocations were all made";
        return false;
      }
      // The forbidden state is a kind without a name. A name without a kind is allowed, as is
      // neither.
      EXPECT_TRUE(named || !kindSet) << "allocation " << nth << ": a kind without a name";
      // With the trace on, S_OK is a valid answer to a failed allocation; with it off the same
      // answer falls through to the S_FALSE check and fails the test.
      if (trace && hr == S_OK) {
        // A trace line that could not be made is dropped: the page is written all the same.
        EXPECT_EQ(nameText, L"Pontis0.htm") << "allocation " << nth;
        return true;
      }
      EXPECT_EQ(hr, S_FALSE) << "allocation " << nth;
      EXPECT_EQ(nameText, L"") << "allocation " << nth;
      return true;
    });
  }
}

TEST(Snapshot, AllThousandNamesTakenWritesDotHtmOverAnOlderOne) {
  SnapshotWorld world;
  // Empty files are enough: a name counts as taken because the file exists, whatever it holds.
  for (int n = 0; n < 1000; ++n) WriteBytes(world.folder.path() + L"\\Pontis" + std::to_wstring(n) + L".htm", "");
  // The exact comparison below would show any of these bytes left over after the end of the new
  // page.
  WriteBytes(world.folder.path() + L"\\.htm", std::string(4000, 'z'));
  world.SetFunctionCall(L"C:\\Work\\Lib\\mathlib", L"Init", L"");

  Saved saved = world.Save();
  EXPECT_EQ(saved.hr, S_OK);
  EXPECT_EQ(saved.fileName, L".htm");
  EXPECT_EQ(world.Page(L".htm"), Expected(L"snapshot_function_none.htm")) << "the older file is truncated";
}

TEST(Snapshot, NonAsciiTextIsWrittenAsUtf8IntoANonAsciiFolder) {
  SnapshotWorld world;
  TempFolder folder(L"snap\u00e4\u6e2c");
  // Characters of two, three and four UTF-8 bytes. The last one is a surrogate pair in UTF-16 and
  // must come out as the single sequence F0 9F 98 80, not as two halves of three bytes each.
  world.SetTestRun(L"C:\\Z\u00e4hler\\\u6e2c\u8a66\\\U0001F600");
  world.runner->state().options[L"verify_dir"] = L"C:\\r\\l\u00e4uf";

  ASSERT_EQ(world.Save(folder.path().c_str()).fileName, L"Pontis0.htm");
  const std::string page = ReadBytes(folder.path() + L"\\Pontis0.htm");
  EXPECT_NE(page.find("<i>C:\\Z\xC3\xA4hler\\\xE6\xB8\xAC\xE8\xA9\xA6\\\xF0\x9F\x98\x80</i>"), std::string::npos) << page;
  // In the script string the characters are written as they are, too; only the backslashes are
  // doubled.
  EXPECT_NE(page.find("\"C:\\\\Z\xC3\xA4hler\\\\\xE6\xB8\xAC\xE8\xA9\xA6\\\\\xF0\x9F\x98\x80\\\\l\xC3\xA4uf\""),
            std::string::npos);
  EXPECT_EQ(page.rfind("<html>", 0), 0u) << "no byte-order mark";
}

TEST(Snapshot, ValuesShowAsTextAndStayInsideTheScriptString) {
  SnapshotWorld world;
  // The same value goes to two places with different rules. In the script string a quote gets a
  // backslash and "<" becomes \x3C, because a browser ends the script at the first "</script",
  // even inside a string; "&" and the apostrophe stay. In the visible text all of these become
  // HTML entities.
  world.SetTestRun(L"C:\\a\"b</script><b>x");
  world.runner->state().options[L"verify_dir"] = L"C:\\r\\it's & <i>";
  world.probe->m_bstrServer.assign(L"s\"rv\nline\r</SCRIPT");
  world.probe->m_bstrUser.assign(L"u\u2028\u2029\\");
  ASSERT_EQ(world.Save().hr, S_OK);
  const std::string page = world.Page();
  // Domain and project are both empty here and give an empty string, without the joining dot; an
  // empty password likewise stays empty.
  EXPECT_NE(page.find(Utf8(L"ReportWrapper.OpenReport(0, 0, \"C:\\\\a\\\"b\\x3C/script>\\x3Cb>x\", "
                           L"\"C:\\\\a\\\"b\\x3C/script>\\x3Cb>x\\\\it's & \\x3Ci>\", "
                           L"\"s\\\"rv\\nline\\r\\x3C/SCRIPT\", \"\", \"u\\u2028\\u2029\\\\\", \"\")\r\n")),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<i>C:\\a&quot;b&lt;/script&gt;&lt;b&gt;x</i>"), std::string::npos) << page;
  EXPECT_NE(page.find("<i>it&#39;s &amp; &lt;i&gt;</i>"), std::string::npos);
  EXPECT_EQ(page.find("</script>"), page.rfind("</script>")) << "only the page's own end of script";
  EXPECT_EQ(page.find("</SCRIPT"), std::string::npos);

  world.SetFunctionCall(L"C:\\<m>", L"F&G", L"<b>\"bold\"</b>");
  world.probe->m_args = {{L"</td><td>", L"", 0}, {L"", L"'q'", 1}};
  ASSERT_EQ(world.Save().fileName, L"Pontis1.htm");
  const std::string call = world.Page(L"Pontis1.htm");
  EXPECT_NE(call.find(Lines(L"<b>Compiled module:</b> <i>C:\\&lt;m&gt;</i><br><br>\n"
                            L"<b>Function name:</b> <i>F&amp;G</i><br><br>\n"
                            L"<b>Return value:</b> <i>&lt;b&gt;&quot;bold&quot;&lt;/b&gt;</i><br><br>\n")),
            std::string::npos)
      << call;
  EXPECT_NE(call.find("<td align=center>&lt;/td&gt;&lt;td&gt;</td><td align=center>-</td></tr>"), std::string::npos);
  EXPECT_NE(call.find("<td align=center>-</td><td align=center>&#39;q&#39;</td></tr>"), std::string::npos);
}

// The page of a real run: the engine's record of it, not fields set by hand.
TEST(Snapshot, PageOfARealRun) {
  RunWorld world(3);
  // The runner reports running once and then the end of the test, which lets RunEx finish.
  world.runner->state().status_script[3] = {std::wstring(L"LOGICAL_RUNNING"), std::wstring(L"END_OF_TEST")};
  world.runner->state().options[L"verify_dir"] = world.testFolder.path() + L"\\res1";
  ASSERT_EQ(world.RunEx(world.testFolder.path(), 0, 0).hr, S_OK);

  ComPtr<ISnapshotHelper> helper;
  ASSERT_EQ(world.engine.query(IID_ISnapshotHelper, &helper), S_OK);
  TempFolder pages(L"snapshot-run");
  BSTR name = nullptr;
  BSTR kind = nullptr;
  ASSERT_EQ(helper->SaveSnapShot(pages.path().c_str(), 0, 0, &name, 0, &kind, 0), S_OK);
  // The strings belong to the caller, so they are taken over to be freed at the end of the test.
  Bstr ownedName = Bstr::TakeOver(name);
  Bstr ownedKind = Bstr::TakeOver(kind);
  EXPECT_EQ(ownedName.str(), L"Pontis0.htm");
  const std::string page = ReadBytes(pages.path() + L"\\Pontis0.htm");
  // The folder's path goes into the expected text unescaped, so the temporary path must contain no
  // character that HTML needs escaped.
  EXPECT_NE(page.find(Lines(L"<b>Test path:</b> <i>" + world.testFolder.path() +
                            L"</i><br><br>\n<b>Test run name:</b> <i>res1</i><br><br>\n</font>\n<input")),
            std::string::npos)
      << page;
}

const PasswordBinding kBinding{L"archeon.example", L"QA.Shop", L"tester"};

TEST(SnapshotPassword, ProtectedFormRoundTrips) {
  // An empty password is not protected at all: it gives an empty text without the prefix.
  EXPECT_EQ(ProtectPassword(L"", kBinding), L"");
  const wchar_t* const kPasswords[] = {L"\u00e4", L"Pontis", L"p\u00e4ss \"w\\o'rd\"\n", L"\u6e2c\U0001F600", L"0123456789abcdef"};
  for (const wchar_t* password : kPasswords) {
    SCOPED_TRACE(Utf8(password));
    const std::wstring text = ProtectPassword(password, kBinding);
    ASSERT_EQ(text.rfind(L"dpapi:", 0), 0u);
    // The search starts at 6, behind "dpapi:", because the colon is not in the base64 alphabet.
    EXPECT_EQ(text.find_first_not_of(L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=", 6),
              std::wstring::npos)
        << "no character a script string would need escaped";
    EXPECT_EQ(text.find(password), std::wstring::npos);
    EXPECT_EQ(UnprotectPassword(text, kBinding), password);
  }
}

// A protected password opens only the connection it was written for: a page that names
// another server, database or user gets the protected text itself, never the password.
TEST(SnapshotPassword, OpensOnlyForTheConnectionItWasWrittenFor) {
  const std::wstring text = ProtectPassword(L"secret", kBinding);
  // Shows that the text does open with its own binding, so a refusal below is due to the changed
  // binding alone.
  ASSERT_EQ(UnprotectPassword(text, kBinding), L"secret");
  // Every part counts, and letter case does too. The two entries cut in other places give the same
  // characters when the three parts are run together, so they would open if the binding were a
  // plain concatenation without marks between the parts.
  const PasswordBinding kOthers[] = {
      {L"evil.example", L"QA.Shop", L"tester"},
      {L"archeon.example", L"QA.Other", L"tester"},
      {L"archeon.example", L"QA.Shop", L"mallory"},
      {L"", L"", L""},
      // The same characters cut in other places.
      {L"archeon.exampleQA.Shop", L"", L"tester"},
      {L"archeon.example", L"QA.Shoptester", L""},
      {L"ARCHEON.EXAMPLE", L"QA.Shop", L"tester"},
  };
  for (size_t i = 0; i < std::size(kOthers); ++i) {
    EXPECT_EQ(UnprotectPassword(text, kOthers[i]), text) << "case " << i;
  }

  // A blob of the same user's data protection written without this binding (another
  // program's, or a page's of an earlier form) does not open either.
  const std::wstring password = L"secret";
  // The blob's size is in bytes: 6 characters of 2 bytes make 12. The cast is there because
  // DATA_BLOB has no const pointer; the data is just read.
  DATA_BLOB plain{static_cast<DWORD>(password.size() * sizeof(wchar_t)),
                  reinterpret_cast<BYTE*>(const_cast<wchar_t*>(password.data()))};
  DATA_BLOB unbound{};
  // The third argument, the optional entropy, is null: this blob is tied to the user but to no
  // connection.
  ASSERT_TRUE(CryptProtectData(&plain, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &unbound));
  // Base64 needs 4 characters for each begun group of 3 bytes, plus one for the terminating zero:
  // 100 bytes make 34 groups, so 137 characters.
  std::string base64(((unbound.cbData + 2) / 3) * 4 + 1, '\0');
  DWORD size = static_cast<DWORD>(base64.size());
  ASSERT_TRUE(CryptBinaryToStringA(unbound.pbData, unbound.cbData, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF,
                                   &base64[0], &size));
  LocalFree(unbound.pbData);
  // On success the size no longer counts the terminating zero, so this cuts it off; left in, it
  // would make the text invalid for a reason that has nothing to do with the binding.
  base64.resize(size);
  const std::wstring unboundText = L"dpapi:" + std::wstring(base64.begin(), base64.end());
  EXPECT_EQ(UnprotectPassword(unboundText, kBinding), unboundText);
}

TEST(SnapshotPassword, AnyOtherTextComesBackUnchanged) {
  const std::wstring valid = ProtectPassword(L"secret", kBinding);
  std::wstring tampered = valid;
  // The position is well behind the prefix, and the letter is swapped for a different one that
  // base64 also allows. The text thus keeps its form and is refused because the blob no longer
  // decrypts.
  tampered[tampered.size() / 2 + 3] = tampered[tampered.size() / 2 + 3] == L'A' ? L'B' : L'A';
  const std::wstring kTexts[] = {
      L"",
      L"plain password",
      L"dpapi:",
      L"dpapi:QUJD",        // base64, but not an encrypted blob
      L"dpapi:QUJ",         // not a whole group
      L"dpapi:QU=D",        // padding in the middle
      L"dpapi:QUJD\n",      // a line break
      L"Dpapi:" + valid.substr(6),  // the prefix is exact
      valid.substr(1),
      valid + L"QUJD",      // more than the blob
      tampered,
  };
  // Getting the input back is how UnprotectPassword reports that it could not open a text, which
  // also lets plain passwords pass through it unchanged.
  for (size_t i = 0; i < std::size(kTexts); ++i) {
    EXPECT_EQ(UnprotectPassword(kTexts[i], kBinding), kTexts[i]) << "case " << i;
  }
}

}  // namespace
}  // namespace pontis::test
