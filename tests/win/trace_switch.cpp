/*
 * Sets a per-user registry value aside for the life of an object: the constructor saves its type
 * and bytes and then removes it, and the destructor writes the saved copy back, or removes the
 * value when there was none to save.
 */
#include "tests/win/trace_switch.h"

namespace pontis::test {
namespace {

constexpr wchar_t kKey[] = L"Software\\Vantix\\Pontis";

}  // namespace

ModuleSetting::ModuleSetting(const wchar_t* name) : name_(name) {
  DWORD type = 0;
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, kKey, name_.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &size) !=
      ERROR_SUCCESS) {
    return;
  }
  Saved saved{type, std::vector<BYTE>(size)};
  if (RegGetValueW(HKEY_CURRENT_USER, kKey, name_.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type, saved.data.data(),
                   &size) == ERROR_SUCCESS) {
    // The second read reports how many bytes it really wrote, which can be fewer than the first
    // call asked room for.
    saved.data.resize(size);
    saved_ = saved;
  }
  Remove();
}

ModuleSetting::~ModuleSetting() {
  if (saved_) {
    SetRaw(saved_->type, saved_->data);
  } else {
    Remove();
  }
}

void ModuleSetting::Set(DWORD value) {
  SetRaw(REG_DWORD,
         std::vector<BYTE>(reinterpret_cast<const BYTE*>(&value), reinterpret_cast<const BYTE*>(&value) + 4));
}

void ModuleSetting::SetRaw(DWORD type, const std::vector<BYTE>& data) {
  RegSetKeyValueW(HKEY_CURRENT_USER, kKey, name_.c_str(), type, data.data(), static_cast<DWORD>(data.size()));
}

void ModuleSetting::Remove() { RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, name_.c_str()); }

}  // namespace pontis::test
