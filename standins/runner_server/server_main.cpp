// standin_runner.exe: the stand-in runner as a local COM server (runner_control.h).
//   standin_runner.exe /regserver | /unregserver   writes or removes its registry entries
//   standin_runner.exe [-Embedding]                serves until its last object is released
// Exit code 0 on success, 1 when (un)registration failed, 2 when serving could not start.

#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <cwchar>
#include <string>

#include "engine/contracts/runner.h"
#include "standins/runner_server/runner_control.h"
#include "standins/runner_server/server_process.h"
#include "standins/runner_server/server_registration.h"
#include "standins/runner_server/standin_runner_control.h"
#include "standins/standin_runner.h"
#include "support/com/hresult.h"
#include "support/com/owners.h"

namespace pontis::standins {

namespace {

DWORD g_main_thread = 0;
DWORD g_runner_cookie = 0;
DWORD g_control_cookie = 0;
// Holds of the process; mirrors the COM server process count for the idle check.
std::atomic<long> g_holds{0};
// A server started for a creation that failed would otherwise wait for ever.
constexpr ULONGLONG kIdleLimitMs = 30000;

// The one scenario of the process: its runner, handed out by the runner class, read and
// configured by the control objects. Created before serving starts, ended after it.
StandinRunner* g_runner = nullptr;
ITypeInfo* g_control_info = nullptr;

std::wstring ExePath() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

}  // namespace

// The class objects: both live as long as the process and hold nothing of it.
class RunnerServerClassObject final : public IClassFactory {
 public:
  explicit RunnerServerClassObject(bool control) : control_(control) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    RETURN_IF_NULL_OUT(object);
    *object = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    RETURN_IF_NULL_OUT(object);
    *object = nullptr;
    RETURN_HR_IF(CLASS_E_NOAGGREGATION, outer != nullptr);
    if (control_) return StandinRunnerControl::Create(g_runner, g_control_info, iid, object);
    // No reference of the runner may come and go here: each one holds the process.
    return g_runner->QueryInterface(iid, object);
  }

  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      AddRefServerProcess();
    } else {
      ReleaseServerProcess();
    }
    return S_OK;
  }

 private:
  bool control_;
};

namespace {

int Serve() {
  g_main_thread = GetCurrentThreadId();
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
  ComPtr<ITypeLib> library;
  ComPtr<ITypeInfo> info;
  if (SUCCEEDED(LoadTypeLibEx(ExePath().c_str(), REGKIND_NONE, library.receive()))) {
    library->GetTypeInfoOfGuid(IID_IStandinRunnerControl, info.receive());
  }
  g_control_info = info.get();
  ComPtr<StandinRunner> runner = StandinRunner::Create(3);
  g_runner = runner.get();
  // From here every reference to the runner is a client's (or its stub's).
  runner->OnReferenceChange([](int delta) {
    if (delta > 0) {
      AddRefServerProcess();
    } else {
      ReleaseServerProcess();
    }
  });

  RunnerServerClassObject runnerClass(false);
  RunnerServerClassObject controlClass(true);
  HRESULT hr = CoRegisterClassObject(CLSID_RunnerAutomation, &runnerClass, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                     &g_runner_cookie);
  if (SUCCEEDED(hr)) {
    hr = CoRegisterClassObject(CLSID_StandinRunnerControl, &controlClass, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                               &g_control_cookie);
  }
  if (SUCCEEDED(hr)) {
    // Ends when the last hold goes (a quit message), or when nothing held the process for
    // the idle limit.
    SetTimer(nullptr, 0, 1000, nullptr);
    ULONGLONG idleSince = GetTickCount64();
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      if (message.message == WM_TIMER && message.hwnd == nullptr) {
        if (g_holds > 0) {
          idleSince = GetTickCount64();
        } else if (GetTickCount64() - idleSince >= kIdleLimitMs) {
          break;
        }
        continue;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  RevokeServerClasses();
  runner->OnReferenceChange(nullptr);
  runner->SetAppRunning(false);
  g_runner = nullptr;
  runner.reset();
  g_control_info = nullptr;
  info.reset();
  library.reset();
  CoUninitialize();
  return SUCCEEDED(hr) ? 0 : 2;
}

bool IsSwitch(const wchar_t* argument, const wchar_t* name) {
  return (argument[0] == L'/' || argument[0] == L'-') && _wcsicmp(argument + 1, name) == 0;
}

}  // namespace

void AddRefServerProcess() noexcept {
  ++g_holds;
  CoAddRefServerProcess();
}

void RevokeServerClasses() noexcept {
  if (g_control_cookie) CoRevokeClassObject(g_control_cookie);
  if (g_runner_cookie) CoRevokeClassObject(g_runner_cookie);
  g_control_cookie = 0;
  g_runner_cookie = 0;
}

void ReleaseServerProcess() noexcept {
  --g_holds;
  if (CoReleaseServerProcess() == 0) {
    RevokeServerClasses();
    PostThreadMessageW(g_main_thread, WM_QUIT, 0, 0);
  }
}

}  // namespace pontis::standins

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace pontis::standins;
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  const wchar_t* first = arguments && count > 1 ? arguments[1] : L"";
  const bool reg = IsSwitch(first, L"regserver");
  const bool unreg = IsSwitch(first, L"unregserver");
  LocalFree(arguments);
  if (reg || unreg) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    const HRESULT hr = reg ? RegisterRunnerServer(ExePath()) : UnregisterRunnerServer();
    CoUninitialize();
    return SUCCEEDED(hr) ? 0 : 1;
  }
  return Serve();
}
