/*
 * Collects this process's OutputDebugString text by acting as the listener on the system-wide
 * DBWIN buffer and events. A background thread copies messages into a mutex-guarded list. Readers
 * send a numbered marker down the same channel and wait for it, so earlier messages are in the
 * list first.
 */
#include "tests/win/debug_output.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>

namespace pontis::test {
namespace {

// The text of the line Lines() writes to learn that the lines before it have arrived.
constexpr std::string_view kSync = "pontis debug output sync ";

}  // namespace

DebugOutput::DebugOutput() {
  bufferReady_ = CreateEventW(nullptr, FALSE, TRUE, L"DBWIN_BUFFER_READY");
  dataReady_ = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
  mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"DBWIN_BUFFER");
  view_ = mapping_ ? static_cast<const char*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 4096)) : nullptr;
  stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  thread_ = std::thread([this] {
    HANDLE waits[] = {dataReady_, stop_};
    while (view_ && WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
      // The buffer holds the writer's process id, then its text.
      if (*reinterpret_cast<const DWORD*>(view_) == GetCurrentProcessId()) {
        std::lock_guard<std::mutex> lock(lock_);
        lines_.emplace_back(view_ + sizeof(DWORD), strnlen(view_ + sizeof(DWORD), 4096 - sizeof(DWORD)));
        arrived_.notify_all();
      }
      // Messages from other processes are released too, or later writers would stall waiting for
      // the buffer.
      SetEvent(bufferReady_);
    }
  });
}

DebugOutput::~DebugOutput() {
  SetEvent(stop_);
  // The thread reads the view and waits on the handles, so it must end before they go.
  thread_.join();
  if (view_) UnmapViewOfFile(view_);
  for (HANDLE handle : {mapping_, bufferReady_, dataReady_, stop_}) {
    if (handle) CloseHandle(handle);
  }
}

std::vector<std::string> DebugOutput::Lines() {
  std::unique_lock<std::mutex> lock(lock_);
  // A fresh number keeps an older marker, still in lines_, from ending the wait early.
  const std::string sync = std::string(kSync) + std::to_string(++syncs_);
  // The thread needs this lock to store the marker.
  lock.unlock();
  OutputDebugStringA(sync.c_str());
  lock.lock();
  // On timeout, whatever has arrived is returned.
  arrived_.wait_for(lock, std::chrono::seconds(5),
                    [&] { return std::find(lines_.begin(), lines_.end(), sync) != lines_.end(); });
  std::vector<std::string> lines;
  for (const std::string& line : lines_) {
    if (line.rfind(kSync, 0) != 0) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> DebugOutput::LinesStartingWith(const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : Lines()) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

}  // namespace pontis::test
