// A runner whose process ends in the middle of a run: the engine, polling the local-server
// stand-in on the real clock, gives control back with message 154 instead of polling a
// runner that is gone, and the next run on the same engine launches a new runner.

#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "frame/resource.h"
#include "standins/runner_server/runner_control.h"
#include "support/module.h"
#include "tests/win/run_world.h"

namespace pontis::test {
namespace {

using standins::IStandinRunnerControl;

ComPtr<IStandinRunnerControl> NewControl() {
  ComPtr<IStandinRunnerControl> control;
  EXPECT_EQ(CoCreateInstance(standins::CLSID_StandinRunnerControl, nullptr, CLSCTX_LOCAL_SERVER,
                             standins::IID_IStandinRunnerControl, control.receive_void()),
            S_OK);
  return control;
}

class RunnerGone : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(RunProcess(L"\"" + ProgramFolder() + L"\\standin_runner.exe\" /regserver"), 0u); }
  void TearDown() override {
    EXPECT_EQ(RunProcess(L"\"" + ProgramFolder() + L"\\standin_runner.exe\" /unregserver"), 0u);
  }
};

TEST_F(RunnerGone, EndingTheRunnerProcessEndsTheRun) {
  ComPtr<IStandinRunnerControl> control = NewControl();
  ASSERT_TRUE(control);
  control->Reset();
  Bstr running(L"LOGICAL_RUNNING");
  Bstr busy(L"READY|BUSY");
  control->SetStatus(3, running.get());  // the test never ends by itself
  control->SetStatus(1, busy.get());
  long pid = 0;
  ASSERT_EQ(control->get_ProcessId(&pid), S_OK);

  // The engine of this test's thread, reaching the runner through the registered server.
  standins::StandinHost host;
  TempFolder test(L"GoneTest");
  ComPtr<KELTest> engine;
  ASSERT_EQ(CreateComObject<RunProbe>(nullptr, IID_KELTest, engine.receive_void()), S_OK);
  ComPtr<IObjectRackClient> client;
  ASSERT_EQ(engine.query(IID_IObjectRackClient, &client), S_OK);
  ASSERT_EQ(client->SetRack(host.rack_unknown()), S_OK);

  // Another thread ends the server once the run has been polled for a while.
  DWORD endedAt = 0;
  std::thread killer([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
      ComPtr<IStandinRunnerControl> watch = NewControl();
      Bstr op(L"GetRunnerStatus");
      long polls = 0;
      for (int i = 0; i < 200 && polls < 6; ++i) {
        Sleep(50);
        watch->CallCount(op.get(), &polls);
      }
      watch->RevokeClasses();  // so that Wine keeps no stale class registration of it
      watch.reset();
    }
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process) {
      TerminateProcess(process, 9);
      WaitForSingleObject(process, 5000);
      CloseHandle(process);
    }
    endedAt = GetTickCount();
    CoUninitialize();
  });

  Bstr path(test.path());
  int result = 0;
  SetErrorInfo(0, nullptr);
  const HRESULT hr = engine->RunTestEx(path.get(), -1, 0, nullptr, &result);
  const DWORD returnedAt = GetTickCount();
  killer.join();
  const std::wstring description = TakeErrorDescription();

  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(result, -2);
  EXPECT_EQ(description, LoadText(IDS_TEST_RUN_FAILED));
  // Within a poll or two of the process ending (the launch time-out is 90 s).
  EXPECT_LT(returnedAt - endedAt, 3000u) << "hr 0x" << std::hex << hr;
  const auto& events = host.report().events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().status, 1);
  EXPECT_EQ(events.back().type, L"RestartAppendMode");
  control.reset();  // a proxy of the ended server: released without an answer

  // The engine let the dead runner go: this run creates a new one, in a new server process.
  result = 77;
  SetErrorInfo(0, nullptr);
  const HRESULT again = engine->RunTestEx(path.get(), -1, 0, nullptr, &result);
  EXPECT_EQ(again, S_OK) << "hr 0x" << std::hex << again << " " << standins::Utf8(TakeErrorDescription());
  EXPECT_EQ(result, 0);
  ComPtr<IStandinRunnerControl> second = NewControl();
  ASSERT_TRUE(second);
  long secondPid = 0;
  ASSERT_EQ(second->get_ProcessId(&secondPid), S_OK);
  EXPECT_NE(secondPid, pid);
  Bstr op(L"RunOpenTestEx");
  long started = 0;
  ASSERT_EQ(second->CallCount(op.get(), &started), S_OK);
  EXPECT_EQ(started, 1) << "the second run ran in the new runner";
  second.reset();
  client->SetRack(nullptr);
}

}  // namespace
}  // namespace pontis::test
