#pragma once
// Makes the runner class CLSID_RunnerAutomation creatable in this process for the lifetime of
// the object: a class factory of stand-in runners is registered with CoRegisterClassObject
// and revoked by the destructor. Without such a registration the class is not registered at
// all (nothing in the test prefix registers it), so creating the runner fails with
// REGDB_E_CLASSNOTREG.
//
//   RunnerClassRegistration registration(2);   // each creation: a new generation-2 runner
//   ASSERT_EQ(S_OK, registration.status());
//   ... the engine creates "its" runner ...
//   StandinRunner* runner = registration.created().back().get();

#include <functional>
#include <vector>

#include "standins/standin_runner.h"
#include "support/com/owners.h"

namespace pontis::standins {

class RunnerClassRegistration {
 public:
  // Each creation makes a new stand-in runner of this generation. The registration keeps
  // every runner it handed out, so that a test can inspect it after its user let it go.
  explicit RunnerClassRegistration(int generation);
  // Each creation hands out this runner (QueryInterface for the asked interface, so the
  // runner's generation decides whether creation succeeds).
  explicit RunnerClassRegistration(ComPtr<StandinRunner> shared);
  RunnerClassRegistration(const RunnerClassRegistration&) = delete;
  RunnerClassRegistration& operator=(const RunnerClassRegistration&) = delete;
  // Revokes the class object; creation fails again from here on.
  ~RunnerClassRegistration();

  // Creations from now on hand out this runner instead (null: they fail with
  // REGDB_E_CLASSNOTREG, as when no runner is installed).
  void HandOut(ComPtr<StandinRunner> runner);

  // The result of CoRegisterClassObject.
  HRESULT status() const noexcept { return status_; }
  // Runners handed out so far, in order.
  const std::vector<ComPtr<StandinRunner>>& created() const;
  // The factory's conversation: {"CreateInstance", {interface id}} for each request.
  const CallLog& factory_log() const;
  // Runs at each request, before the factory makes or hands out the runner: where a local
  // server's creation would wait in COM's message loop (null: nothing runs).
  void OnCreate(std::function<void()> hook);
  // The references others than the class object hold on runner (the test's own and those
  // of its users): the class object keeps one for each time it handed the runner out, and
  // one while it is the runner it hands out.
  long OthersReferences(const StandinRunner& runner) const;

 private:
  class Factory;
  void Register();

  ComPtr<Factory> factory_;
  DWORD cookie_ = 0;
  HRESULT status_ = E_UNEXPECTED;
};

}  // namespace pontis::standins
