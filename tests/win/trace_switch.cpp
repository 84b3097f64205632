/*
 * Takes the user's trace value away while a test runs, so that each test begins with the switch
 * absent, and on destruction writes the saved type and bytes back, or removes the value if there
 * was none.
 */
#include "tests/win/trace_switch.h"

namespace pontis::test {
namespace {

constexpr wchar_t kKey[] = L"Software\\Vantix\\Pontis";
constexpr wchar_t kValue[] = L"Trace";

}  // namespace

TraceSwitch::TraceSwitch() {
  DWORD type = 0;
  DWORD size = 0;
  // Asks for type and size only; the second call reads the bytes. RRF_NOEXPAND keeps text as it is
  // stored.
  if (RegGetValueW(HKEY_CURRENT_USER, kKey, kValue, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &size) !=
      ERROR_SUCCESS) {
    return;
  }
  Saved saved{type, std::vector<BYTE>(size)};
  if (RegGetValueW(HKEY_CURRENT_USER, kKey, kValue, RRF_RT_ANY | RRF_NOEXPAND, &type, saved.data.data(), &size) ==
      ERROR_SUCCESS) {
    saved.data.resize(size);
    saved_ = saved;
  }
  Remove();
}

TraceSwitch::~TraceSwitch() {
  if (saved_) {
    SetRaw(saved_->type, saved_->data);
  } else {
    Remove();
  }
}

void TraceSwitch::Set(DWORD value) {
  SetRaw(REG_DWORD,
         std::vector<BYTE>(reinterpret_cast<const BYTE*>(&value), reinterpret_cast<const BYTE*>(&value) + 4));
}

void TraceSwitch::SetRaw(DWORD type, const std::vector<BYTE>& data) {
  RegSetKeyValueW(HKEY_CURRENT_USER, kKey, kValue, type, data.data(), static_cast<DWORD>(data.size()));
}

void TraceSwitch::Remove() { RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, kValue); }

}  // namespace pontis::test
