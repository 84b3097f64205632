// Where a test run takes its test and puts its results: locating the test through the host,
// opening it in the runner (file system or Archeon), the results folder and its numbered
// names, the Archeon test set, run name and test-set entry, the run mode from the host
// options, and the minimized and close flags of the two run methods.

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "support/com/owners.h"
#include "tests/win/run_world.h"

namespace pontis::test {
namespace {

using standins::Call;
using standins::Location;
using standins::StandinRunner;

// Starts with the root name, so the engine takes it as an Archeon path and does not ask the file
// locator. It is also the key under which the cases store the host's id of the test, and the
// not-in-Archeon message below spells it out in full, so the two literals must change together.
const wchar_t kArcheonTest[] = L"Subject\\Tests\\Login";

std::string Utf8(const std::wstring& text) { return standins::Utf8(text); }

// Hands the engine its rack again after a case has changed what the rack holds. A failed ASSERT
// leaves only this helper, not the test that called it: the failure is recorded and the caller
// goes on.
void Reattach(RunWorld& world) {
  ComPtr<IObjectRackClient> client;
  ASSERT_EQ(world.engine.query(IID_IObjectRackClient, &client), S_OK);
  ASSERT_EQ(client->SetRack(world.host.rack_unknown()), S_OK);
}

// The host is connected to Archeon, so that the runner can be connected for Archeon tests.
void ConnectHost(RunWorld& world) {
  auto& archeon = world.host.archeon().state();
  archeon.connected = 1;
  archeon.server = L"srv";
  archeon.project = L"Proj";
  archeon.user = L"u";
  archeon.password = L"pw";
}

// Each literal is turned into a wstring by the vector's range constructor, so the result compares
// directly with the arguments a log entry holds. A null pointer may not be passed.
std::vector<std::wstring> Args(std::initializer_list<const wchar_t*> args) {
  return std::vector<std::wstring>(args.begin(), args.end());
}

// True for a file as well as for a folder. Any failure of the query, not just a missing path,
// counts as absent.
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Creates the last part of the path only, and fails when something of that name is already there,
// so leftovers of an earlier case show up as a failure here.
void MakeFolder(const std::wstring& path) { ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << Utf8(path); }

// The file is left empty. CREATE_NEW refuses an existing name, so a case cannot silently work on a
// file that another one left behind.
void MakeFile(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << Utf8(path);
  // The file was opened without sharing, so it has to be closed before the engine or the clean-up
  // of a case can open or delete it.
  CloseHandle(file);
}

// The engine keeps the folder for the runs that follow, not just for the next one; the
// invalid-character test relies on this when it runs twice after one call.
void SetResultsFolder(RunWorld& world, const std::wstring& folder) {
  Bstr value(folder);
  ASSERT_EQ(world.engine->SetResultsFolder(value.get()), S_OK);
}

// Each case prepares its own world and names the path to run. A path that was looked up or taken
// as given but does not exist ends in STG_E_PATHNOTFOUND with a message, while a failing locator's
// HRESULT comes back as it is, without text. An engine without a rack gives E_FAIL without text,
// even for a folder that exists.
TEST(RunLocation, TestThatCannotBeLocatedNeverReachesTheRunner) {
  struct Case {
    const char* name;
    std::function<std::wstring(RunWorld&)> setup;  // answers the path to run
    HRESULT hr;
    std::wstring description;
  };
  const std::vector<Case> cases = {
      {"file-system test missing", [](RunWorld& w) { return w.testFolder.path() + L"\\missing"; },
       STG_E_PATHNOTFOUND, L"Test does not exist."},
      {"located file-system path missing",
       [](RunWorld& w) {
         // The locator succeeds here, but the file-system path it answers leads nowhere. This
         // shows that the located path is checked for existence, not just the one the host passed.
         w.host.file_locator().Map(L"Login", Location{w.testFolder.path() + L"\\gone", L""});
         return std::wstring(L"Login");
       },
       STG_E_PATHNOTFOUND, L"Test does not exist."},
      {"file locator fails",
       [](RunWorld& w) {
         // The third member is the HRESULT the lookup answers. Both paths are empty, and still the
         // caller sees E_ACCESSDENIED and not the missing-test error.
         w.host.file_locator().Map(L"Login", Location{L"", L"", E_ACCESSDENIED});
         return std::wstring(L"Login");
       },
       E_ACCESSDENIED, L""},
      // Only a path that starts with the root name, case-sensitively, is an Archeon path.
      {"root name later in the path", [](RunWorld&) { return std::wstring(L"C:\\Subject\\t"); },
       STG_E_PATHNOTFOUND, L"Test does not exist."},
      {"root name in lower case", [](RunWorld&) { return std::wstring(L"subject\\t"); }, STG_E_PATHNOTFOUND,
       L"Test does not exist."},
      {"engine detached",
       [](RunWorld& w) {
         // The folder returned below does exist, so the failure can only come from the missing
         // rack.
         ComPtr<IObjectRackClient> client;
         w.engine.query(IID_IObjectRackClient, &client);
         client->SetRack(nullptr);
         return w.testFolder.path();
       },
       E_FAIL, L""},
      {"engine detached, Archeon path",
       [](RunWorld& w) {
         // An Archeon path needs no lookup by the locator, yet the run still cannot go ahead
         // without a host.
         ComPtr<IObjectRackClient> client;
         w.engine.query(IID_IObjectRackClient, &client);
         client->SetRack(nullptr);
         return std::wstring(kArcheonTest);
       },
       E_FAIL, L""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.name);
    RunWorld world(3);
    // Has to come before the run: besides naming the path, the setup fills the locator or detaches
    // the engine.
    const std::wstring path = c.setup(world);
    const RunOutcome outcome = world.RunEx(path, -1, 0);
    EXPECT_EQ(outcome.hr, c.hr);
    EXPECT_EQ(outcome.description, c.description);
    // The caller's result variable is written only once the runner has something to report, so a
    // failure this early leaves its starting value.
    EXPECT_EQ(outcome.result, 12345) << "untouched";
    // An empty log means no call at all, not even one to connect or to ask for a status.
    EXPECT_EQ(world.runner->log().Render(), "");
  }
}

TEST(RunLocation, MessageIsSetWithTheDispatchInterfaceId) {
  RunWorld world(3);
  Bstr path(world.testFolder.path() + L"\\missing");
  int result = 0;
  // Clears what an earlier call may have left on this thread, so that the object read below can
  // only come from this run.
  SetErrorInfo(0, nullptr);
  ASSERT_EQ(world.engine->RunTestEx(path.get(), -1, 0, nullptr, &result), STG_E_PATHNOTFOUND);
  // GetErrorInfo answers S_FALSE, which is also a success code, when there is no error object;
  // hence the comparison with S_OK itself.
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.receive()), S_OK);
  GUID guid{};
  ASSERT_EQ(info->GetGUID(&guid), S_OK);
  EXPECT_TRUE(IsEqualGUID(guid, IID_IDispatch));
}

// Follows one path from the host's name to the runner's opening call. When the locator answers
// both kinds of path the Archeon one wins: Tests\Login is mapped to C:\local\Login and to
// Subject\Tests\Login, and the runner is asked to open the latter. Everything after that, such as
// the id, the test-set entry and the add-ins query, has to use the located path and not the given
// one.
TEST(RunLocation, LocatedPathDecidesWhereTheTestIsOpened) {
  struct Case {
    const char* name;
    std::wstring given;
    bool mapped;
    Location location;  // filled below for the file-system case
    bool archeon;
  };
  std::vector<Case> cases = {
      {"mapped to Archeon without the root name", L"Tests\\Login", true, Location{L"C:\\local\\Login", kArcheonTest},
       true},
      {"mapped to the file system", L"Login", true, Location{L"", L""}, false},
      {"Archeon path not looked up", kArcheonTest, false, Location{}, true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // Not const, because the file-system case can be completed only now: its path is the test
    // folder of the world made for this round.
    Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.name);
    RunWorld world(3);
    ConnectHost(world);
    world.host.archeon().state().test_ids[kArcheonTest] = 7;
    if (c.mapped) {
      // An empty Archeon path in the location is what sends this case to the file system.
      if (!c.archeon) c.location.file_system_path = world.testFolder.path();
      world.host.file_locator().Map(c.given, c.location);
    }
    const RunOutcome outcome = world.RunEx(c.given, -1, 0);
    EXPECT_EQ(outcome.hr, S_OK) << Utf8(outcome.description);
    const auto& log = world.runner->log();
    if (c.mapped) {
      // Asserted, not just expected, since the next line dereferences the entry that Find answers.
      // The same pairing of a count and a Find recurs in the tests below.
      ASSERT_EQ(world.host.file_locator().log().Count("LocateFile"), 1u);
      EXPECT_EQ(world.host.file_locator().log().Find("LocateFile")->args, (std::vector<std::wstring>{c.given, L"3"}));
    } else {
      EXPECT_EQ(world.host.file_locator().log().Count("LocateFile"), 0u);
    }
    // The expected path is worked out apart from the engine: the full Archeon name, or the folder
    // that the locator was given.
    const std::wstring located = c.archeon ? std::wstring(kArcheonTest) : world.testFolder.path();
    EXPECT_EQ(world.probe->testPath().str(), located);
    if (c.archeon) {
      ASSERT_EQ(log.Count("OpenArcheonTest"), 1u);
      EXPECT_EQ(log.Find("OpenArcheonTest")->args, (std::vector<std::wstring>{located, L"exp", L"0", L"0"}));
      EXPECT_EQ(log.Count("OpenTest"), 0u);
      // The two kinds of run exclude each other here: an Archeon run is announced with
      // SetArcheonRunEx, a file-system run with SetResultsLocation.
      EXPECT_EQ(log.Count("SetResultsLocation"), 0u);
      EXPECT_EQ(log.Count("SetArcheonRunEx"), 1u);
      EXPECT_EQ(world.probe->archeonTestId(), 7);
      // The located test is the one entered into the test set.
      ASSERT_EQ(world.host.archeon().log().Count("AddTestToTestSet"), 1u);
      // Argument 0 is the test set and argument 1 the test's id as text, so the 7 stored above has
      // to come back here.
      EXPECT_EQ(world.host.archeon().log().Find("AddTestToTestSet")->args.at(1), L"7");
      // Not asked before the start for an Archeon item; asked once up, for the located path.
      ASSERT_EQ(log.Count("GetTestAddins"), 1u);
      EXPECT_EQ(log.Find("GetTestAddins")->args, (std::vector<std::wstring>{located, L"0"}));
    } else {
      ASSERT_EQ(log.Count("OpenTest"), 1u);
      EXPECT_EQ(log.Find("OpenTest")->args, (std::vector<std::wstring>{located, L"exp", L"0", L"0"}));
      EXPECT_EQ(log.Count("OpenArcheonTest"), 0u);
      EXPECT_EQ(log.Count("ConnectArcheon"), 0u);
      EXPECT_EQ(log.Count("SetResultsLocation"), 1u);
    }
  }
}

// The existence check accepts a file as well as a folder, and the path goes to the runner with the
// file name still on it. The file is empty, so nothing on the way to the opening depends on its
// content.
TEST(RunLocation, FileIsAnExistingTest) {
  RunWorld world(2);
  const std::wstring file = world.testFolder.path() + L"\\Login.kel";
  MakeFile(file);
  const RunOutcome outcome = world.RunEx(file, -1, 0);
  EXPECT_EQ(outcome.hr, S_OK) << Utf8(outcome.description);
  ASSERT_EQ(world.runner->log().Count("OpenTest"), 1u);
  EXPECT_EQ(world.runner->log().Find("OpenTest")->args.at(0), file);
}

// Generations 2 and 3 open by path, and there any refusal, by HRESULT or by code, is reported as a
// test missing from Archeon. Generation 1 opens by id: without an id the same message is given and
// nothing is opened, whereas a refused opening gives E_FAIL and the advice to connect. A code that
// the runner returned reaches the caller's result, for example -5 in that last case.
TEST(RunLocation, ArcheonTestThatCannotBeOpened) {
  const std::wstring notInArcheon = L"Test Subject\\Tests\\Login does not exist in Archeon";
  struct Case {
    const char* name;
    int generation;
    const char* op;  // the opening that is configured
    HRESULT openHr;
    long openRc;
    long hostId;  // the host's id of the test; -1: unknown
    HRESULT hr;
    std::wstring description;
    // Without a value the result is not checked at all; it does not mean that the result must stay
    // untouched.
    std::optional<int> result;
  };
  const Case cases[] = {
      {"generation 3, opening refused with a code", 3, "OpenArcheonTest", S_OK, -1, 7, STG_E_PATHNOTFOUND,
       notInArcheon, -1},
      {"generation 2, opening fails", 2, "OpenArcheonTest", E_FAIL, 0, 7, STG_E_PATHNOTFOUND, notInArcheon,
       std::nullopt},
      {"generation 1, id unknown", 1, "OpenArcheonTestById", S_OK, 0, -1, STG_E_PATHNOTFOUND, notInArcheon,
       std::nullopt},
      {"generation 1, opening by id refused", 1, "OpenArcheonTestById", S_OK, -5, 7, E_FAIL,
       L"Connect to Archeon and try again.", -5},
      {"generation 1, opened by id", 1, "OpenArcheonTestById", S_OK, 0, 7, S_OK, L"", 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.name);
    RunWorld world(c.generation);
    ConnectHost(world);
    if (c.hostId >= 0) world.host.archeon().state().test_ids[kArcheonTest] = c.hostId;
    // Configured in every case, even where the id is unknown and the call must not come; the
    // counts below tell whether it did.
    world.runner->SetResult(c.op, c.openHr, c.openRc);
    const RunOutcome outcome = world.RunEx(kArcheonTest, -1, 0);
    EXPECT_EQ(outcome.hr, c.hr);
    EXPECT_EQ(outcome.description, c.description);
    if (c.result) {
      EXPECT_EQ(outcome.result, *c.result);
    }
    const auto& log = world.runner->log();
    if (c.generation == 1) {
      EXPECT_EQ(log.Count("OpenArcheonTest"), 0u);
      if (c.hostId < 0) {
        EXPECT_EQ(log.Count("OpenArcheonTestById"), 0u);
      } else {
        ASSERT_EQ(log.Count("OpenArcheonTestById"), 1u);
        // The id travels as text in first place, and the path does not appear among the arguments.
        EXPECT_EQ(log.Find("OpenArcheonTestById")->args, Args({L"7", L"", L"exp", L"0", L"0"}));
      }
    } else {
      // A refused opening forgets the id the host knows.
      EXPECT_EQ(world.probe->archeonTestId(), -1);
    }
    // Adding the two counts covers both generations: one announcement in all when the test was
    // opened, none when it was not, whichever method the generation uses.
    EXPECT_EQ(log.Count("SetArcheonRun") + log.Count("SetArcheonRunEx"), c.hr == S_OK ? 1u : 0u);
    EXPECT_EQ(log.Count(c.generation == 1 ? "RunOpenTest" : "RunOpenTestEx"), c.hr == S_OK ? 1u : 0u);
  }
}

// Unlike an Archeon test that cannot be opened, this gives plain E_FAIL without text. A code such
// as -7 is still handed to the caller, and the run ends before a results location is set.
TEST(RunLocation, FileSystemTestThatCannotBeOpened) {
  struct Case {
    HRESULT openHr;
    long openRc;
    std::optional<int> result;
  } cases[] = {{S_OK, -7, -7}, {E_UNEXPECTED, 0, std::nullopt}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i);
    RunWorld world(2);
    world.runner->SetResult("OpenTest", c.openHr, c.openRc);
    const RunOutcome outcome = world.RunEx(world.testFolder.path(), -1, 0);
    EXPECT_EQ(outcome.hr, E_FAIL);
    EXPECT_EQ(outcome.description, L"");
    if (c.result) {
      EXPECT_EQ(outcome.result, *c.result);
    }
    EXPECT_EQ(world.runner->log().Count("SetResultsLocation"), 0u);
    EXPECT_EQ(world.runner->log().Count("RunOpenTestEx"), 0u);
  }
}

// A taken name gets the suffix _1, _2 and so on until one is free: with res and res_1 present the
// run gets res_2. Files block a name just as folders do. A relative folder is placed under the
// located test, an absolute one is used where it is, and with no folder or an empty one the runner
// is handed an empty string.
TEST(RunLocation, ResultsFolderNamesAreMadeUnique) {
  // Shared by all cases, whereas the test folder is new with each world. This is why each case has
  // to remove what it made.
  TempFolder out(L"ResultsOut");
  struct Case {
    const char* name;
    std::optional<std::wstring> folder;  // SetResultsFolder; nullopt: never called
    std::vector<std::wstring> folders;   // created first
    std::vector<std::wstring> files;     // created first
    std::wstring given;                  // the path the host passes; empty: the test folder
    std::wstring expected;               // "T" stands for the test folder, "O" for `out`
  };
  const std::vector<Case> cases = {
      {"no folder set", std::nullopt, {}, {}, L"", L""},
      {"empty folder", std::wstring(), {}, {}, L"", L""},
      {"relative and free", L"res", {}, {}, L"", L"T\\res"},
      {"relative, res and res_1 taken", L"res", {L"T\\res", L"T\\res_1"}, {}, L"", L"T\\res_2"},
      {"relative with a backslash", L"sub\\res", {}, {}, L"", L"T\\sub\\res"},
      {"absolute and free", L"O\\r", {}, {}, L"", L"O\\r"},
      {"absolute and taken", L"O\\r", {L"O\\r"}, {}, L"", L"O\\r_1"},
      {"absolute, taken by a file", L"O\\r", {}, {L"O\\r"}, L"", L"O\\r_1"},
      {"leading backslash counts as absolute", L"\\pontis-results-nowhere", {}, {}, L"", L"\\pontis-results-nowhere"},
      // The results go beside the test the locator found, and are made unique there.
      {"relative to the located path", L"res", {}, {}, L"Login", L"T\\res"},
      {"relative to the located path, res taken there", L"res", {L"T\\res"}, {}, L"Login", L"T\\res_1"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.name);
    RunWorld world(3);
    // Replaces a leading T or O only when it stands alone or is followed by a backslash: T\res_1
    // becomes the test folder plus \res_1, while res and an empty text pass unchanged. The length
    // is tested before the second character is read.
    auto expand = [&](const std::wstring& text) {
      if (text.size() >= 1 && (text[0] == L'T' || text[0] == L'O') && (text.size() == 1 || text[1] == L'\\')) {
        return (text[0] == L'T' ? world.testFolder.path() : out.path()) + text.substr(1);
      }
      return text;
    };
    // Made before the run, since the engine looks for taken names while it runs, and after the
    // world, since T stands for that world's folder.
    for (const auto& folder : c.folders) MakeFolder(expand(folder));
    for (const auto& file : c.files) MakeFile(expand(file));
    if (c.folder) SetResultsFolder(world, expand(*c.folder));
    std::wstring given = world.testFolder.path();
    if (!c.given.empty()) {
      given = c.given;
      // The host passes just Login, so a results folder under T can only have come from the
      // located path.
      world.host.file_locator().Map(given, Location{world.testFolder.path(), L""});
    }

    const RunOutcome outcome = world.RunEx(given, -1, 0);
    EXPECT_EQ(outcome.hr, S_OK) << Utf8(outcome.description);
    ASSERT_EQ(world.runner->log().Count("SetResultsLocation"), 1u);
    const std::wstring expected = expand(c.expected);
    EXPECT_EQ(world.runner->log().Find("SetResultsLocation")->args,
              (std::vector<std::wstring>{expected, L"1", L"0", L"0"}));
    // An empty location names nothing to look for. Where a name is expected, the engine may only
    // choose it: finding it on disk would mean that the engine had created it.
    if (!expected.empty() && c.given.empty()) {
      EXPECT_FALSE(Exists(expected)) << "the runner creates the folder";
    }
    // Needed for the folder shared by the cases: were O\r left behind, the next case could not
    // create its file of the same name.
    for (const auto& folder : c.folders) RemoveDirectoryW(expand(folder).c_str());
    for (const auto& file : c.files) DeleteFileW(expand(file).c_str());
  }
}

// The characters are those the message lists. The backslash is not among them, because it
// separates folders, as in sub\res above.
TEST(RunLocation, ResultsFolderWithAnInvalidCharacterFailsEveryFileSystemRun) {
  for (wchar_t bad : std::wstring(L"/*?<>\"|")) {
    SCOPED_TRACE(testing::Message() << "character " << static_cast<char>(bad));
    RunWorld world(3);
    SetResultsFolder(world, std::wstring(L"res") + bad + L"x");
    // The second run shows that a refusal does not drop the bad name: it stays set and fails the
    // next file-system run in the same way.
    for (int run = 0; run < 2; ++run) {
      const RunOutcome outcome = world.RunEx(world.testFolder.path(), -1, 0);
      EXPECT_EQ(outcome.hr, E_FAIL);
      EXPECT_EQ(outcome.description, L"Results name cannot contain /*?<>\"|.");
    }
    EXPECT_EQ(world.runner->log().Count("SetResultsLocation"), 0u);
    EXPECT_EQ(world.runner->log().Count("RunOpenTestEx"), 0u);
    EXPECT_EQ(world.runner->log().Count("SetRunnerOption"), 0u);
    // An Archeon run has no results folder.
    ConnectHost(world);
    // Same engine, bad name still set: the check belongs to the file-system path only, so this run
    // succeeds.
    EXPECT_EQ(world.RunEx(kArcheonTest, -1, 0).hr, S_OK);
    // Setting a valid name is enough to recover; the earlier refusals leave nothing behind that
    // would stop the run.
    SetResultsFolder(world, L"res");
    EXPECT_EQ(world.RunEx(world.testFolder.path(), -1, 0).hr, S_OK);
  }
}

// The code picks the message, not the call that returned it: -10001 speaks of writing the results
// and -10002 of running in Archeon, even when the other kind of run receives it. Other codes and a
// failing HRESULT give E_FAIL without text. A returned code is also passed on as the result.
TEST(RunLocation, RefusedResultsLocationOrArcheonRun) {
  const std::wstring cannotWrite =
      L"Zentrik cannot write the test results to the test folder.\nCheck the security permissions for the test "
      L"folder.";
  const std::wstring cannotRun = L"Cannot run the test in Archeon.";
  struct Case {
    const char* name;
    bool archeon;
    HRESULT opHr;
    long opRc;
    std::wstring description;
    std::optional<int> result;
  };
  const Case cases[] = {
      {"results cannot be written", false, S_OK, -10001, cannotWrite, -10001},
      {"-10002 from the results location", false, S_OK, -10002, cannotRun, -10002},
      {"other code", false, S_OK, -3, L"", -3},
      {"failing HRESULT", false, E_ACCESSDENIED, 0, L"", std::nullopt},
      {"Archeon run refused", true, S_OK, -10002, cannotRun, -10002},
      {"-10001 from the Archeon run", true, S_OK, -10001, cannotWrite, -10001},
      {"Archeon, other code", true, S_OK, -4, L"", -4},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.name);
    RunWorld world(3);
    // Done for the file-system cases too, where it has no bearing on the outcome; the Archeon
    // cases could not get as far as the refused call without it.
    ConnectHost(world);
    world.runner->SetResult(c.archeon ? "SetArcheonRunEx" : "SetResultsLocation", c.opHr, c.opRc);
    const RunOutcome outcome = world.RunEx(c.archeon ? std::wstring(kArcheonTest) : world.testFolder.path(), -1, 0);
    EXPECT_EQ(outcome.hr, E_FAIL);
    EXPECT_EQ(outcome.description, c.description);
    if (c.result) {
      EXPECT_EQ(outcome.result, *c.result);
    }
    // Nothing started, and the runner's options were never touched.
    EXPECT_EQ(world.runner->log().Count("RunOpenTestEx"), 0u);
    EXPECT_EQ(world.runner->log().Count("SetRunnerOption"), 0u);
    // The refusal comes before the run writes its first report event, so the host's report shows
    // no trace of it.
    EXPECT_TRUE(world.host.report().events().empty());
  }
}

// Chooses which entry point a case goes through: RunTest takes a test set, RunTestEx takes the
// minimized and close flags.
enum class Method { kRunTest, kRunTestEx };

// The first non-empty name wins: RunTest's argument, then SetArcheonTestSet, then the host's
// ArcheonTestSetName, then the word default. With an empty argument, no parameter and the option
// Opt, the runner gets Opt. Option values that are not strings are passed over, not converted: the
// number 5 leads to default, and a run name of 7 to an empty one.
TEST(RunLocation, ArcheonTestSetAndRunName) {
  struct Case {
    const char* name;
    Method method;
    const wchar_t* argument;  // RunTest's test set
    const wchar_t* setParam;  // SetArcheonTestSet; null: not called
    std::function<void(standins::StandinOptions&)> options;
    std::wstring testSet;   // handed to the runner
    std::wstring runName;
    // Filled only from the argument or from SetArcheonTestSet. A name taken from the option or the
    // default goes to the runner but is not kept, so it is empty here in those cases.
    std::wstring kept;      // the engine's test set of the run
  };
  auto setName = [](standins::StandinOptions& o) { o.SetText(L"ArcheonTestSetName", L"Opt"); };
  const std::vector<Case> cases = {
      {"argument first", Method::kRunTest, L"Arg", L"Param", setName, L"Arg", L"", L"Arg"},
      {"SetArcheonTestSet next", Method::kRunTest, L"", L"Param", setName, L"Param", L"", L"Param"},
      {"RunTestEx has no argument", Method::kRunTestEx, nullptr, L"Param", setName, L"Param", L"", L"Param"},
      {"host option", Method::kRunTest, L"", nullptr, setName, L"Opt", L"", L""},
      {"default", Method::kRunTest, L"", nullptr, [](standins::StandinOptions&) {}, L"default", L"", L""},
      {"empty option", Method::kRunTest, L"", nullptr,
       [](standins::StandinOptions& o) { o.SetText(L"ArcheonTestSetName", L""); }, L"default", L"", L""},
      {"option that is not a string", Method::kRunTest, L"", L"",
       [](standins::StandinOptions& o) { o.SetLong(L"ArcheonTestSetName", 5); }, L"default", L"", L""},
      {"run name from the host", Method::kRunTestEx, nullptr, nullptr,
       [](standins::StandinOptions& o) { o.SetText(L"ArcheonLastRunName", L"Nightly 7"); }, L"default",
       L"Nightly 7", L""},
      {"run name that is not a string", Method::kRunTestEx, nullptr, nullptr,
       [](standins::StandinOptions& o) { o.SetLong(L"ArcheonLastRunName", 7); }, L"default", L"", L""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.name);
    // Names are chosen alike for both generations; only the runner method that receives them
    // differs. Each round has its own world, so no test set carries over.
    for (int generation : {3, 1}) {
      SCOPED_TRACE(testing::Message() << "generation " << generation);
      RunWorld world(generation);
      ConnectHost(world);
      world.host.archeon().state().test_ids[kArcheonTest] = 3;  // so that generation 1 can open it
      c.options(world.host.options());
      // Null and empty differ here: null skips the call, while an empty string is really passed to
      // the engine and must then count as no test set.
      if (c.setParam) {
        Bstr set(c.setParam);
        ASSERT_EQ(world.engine->SetArcheonTestSet(set.get()), S_OK);
      }
      const RunOutcome outcome = c.method == Method::kRunTest ? world.Run(kArcheonTest, c.argument)
                                                              : world.RunEx(kArcheonTest, -1, 0);
      EXPECT_EQ(outcome.hr, S_OK) << Utf8(outcome.description);
      const auto& log = world.runner->log();
      if (generation == 1) {
        EXPECT_EQ(log.Count("SetArcheonRunEx"), 0u);
        ASSERT_EQ(log.Count("SetArcheonRun"), 1u);
        EXPECT_EQ(log.Find("SetArcheonRun")->args, (std::vector<std::wstring>{c.runName, c.testSet, L"1", L"0", L"0"}));
      } else {
        EXPECT_EQ(log.Count("SetArcheonRun"), 0u);
        ASSERT_EQ(log.Count("SetArcheonRunEx"), 1u);
        // The run name comes before the test set, as in the older method, but there is one more
        // argument after them, so the two lists cannot be shared.
        EXPECT_EQ(log.Find("SetArcheonRunEx")->args,
                  (std::vector<std::wstring>{c.runName, c.testSet, L"1", L"1", L"0", L"0"}));
      }
      EXPECT_EQ(world.probe->testSet(), c.kept);
    }
  }
}

// The search needs a connected host and a known id; the entry is made only when the search finds
// nothing. Failing to ask, find or add does not fail the run: each case ends in S_OK and still
// announces the run to the runner.
TEST(RunLocation, TestIsEnteredIntoItsTestSetOnlyWhenMissingAndConnected) {
  struct Case {
    const char* name;
    std::function<void(RunWorld&)> setup;
    bool asked;  // FindTestInTestSet
    bool added;  // AddTestToTestSet
  };
  const std::vector<Case> cases = {
      {"connected, not in the test set", [](RunWorld&) {}, true, true},
      {"connected, already in the test set",
       [](RunWorld& w) { w.host.archeon().state().test_set_entries[{L"Suite", 7}] = L"7"; }, true, false},
      {"connected, id unknown", [](RunWorld& w) { w.host.archeon().state().test_ids.clear(); }, false, false},
      {"not connected", [](RunWorld& w) { w.host.archeon().state().connected = 0; }, false, false},
      {"connection query fails", [](RunWorld& w) { w.host.archeon().SetResult("IsConnected", E_FAIL); }, false,
       false},
      {"entry refused by the host", [](RunWorld& w) { w.host.archeon().SetResult("AddTestToTestSet", E_FAIL); }, true,
       true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.name);
    RunWorld world(3);
    // The script names the server, so the runner connects whatever the host's state.
    Bstr server(L"S"), domain(L""), project(L"P"), user(L"U"), password(L"pw");
    ASSERT_EQ(world.engine->SetArcheonParams(server.get(), domain.get(), project.get(), user.get(), password.get()),
              S_OK);
    auto& archeon = world.host.archeon().state();
    archeon.connected = 1;
    archeon.test_ids[kArcheonTest] = 7;
    archeon.test_set_context = L"ctx";
    // Runs after the defaults above, so that a case can take one of them away again, such as the
    // connection or the id.
    c.setup(world);
    const RunOutcome outcome = world.Run(kArcheonTest, L"Suite");
    EXPECT_EQ(outcome.hr, S_OK) << Utf8(outcome.description);
    const auto& log = world.host.archeon().log();
    ASSERT_EQ(log.Count("FindTestInTestSet"), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(log.Find("FindTestInTestSet")->args, Args({L"Suite", L"7"}));
    }
    ASSERT_EQ(log.Count("AddTestToTestSet"), c.added ? 1u : 0u);
    // The context is fetched only when an entry is about to be made; it becomes the last argument
    // of AddTestToTestSet.
    EXPECT_EQ(log.Count("GetTestSetContext"), c.added ? 1u : 0u);
    if (c.added) {
      EXPECT_EQ(log.Find("AddTestToTestSet")->args, Args({L"Suite", L"7", L"ctx"}));
    }
    EXPECT_EQ(world.runner->log().Count("SetArcheonRunEx"), 1u);
  }
}

// UpdateModeFlags is looked at first: with bit 0 set the mode is 0. Otherwise UseDebugResPath
// equal to 1 gives mode 2 from generation 2 on, and anything else gives mode 1. So flags of 3 beat
// the debug option, while flags of 2 lack bit 0 and let it through.
TEST(RunLocation, RunModeFromTheHostOptions) {
  struct Case {
    const char* name;
    int generation;
    std::function<void(standins::StandinOptions&)> options;
    const wchar_t* mode;
  };
  using O = standins::StandinOptions;
  // The two options are read with different strictness. The update flags may be text, so "5"
  // counts as 5 and has bit 0, and automation true is -1, which has every bit set; "abc" counts as
  // nothing. The debug option must be an integer of 16 or 32 bits: the text "1" is ignored.
  const std::vector<Case> cases = {
      {"nothing set", 3, [](O&) {}, L"1"},
      {"update flags 3 wins over debug", 3,
       [](O& o) {
         o.SetLong(L"UpdateModeFlags", 3);
         o.SetLong(L"UseDebugResPath", 1);
       },
       L"0"},
      {"update flags as text", 2, [](O& o) { o.SetText(L"UpdateModeFlags", L"5"); }, L"0"},
      {"update flags as a 16-bit integer", 1, [](O& o) { o.SetShort(L"UpdateModeFlags", 1); }, L"0"},
      {"update flags as automation true", 3, [](O& o) { o.Set(L"UpdateModeFlags", Variant::FromBool(true)); }, L"0"},
      {"update flags without bit 0, debug", 3,
       [](O& o) {
         o.SetLong(L"UpdateModeFlags", 2);
         o.SetLong(L"UseDebugResPath", 1);
       },
       L"2"},
      {"update flags not a number", 3, [](O& o) { o.SetText(L"UpdateModeFlags", L"abc"); }, L"1"},
      {"debug, generation 2", 2, [](O& o) { o.SetLong(L"UseDebugResPath", 1); }, L"2"},
      {"debug as a 16-bit integer", 3, [](O& o) { o.SetShort(L"UseDebugResPath", 1); }, L"2"},
      {"debug on generation 1", 1, [](O& o) { o.SetLong(L"UseDebugResPath", 1); }, L"1"},
      {"debug value 2", 3, [](O& o) { o.SetLong(L"UseDebugResPath", 2); }, L"1"},
      {"debug as text", 3, [](O& o) { o.SetText(L"UseDebugResPath", L"1"); }, L"1"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.name);
    RunWorld world(c.generation);
    c.options(world.host.options());
    const RunOutcome outcome = world.RunEx(world.testFolder.path(), -1, 0);
    EXPECT_EQ(outcome.hr, S_OK) << Utf8(outcome.description);
    ASSERT_EQ(world.runner->log().Count("SetResultsLocation"), 1u);
    // The mode is the second argument, after the folder. A file-system run is enough to see it.
    EXPECT_EQ(world.runner->log().Find("SetResultsLocation")->args.at(1), c.mode);
  }
}

// RunTestEx looks at the low 16 bits and wants all of them set: -1 and 0xFFFF minimize, 1 and
// 0x10000 do not. RunTest takes no flags and asks the option RunKovrinMinimized: only an integer 0
// turns minimizing off, so a missing option, 2 or the text "0" all leave it on.
TEST(RunLocation, MinimizedAndCloseFlagsOfTheTwoMethods) {
  struct Case {
    const char* name;
    Method method;
    // BOOL is a plain int, which lets the cases pass values such as 0x10000. Both flags go unused
    // where the method is RunTest.
    BOOL minimized;
    BOOL close;
    std::function<void(RunWorld&)> setup;
    const wchar_t* flags;
    bool closed;
  };
  auto none = [](RunWorld&) {};
  const std::vector<Case> cases = {
      {"RunTestEx 1 is not minimized", Method::kRunTestEx, 1, 0, none, L"0", false},
      {"RunTestEx -1 is minimized", Method::kRunTestEx, -1, 0, none, L"4", false},
      {"RunTestEx low 16 bits all ones", Method::kRunTestEx, 0xFFFF, 0, none, L"4", false},
      {"RunTestEx low 16 bits zero", Method::kRunTestEx, 0x10000, 0, none, L"0", false},
      {"RunTestEx closes on -1", Method::kRunTestEx, 0, -1, none, L"0", true},
      {"RunTestEx 1 does not close", Method::kRunTestEx, 0, 1, none, L"0", false},
      {"RunTest without options", Method::kRunTest, 0, 0,
       [](RunWorld& w) {
         // Removed after the world was set up, so the rack is handed over again for the engine to
         // be attached without options.
         w.host.rack().Remove(L"TestOptions");
         Reattach(w);
       },
       L"4", false},
      {"RunTest with the option 0", Method::kRunTest, 0, 0,
       [](RunWorld& w) { w.host.options().SetLong(L"RunKovrinMinimized", 0); }, L"0", false},
      {"RunTest with the 16-bit option 0", Method::kRunTest, 0, 0,
       [](RunWorld& w) { w.host.options().SetShort(L"RunKovrinMinimized", 0); }, L"0", false},
      {"RunTest with the option 2", Method::kRunTest, 0, 0,
       [](RunWorld& w) { w.host.options().SetLong(L"RunKovrinMinimized", 2); }, L"4", false},
      {"RunTest with the option as text", Method::kRunTest, 0, 0,
       [](RunWorld& w) { w.host.options().SetText(L"RunKovrinMinimized", L"0"); }, L"4", false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.name);
    RunWorld world(3);
    c.setup(world);
    const RunOutcome outcome = c.method == Method::kRunTest
                                   ? world.Run(world.testFolder.path(), L"")
                                   : world.RunEx(world.testFolder.path(), c.minimized, c.close);
    EXPECT_EQ(outcome.hr, S_OK) << Utf8(outcome.description);
    const auto& log = world.runner->log();
    ASSERT_EQ(log.Count("RunOpenTestEx"), 1u);
    EXPECT_EQ(log.Find("RunOpenTestEx")->args.at(0), c.flags);
    // Keeps only these two operations, in the order they came: the run's result has to be fetched
    // before the runner is closed.
    const std::vector<std::string> ops = world.RunnerOps({"GetRunResult", "CloseRunner"});
    EXPECT_EQ(ops, c.closed ? (std::vector<std::string>{"GetRunResult", "CloseRunner"})
                            : std::vector<std::string>{"GetRunResult"});
    // Closing brings a wait of 5000 on the world's clock; a run that leaves the runner open does
    // not sleep at all.
    EXPECT_EQ(world.clock.slept(), c.closed ? 5000u : 0u);
    if (c.closed) {
      EXPECT_EQ(log.Find("CloseRunner")->args, Args({L"0", L"0"}));
    }
  }
}

// A runner that is to be closed after the run stays open when the run fails.
TEST(RunLocation, FailedRunDoesNotCloseTheRunner) {
  // Failures at three stages: the start is refused with a code, the run stops with an error text,
  // and the result cannot be fetched after the run.
  const std::vector<std::function<void(StandinRunner&)>> failures = {
      [](StandinRunner& r) { r.SetResult("RunOpenTestEx", S_OK, -77); },
      [](StandinRunner& r) {
        // A fixed status, so the polling finds the run stopped instead of at its regular end.
        r.state().status[3] = L"STOPPED";
        r.state().last_error_text = L"boom";
      },
      [](StandinRunner& r) { r.SetResult("GetRunResult", E_FAIL); },
  };
  for (size_t i = 0; i < failures.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    RunWorld world(3);
    failures[i](*world.runner.get());
    // The last -1 asks for closing, which a successful run would honour, so the count of zero
    // below is due to the failure alone.
    EXPECT_EQ(world.RunEx(world.testFolder.path(), -1, -1).hr, E_FAIL);
    EXPECT_EQ(world.runner->log().Count("CloseRunner"), 0u);
  }
}

}  // namespace
}  // namespace pontis::test
