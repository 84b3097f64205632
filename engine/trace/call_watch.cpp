#include "engine/trace/call_watch.h"

#include <algorithm>
#include <climits>
#include <cwchar>
#include <iterator>
#include <string>
#include <string_view>

#include "engine/contracts/result_codes.h"
#include "support/clock.h"
#include "support/settings.h"
#include "support/trace.h"

namespace pontis {
namespace {

constexpr wchar_t kGraceSetting[] = L"AnswerGraceSec";
constexpr DWORD kDefaultGraceSeconds = 60;
constexpr std::uint64_t kNever = UINT64_MAX;
// A runner whose window is not found at the bound is looked for again this often.
constexpr std::uint64_t kLookAgainMs = 1000;
// The exit code of a runner process ended at its bound.
constexpr UINT kEndedAtBoundExitCode = ERROR_TIMEOUT;
// The watching thread needs little: a wait, window lookups and a trace line.
constexpr SIZE_T kWatchThreadStack = 64 * 1024;

// The call time-out plus the grace, at least one second; seconds beyond a long are a long's.
long BoundOf(long callTimeoutSeconds, DWORD graceSeconds) noexcept {
  const long long seconds = static_cast<long long>(std::max(callTimeoutSeconds, 0L)) + graceSeconds;
  return static_cast<long>(std::clamp<long long>(seconds, 1, LONG_MAX));
}

// What the watching thread watches. Constant-initialised and never destroyed: the thread may
// still run while the process ends.
struct WatchState {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE wake = CONDITION_VARIABLE_INIT;
  CWatchedCall* calls = nullptr;      // the calls out, newest first
  long watches = 0;                   // live CRunnerWatch objects
  bool threadRunning = false;
  std::uint64_t waitingUntil = kNever;  // when the thread wakes next on its own
};
WatchState g_watch;

class Locked {
 public:
  Locked() noexcept { AcquireSRWLockExclusive(&g_watch.lock); }
  ~Locked() { ReleaseSRWLockExclusive(&g_watch.lock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

std::wstring WindowText(HWND window) {
  wchar_t text[24];
  std::swprintf(text, 24, L"0x%08llX", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)));
  return text;
}

}  // namespace

// The process's watching thread: what it does at a call's bound. Everything here runs under
// the watch's lock but the writing of the trace lines, which are collected meanwhile in
// *lines: a debug monitor may take its time to read them.
class CallWatchThread {
 public:
  static void Arm(CWatchedCall& call) noexcept;
  static void Disarm(CWatchedCall& call) noexcept;

 private:
  // The runner's process as the watch finds it at a bound: its window, and how many processes
  // it might be (0: none found, 1: the one, 2: more than one, so none is known).
  struct Found {
    HWND window = nullptr;
    DWORD process = 0;
    int processes = 0;
  };
  static DWORD WINAPI Main(void* module) noexcept;
  static void Start() noexcept;
  static std::uint64_t ActOnDueCalls(std::uint64_t now, std::wstring* lines) noexcept;
  static void ActAtBound(CWatchedCall& call, std::uint64_t now, std::wstring* lines) noexcept;
  static CWatchedCall* LatestOfThread(DWORD thread) noexcept;
  static Found FindRunnerProcess(const CRunnerWatch& watch) noexcept;
  static void EndProcess(CWatchedCall& call, const Found& found, std::wstring* lines) noexcept;
  static void Trace(const CWatchedCall& call, const std::wstring& what, std::wstring* lines) noexcept;
  static void WriteLines(std::wstring* lines) noexcept;
};

void CallWatchThread::Arm(CWatchedCall& call) noexcept {
  const std::uint64_t now = RealTimeMilliseconds();
  Locked locked;
  call.thread_ = GetCurrentThreadId();
  call.deadline_ = now + static_cast<std::uint64_t>(call.watch_->BoundSeconds()) * 1000;
  // The thread's call out so far cannot return before this one: it waits, its time kept.
  if (CWatchedCall* outer = LatestOfThread(call.thread_); outer && !outer->paused_) {
    outer->remaining_ = outer->deadline_ > now ? outer->deadline_ - now : 0;
    outer->paused_ = true;
  }
  call.next_ = g_watch.calls;
  if (call.next_) call.next_->previous_ = &call;
  g_watch.calls = &call;
  if (!g_watch.threadRunning) {
    Start();
  } else if (call.deadline_ < g_watch.waitingUntil) {
    WakeConditionVariable(&g_watch.wake);
  }
}

void CallWatchThread::Disarm(CWatchedCall& call) noexcept {
  // The thread finds out at its next wake-up that the call is back: no wake-up for it.
  Locked locked;
  if (call.previous_) call.previous_->next_ = call.next_;
  if (call.next_) call.next_->previous_ = call.previous_;
  if (g_watch.calls == &call) g_watch.calls = call.next_;
  // The thread's earlier call is bounded again, by the time it had left.
  CWatchedCall* outer = LatestOfThread(call.thread_);
  if (!outer || !outer->paused_) return;
  outer->paused_ = false;
  outer->deadline_ = RealTimeMilliseconds() + outer->remaining_;
  if (outer->deadline_ < g_watch.waitingUntil) WakeConditionVariable(&g_watch.wake);
}

CWatchedCall* CallWatchThread::LatestOfThread(DWORD thread) noexcept {
  for (CWatchedCall* call = g_watch.calls; call; call = call->next_) {
    if (call->thread_ == thread) return call;
  }
  return nullptr;
}

void CallWatchThread::Start() noexcept {
  // The thread holds the module loaded while it runs and lets it go as it ends, so that the
  // module can unload once the thread is done.
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&CallWatchThread::Main),
                          &module)) {
    return;
  }
  HANDLE thread = CreateThread(nullptr, kWatchThreadStack, &CallWatchThread::Main, module,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) {
    // The calls out stay unbounded; the next call tries again.
    FreeLibrary(module);
    return;
  }
  CloseHandle(thread);
  g_watch.threadRunning = true;
}

DWORD WINAPI CallWatchThread::Main(void* module) noexcept {
  std::wstring lines;
  AcquireSRWLockExclusive(&g_watch.lock);
  while (g_watch.calls || g_watch.watches > 0) {
    const std::uint64_t now = RealTimeMilliseconds();
    const std::uint64_t next = ActOnDueCalls(now, &lines);
    if (!lines.empty()) {
      ReleaseSRWLockExclusive(&g_watch.lock);
      WriteLines(&lines);
      AcquireSRWLockExclusive(&g_watch.lock);
      continue;  // the calls out may have changed meanwhile
    }
    g_watch.waitingUntil = next;
    const DWORD wait = next == kNever ? INFINITE : static_cast<DWORD>(std::min<std::uint64_t>(next - now, 0x7FFFFFFF));
    SleepConditionVariableSRW(&g_watch.wake, &g_watch.lock, wait, 0);
  }
  g_watch.threadRunning = false;
  g_watch.waitingUntil = kNever;
  ReleaseSRWLockExclusive(&g_watch.lock);
  FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
  return 0;
}

std::uint64_t CallWatchThread::ActOnDueCalls(std::uint64_t now, std::wstring* lines) noexcept {
  std::uint64_t next = kNever;
  for (CWatchedCall* call = g_watch.calls; call; call = call->next_) {
    if (call->paused_ || call->settled_) continue;
    if (call->deadline_ <= now) ActAtBound(*call, now, lines);
    if (!call->settled_) next = std::min(next, call->deadline_);
  }
  return next;
}

void CallWatchThread::ActAtBound(CWatchedCall& call, std::uint64_t now, std::wstring* lines) noexcept {
  // A call still out once its runner's process was ended is held by something else, such as
  // a handler of the caller's own thread: no other process is ended for it.
  if (call.watch_->ended_) {
    call.settled_ = true;
    Trace(call, L"the runner's process was ended already: nothing more is ended", lines);
    return;
  }
  // While the runner's process is not known, the call is looked at again.
  call.deadline_ = now + kLookAgainMs;
  const Found found = FindRunnerProcess(*call.watch_);
  if (found.processes == 0) {
    if (!call.notFoundWritten_) {
      Trace(call, L"no window of another process names the runner's process; looked for again every second", lines);
    }
    call.notFoundWritten_ = true;
    return;
  }
  if (found.processes > 1) {
    if (!call.ambiguousWritten_) {
      Trace(call,
            L"more than one process has a runner window and none is known as the runner's: none is ended; looked "
            L"for again every second",
            lines);
    }
    call.ambiguousWritten_ = true;
    return;
  }
  EndProcess(call, found, lines);
}

void CallWatchThread::EndProcess(CWatchedCall& call, const Found& found, std::wstring* lines) noexcept {
  CRunnerWatch& watch = *call.watch_;
  HANDLE handle = OpenProcess(PROCESS_TERMINATE, FALSE, found.process);
  const bool ended = handle && TerminateProcess(handle, kEndedAtBoundExitCode);
  const DWORD error = ended ? ERROR_SUCCESS : GetLastError();
  if (handle) CloseHandle(handle);
  // Ended or not, the call is settled: the one process known as the runner's has had its turn.
  call.settled_ = true;
  // Set before the lock is let go: the call's scope ends under the lock, so whoever made the
  // call finds the runner ended once the call is back.
  if (ended) {
    watch.ended_ = true;
    call.endedProcess_ = found.process;
  }
  try {
    const std::wstring which =
        L"the runner's process " + std::to_wstring(found.process) + L" (window " + WindowText(found.window);
    Trace(call, ended ? which + L") was ended" : which + L") could not be ended, error " + std::to_wstring(error),
          lines);
  } catch (...) {
  }
}

CallWatchThread::Found CallWatchThread::FindRunnerProcess(const CRunnerWatch& watch) noexcept {
  Found found;
  if (watch.window_ && IsWindow(watch.window_)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(watch.window_, &owner);
    // A handle the system has given to another process's window since is not the runner's.
    if (owner != 0 && owner == watch.windowProcess_) return {watch.window_, owner, 1};
  }
  // The main window of another process, when one process alone has one. A window of this
  // process is no proxy's server.
  const DWORD self = GetCurrentProcessId();
  for (HWND window = FindWindowExW(nullptr, nullptr, kRunnerWindowClass, kRunnerWindowTitle); window;
       window = FindWindowExW(nullptr, window, kRunnerWindowClass, kRunnerWindowTitle)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == 0 || owner == self || owner == found.process) continue;
    if (found.processes > 0) return {nullptr, 0, 2};
    found = {window, owner, 1};
  }
  return found;
}

void CallWatchThread::Trace(const CWatchedCall& call, const std::wstring& what, std::wstring* lines) noexcept {
  if (!call.watch_->trace_) return;
  try {
    *lines += L"Bound passed: " + std::wstring(call.name_) + L" did not return within " +
              std::to_wstring(call.watch_->BoundSeconds()) + L" s; " + what + L"\n";
  } catch (...) {
  }
}

void CallWatchThread::WriteLines(std::wstring* lines) noexcept {
  for (size_t start = 0; start < lines->size();) {
    const size_t end = lines->find(L'\n', start);
    WriteTraceLine(std::wstring_view(*lines).substr(start, end - start));
    start = end + 1;
  }
  lines->clear();
}

DWORD ReadAnswerGraceSeconds() noexcept { return ReadModuleSetting(kGraceSetting).value_or(kDefaultGraceSeconds); }

CRunnerWatch::CRunnerWatch(long callTimeoutSec, DWORD graceSec, bool inProcess, bool trace, bool remote) noexcept
    : graceSeconds_(graceSec),
      inProcess_(inProcess),
      remote_(remote),
      trace_(trace),
      callTimeoutSeconds_(callTimeoutSec),
      boundSeconds_(BoundOf(callTimeoutSec, graceSec)) {
  {
    Locked locked;
    ++g_watch.watches;
  }
  TraceBound();
}

CRunnerWatch::~CRunnerWatch() {
  Locked locked;
  // The last watch gone, the thread ends.
  if (--g_watch.watches == 0 && g_watch.threadRunning) WakeConditionVariable(&g_watch.wake);
}

void CRunnerWatch::SetCallTimeout(long callTimeoutSec) noexcept {
  if (callTimeoutSeconds_.exchange(callTimeoutSec) == callTimeoutSec) return;
  boundSeconds_ = BoundOf(callTimeoutSec, graceSeconds_);
  TraceBound();
}

void CRunnerWatch::NoteWindow(HWND window) noexcept {
  // Only a top-level window of the runner's class, in another process, names the runner's
  // process: a runner that named another window (the desktop, a window of this process) must
  // not have that window's process ended.
  DWORD owner = 0;
  wchar_t windowClass[16] = {};
  if (window && IsWindow(window) && GetAncestor(window, GA_PARENT) == GetDesktopWindow() &&
      GetClassNameW(window, windowClass, static_cast<int>(std::size(windowClass))) > 0 &&
      std::wcscmp(windowClass, kRunnerWindowClass) == 0) {
    GetWindowThreadProcessId(window, &owner);
  }
  if (owner == GetCurrentProcessId()) owner = 0;
  Locked locked;
  window_ = owner != 0 ? window : nullptr;
  windowProcess_ = owner;
}

void CRunnerWatch::InDoubt(DWORD process, const wchar_t* call) noexcept {
  ended_ = false;
  doubted_ = process;
  if (!trace_) return;
  try {
    WriteTraceLine(L"Bound passed: " + std::wstring(call) + L" answered after process " + std::to_wstring(process) +
                   L" was ended: the runner's next answer tells whether it was the runner's");
  } catch (...) {
  }
}

void CRunnerWatch::Answered(bool gone, const wchar_t* call) noexcept {
  const DWORD process = doubted_.exchange(0);
  if (process == 0) return;
  if (gone) ended_ = true;
  if (!trace_) return;
  try {
    const wchar_t* said = gone ? L" found the runner gone: process " : L" answered: process ";
    WriteTraceLine(L"Bound passed: " + std::wstring(call) + said + std::to_wstring(process) +
                   (gone ? L" was the runner's" : L" was not the runner's"));
  } catch (...) {
  }
}

void CRunnerWatch::TraceBound() const noexcept {
  if (!trace_) return;
  try {
    if (inProcess_ || remote_) {
      WriteTraceLine(inProcess_ ? L"Runner calls not bounded: the runner runs in this process"
                                : L"Runner calls not bounded: the runner runs on another machine");
      return;
    }
    WriteTraceLine(L"Runner calls bounded at " + std::to_wstring(BoundSeconds()) + L" s: call time-out " +
                   std::to_wstring(std::max(callTimeoutSeconds_.load(), 0L)) + L" s, grace " +
                   std::to_wstring(graceSeconds_) + L" s");
  } catch (...) {
  }
}

CWatchedCall::CWatchedCall(CRunnerWatch& watch, const wchar_t* name) noexcept
    : watch_(watch.inProcess_ || watch.remote_ ? nullptr : &watch), name_(name) {
  if (watch_) CallWatchThread::Arm(*this);
}

CWatchedCall::~CWatchedCall() { Back(); }

DWORD CWatchedCall::Back() noexcept {
  if (watch_) CallWatchThread::Disarm(*this);
  watch_ = nullptr;
  // Set under the watch's lock, and read after the call left the watch's hands.
  return endedProcess_;
}

}  // namespace pontis
