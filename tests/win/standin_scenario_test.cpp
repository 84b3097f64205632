// The stand-in runner as a scenario player: status scripts, the application's launch and end,
// its main window, the input channel it observes at the start of a run, and the sample tests
// it opens, runs and answers from their descriptions. The window cases need a display.

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/contracts/runner.h"
#include "standins/standin_runner.h"
#include "support/com/owners.h"
#include "tests/win/test_support.h"

namespace pontis::standins {
namespace {

class StandinScenario : public ::testing::Test {
 protected:
  void SetUp() override { live_before_ = StandinObject::LiveObjects(); }
  void TearDown() override { EXPECT_EQ(live_before_, StandinObject::LiveObjects()); }

 private:
  long live_before_ = 0;
};

// A status answer as a text that tells a null text from an empty one.
std::wstring Status(IRunnerAutomation* runner, long kind) {
  Bstr text;
  // A result other than S_OK becomes part of the returned text instead of failing here, so a
  // comparison with an expected status shows the code.
  const HRESULT hr = runner->GetRunnerStatus(kind, 0, text.receive());
  if (hr != S_OK) return L"(hr " + std::to_wstring(hr) + L")";
  return text.get() ? text.str() : L"(null)";
}

// The flag starts at -7, a value no scenario expects, so a call that succeeds without writing its
// answer is noticed. The other -7 values in these tests serve the same end.
long Starting(IRunnerAutomation* runner) {
  long flag = -7;
  EXPECT_EQ(S_OK, runner->IsStarting(0, &flag));
  return flag;
}

// The answers a run's polling gets when it asks as the engine does: kind 3; while that is
// LOGICAL_RUNNING also kind 1; when that is READY, kind 3 once more ("halted" if still running).
std::wstring PollRun(IRunnerAutomation* runner) {
  // Rounds are separated by spaces and the answers within a round by slashes. One busy round
  // followed by the end gives "LOGICAL_RUNNING/BUSY END_OF_TEST".
  std::wstring trace;
  // The limit keeps a run that never ends from hanging the test; its trace then closes with "...".
  for (int poll = 0; poll < 20; ++poll) {
    std::wstring status = Status(runner, 3);
    trace += status;
    if (status == L"LOGICAL_RUNNING") {
      const std::wstring application = Status(runner, 1);
      trace += L"/" + application;
      if (application == L"READY") {
        // This second question takes a further entry from a kind 3 script. If the run ended
        // between the two questions, the new answer replaces the old one and the check below ends
        // the trace normally; if it still says running, the run counts as halted.
        status = Status(runner, 3);
        trace += L"/" + status;
        if (status == L"LOGICAL_RUNNING") return trace + L" halted";
      }
    }
    if (status == L"END_OF_TEST" || status == L"STOPPED" || status == L"(null)") return trace;
    trace += L" ";
  }
  return trace + L"...";
}

// Both the call result and the return code must report success. These are EXPECT checks, so after
// a failure the helper still returns whatever text arrived.
std::wstring Option(IRunnerAutomation* runner, const wchar_t* name) {
  Bstr value;
  long rc = -7;
  EXPECT_EQ(S_OK, runner->GetRunnerOption(Bstr(name).get(), value.receive(), 0, &rc));
  EXPECT_EQ(0, rc);
  return value.str();
}

// Returns at most the first 4096 bytes, decoded from UTF-8. A file that cannot be opened gives
// "(missing)", which keeps it apart from an empty file.
std::wstring ReadFileText(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return L"(missing)";
  char buffer[4096];
  DWORD read = 0;
  ReadFile(file, buffer, sizeof(buffer), &read, nullptr);
  CloseHandle(file);
  // UTF-8 never decodes to more UTF-16 units than it has bytes, so a buffer of that many units is
  // enough. The resize then cuts it to the units really written, which is zero for an empty file.
  std::wstring text(read, L'\0');
  text.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, buffer, static_cast<int>(read), &text[0],
                                                      static_cast<int>(read))));
  return text;
}

// Writes the bytes unchanged, so a test controls its own line endings, and replaces an existing
// file. A failed ASSERT leaves this helper but not the calling test.
void WriteFileText(const std::wstring& path, const std::string& text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

// A copy of the sample test at samples\<relative> (beside the test program) in target.
void CopySample(const std::wstring& relative, const std::wstring& target) {
  // CreateDirectoryW makes just the last level, so the parent of target must exist already. A
  // target that is already there is accepted.
  ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  const std::wstring source = test::ProgramFolder() + L"\\samples\\" + relative + L"\\kovrin-test.ini";
  ASSERT_TRUE(CopyFileW(source.c_str(), (target + L"\\kovrin-test.ini").c_str(), FALSE)) << Utf8(source);
}

// Both class and title must match. The search covers the top-level windows of the whole desktop,
// so a matching window of another process would be found too.
HWND FindMainWindow() { return FindWindowW(L"CRVWClass", L"CRV"); }

TEST_F(StandinScenario, StatusScriptsTakeTheirEntriesInTurnAndRepeatTheLast) {
  ComPtr<StandinRunner> runner = StandinRunner::Create(3);
  RunnerState& s = runner->state();
  // The four entries cover an ordinary text, a null text, an empty text and the final status. Kind
  // 3 is asked five times below, so the fifth answer has to repeat the fourth.
  s.status_script[3] = {std::wstring(L"LOGICAL_RUNNING"), std::nullopt, std::wstring(), std::wstring(L"END_OF_TEST")};
  s.status_script[1] = {std::wstring(L"BUSY"), std::nullopt};
  s.status[1] = L"ignored while kind 1 has a script";
  s.status[5] = L"from the status map";

  const struct {
    long kind;
    const wchar_t* expected;
  } cases[] = {
      {3, L"LOGICAL_RUNNING"}, {1, L"BUSY"},        {3, L"(null)"}, {1, L"(null)"},
      {3, L""},                {3, L"END_OF_TEST"}, {3, L"END_OF_TEST"}, {1, L"(null)"},
      {5, L"from the status map"}, {2, L""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].expected, Status(runner.get(), cases[i].kind)) << "case " << i;
  }
  // The last entry stays in the script instead of being removed, which is what makes it repeat.
  EXPECT_EQ(1u, s.status_script[3].size());

  // A failing answer is a null text and takes no entry.
  s.status_script[3] = {std::wstring(L"LOGICAL_RUNNING"), std::wstring(L"STOPPED")};
  runner->SetResult("GetRunnerStatus", E_FAIL);
  // The out argument starts as a real string so that the nulling is visible. The runner overwrites
  // the pointer without freeing the string, so the second pointer is kept to free it.
  BSTR text = SysAllocString(L"caller's");
  BSTR callers = text;
  EXPECT_EQ(E_FAIL, runner->GetRunnerStatus(3, 0, &text));
  EXPECT_EQ(nullptr, text);
  SysFreeString(callers);
  runner->SetResult("GetRunnerStatus", S_OK);
  // The first entry is still there, so the failed call above did not consume it.
  EXPECT_EQ(L"LOGICAL_RUNNING", Status(runner.get(), 3));
}

TEST_F(StandinScenario, LaunchStartsTheApplicationAfterItsStartingPollsAndCloseEndsIt) {
  ComPtr<StandinRunner> runner = StandinRunner::Create(2);
  IRunnerAutomation2* r = runner.get();
  RunnerState& s = runner->state();
  s.app_running = false;
  // Two starting polls mean that IsStarting answers 1 twice; the third call answers 0 and is the
  // one that sets app_running.
  s.starting_polls = 2;
  s.loaded_addins = L"OLD";
  // A script is present from the beginning, yet kind 1 answers an empty text until the application
  // is up. The READY entry is not lost in the meantime.
  s.status_script[1] = {std::wstring(L"READY")};

  EXPECT_EQ(L"", Status(r, 1));
  ASSERT_EQ(S_OK, r->LaunchRunner(Bstr(L"-x -addins WEB,VB -silent_init").get()));
  // The add-ins are taken from the command line during the launch itself, before the application
  // counts as running.
  EXPECT_EQ(L"WEB,VB", s.loaded_addins);
  EXPECT_EQ(L"", Status(r, 1));
  EXPECT_EQ(1, Starting(r));
  EXPECT_EQ(1, Starting(r));
  EXPECT_FALSE(s.app_running);
  EXPECT_EQ(0, Starting(r));
  EXPECT_TRUE(s.app_running);
  EXPECT_EQ(L"READY", Status(r, 1));
  // Once up, IsStarting answers from the state again.
  s.starting = 5;
  EXPECT_EQ(5, Starting(r));
  s.starting = 0;

  long rc = -7;
  ASSERT_EQ(S_OK, r->CloseRunner(0, 0, &rc));
  EXPECT_FALSE(s.app_running);
  EXPECT_EQ(L"", Status(r, 1));
  EXPECT_EQ(L"END_OF_TEST", Status(r, 3)) << "other kinds still answer";

  // No starting polls: up at once. "none" loads no add-ins; no -addins keeps them.
  s.starting_polls = 0;
  ASSERT_EQ(S_OK, r->LaunchRunner(Bstr(L"-addins none -silent_init").get()));
  EXPECT_TRUE(s.app_running);
  EXPECT_EQ(L"", s.loaded_addins);
  EXPECT_EQ(0, Starting(r));
  s.loaded_addins = L"KEPT";
  ASSERT_EQ(S_OK, r->LaunchRunner(Bstr(L"-silent_init").get()));
  EXPECT_EQ(L"KEPT", s.loaded_addins);

  // A refused launch or close changes nothing.
  runner->SetResult("CloseRunner", S_OK, -1);
  ASSERT_EQ(S_OK, r->CloseRunner(0, 0, &rc));
  EXPECT_TRUE(s.app_running);
  runner->SetResult("CloseRunner", S_OK);
  ASSERT_EQ(S_OK, r->CloseRunner(0, 0, &rc));
  runner->SetResult("LaunchRunner", E_ACCESSDENIED);
  EXPECT_EQ(E_ACCESSDENIED, r->LaunchRunner(Bstr(L"-addins WEB").get()));
  EXPECT_FALSE(s.app_running);
  EXPECT_EQ(L"KEPT", s.loaded_addins);
  // The refused launch is counted as well: three that succeeded and one that was denied. Calls are
  // logged whatever their result.
  EXPECT_EQ(4u, runner->log().Count("LaunchRunner"));
  EXPECT_EQ((Call{"LaunchRunner", {L"-addins WEB"}}), *runner->log().Last("LaunchRunner"));
}

TEST_F(StandinScenario, MainWindowExistsWhileTheApplicationRunsAndShowsIt) {
  // A leftover window would satisfy the later searches and make them meaningless, so the test
  // stops here.
  ASSERT_EQ(nullptr, FindMainWindow()) << "a main window is left over";
  ComPtr<StandinRunner> runner = StandinRunner::Create(3);
  IRunnerAutomation* r = runner.get();
  // This value is the answer while no real window exists. It comes back after the application
  // closes.
  runner->state().window = 34;
  long window = 0;
  ASSERT_EQ(S_OK, r->GetRunnerWindow(0, &window));
  EXPECT_EQ(34, window);

  runner->SetWindowShown(true);
  const HWND shown = FindMainWindow();
  ASSERT_NE(nullptr, shown) << "no window: is there a display?";
  EXPECT_EQ(shown, runner->main_window());
  ASSERT_EQ(S_OK, r->GetRunnerWindow(0, &window));
  // Window handles have 32 significant bits even on 64-bit Windows, so the cast to long loses
  // nothing.
  EXPECT_EQ(static_cast<long>(reinterpret_cast<LONG_PTR>(shown)), window);

  // Another thread finds it and gets answers from it (its title is asked by message).
  std::wstring seen;
  // This thread waits in join and handles no messages meanwhile. The title can therefore arrive
  // only if the window belongs to a different thread that runs a message loop; a window owned by
  // the test thread would run into the timeout.
  std::thread other([&] {
    wchar_t title[16] = {};
    HWND found = FindMainWindow();
    if (found && SendMessageTimeoutW(found, WM_GETTEXT, std::size(title), reinterpret_cast<LPARAM>(title),
                                     SMTO_ABORTIFHUNG, 5000, nullptr)) {
      seen = title;
    }
  });
  // The other thread writes to a local captured by reference, so it must have finished before that
  // local is read.
  other.join();
  EXPECT_EQ(L"CRV", seen);

  long rc = -7;
  ASSERT_EQ(S_OK, r->CloseRunner(0, 0, &rc));
  EXPECT_EQ(nullptr, FindMainWindow());
  ASSERT_EQ(S_OK, r->GetRunnerWindow(0, &window));
  EXPECT_EQ(34, window);

  // A launch brings the window back once the application is up.
  runner->state().starting_polls = 1;
  ASSERT_EQ(S_OK, r->LaunchRunner(Bstr(L"-silent_init").get()));
  EXPECT_EQ(nullptr, FindMainWindow());
  EXPECT_EQ(1, Starting(r));
  EXPECT_EQ(nullptr, FindMainWindow());
  EXPECT_EQ(0, Starting(r));
  EXPECT_NE(nullptr, FindMainWindow());

  // State changed directly takes effect with SyncWindow; the runner's end ends the window.
  runner->state().show_window = false;
  runner->SyncWindow();
  EXPECT_EQ(nullptr, FindMainWindow());
  runner->SetWindowShown(true);
  EXPECT_NE(nullptr, FindMainWindow());
  // The raw pointer r dangles from here on and must not be used again.
  runner.reset();
  EXPECT_EQ(nullptr, FindMainWindow());
}

LRESULT CALLBACK PlainWindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(window, message, wparam, lparam);
}

TEST_F(StandinScenario, RunStartRecordsTheInputChannelTitle) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = &PlainWindowProcedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"HalonSinchroniLekabaltHodaot";
  RegisterClassW(&windowClass);  // another test may have registered the class already
  // The window is created without WS_VISIBLE and stays hidden, but a search by class or title
  // still finds it. If the registration above failed because the class exists, this call uses the
  // existing class.
  HWND channel = CreateWindowExW(0, L"HalonSinchroniLekabaltHodaot", L"ZinorKnisaClosedByKelTest", WS_POPUP, 0,
                                 0, 10, 10, nullptr, nullptr, windowClass.hInstance, nullptr);
  ASSERT_NE(nullptr, channel) << "no window: is there a display?";

  ComPtr<StandinRunner> runner = StandinRunner::Create(2);
  long rc = -7;
  ASSERT_EQ(S_OK, runner->RunOpenTestEx(0, 0, 0, Bstr(L"").get(), 0, &rc));
  EXPECT_EQ(L"ZinorKnisaClosedByKelTest", runner->state().input_channel_title_at_start);
  // Changing the title between two runs shows that it is read anew at the start of a run, through
  // RunOpenTest as well as RunOpenTestEx.
  SetWindowTextW(channel, L"ZinorKnisaPatuach");
  Variant none;
  ASSERT_EQ(S_OK, runner->RunOpenTest(none.get(), 0, &rc));
  EXPECT_EQ(L"ZinorKnisaPatuach", runner->state().input_channel_title_at_start);
  DestroyWindow(channel);
  // With the window gone, the start still succeeds and the recorded title becomes empty rather
  // than keeping the previous one.
  ASSERT_EQ(S_OK, runner->RunOpenTestEx(0, 0, 0, Bstr(L"").get(), 0, &rc));
  EXPECT_EQ(L"", runner->state().input_channel_title_at_start);
}

TEST_F(StandinScenario, FileSystemSampleRunsWithItsDescriptionAndWritesItsResults) {
  test::TempFolder temp(L"scenario");
  const std::wstring test = temp.path() + L"\\Login";
  CopySample(L"Login", test);
  ComPtr<StandinRunner> runner = StandinRunner::Create(3);
  IRunnerAutomation3* r = runner.get();
  // This is the fallback answer for paths without a description. The sample's own parameter names
  // must win over it.
  runner->state().test_params = L"from\tstate";
  long rc = -7;
  Bstr text;

  // The description answers for its path before and after the opening.
  ASSERT_EQ(S_OK, r->GetTestAddins(Bstr(test).get(), text.receive(), 0, &rc));
  EXPECT_EQ(L"WEB", text.str());
  ASSERT_EQ(S_OK, r->GetTestParams(Bstr(temp.path()).get(), 0, text.receive()));
  EXPECT_EQ(L"from\tstate", text.str()) << "a folder without a description";
  ASSERT_EQ(S_OK, r->OpenTest(Bstr(test).get(), Bstr(L"exp").get(), 0, 0, &rc));
  EXPECT_EQ(0, rc);
  ASSERT_EQ(S_OK, r->GetTestParams(Bstr(test).get(), 0, text.receive()));
  EXPECT_EQ(L"user\tpassword", text.str());

  ASSERT_EQ(S_OK, r->SetResultsLocation(Bstr(test + L"\\res").get(), 1, 0, 0, &rc));
  // The text is a series of name and value pairs, each part introduced by !$$@ and the value
  // enclosed in quotes. Only the outer quotes are dropped: "alice" gives alice, while "a "b""
  // gives a "b" with its inner quotes kept, as the results file below shows.
  ASSERT_EQ(S_OK, r->RunOpenTestEx(0, 0, 2, Bstr(L"!$$@user!$$@\"alice\"!$$@password!$$@\"a \"b\"\"").get(), 0, &rc));
  EXPECT_EQ(0, rc);
  EXPECT_EQ(L"LOGICAL_RUNNING/BUSY LOGICAL_RUNNING/BUSY LOGICAL_RUNNING/BUSY END_OF_TEST", PollRun(r));
  EXPECT_EQ(L"READY", Status(r, 1));
  long failed = -7;
  ASSERT_EQ(S_OK, r->GetRunResult(&failed, 0, &rc));
  EXPECT_EQ(0, failed);
  EXPECT_EQ(test + L"\\res", Option(r, L"verify_dir"));
  EXPECT_EQ(L"test=" + test + L"\r\noutcome=passed\r\nparam.user=alice\r\nparam.password=a \"b\"\r\n",
            ReadFileText(test + L"\\res\\results.txt"));

  // Without a location the runner picks the first free resN; generation 1 passes values by
  // position.
  CreateDirectoryW((test + L"\\res1").c_str(), nullptr);
  // Element 1 is left empty on purpose. The description names two parameters, so the values become
  // user=bob, an empty password and, for lack of a third name, param.3=42.
  SafeArray values = SafeArray::OfVariants(3);
  {
    VariantArrayAccess elements(values.get());
    Variant::FromText(L"bob").release(&elements[0]);
    Variant::FromLong(42).release(&elements[2]);
  }
  Variant parameters;
  V_VT(parameters.get()) = VT_ARRAY | VT_VARIANT;
  // Releasing the array hands it to the variant, which now frees it; keeping both owners would
  // free it twice.
  V_ARRAY(parameters.get()) = values.release();
  ASSERT_EQ(S_OK, r->RunOpenTest(parameters.get(), 0, &rc));
  EXPECT_EQ(0, rc);
  EXPECT_EQ(test + L"\\res2", Option(r, L"verify_dir"));
  EXPECT_EQ(L"test=" + test + L"\r\noutcome=passed\r\nparam.user=bob\r\nparam.password=\r\nparam.3=42\r\n",
            ReadFileText(test + L"\\res2\\results.txt"));

  // Results that cannot be written refuse the start, with a reason.
  WriteFileText(temp.path() + L"\\file", "x");
  ASSERT_EQ(S_OK, r->SetResultsLocation(Bstr(temp.path() + L"\\file\\res").get(), 1, 0, 0, &rc));
  ASSERT_EQ(S_OK, r->RunOpenTestEx(0, 0, 0, Bstr(L"").get(), 0, &rc));
  // The refusal comes in the return code while the call itself gives S_OK, so callers have to look
  // at both.
  EXPECT_EQ(-10001, rc);
  ASSERT_EQ(S_OK, r->GetLastErrorText(text.receive(), 0, &rc));
  EXPECT_EQ(L"Cannot write the results to " + temp.path() + L"\\file\\res", text.str());

  // Opening a test without a description leaves the sample behind: runs start as before.
  ASSERT_EQ(S_OK, r->OpenTest(Bstr(temp.path()).get(), Bstr(L"exp").get(), 0, 0, &rc));
  // The earlier sample runs worked through status scripts; without clearing them, leftover entries
  // could answer instead of the default END_OF_TEST.
  runner->state().status_script.clear();
  ASSERT_EQ(S_OK, r->RunOpenTestEx(0, 0, 0, Bstr(L"").get(), 0, &rc));
  EXPECT_EQ(0, rc);
  EXPECT_EQ(L"END_OF_TEST", PollRun(r));
}

TEST_F(StandinScenario, SampleOutcomesScriptTheRun) {
  test::TempFolder temp(L"outcomes");
  const struct {
    const char* description;
    const wchar_t* polls;
    long failed;
    const wchar_t* error;
  } cases[] = {
      {"outcome=passed\nrunning_polls=1\n", L"LOGICAL_RUNNING/BUSY END_OF_TEST", 0, L""},
      {"outcome=failed\r\nrunning_polls=0\r\n", L"END_OF_TEST", 1, L""},
      {"; stopped by the user\noutcome=stopped\nlast_error=Stopped by user\n",
       L"LOGICAL_RUNNING/BUSY LOGICAL_RUNNING/BUSY STOPPED", 0, L"Stopped by user"},
      {"outcome=halted\nrunning_polls=1\n",
       L"LOGICAL_RUNNING/BUSY LOGICAL_RUNNING/READY/LOGICAL_RUNNING halted", 0, L""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const std::wstring test = temp.path() + L"\\t" + std::to_wstring(i);
    ASSERT_TRUE(CreateDirectoryW(test.c_str(), nullptr));
    // A fresh folder and a fresh runner per case keep scripts and error texts from carrying over
    // to the next one.
    WriteFileText(test + L"\\kovrin-test.ini", cases[i].description);
    ComPtr<StandinRunner> runner = StandinRunner::Create(2);
    IRunnerAutomation2* r = runner.get();
    long rc = -7;
    ASSERT_EQ(S_OK, r->OpenTest(Bstr(test).get(), Bstr(L"exp").get(), 0, 0, &rc));
    ASSERT_EQ(0, rc);
    ASSERT_EQ(S_OK, r->RunOpenTestEx(0, 0, 0, Bstr(L"").get(), 0, &rc));
    ASSERT_EQ(0, rc);
    EXPECT_EQ(cases[i].polls, PollRun(r));
    long failed = -7;
    ASSERT_EQ(S_OK, r->GetRunResult(&failed, 0, &rc));
    // Only the failed outcome counts as a failure here; stopped and halted runs report 0.
    EXPECT_EQ(cases[i].failed, failed);
    Bstr error;
    ASSERT_EQ(S_OK, r->GetLastErrorText(error.receive(), 0, &rc));
    EXPECT_EQ(cases[i].error, error.str());
    // An abort ends any run with STOPPED.
    ASSERT_EQ(S_OK, r->AbortRun(0, &rc));
    EXPECT_EQ(L"STOPPED", Status(r, 3));
    EXPECT_EQ(L"READY", Status(r, 1));
  }

  // A description with a key the format does not know cannot be opened.
  const std::wstring bad = temp.path() + L"\\bad";
  ASSERT_TRUE(CreateDirectoryW(bad.c_str(), nullptr));
  WriteFileText(bad + L"\\kovrin-test.ini", "outcome=passed\nparameters=a,b\n");
  ComPtr<StandinRunner> runner = StandinRunner::Create(2);
  long rc = -7;
  ASSERT_EQ(S_OK, runner->OpenTest(Bstr(bad).get(), Bstr(L"exp").get(), 0, 0, &rc));
  // The opening is refused through the return code, and the reason, with the folder and the
  // offending key, is kept for GetLastErrorText.
  EXPECT_EQ(-1, rc);
  Bstr error;
  ASSERT_EQ(S_OK, runner->GetLastErrorText(error.receive(), 0, &rc));
  EXPECT_EQ(L"Invalid test description in " + bad + L": unknown key parameters", error.str());
}

TEST_F(StandinScenario, ArcheonSamplesAreFoundByPathAndByIdAndNameTheirRuns) {
  test::TempFolder temp(L"archeon");
  const std::wstring archeon = temp.path() + L"\\Archeon";
  // The levels are created one by one because CopySample makes just the last folder of its target.
  CreateDirectoryW(archeon.c_str(), nullptr);
  CreateDirectoryW((archeon + L"\\Tests").c_str(), nullptr);
  CopySample(L"Archeon\\Tests\\Checkout", archeon + L"\\Tests\\Checkout");
  ComPtr<StandinRunner> runner = StandinRunner::Create(3);
  IRunnerAutomation3* r = runner.get();
  // This folder takes the place of Subject in a test path: Subject\Tests\Checkout is looked up as
  // Tests\Checkout beneath it.
  runner->state().archeon_folder = archeon;
  long rc = -7;
  Bstr text;

  ASSERT_EQ(S_OK, r->OpenArcheonTest(Bstr(L"Subject\\Tests\\Checkout").get(), Bstr(L"exp").get(), 0, 0, &rc));
  EXPECT_EQ(0, rc);
  ASSERT_EQ(S_OK, r->GetTestParams(Bstr(L"Subject\\Tests\\Checkout").get(), 0, text.receive()));
  EXPECT_EQ(L"item\tquantity", text.str());
  // The run name is left empty, so the runner makes one up, Run_1. The later SetArcheonRun gives a
  // name, which is used as it is.
  ASSERT_EQ(S_OK, r->SetArcheonRunEx(Bstr(L"").get(), Bstr(L"Set A").get(), 1, 1, 0, 0, &rc));
  ASSERT_EQ(S_OK, r->RunOpenTestEx(0, 0, 1, Bstr(L"!$$@item!$$@\"pen\"").get(), 0, &rc));
  EXPECT_EQ(0, rc);
  EXPECT_EQ(L"LOGICAL_RUNNING/BUSY LOGICAL_RUNNING/BUSY END_OF_TEST", PollRun(r));
  long failed = -7;
  ASSERT_EQ(S_OK, r->GetRunResult(&failed, 0, &rc));
  EXPECT_EQ(1, failed);
  EXPECT_EQ(L"Run_1", Option(r, L"db_run_name"));
  EXPECT_EQ(L"Set A", Option(r, L"db_cycle_name"));
  EXPECT_EQ(L"1", Option(r, L"db_run_id"));
  // A run of this kind reports its place through the db_ options and leaves the results folder
  // empty.
  EXPECT_EQ(L"", Option(r, L"verify_dir"));

  ASSERT_EQ(S_OK, r->OpenArcheonTestById(1001, Bstr(L"").get(), Bstr(L"exp").get(), 0, 0, &rc));
  EXPECT_EQ(0, rc);
  ASSERT_EQ(S_OK, r->SetArcheonRun(Bstr(L"Nightly").get(), Bstr(L"Set B").get(), 1, 0, 0, &rc));
  ASSERT_EQ(S_OK, r->RunOpenTestEx(0, 0, 0, Bstr(L"").get(), 0, &rc));
  EXPECT_EQ(L"Nightly", Option(r, L"db_run_name"));
  EXPECT_EQ(L"Set B", Option(r, L"db_cycle_name"));
  // The run id goes on counting within the same runner, also when the test was opened by id and
  // the run has its own name.
  EXPECT_EQ(L"2", Option(r, L"db_run_id"));

  // Tests that are not there, by path or by id, and paths that are not Archeon paths.
  const wchar_t* missing[] = {L"Subject\\Tests\\Missing", L"SubjectTests\\Checkout", L"C:\\Tests\\Checkout"};
  for (size_t i = 0; i < std::size(missing); ++i) {
    ASSERT_EQ(S_OK, r->OpenArcheonTest(Bstr(missing[i]).get(), Bstr(L"exp").get(), 0, 0, &rc));
    EXPECT_EQ(-1, rc) << "case " << i;
  }
  ASSERT_EQ(S_OK, r->OpenArcheonTestById(5, Bstr(L"").get(), Bstr(L"exp").get(), 0, 0, &rc));
  EXPECT_EQ(-1, rc);
  // A configured refusal wins over the sample.
  runner->SetResult("OpenArcheonTest", S_OK, -10450);
  ASSERT_EQ(S_OK, r->OpenArcheonTest(Bstr(L"Subject\\Tests\\Checkout").get(), Bstr(L"exp").get(), 0, 0, &rc));
  EXPECT_EQ(-10450, rc);
}

TEST_F(StandinScenario, FunctionOutArgumentsAreWrittenIntoTheArgumentArray) {
  ComPtr<StandinRunner> runner = StandinRunner::Create(1);
  // Two out values meet an array of three, so elements 0 and 1 are overwritten and element 2 keeps
  // its "b".
  runner->state().function_out_args = {L"one", L"two"};
  runner->state().function_value = L"ret";
  SafeArray array = SafeArray::OfVariants(3);
  {
    VariantArrayAccess elements(array.get());
    Variant::FromText(L"a").release(&elements[0]);
    Variant::FromText(L"b").release(&elements[2]);
  }
  Variant args;
  V_VT(args.get()) = VT_ARRAY | VT_VARIANT;
  V_ARRAY(args.get()) = array.release();
  Bstr value;
  long rc = -7;
  ASSERT_EQ(S_OK, runner->CallModuleFunction(Bstr(L"F").get(), args.get(), value.receive(), 0, &rc));
  EXPECT_EQ(L"ret", value.str());
  EXPECT_EQ(L"[\"one\", \"two\", \"b\"]", RenderVariant(args.get()));
  // The log holds the arguments as they were passed in, with element 1 still empty, so they are
  // recorded before the out values are written.
  EXPECT_EQ((Call{"CallModuleFunction", {L"F", L"[\"a\", (empty), \"b\"]", L"0"}}), runner->log().calls().back());
}

TEST_F(StandinScenario, LoadedModuleNamesTheArgumentsOfItsFunctions) {
  test::TempFolder temp(L"scenario-module");
  const std::wstring module = temp.path() + L"\\Shop.kms";
  {
    // The inner block closes the file, and so flushes it, before the runner reads it.
    std::ofstream file(module.c_str(), std::ios::binary);
    // The module mixes line endings, an indented declaration, a comment line and the out and inout
    // markers, none of which may show up in the parameter names.
    file << "; a module\r\nfunction Pay(amount, out receipt, inout card)\r\n  function Empty()\n";
  }
  ComPtr<StandinRunner> runner = StandinRunner::Create(3);
  IRunnerAutomation3* r = runner.get();
  runner->state().function_params = L"from\tstate";
  std::wstring doubled = module;
  // Doubles the backslashes of the path, so C:\a becomes C:\\a. The search resumes two characters
  // on, past the pair just made; otherwise it would find the same backslash forever. LoadModule
  // has to accept this spelling.
  for (size_t at = doubled.find(L'\\'); at != std::wstring::npos; at = doubled.find(L'\\', at + 2)) doubled.insert(at, 1, L'\\');
  const auto params = [&](const wchar_t* function) {
    Bstr names;
    EXPECT_EQ(S_OK, r->GetFunctionParams(Bstr(function).get(), 0, names.receive()));
    return names.str();
  };
  EXPECT_EQ(L"from\tstate", params(L"Pay")) << "nothing loaded yet";
  long rc = -7;
  ASSERT_EQ(S_OK, r->LoadModule(Bstr(doubled).get(), 0, &rc));
  EXPECT_EQ(0, rc);
  EXPECT_EQ(L"amount\treceipt\tcard", params(L"Pay"));
  // A declared function without parameters answers an empty text, unlike an undeclared one, which
  // gets the fallback from the state.
  EXPECT_EQ(L"", params(L"Empty"));
  EXPECT_EQ(L"from\tstate", params(L"Other")) << "a function the module does not declare";
  // A load that fails leaves the module loaded before.
  runner->SetResult("LoadModule", S_OK, -1);
  ASSERT_EQ(S_OK, r->LoadModule(Bstr(doubled).get(), 0, &rc));
  EXPECT_EQ(L"amount\treceipt\tcard", params(L"Pay"));
}

}  // namespace
}  // namespace pontis::standins
