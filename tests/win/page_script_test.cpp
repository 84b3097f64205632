// The button of a snapshot page, for real: the engine writes the page of a run, the page's
// script block is run by cscript's JScript (as the report viewer would run it), creates
// the registered report wrapper by its ProgID and opens the report in the local-server
// stand-in runner, whose calls the test reads through its control object.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "standins/runner_server/runner_control.h"
#include "tests/win/run_world.h"

namespace pontis::test {
namespace {

using standins::IStandinRunnerControl;

std::string ReadFile(const std::wstring& path) {
  std::string text;
  if (FILE* file = _wfopen(path.c_str(), L"rb")) {
    char buffer[4096];
    size_t read = 0;
    while ((read = fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, read);
    fclose(file);
  }
  return text;
}

std::wstring FromUtf8(const std::string& text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], size);
  return wide;
}

// The page's script block, made a script file that presses the button.
void WriteButtonScript(const std::wstring& page, const std::wstring& script) {
  const std::wstring open = L"<script language = \"JavaScript\">";
  const size_t start = page.find(open);
  ASSERT_NE(start, std::wstring::npos);
  const size_t end = page.find(L"</script>", start);
  ASSERT_NE(end, std::wstring::npos);
  const std::wstring code = page.substr(start + open.size(), end - start - open.size()) +
                           L"\r\ntry { OpenKovrinReport(); } catch (e) {\r\n"
                           L"  WScript.Echo(\"error \" + (e.number >>> 0).toString(16) + \" \" + e.description);\r\n}\r\n";
  FILE* file = _wfopen(script.c_str(), L"wb");
  ASSERT_NE(file, nullptr);
  // In the code page of the script host (the values of these pages are plain ASCII).
  const int size = WideCharToMultiByte(CP_ACP, 0, code.data(), static_cast<int>(code.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, code.data(), static_cast<int>(code.size()), &narrow[0], size, nullptr, nullptr);
  fwrite(narrow.data(), 1, narrow.size(), file);
  fclose(file);
}

class PageButton : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunProcess(L"regsvr32.exe /s \"" + BuiltDllPath() + L"\""), 0u);
    ASSERT_EQ(RegisterServerStandin(true), 0u);
    // Holding the control keeps the server process, and the calls it records, alive.
    ASSERT_EQ(NewRunnerControl(&control), S_OK);
    control->Reset();
  }
  void TearDown() override {
    control.reset();
    EXPECT_EQ(RegisterServerStandin(false), 0u);
    EXPECT_EQ(RunProcess(L"regsvr32.exe /s /u \"" + BuiltDllPath() + L"\""), 0u);
  }

  // Snapshots the world's last run, presses the page's button; the page's text. A page
  // someone edited is played by replacing one text of its script with another.
  std::wstring PressButton(RunWorld& world, const std::wstring& from = L"", const std::wstring& to = L"") {
    ComPtr<ISnapshotHelper> snapshot;
    EXPECT_EQ(world.engine.query(IID_ISnapshotHelper, &snapshot), S_OK);
    TempFolder pages(L"pages");
    Bstr name;
    Bstr kind;
    EXPECT_EQ(snapshot->SaveSnapShot(pages.path().c_str(), 0, 0, name.receive(), 0, kind.receive(), 0), S_OK);
    const std::wstring page = FromUtf8(ReadFile(pages.path() + L"\\" + name.str()));
    const std::wstring script = pages.path() + L"\\button.js";
    std::wstring pressed = page;
    if (!from.empty()) {
      const size_t at = pressed.find(from, pressed.find(L"OpenReport("));
      EXPECT_NE(at, std::wstring::npos);
      if (at != std::wstring::npos) pressed.replace(at, from.size(), to);
    }
    WriteButtonScript(pressed, script);
    std::string output;
    EXPECT_EQ(RunProcess(L"cscript.exe //nologo \"" + script + L"\"", ProgramFolder(), &output), 0u) << output;
    EXPECT_EQ(output, "") << "the button script ran without a word";
    return page;
  }

  std::wstring RunnerCalls() {
    Bstr log;
    control->get_CallLog(log.receive());
    return log.str();
  }

  ComPtr<IStandinRunnerControl> control;
};

TEST_F(PageButton, FileSystemRunOpensItsReportEvenWithAwkwardNames) {
  RunWorld world(3);
  const std::wstring runName = L"res \"1\" </script><b>x</b> & 'y'";
  world.runner->state().options[L"verify_dir"] = world.testFolder.path() + L"\\" + runName;
  ASSERT_EQ(world.RunEx(world.testFolder.path(), -1, 0).hr, S_OK);

  const std::wstring page = PressButton(world);
  // Shown as text, not as markup.
  EXPECT_NE(page.find(L"&lt;/script&gt;&lt;b&gt;x&lt;/b&gt;"), std::wstring::npos) << page.c_str();
  EXPECT_EQ(page.find(L"<b>x</b>"), std::wstring::npos);
  // The button reached the runner with the folders exactly.
  const std::wstring calls = RunnerCalls();
  EXPECT_NE(calls.find(L"ShowRunReport(0, 0, " + world.testFolder.path() + L", " + world.testFolder.path() + L"\\" +
                       runName + L", , , 0)"),
            std::wstring::npos)
      << std::string(calls.begin(), calls.end());
}

TEST_F(PageButton, ArcheonRunConnectsWithThePasswordTheEngineUsed) {
  RunWorld world(3);
  const std::wstring path = L"Subject\\Tests\\Checkout";
  world.host.archeon().state().test_ids[path] = 12;
  world.runner->state().options[L"db_run_name"] = L"Run_7";
  world.runner->state().options[L"db_cycle_name"] = L"Nightly";
  world.runner->state().options[L"db_run_id"] = L"5";
  Bstr server(L"archeon.example"), domain(L"QA"), project(L"Shop"), user(L"tester"), password(L"s3cret\"pw");
  ASSERT_EQ(world.engine->SetArcheonParams(server.get(), domain.get(), project.get(), user.get(), password.get()), S_OK);
  ASSERT_EQ(world.RunEx(path, -1, 0).hr, S_OK);

  const std::wstring page = PressButton(world);
  EXPECT_EQ(page.find(L"s3cret"), std::wstring::npos) << "only the protected form stands in the page";
  const std::wstring calls = RunnerCalls();
  const size_t connect = calls.find(L"ConnectArcheon(archeon.example, QA.Shop, tester, s3cret\"pw, , 0)");
  const size_t show = calls.find(L"ShowRunReport(12, 5, , , , , 0)");
  EXPECT_NE(connect, std::wstring::npos) << std::string(calls.begin(), calls.end());
  EXPECT_NE(show, std::wstring::npos) << std::string(calls.begin(), calls.end());
  EXPECT_LT(connect, show);
}

// The page's protected password opens only the connection the page was written for: the
// same page edited to name another server hands that server the protected text, never the
// password.
TEST_F(PageButton, EditedPageSendsNoPasswordToAnotherServer) {
  RunWorld world(3);
  const std::wstring path = L"Subject\\Tests\\Checkout";
  world.host.archeon().state().test_ids[path] = 12;
  world.runner->state().options[L"db_run_name"] = L"Run_7";
  world.runner->state().options[L"db_cycle_name"] = L"Nightly";
  world.runner->state().options[L"db_run_id"] = L"5";
  Bstr server(L"archeon.example"), domain(L"QA"), project(L"Shop"), user(L"tester"), password(L"s3cret");
  ASSERT_EQ(world.engine->SetArcheonParams(server.get(), domain.get(), project.get(), user.get(), password.get()), S_OK);
  ASSERT_EQ(world.RunEx(path, -1, 0).hr, S_OK);
  control->Reset();

  const std::wstring page = PressButton(world, L"\"archeon.example\"", L"\"evil.example\"");
  const std::wstring calls = RunnerCalls();
  const size_t blobStart = page.find(L"\"dpapi:");
  ASSERT_NE(blobStart, std::wstring::npos) << page.c_str();
  const std::wstring blob = page.substr(blobStart + 1, page.find(L'"', blobStart + 1) - blobStart - 1);
  EXPECT_NE(calls.find(L"ConnectArcheon(evil.example, QA.Shop, tester, " + blob + L", , 0)"), std::wstring::npos)
      << std::string(calls.begin(), calls.end());
  EXPECT_EQ(calls.find(L"s3cret"), std::wstring::npos) << std::string(calls.begin(), calls.end());
}

}  // namespace
}  // namespace pontis::test
