#pragma once
// The stand-in host that a script run by cscript drives in place of the host: it owns a
// complete StandinHost (rack, options, file locator, Archeon manager, report), attaches
// engines to its rack, configures what the host objects answer, opens the host's
// input-channel window, and reads back the report and the calls the host objects received.

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "PontisStandins_h.h"
#include "standins/call_log.h"
#include "standins/host_dll/input_channel.h"
#include "standins/standin_host.h"
#include "support/com/dispatch.h"
#include "support/com/object.h"

namespace pontis::standins {

// What the host objects' hooks write: every call in the order made, and the EnterNode
// level at which each report event was added. Shared with the hooks, which live in the
// host objects and may outlive the COM object while an engine still holds them.
struct HostJournal {
  std::vector<std::pair<std::wstring, Call>> calls;  // object name, call
  int depth = 0;
  std::map<long, int> depth_of_event;
};

class CPontisStandinHost : public ObjectRoot,
                           public DispatchImpl<IPontisStandinHost, &IID_IPontisStandinHost>,
                           public ISupportErrorInfo {
 public:
  CPontisStandinHost() = default;
  virtual ~CPontisStandinHost() = default;
  CPontisStandinHost(const CPontisStandinHost&) = delete;
  CPontisStandinHost& operator=(const CPontisStandinHost&) = delete;

  static const InterfaceEntryFor<CPontisStandinHost>* Interfaces() noexcept;
  HRESULT FinalConstruct() noexcept;

  // IPontisStandinHost
  STDMETHODIMP Attach(IDispatch* engine, long* result) override;
  STDMETHODIMP Detach(IDispatch* engine, long* result) override;
  STDMETHODIMP SetOption(BSTR name, VARIANT value) override;
  STDMETHODIMP RemoveOption(BSTR name) override;
  STDMETHODIMP GetOption(BSTR name, VARIANT* value) override;
  STDMETHODIMP MapPath(BSTR path, BSTR fileSystemPath, BSTR archeonPath) override;
  STDMETHODIMP SetArcheonConnection(VARIANT_BOOL connected, BSTR server, BSTR project, BSTR user,
                                    BSTR password, BSTR domain) override;
  STDMETHODIMP SetTestId(BSTR path, long id) override;
  STDMETHODIMP OpenInputChannel() override;
  STDMETHODIMP get_InputChannelTitle(BSTR* title) override;
  STDMETHODIMP CloseInputChannel() override;
  STDMETHODIMP get_ReportTree(BSTR* tree) override;
  STDMETHODIMP get_EventCount(long* count) override;
  STDMETHODIMP EventType(long index, BSTR* type) override;
  STDMETHODIMP EventProperty(long index, BSTR key, VARIANT* value) override;
  STDMETHODIMP EventStatus(long index, long* status) override;
  STDMETHODIMP get_ReportCalls(BSTR* calls) override;
  STDMETHODIMP get_HostCalls(BSTR* calls) override;
  STDMETHODIMP SaveSnapshot(IDispatch* engine, BSTR folder, BSTR* fileName) override;
  STDMETHODIMP AttachDialog(IUnknown* wrapper, long* result) override;

  // ISupportErrorInfo
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override;

 private:
  void HookHostObjects();
  // The event with id index, or null after setting the error description.
  const ReportEvent* EventAt(long index) const;

  std::unique_ptr<StandinHost> host_;
  std::shared_ptr<HostJournal> journal_;
  // Declared last: its window thread ends before the host objects go.
  InputChannel channel_;
};

}  // namespace pontis::standins
