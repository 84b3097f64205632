#pragma once
// The control object of the local server (runner_control.h): a dual interface over the
// process's one scenario, the StandinRunner that the server hands out as the runner.

#include <oaidl.h>
#include <windows.h>

#include <atomic>

#include "standins/runner_server/runner_control.h"
#include "standins/standin_runner.h"
#include "support/com/owners.h"

namespace pontis::standins {

class StandinRunnerControl final : public IStandinRunnerControl {
 public:
  // A new control object; *object receives its iid interface. runner must outlive the
  // object; info is the type info of IStandinRunnerControl, for IDispatch. Each object
  // holds the server process while it lives.
  static HRESULT Create(StandinRunner* runner, ITypeInfo* info, REFIID iid, void** object) noexcept;

  StandinRunnerControl(const StandinRunnerControl&) = delete;
  StandinRunnerControl& operator=(const StandinRunnerControl&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* excepInfo, UINT* argErr) override;

  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE get_Generation(long* generation) override;
  HRESULT STDMETHODCALLTYPE put_Generation(long generation) override;
  HRESULT STDMETHODCALLTYPE SetStatus(long kind, BSTR sequence) override;
  HRESULT STDMETHODCALLTYPE SetResult(BSTR op, long hr, long rc) override;
  HRESULT STDMETHODCALLTYPE SetValue(BSTR name, BSTR value) override;
  HRESULT STDMETHODCALLTYPE GetValue(BSTR name, BSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_CallLog(BSTR* log) override;
  HRESULT STDMETHODCALLTYPE CallCount(BSTR op, long* count) override;
  HRESULT STDMETHODCALLTYPE get_InputChannelTitleAtStart(BSTR* title) override;
  HRESULT STDMETHODCALLTYPE get_ProcessId(long* id) override;
  HRESULT STDMETHODCALLTYPE RevokeClasses() override;

 private:
  StandinRunnerControl(StandinRunner* runner, ITypeInfo* info);
  ~StandinRunnerControl();
  // The faults of SetValue "end_process_at", "hang_in" and "hold_in" (runner_control.h).
  HRESULT EndProcessAt(const std::wstring& text);
  HRESULT HangIn(const std::wstring& text);
  HRESULT HoldIn(const std::wstring& text);

  std::atomic<long> refs_{1};
  StandinRunner* runner_;
  ComPtr<ITypeInfo> info_;
};

}  // namespace pontis::standins
