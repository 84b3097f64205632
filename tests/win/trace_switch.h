#pragma once
// A setting of the module, a value under HKEY_CURRENT_USER\Software\Vantix\Pontis, set by a
// test and put back as it was when the object goes; the trace switch "Trace" is one.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace pontis::test {

class ModuleSetting {
 public:
  explicit ModuleSetting(const wchar_t* name);
  ModuleSetting(const ModuleSetting&) = delete;
  ModuleSetting& operator=(const ModuleSetting&) = delete;
  ~ModuleSetting();

  void Set(DWORD value);  // a REG_DWORD
  void SetRaw(DWORD type, const std::vector<BYTE>& data);
  void Remove();

 private:
  struct Saved {
    DWORD type;
    std::vector<BYTE> data;
  };
  std::wstring name_;
  std::optional<Saved> saved_;
};

class TraceSwitch : public ModuleSetting {
 public:
  TraceSwitch() : ModuleSetting(L"Trace") {}
};

}  // namespace pontis::test
