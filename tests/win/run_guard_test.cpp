// A run or call waits with the host's window messages dispatched, so a host handler may call
// the engine meanwhile: what it may and may not do, and what the outer run keeps (its error
// information, its input channel, a detach that arrives meanwhile). Also a quit message the
// run holds for the host while it goes on serving other threads and apartments.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "frame/resource.h"
#include "support/module.h"
#include "tests/win/run_world.h"

namespace pontis::test {
namespace {

std::string Narrow(const std::wstring& text) { return standins::Utf8(text); }

// A window of the test thread whose procedure runs `handler` for WM_APP, as a host's window
// procedure would run script code.
class HandlerWindow {
 public:
  explicit HandlerWindow(std::function<void()> handler) : handler_(std::move(handler)) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &Procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"PontisHandlerWindow";
    RegisterClassW(&windowClass);
    window_ = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr,
                              windowClass.hInstance, nullptr);
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~HandlerWindow() { DestroyWindow(window_); }
  HandlerWindow(const HandlerWindow&) = delete;
  HandlerWindow& operator=(const HandlerWindow&) = delete;

  void Post() { PostMessageW(window_, WM_APP, 0, 0); }
  HWND window() const { return window_; }
  int runs() const { return runs_; }

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<HandlerWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_APP && self) {
      ++self->runs_;
      self->handler_();
      return 0;
    }
    return DefWindowProcW(window, message, w, l);
  }

  std::function<void()> handler_;
  HWND window_ = nullptr;
  int runs_ = 0;
};

// The handler's message is posted at the run's first status poll, so that it is dispatched
// by the wait that follows.
void PostAtFirstPoll(RunWorld& world, HandlerWindow& handler) {
  world.runner->state().status_script[3] = {std::wstring(L"LOGICAL_RUNNING"), std::wstring(L"LOGICAL_RUNNING"),
                                            std::wstring(L"END_OF_TEST")};
  world.runner->state().status_script[1] = {std::wstring(L"READY"), std::wstring(L"BUSY")};
  world.runner->OnCall("GetRunnerStatus", [&world, &handler](const standins::Call& call) {
    if (call.args.at(0) == L"3" && world.runner->log().Count("GetRunnerStatus") == 2) handler.Post();
  });
}

struct Refused {
  HRESULT hr = E_UNEXPECTED;
  std::wstring description;
};

Refused Take(HRESULT hr) { return {hr, TakeErrorDescription()}; }

// While a run polls, whatever would start another run or call, or attach another rack or
// change what the run reads, fails at once with message 143 and changes nothing.
TEST(RunGuard, HandlerCannotStartOrChangeWhileARunPolls) {
  using Operation = std::function<HRESULT(RunWorld&)>;
  const struct {
    const char* name;
    Operation operation;
  } cases[] = {
      {"RunTestEx",
       [](RunWorld& w) {
         Bstr path(w.testFolder.path());
         int result = 77;
         const HRESULT hr = w.engine->RunTestEx(path.get(), -1, 0, nullptr, &result);
         EXPECT_EQ(result, 77) << "untouched";
         return hr;
       }},
      {"RunTest",
       [](RunWorld& w) {
         Bstr path(w.testFolder.path());
         int result = 77;
         return w.engine->RunTest(path.get(), nullptr, nullptr, &result);
       }},
      {"CallFuncEx",
       [](RunWorld& w) {
         Bstr path(w.testFolder.path()), name(L"f");
         BSTR value = nullptr;
         return w.engine->CallFuncEx(path.get(), name.get(), 0, 0, nullptr, &value);
       }},
      {"CallFunc",
       [](RunWorld& w) {
         Bstr path(w.testFolder.path()), name(L"f");
         BSTR value = nullptr;
         return w.engine->CallFunc(path.get(), name.get(), nullptr, &value);
       }},
      {"SetRack(another rack)",
       [](RunWorld& w) {
         standins::StandinHost other;
         ComPtr<IObjectRackClient> client;
         w.engine.query(IID_IObjectRackClient, &client);
         return client->SetRack(other.rack_unknown());
       }},
      {"SetArcheonParams",
       [](RunWorld& w) {
         Bstr server(L"other");
         return w.engine->SetArcheonParams(server.get(), nullptr, nullptr, nullptr, nullptr);
       }},
      {"SetArcheonTestSet",
       [](RunWorld& w) {
         Bstr set(L"other");
         return w.engine->SetArcheonTestSet(set.get());
       }},
      {"SetResultsFolder",
       [](RunWorld& w) {
         Bstr folder(L"other");
         return w.engine->SetResultsFolder(folder.get());
       }},
      {"SetCommandLineParameters",
       [](RunWorld& w) {
         Bstr line(L"-other");
         return w.engine->SetCommandLineParameters(line.get());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunWorld world(3);
    InputChannelWindow channel;
    Refused refused;
    std::wstring titleAfterRefusal;
    HandlerWindow handler([&] {
      refused = Take(c.operation(world));
      titleAfterRefusal = channel.Title();
    });
    PostAtFirstPoll(world, handler);

    const RunOutcome outcome = world.RunEx(world.testFolder.path(), -1, 0);
    EXPECT_EQ(handler.runs(), 1);
    EXPECT_EQ(refused.hr, E_FAIL);
    EXPECT_EQ(refused.description, LoadText(IDS_KOVRIN_BUSY_RETRY));
    // The outer run goes on as if nothing had happened.
    EXPECT_EQ(outcome.hr, S_OK) << Narrow(outcome.description);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(titleAfterRefusal, L"ZinorKnisaClosedByKelTest") << "the channel stays closed until the run ends";
    EXPECT_EQ(channel.Title(), L"ZinorKnisaPatuach");
    EXPECT_EQ(world.ReportEvents(),
              (std::vector<std::string>{"User:Run Kovrin Test", "PauseAppendMode", "RestartAppendMode"}));
    EXPECT_EQ(world.runner->log().Count("RunOpenTestEx"), 1u);
    EXPECT_EQ(world.runner->log().Count("LoadModuleEx"), 0u);
    // Nothing changed.
    ComPtr<IObjectRackClient> client;
    world.engine.query(IID_IObjectRackClient, &client);
    ComPtr<IUnknown> rack;
    ASSERT_EQ(client->GetObject(rack.receive()), S_OK);
    EXPECT_EQ(rack.get(), world.host.rack_unknown());
    EXPECT_EQ(world.probe->resultsFolder().str(), L"");
    EXPECT_EQ(world.probe->commandLine().str(), L"");
    EXPECT_EQ(world.probe->testSetParam().str(), L"");
    EXPECT_EQ(world.probe->setServer().str(), L"");
  }
}

// A call waits in the runner's CallModuleFunction, where a cross-process call dispatches the
// host's messages: the same refusals hold there, and the call ends whole. A detach is taken
// and applied once the call has ended.
TEST(RunGuard, CallInProgressRefusesToo) {
  RunWorld world(3);
  Refused run;
  Refused detach;
  world.runner->OnCall("CallModuleFunction", [&](const standins::Call&) {
    Bstr path(world.testFolder.path());
    int result = 77;
    run = Take(world.engine->RunTestEx(path.get(), -1, 0, nullptr, &result));
    ComPtr<IObjectRackClient> client;
    world.engine.query(IID_IObjectRackClient, &client);
    detach = Take(client->SetRack(nullptr));
  });
  std::wstring value;
  world.runner->state().function_value = L"42";
  const RunOutcome outcome = world.CallEx(world.testFolder.path(), L"f", &value);
  EXPECT_EQ(run.hr, E_FAIL);
  EXPECT_EQ(run.description, LoadText(IDS_KOVRIN_BUSY_RETRY));
  EXPECT_EQ(detach.hr, S_OK);
  EXPECT_EQ(detach.description, L"");
  EXPECT_EQ(outcome.hr, S_OK) << Narrow(outcome.description);
  EXPECT_EQ(value, L"42");
  EXPECT_EQ(world.runner->log().Count("OpenTest"), 0u) << "no run was started";
  EXPECT_EQ(world.ReportEvents(), (std::vector<std::string>{"User:Start Kovrin Function (f)", "PauseAppendMode",
                                                            "RestartAppendMode", "User:Kovrin Function Results"}));
  EXPECT_EQ(world.host.report().log().Count("LeaveNode"), 1u);
  ComPtr<IObjectRackClient> client;
  world.engine.query(IID_IObjectRackClient, &client);
  ComPtr<IUnknown> rack;
  ASSERT_EQ(client->GetObject(rack.receive()), S_OK);
  EXPECT_EQ(rack.get(), nullptr) << "detached once the call ended";
}

// A host that detaches while a run or call waits (as it does when it closes) is obeyed when
// the operation ends: the engine then holds nothing of the host, so that the host's report,
// whose steps hold the engine, and the engine do not keep each other alive.
TEST(RunGuard, DetachDuringAnOperationTakesEffectWhenItEnds) {
  for (bool call : {false, true}) {
    SCOPED_TRACE(call ? "call" : "run");
    const long locks = ModuleLockCount();
    const long live = standins::StandinObject::LiveObjects();
    {
      standins::VirtualClock clock;
      ComPtr<standins::StandinRunner> runner = standins::StandinRunner::Create(3);
      standins::RunnerClassRegistration registration(runner);
      TempFolder item(L"DetachItem");
      auto host = std::make_unique<standins::StandinHost>();
      host->report().set_keep_dictionaries(true);
      ComPtr<IObjectRackClient> client;
      ComPtr<KELTest> engine = NewAttachedEngine(host->rack_unknown(), &client);
      ASSERT_TRUE(client);
      HRESULT detached = E_UNEXPECTED;
      const char* waitingIn = call ? "CallModuleFunction" : "RunOpenTestEx";
      runner->OnCall(waitingIn, [&](const standins::Call&) { detached = client->SetRack(nullptr); });

      Bstr path(item.path());
      SetErrorInfo(0, nullptr);
      HRESULT hr = E_UNEXPECTED;
      if (call) {
        Bstr name(L"f");
        Bstr value;
        hr = engine->CallFuncEx(path.get(), name.get(), 0, 0, nullptr, value.receive());
      } else {
        int result = 77;
        hr = engine->RunTestEx(path.get(), -1, 0, nullptr, &result);
        EXPECT_EQ(result, 0);
      }
      EXPECT_EQ(hr, S_OK) << Narrow(TakeErrorDescription());
      EXPECT_EQ(detached, S_OK);
      // The operation wrote its report whole, to the host it started with.
      const auto& events = host->report().events();
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back().type, call ? L"User" : L"RestartAppendMode");
      ComPtr<IUnknown> rack;
      ASSERT_EQ(client->GetObject(rack.receive()), S_OK);
      EXPECT_EQ(rack.get(), nullptr);

      // The host lets go; its report, holding the engine, goes with it.
      client.reset();
      engine.reset();
      host.reset();
      EXPECT_EQ(ModuleLockCount(), locks) << "the engine is freed";
    }
    EXPECT_EQ(standins::StandinObject::LiveObjects(), live) << "host objects left alive";
  }
}

// A call the host makes while an operation waits is a call of its own: its message goes to
// the handler that made it, and the outer operation, failing without a message of its own,
// leaves no error information, or its own message when it has one.
TEST(RunGuard, NestedCallsLeaveTheOuterErrorInformationAlone) {
  using Nested = std::function<HRESULT(RunWorld&)>;
  const Nested refused = [](RunWorld& w) {
    Bstr path(w.testFolder.path());
    int result = 77;
    return w.engine->RunTestEx(path.get(), -1, 0, nullptr, &result);
  };
  // Another engine, whose run fails with a message of its own (147).
  const Nested otherEngine = [](RunWorld& w) {
    ComPtr<IObjectRackClient> client;
    ComPtr<KELTest> other = NewAttachedEngine(w.host.rack_unknown(), &client);
    Bstr missing(w.testFolder.path() + L"\\missing");
    int result = 0;
    const HRESULT hr = other->RunTestEx(missing.get(), -1, 0, nullptr, &result);
    client->SetRack(nullptr);
    return hr;
  };
  struct Case {
    const char* name;
    bool call;
    const char* waitingIn;  // the runner call during which the handler runs
    long rc;                // what that call then answers
    Nested nested;
    UINT nestedMessage;
    UINT outerMessage;  // 0: none
  };
  const Case cases[] = {
      {"call failing without a message after a refused run", true, "CallModuleFunction", -5, refused,
       IDS_KOVRIN_BUSY_RETRY, 0},
      {"call failing with its own message after a refused run", true, "CallModuleFunction", -1, refused,
       IDS_KOVRIN_BUSY_RETRY, IDS_FUNCTION_CALL_FAILED},
      {"run refused with -10001 and no text after a refused run", false, "RunOpenTestEx", -10001, refused,
       IDS_KOVRIN_BUSY_RETRY, 0},
      {"run refused with -10001 after another engine's failed run", false, "RunOpenTestEx", -10001, otherEngine,
       IDS_TEST_DOES_NOT_EXIST, 0},
      {"call failing without a message after another engine's failed run", true, "CallModuleFunction", -5,
       otherEngine, IDS_TEST_DOES_NOT_EXIST, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunWorld world(3);
    Refused nested;
    world.runner->OnCall(c.waitingIn, [&](const standins::Call&) {
      nested = Take(c.nested(world));
      world.runner->SetResult(c.waitingIn, S_OK, c.rc);
    });
    const RunOutcome outcome =
        c.call ? world.CallEx(world.testFolder.path(), L"f") : world.RunEx(world.testFolder.path(), -1, 0);
    EXPECT_TRUE(FAILED(nested.hr));
    EXPECT_EQ(nested.description, LoadText(c.nestedMessage)) << "the handler reads its own call's message";
    EXPECT_EQ(outcome.hr, E_FAIL);
    EXPECT_EQ(outcome.description, c.outerMessage ? LoadText(c.outerMessage) : L"");
  }
}

// A second engine that a handler uses while the first one polls finds the input channel
// closed and leaves it so: only the scope that closed it opens it again.
TEST(RunGuard, SecondEngineLeavesTheInputChannelClosed) {
  RunWorld world(3);
  InputChannelWindow channel;
  HRESULT nested = E_UNEXPECTED;
  std::wstring titleAtNestedStart;
  std::wstring titleAfterNested;
  HandlerWindow handler([&] {
    ComPtr<IObjectRackClient> client;
    ComPtr<KELTest> second = NewAttachedEngine(world.host.rack_unknown(), &client);
    ASSERT_TRUE(client);
    // The second run ends at its first poll, and so does the first one after it.
    world.runner->state().status_script[3] = {std::wstring(L"END_OF_TEST")};
    world.runner->state().status_script[1] = {std::wstring(L"READY")};
    Bstr path(world.testFolder.path());
    int result = 77;
    nested = second->RunTestEx(path.get(), -1, 0, nullptr, &result);
    titleAtNestedStart = world.runner->state().input_channel_title_at_start;
    titleAfterNested = channel.Title();
    client->SetRack(nullptr);
  });
  PostAtFirstPoll(world, handler);
  const RunOutcome outcome = world.RunEx(world.testFolder.path(), -1, 0);
  EXPECT_EQ(handler.runs(), 1);
  EXPECT_EQ(nested, S_OK);
  EXPECT_EQ(titleAtNestedStart, L"ZinorKnisaClosedByKelTest");
  EXPECT_EQ(titleAfterNested, L"ZinorKnisaClosedByKelTest") << "still closed while the first engine polls";
  EXPECT_EQ(outcome.hr, S_OK) << Narrow(outcome.description);
  EXPECT_EQ(channel.Title(), L"ZinorKnisaPatuach") << "opened by the first engine at its end";
}

// Reads stay allowed during a run, and the run keeps the engine it runs in: a host that lets
// go of the engine meanwhile finds it gone only once the run has returned.
TEST(RunGuard, HandlerMayReadAndLetGoOfTheEngine) {
  RunWorld world(3);
  HRESULT read = E_UNEXPECTED;
  IUnknown* rackSeen = nullptr;
  long locksAfterLettingGo = 0;
  const long locksBefore = ModuleLockCount();
  HandlerWindow handler([&] {
    ComPtr<IObjectRackClient> client;
    world.engine.query(IID_IObjectRackClient, &client);
    ComPtr<IUnknown> rack;
    read = client->GetObject(rack.receive());
    rackSeen = rack.get();
    client.reset();
    world.engine.reset();  // the host's last reference
    locksAfterLettingGo = ModuleLockCount();
  });
  PostAtFirstPoll(world, handler);
  KELTest* engine = world.engine.get();
  Bstr path(world.testFolder.path());
  int result = 77;
  const HRESULT hr = engine->RunTestEx(path.get(), -1, 0, nullptr, &result);
  EXPECT_EQ(read, S_OK);
  EXPECT_EQ(rackSeen, world.host.rack_unknown());
  EXPECT_EQ(locksAfterLettingGo, locksBefore) << "the engine lives on while its run polls";
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(world.ReportEvents().back(), "RestartAppendMode");
  EXPECT_EQ(ModuleLockCount(), locksBefore - 1) << "and goes once the run has returned";
}

// An object of the test thread's apartment that another apartment calls (its Invoke): the
// call arrives as a message posted to the apartment, served only while the thread pumps.
class Callee final : public IDispatch {
 public:
  explicit Callee(std::function<void()> onCall) : onCall_(std::move(onCall)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IDispatch)) return E_NOINTERFACE;
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs_); }  // lives on the stack
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    onCall_();
    return S_OK;
  }
  long refs() const { return refs_; }

 private:
  std::function<void()> onCall_;
  std::atomic<long> refs_{0};
};

// Handles the test thread's messages until done() or timeoutMs have passed.
void PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  while (!done() && GetTickCount() - start < timeoutMs) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(1);
  }
}

// A quit message is the host's: the run takes it out of the queue and posts it again, with
// its own exit code, as it returns. Meanwhile it polls once per interval and serves what
// others send it in the pause that follows: a message sent from another thread, and a call
// from another apartment, which arrives as a posted message.
TEST(RunGuard, QuitMessageIsHeldWhileTheRunServesOtherThreadsAndApartments) {
  RunWorld world(2);
  std::vector<std::optional<std::wstring>> script(10, std::wstring(L"LOGICAL_RUNNING"));
  script.push_back(std::wstring(L"END_OF_TEST"));
  world.runner->state().status_script[3] = script;
  world.runner->state().status_script[1] = {std::wstring(L"READY"), std::wstring(L"BUSY")};
  size_t runPolls = 0;
  size_t sentAfterPoll = 0;
  size_t calledAfterPoll = 0;
  HandlerWindow sent([&] { sentAfterPoll = runPolls; });
  Callee callee([&] { calledAfterPoll = runPolls; });

  // The other apartment's proxy is made before the run; the call waits for the signal.
  IStream* stream = nullptr;
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, &callee, &stream), S_OK);
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> ready{false};
  std::atomic<bool> finished{false};
  HRESULT called = E_UNEXPECTED;
  std::thread caller([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
      ComPtr<IDispatch> proxy;
      CoGetInterfaceAndReleaseStream(stream, IID_IDispatch, proxy.receive_void());
      ready = true;
      WaitForSingleObject(go, 10000);
      DISPPARAMS none{nullptr, nullptr, 0, 0};
      if (proxy) called = proxy->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
    }
    CoUninitialize();
    finished = true;
  });
  PumpUntil([&] { return ready.load(); }, 10000);
  ASSERT_TRUE(ready);

  world.runner->OnCall("GetRunnerStatus", [&](const standins::Call& call) {
    if (call.args.at(0) != L"3" || ++runPolls != 5) return;
    // Queued as a sent message once the other thread's call returns.
    std::thread([&] { SendNotifyMessageW(sent.window(), WM_APP, 0, 0); }).join();
    // The other apartment's call, in the queue before the pause begins.
    SetEvent(go);
    const DWORD start = GetTickCount();
    while (!(HIWORD(GetQueueStatus(QS_POSTMESSAGE)) & QS_POSTMESSAGE) && GetTickCount() - start < 10000) Sleep(1);
  });
  PostQuitMessage(4);
  const RunOutcome outcome = world.RunEx(world.testFolder.path(), -1, 0);
  MSG quit;
  const bool quitQueued = PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
  // A call the run left unserved is served now, so that the other apartment ends.
  PumpUntil([&] { return finished.load(); }, 10000);
  caller.join();
  CloseHandle(go);

  EXPECT_EQ(sent.runs(), 1);
  EXPECT_EQ(sentAfterPoll, 5u) << "the sent message is handled in the pause after the fifth poll";
  EXPECT_EQ(called, S_OK);
  EXPECT_EQ(calledAfterPoll, 5u) << "the other apartment's call is served in the pause after the fifth poll";
  EXPECT_EQ(outcome.hr, S_OK) << Narrow(outcome.description);
  EXPECT_EQ(outcome.result, 0);
  // The first wait ends on the quit message; each later poll is followed by 500 ms.
  EXPECT_GE(world.clock.TickCount(), 10u * 500u);
  EXPECT_LE(world.clock.TickCount(), 11u * 500u);
  ASSERT_TRUE(quitQueued) << "the quit message is posted again";
  EXPECT_EQ(quit.wParam, 4u) << "with its own exit code";
}

}  // namespace
}  // namespace pontis::test
