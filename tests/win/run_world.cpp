#include "tests/win/run_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace pontis::test {
namespace {

const wchar_t kInputChannelClass[] = L"HalonSinchroniLekabaltHodaot";

// Moves the values into a new array, so the vector's elements are given up. The returned pointer
// is borrowed: owner must outlive the engine call that uses it.
SAFEARRAY* MakeArray(std::vector<Variant>& values, SafeArray* owner) {
  *owner = SafeArray::OfVariants(static_cast<ULONG>(values.size()));
  VariantArrayAccess elements(owner->get());
  for (ULONG i = 0; i < values.size(); ++i) values[i].release(&elements[i]);
  return owner->get();
}

// Converts one code unit at a time, which fits ASCII event types and node names.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

}  // namespace

std::wstring TakeErrorDescription() {
  ComPtr<IErrorInfo> info;
  // GetErrorInfo answers S_FALSE, a success code, when there is nothing to take, hence the exact
  // comparison with S_OK.
  if (GetErrorInfo(0, info.receive()) != S_OK || !info) return std::wstring();
  Bstr description;
  info->GetDescription(description.receive());
  return description.str();
}

// Failures are recorded with EXPECT, which doesn't stop the function, so each step checks its
// pointer first and the result can be null.
ComPtr<KELTest> NewAttachedEngine(IUnknown* rack, ComPtr<IObjectRackClient>* client) {
  ComPtr<KELTest> engine;
  EXPECT_EQ(CreateComObject<RunProbe>(nullptr, IID_KELTest, engine.receive_void()), S_OK);
  ComPtr<IObjectRackClient> rackClient;
  if (engine) {
    EXPECT_EQ(engine.query(IID_IObjectRackClient, &rackClient), S_OK);
  }
  if (rackClient) {
    EXPECT_EQ(rackClient->SetRack(rack), S_OK);
  }
  if (client) *client = std::move(rackClient);
  return engine;
}

HRESULT NewRunnerControl(ComPtr<standins::IStandinRunnerControl>* control) {
  // Under a heavy load Wine has been seen to fail the first creations after a server ended
  // with 0x800706BF (the call did not execute) for a second or two; a creation a moment later
  // starts a server as it should. Only that answer is tried again, for at most 3 s.
  HRESULT created = E_FAIL;
  for (int attempt = 0; attempt < 6; ++attempt) {
    created = CoCreateInstance(standins::CLSID_StandinRunnerControl, nullptr, CLSCTX_LOCAL_SERVER,
                               standins::IID_IStandinRunnerControl, control->receive_void());
    if (created != HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE)) break;
    Sleep(500);
  }
  return created;
}

void RegisterServerStandinForOwnServers() {
  RegisterServerStandin(true);
  ComPtr<standins::IStandinRunnerControl> control;
  // The control comes from whichever server answers, perhaps one just started for it. With its
  // classes revoked, the next creation has to start a fresh server.
  if (SUCCEEDED(NewRunnerControl(&control))) control->RevokeClasses();
}

void EndRunnerProcess(long pid) {
  // SYNCHRONIZE is needed for the wait below; PROCESS_TERMINATE alone would not allow it.
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!process) return;
  TerminateProcess(process, 9);
  // TerminateProcess returns before the process is gone, so wait, but no longer than 5 s.
  WaitForSingleObject(process, 5000);
  CloseHandle(process);
}

InputChannelWindow::InputChannelWindow() {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kInputChannelClass;
  // For a second window in the same process this fails because the class exists already; the
  // result is ignored and creation uses the registered class.
  RegisterClassW(&windowClass);
  window_ = CreateWindowExW(0, kInputChannelClass, L"ZinorKnisaPatuach", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
}

InputChannelWindow::~InputChannelWindow() {
  // DestroyWindow works only on the thread that created the window, so the object must be
  // destroyed there too.
  if (window_) DestroyWindow(window_);
}

std::wstring InputChannelWindow::Title() const {
  wchar_t title[128] = {};
  GetWindowTextW(window_, title, 128);
  return title;
}

RunWorld::RunWorld(int generation)
    : runner(standins::StandinRunner::Create(generation)),
      testFolder(L"Login"),
      registration_(runner) {
  // Runs in the body, when registration_, the last member, is already constructed.
  NewEngine();
}

// Detaches the engine while the host and the registration still exist, since members are destroyed
// after this body. After an earlier DropEngine it does nothing more.
RunWorld::~RunWorld() { DropEngine(); }

void RunWorld::NewEngine() {
  engine = NewAttachedEngine(host.rack_unknown());
  // The downcast holds because NewAttachedEngine creates a RunProbe. The pointer owns nothing and
  // is valid only as long as engine is.
  probe = static_cast<ComObject<RunProbe>*>(engine.get());
}

void RunWorld::DropEngine() {
  if (engine) {
    ComPtr<IObjectRackClient> client;
    if (SUCCEEDED(engine.query(IID_IObjectRackClient, &client))) client->SetRack(nullptr);
  }
  engine.reset();
  probe = nullptr;
}

RunOutcome RunWorld::RunEx(const std::wstring& path, BOOL minimized, BOOL close, std::vector<Variant> values) {
  SafeArray array;
  Bstr testPath(path);
  RunOutcome outcome;
  // Clears what an earlier call left on this thread, so that a description found afterwards
  // belongs to this call.
  SetErrorInfo(0, nullptr);
  outcome.hr = engine->RunTestEx(testPath.get(), minimized, close, MakeArray(values, &array), &outcome.result);
  if (FAILED(outcome.hr)) outcome.description = TakeErrorDescription();
  return outcome;
}

RunOutcome RunWorld::Run(const std::wstring& path, const std::wstring& testSet, std::vector<Variant> values) {
  SafeArray array;
  Bstr testPath(path);
  Bstr set(testSet);
  RunOutcome outcome;
  SetErrorInfo(0, nullptr);
  outcome.hr = engine->RunTest(testPath.get(), set.get(), MakeArray(values, &array), &outcome.result);
  if (FAILED(outcome.hr)) outcome.description = TakeErrorDescription();
  return outcome;
}

RunOutcome RunWorld::CallEx(const std::wstring& module, const std::wstring& function, std::wstring* value) {
  Bstr modulePath(module);
  Bstr name(function);
  BSTR returned = nullptr;
  RunOutcome outcome;
  SetErrorInfo(0, nullptr);
  outcome.hr = engine->CallFuncEx(modulePath.get(), name.get(), 0, 0, nullptr, &returned);
  if (FAILED(outcome.hr)) outcome.description = TakeErrorDescription();
  // Copy the text before the BSTR is freed; a null return leaves *value as it was.
  if (value && returned) *value = returned;
  SysFreeString(returned);
  return outcome;
}

CallOutcome RunWorld::CallFuncEx(const std::wstring& module, const std::wstring& function, BOOL minimized, BOOL close,
                                 std::vector<VARIANT> elements) {
  SafeArray array = SafeArray::OfVariants(static_cast<ULONG>(elements.size()));
  {
    VariantArrayAccess access(array.get());
    for (ULONG i = 0; i < elements.size(); ++i) access[i] = elements[i];  // shallow: the caller owns them
  }
  Bstr modulePath(module);
  Bstr name(function);
  // A marker passed in as the out value: if the engine doesn't write it, the outcome reads
  // "(untouched)", while a null written by the engine reads "(null)".
  BSTR value = SysAllocString(L"(untouched)");
  BSTR before = value;
  CallOutcome outcome;
  SetErrorInfo(0, nullptr);
  outcome.hr = engine->CallFuncEx(modulePath.get(), name.get(), minimized, close, array.get(), &value);
  if (FAILED(outcome.hr)) outcome.description = TakeErrorDescription();
  outcome.value = value ? value : L"(null)";
  // When the engine put another pointer in its place, the marker is still ours to free; when it is
  // unchanged, the next line frees it once.
  if (value != before) SysFreeString(before);
  SysFreeString(value);
  {
    // The elements belong to the caller: empty the array before it is destroyed.
    VariantArrayAccess access(array.get());
    // VariantInit marks an element empty without releasing its content, so destroying the array
    // can't free the caller's strings or objects.
    for (ULONG i = 0; i < access.size(); ++i) VariantInit(&access[i]);
  }
  return outcome;
}

// Holds just the address, so the variable must outlive the reference. The shallow copy in
// CallFuncEx keeps that address, and what the engine writes through it shows in the caller's
// variable.
VARIANT RefTo(VARIANT* variable) {
  VARIANT ref;
  VariantInit(&ref);
  V_VT(&ref) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&ref) = variable;
  return ref;
}

// The runner member stays the first one, so RunnerOps goes on reading the first runner's log; use
// the returned pointer to look at the new one.
ComPtr<standins::StandinRunner> RunWorld::NextRunner(int generation) {
  ComPtr<standins::StandinRunner> next;
  if (generation != 0) next = standins::StandinRunner::Create(generation);
  HandOut(next);
  return next;
}

std::vector<std::string> RunWorld::RunnerOps(const std::vector<std::string>& only) const {
  std::vector<std::string> ops;
  for (const std::string& op : runner->log().Ops()) {
    if (only.empty() || std::find(only.begin(), only.end(), op) != only.end()) ops.push_back(op);
  }
  return ops;
}

std::vector<std::string> RunWorld::ReportEvents() const {
  std::vector<std::string> events;
  for (const auto& event : host.report().events()) {
    std::string text = Narrow(event.type);
    // An event without the property keeps its bare type; type "A" with node "B" gives "A:B".
    if (const std::wstring* node = event.Property(L"NodeName")) text += ":" + Narrow(*node);
    events.push_back(text);
  }
  return events;
}

}  // namespace pontis::test
