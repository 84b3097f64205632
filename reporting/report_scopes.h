#pragma once
// Paired actions on the host's reporter as scope objects: the append mode paused and
// restarted, and a report node entered and left. Each holds the reporter it acted on, so
// the second half reaches the same reporter whatever the host's rack holds meanwhile, and
// each undoes its first half on every path, by construction.

#include "engine/contracts/host.h"
#include "support/com/owners.h"

namespace pontis {

// Sends "PauseAppendMode" or "RestartAppendMode" (no properties, parent 0); true when the
// reporter accepted it.
bool SendAppendModeEvent(ITestReport* reporter, bool pause) noexcept;

// While the runner writes into the host's run report, the reporter stops appending.
class CAppendModePause {
 public:
  CAppendModePause() noexcept = default;
  ~CAppendModePause() { Restart(); }
  CAppendModePause(const CAppendModePause&) = delete;
  CAppendModePause& operator=(const CAppendModePause&) = delete;

  // Pauses reporter (a null reporter: nothing to pause). Takes a reference of its own.
  void Pause(ComPtr<ITestReport> reporter) noexcept;
  // Restarts the reporter it paused, once; the reference goes.
  void Restart() noexcept;

 private:
  ComPtr<ITestReport> reporter_;
};

// A node of the report tree: the events that follow a step entered as a node become its
// children until the node is left.
class CReportNode {
 public:
  CReportNode() noexcept = default;
  ~CReportNode() { Leave(); }
  CReportNode(const CReportNode&) = delete;
  CReportNode& operator=(const CReportNode&) = delete;
  // Takes over the node other entered; other then leaves nothing.
  CReportNode(CReportNode&& other) noexcept = default;

  // Enters the event as a node; it counts as entered when the reporter accepted it.
  void Enter(ComPtr<ITestReport> reporter, long eventId) noexcept;
  // Leaves the node it entered, once, on the reporter it entered it on.
  void Leave() noexcept;

 private:
  ComPtr<ITestReport> reporter_;
};

}  // namespace pontis
