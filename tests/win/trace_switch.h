#pragma once
// The trace switch, HKEY_CURRENT_USER\Software\Vantix\Pontis "Trace", set by a test and put
// back as it was when the object goes.

#include <windows.h>

#include <optional>
#include <vector>

namespace pontis::test {

class TraceSwitch {
 public:
  TraceSwitch();
  TraceSwitch(const TraceSwitch&) = delete;
  TraceSwitch& operator=(const TraceSwitch&) = delete;
  ~TraceSwitch();

  void Set(DWORD value);  // a REG_DWORD
  void SetRaw(DWORD type, const std::vector<BYTE>& data);
  void Remove();

 private:
  struct Saved {
    DWORD type;
    std::vector<BYTE> data;
  };
  std::optional<Saved> saved_;
};

}  // namespace pontis::test
