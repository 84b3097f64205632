#pragma once
// The host shell service for tests: host-styled message boxes that show nothing and answer a
// configured button, and the "Installation Dir" value. ShellClassRegistration makes it the
// service of this process for its lifetime, so that no test shows a real box unless it
// means to.
//
//   ShellClassRegistration registration;          // a new stand-in shell
//   ASSERT_EQ(S_OK, registration.status());
//   registration.shell().state().button = IDCANCEL;
//   ... the module shows a message ...
//   EXPECT_EQ(1u, registration.shell().log().Count("ShellMessageBox"));

#include <optional>

#include "engine/contracts/host.h"
#include "standins/standin_object.h"
#include "support/com/owners.h"

namespace pontis::standins {

struct ShellState {
  // What ShellMessageBox writes into its result; std::nullopt writes nothing, leaving the
  // value the caller preset.
  std::optional<long> button = IDOK;
  // GetShellValue("Installation Dir") answers a copy of this value (VT_EMPTY at first).
  Variant installation_dir;
  // A failing GetShellValue still writes the value, as a careless service might.
  bool value_despite_failure = false;
};

// Operations: GetShellValue {name}, ShellMessageBox {first, text, style, fourth, fifth,
// caption}, integers as decimal texts, a null caption as "(null)". GetShellValue for any
// other name answers E_INVALIDARG and writes nothing.
class StandinShell final : public IHostShell, public StandinObject {
 public:
  static ComPtr<StandinShell> Create();

  ShellState& state() noexcept { return state_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  PONTIS_STANDIN_REFCOUNT
  PONTIS_STANDIN_RESERVED(03)
  PONTIS_STANDIN_RESERVED(04)
  PONTIS_STANDIN_RESERVED(05)
  PONTIS_STANDIN_RESERVED(06)
  PONTIS_STANDIN_RESERVED(07)
  PONTIS_STANDIN_RESERVED(08)
  HRESULT STDMETHODCALLTYPE GetShellValue(BSTR name, VARIANT* value) override;
  HRESULT STDMETHODCALLTYPE ShellMessageBox(long first, BSTR text, long style, long fourth, long fifth, BSTR caption,
                                            long* result) override;

 private:
  StandinShell();
  ShellState state_;
};

// Registers a class object for CLSID_HostShellService (in-process, multiple use) that hands
// out the one shell; the destructor revokes it, and the service is absent again.
class ShellClassRegistration {
 public:
  explicit ShellClassRegistration(ComPtr<StandinShell> shell = StandinShell::Create());
  ShellClassRegistration(const ShellClassRegistration&) = delete;
  ShellClassRegistration& operator=(const ShellClassRegistration&) = delete;
  ~ShellClassRegistration();

  // The result of CoRegisterClassObject.
  HRESULT status() const noexcept { return status_; }
  StandinShell& shell() const noexcept { return *shell_.get(); }
  // The factory: {"CreateInstance", {interface id}} per request; SetResult("CreateInstance",
  // hr) makes creation fail.
  StandinObject& factory() const noexcept;

 private:
  class Factory;

  ComPtr<StandinShell> shell_;
  ComPtr<Factory> factory_;
  DWORD cookie_ = 0;
  HRESULT status_ = E_UNEXPECTED;
};

}  // namespace pontis::standins
