#pragma once
// The lines this process writes to the debugger output while the object lives, received as a
// debug monitor receives them (the shared buffer "DBWIN_BUFFER" and its two events).

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pontis::test {

class DebugOutput {
 public:
  DebugOutput();
  DebugOutput(const DebugOutput&) = delete;
  DebugOutput& operator=(const DebugOutput&) = delete;
  ~DebugOutput();

  // Every line this process wrote before the call, in order: the last line written may still
  // be on its way to the monitor when the writer returns, so the call waits for a line of its
  // own, written after them, to arrive first (at most 5 s).
  std::vector<std::string> Lines();
  // The lines that begin with prefix.
  std::vector<std::string> LinesStartingWith(const std::string& prefix);

 private:
  HANDLE bufferReady_ = nullptr, dataReady_ = nullptr, mapping_ = nullptr, stop_ = nullptr;
  const char* view_ = nullptr;
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<std::string> lines_;
  unsigned syncs_ = 0;
  std::thread thread_;
};

}  // namespace pontis::test
