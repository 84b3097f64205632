#pragma once
// The report opener behind KovrinReportWrapper: a snapshot page's button creates it from
// script and asks it to make the runner show its own report of a run.
//
// The class is registered safe for scripting and initialising, so any page could drive it.
// It therefore locks itself to pages on a local drive (reporting/site_lock.h): once a
// container has sited it (IObjectWithSite), OpenReport works only while the site shows it on
// a local page; otherwise it answers E_ACCESSDENIED having touched nothing. An object that
// was never sited (a local script host such as cscript) is not restricted. The password a
// page passes opens only the connection it was protected for.
//
// Creating the object asks nothing of the runner: a page that merely creates it, refused
// or not, starts no runner server and shows no message. The runner's automation object is
// created by the first OpenReport that passes the site lock.

#include <windows.h>
#include <objsafe.h>
#include <ocidl.h>

#include <memory>

#include "Pontis_h.h"
#include "engine/contracts/runner.h"
#include "engine/trace/call_watch.h"
#include "support/com/dispatch.h"
#include "support/com/object.h"
#include "support/com/owners.h"

namespace pontis {

class CKovrinReportWrapper : public ObjectRoot,
                             public DispatchImpl<IKovrinReportWrapper, &IID_IKovrinReportWrapper>,
                             public ISupportErrorInfo,
                             public IObjectWithSite,
                             public IObjectSafety {
 public:
  CKovrinReportWrapper();
  virtual ~CKovrinReportWrapper() = default;
  CKovrinReportWrapper(const CKovrinReportWrapper&) = delete;
  CKovrinReportWrapper& operator=(const CKovrinReportWrapper&) = delete;

  static const InterfaceEntryFor<CKovrinReportWrapper>* Interfaces() noexcept;
  // Gives up the hold on the runner when this object launched it or waited for it; the
  // runner itself stays open, showing its report.
  void FinalRelease() noexcept;

  // IKovrinReportWrapper. nRunId not 0 names an Archeon run (the runner is connected to
  // the project first, with the password turned back from its protected form); otherwise
  // the two folders name a file-system run. S_OK also when the runner came up but did not
  // become ready (message 112, or 144 while it is busy). Without an installed runner it
  // tells the user (message 111) and answers E_FAIL, a later call trying again; a runner
  // that cannot be launched or never reports itself started gives message 112 and E_FAIL.
  STDMETHODIMP OpenReport(long nTestId, long nRunId, BSTR bstrFSTestPath, BSTR bstrFSResPath,
                          BSTR bstrCurArcheonServer, BSTR bstrCurArcheonDataBase, BSTR bstrCurArcheonUser,
                          BSTR bstrCurArcheonPassword) override;

  // ISupportErrorInfo
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override;

  // IObjectWithSite. The site is held until it is replaced or set to null.
  STDMETHODIMP SetSite(IUnknown* site) override;
  STDMETHODIMP GetSite(REFIID riid, void** site) override;

  // IObjectSafety, for IDispatch and IKovrinReportWrapper: safe for untrusted callers and
  // data. The enabled options are recorded; the site lock holds whatever they are.
  STDMETHODIMP GetInterfaceSafetyOptions(REFIID riid, DWORD* supported, DWORD* enabled) override;
  STDMETHODIMP SetInterfaceSafetyOptions(REFIID riid, DWORD mask, DWORD enabled) override;

 private:
  enum class RunnerReadiness { kReady, kNotReady, kNotStarted };

  // The runner's automation object, created on first use and again after the watch ended
  // it; false (message 111 shown) when there is no runner to create.
  bool EnsureRunnerObject();
  // Whether the runner is up and "READY". It is launched when it is neither up nor showing
  // its main window, and waited for; each of the two waits polls up to 90 times a second.
  // Tells the user when the runner does not start or become ready (112) or stays busy (144).
  // A runner the watch ended at its bound ends the waits, with no message.
  RunnerReadiness PrepareRunnerForReport();
  // Launches the runner unless its main window is there, and waits until it reports itself
  // started; false when the launch fails or it never does.
  bool StartRunner();
  // What OpenReport answers after hr: when the watch its calls went through (used) ended the
  // runner during this OpenReport, E_FAIL, with message 174 shown once per watch; the next
  // OpenReport makes a new runner.
  HRESULT OutcomeOf(HRESULT hr, const CWatchInUse& used);

  ComPtr<IRunnerAutomation> m_spRunner;
  bool m_bRunnerStarted = false;
  // The trace switch and the grace of the bound of runner calls as they stood when the object
  // was created (support/trace.h, engine/trace/call_watch.h).
  const bool m_bTrace;
  const DWORD m_nAnswerGrace;
  // The watch over the calls of m_spRunner: bounded by the fixed call time-out plus the grace.
  std::shared_ptr<CRunnerWatch> m_spRunnerWatch;
  // The ended watch message 174 was shown for: an OpenReport the host let in meanwhile, ended
  // by the same freeze, shows it no more.
  std::weak_ptr<CRunnerWatch> m_toldEndedWatch;
  ComPtr<IUnknown> m_spSite;
  DWORD m_dwSafetyEnabled = 0;
};

}  // namespace pontis
