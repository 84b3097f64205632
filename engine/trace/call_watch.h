#pragma once
// The bound of the runner's calls. Every runner call is synchronous on the caller's thread, so
// one that does not return (a runner showing a modal box, or stuck) would hold the host for
// ever. A watched call that has not returned when its bound passes ends the runner's process,
// found without asking the runner: the window the runner named as its own (GetRunnerWindow),
// else its main window (class "CRVWClass", title "CRV"). The call then returns with the runner
// gone (an RPC failure), as when the runner dies.
//
// The bound is the call time-out the runner keeps plus a grace, and at least one second. A
// runner in the caller's own process cannot be ended: its calls have no bound, and the watch
// never ends the caller's process. Nor have those of a runner on another machine.
//
// Only a process known as the runner's is ended: the one whose window the runner named, else
// the one process besides this one that has the runner's main window. When more than one has
// one, or none, nothing is ended (the trace says so) and the watch looks again every second.
// At most one process is ended for a call, and none once the runner's was: a call still out
// then may be held by the caller's own thread (a handler, a box), or by a runner the watch
// could not tell from the process it ended, so ending more would be a guess. A call that
// comes back with an answer after a process was ended for it leaves the ending in doubt
// until the runner's next answer: a gone one confirms it, any other takes it back (the
// watched view, watched_runner.h, decides). While a later call of the same
// thread is out, an earlier one cannot return before it: only the latest call of a thread is
// bounded, and the earlier one gets back the time it had left when the later one returns.
//
// One thread per process watches. The first watched call starts it; it ends once no watch
// lives. It sleeps without a time-out while no call is out and wakes at most once per bound
// while calls come and go: a call that is not slow costs two uncontended lock round trips.
// The watch keeps real time (support/clock.h), whatever clock the module's waits run on.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace pontis {

// The grace of the bound in seconds: HKEY_CURRENT_USER\Software\Vantix\Pontis, REG_DWORD
// "AnswerGraceSec" (0: no grace, still a bound), 60 when absent. Each object reads it once,
// as it is created, like the trace switch.
DWORD ReadAnswerGraceSeconds() noexcept;

class CWatchedCall;

// The watch over one runner object's calls: their bound, the window the runner named, and
// whether the watch ended the runner. Shared by the object that uses the runner and the
// watched view in front of it (watched_runner.h); the watching thread reads it only while one
// of its calls is out.
class CRunnerWatch {
 public:
  // callTimeoutSec: the call time-out the runner keeps (below 0 counts as 0). inProcess: the
  // runner lives in this process, so its calls are not bounded; remote: it lives on another
  // machine, nor are they then. trace: the watch writes its bound and what it does at the
  // bound (support/trace.h).
  CRunnerWatch(long callTimeoutSec, DWORD graceSec, bool inProcess, bool trace, bool remote = false) noexcept;
  ~CRunnerWatch();
  CRunnerWatch(const CRunnerWatch&) = delete;
  CRunnerWatch& operator=(const CRunnerWatch&) = delete;

  // The runner keeps another call time-out: calls watched from now on are bounded by it.
  void SetCallTimeout(long callTimeoutSec) noexcept;
  // The bound in seconds, as the messages name it.
  long BoundSeconds() const noexcept { return boundSeconds_.load(); }
  // The window the runner named as its own (null: none). The watch looks there first, as long
  // as it is a top-level window of the runner's class in another process, and belongs to the
  // process it belonged to when it was named.
  void NoteWindow(HWND window) noexcept;
  // The watch ended the runner's process at the bound of one of its calls: every call of this
  // runner object fails from then on.
  bool Ended() const noexcept { return ended_.load(); }
  // The call named answered after the watch ended this process at its bound: it answered
  // before the ending, or the process was not the runner's. Until the runner's next answer
  // tells which (Answered), the runner counts as not ended.
  void InDoubt(DWORD process, const wchar_t* call) noexcept;
  // A call answered with no process ended for it (gone: its answer said the runner is gone):
  // after an ending in doubt, a gone answer shows the process ended was the runner's, any
  // other that it was not (the trace says which).
  void Answered(bool gone, const wchar_t* call) noexcept;

 private:
  friend class CWatchedCall;
  friend class CallWatchThread;

  void TraceBound() const noexcept;

  const DWORD graceSeconds_;
  const bool inProcess_;
  const bool remote_;
  const bool trace_;
  std::atomic<long> callTimeoutSeconds_;
  std::atomic<long> boundSeconds_;
  std::atomic<bool> ended_{false};
  // The process an ending in doubt ended (InDoubt), 0 when none is.
  std::atomic<DWORD> doubted_{0};
  // Under the watch's lock.
  HWND window_ = nullptr;
  DWORD windowProcess_ = 0;
};

// The watch (null: none) has ended its runner.
inline bool RunnerEnded(const std::shared_ptr<CRunnerWatch>& watch) noexcept { return watch && watch->Ended(); }

// The watch over the runner an operation uses, noted where the operation takes its runner:
// whether that watch ended its runner during the operation, whatever runner and watch the
// object holds by then (a handler inside one of the operation's calls may have put in others).
class CWatchInUse {
 public:
  // The operation goes on with the runner watch watches (null: none).
  void Use(std::shared_ptr<CRunnerWatch> watch) noexcept {
    endedBefore_ = RunnerEnded(watch);
    watch_ = std::move(watch);
  }
  // The watch ended its runner since the operation took it.
  bool EndedMeanwhile() const noexcept { return !endedBefore_ && RunnerEnded(watch_); }
  const std::shared_ptr<CRunnerWatch>& watch() const noexcept { return watch_; }

 private:
  std::shared_ptr<CRunnerWatch> watch_;
  bool endedBefore_ = false;
};

// One runner call, watched from construction to destruction: the call is made in between.
// Allocates nothing and never throws.
class CWatchedCall {
 public:
  // name: the operation, for the trace (a text that outlives the call, such as a literal).
  CWatchedCall(CRunnerWatch& watch, const wchar_t* name) noexcept;
  ~CWatchedCall();
  CWatchedCall(const CWatchedCall&) = delete;
  CWatchedCall& operator=(const CWatchedCall&) = delete;
  // The call is back: it is watched no more. Returns the process the watch ended at its bound
  // (0: none).
  DWORD Back() noexcept;

 private:
  friend class CallWatchThread;

  CRunnerWatch* watch_;  // null: the call is not bounded
  const wchar_t* name_;
  // Under the watch's lock.
  std::uint64_t deadline_ = 0;  // real time (RealTimeMilliseconds) at which the watch acts
  DWORD thread_ = 0;
  bool paused_ = false;         // a later call of the thread is out: remaining_ is left then
  std::uint64_t remaining_ = 0;
  bool settled_ = false;        // the watch has acted on the call: nothing more is done
  DWORD endedProcess_ = 0;
  bool notFoundWritten_ = false;
  bool ambiguousWritten_ = false;
  CWatchedCall* previous_ = nullptr;
  CWatchedCall* next_ = nullptr;
};

}  // namespace pontis
