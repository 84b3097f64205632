#pragma once
// The runner's automation object, reached only through these three dual interfaces, each
// extending the one before. Only the vtable slot and the argument list of an operation are
// binding: every unnamed slot holds a placeholder, so that each named operation lands on its
// slot. The slot number is written before each line; slots 0-2 are IUnknown's, 3-6 IDispatch's.
//
// Conventions of every operation: texts in are BSTRs (a null BSTR reads as empty), out texts
// are allocated by the runner and freed by the caller, integers are 32-bit long, and "rc" is
// the runner's return code (0 = success). A call fails when the HRESULT fails or rc is not 0.

#include <oaidl.h>
#include <unknwn.h>
#include <windows.h>

inline constexpr CLSID CLSID_RunnerAutomation = {
    0xB34764BC, 0x8560, 0x11D3, {0x8F, 0xD3, 0x00, 0x10, 0x4B, 0x3E, 0x8E, 0x20}};
inline constexpr IID IID_IRunnerAutomation = {
    0xB34764BB, 0x8560, 0x11D3, {0x8F, 0xD3, 0x00, 0x10, 0x4B, 0x3E, 0x8E, 0x20}};
inline constexpr IID IID_IRunnerAutomation2 = {
    0xD86CF361, 0x0105, 0x4EF0, {0x88, 0x8C, 0x11, 0xC8, 0x32, 0x2F, 0x47, 0x58}};
inline constexpr IID IID_IRunnerAutomation3 = {
    0xB4CD7613, 0x2D41, 0x4732, {0xB7, 0x1A, 0xAD, 0x39, 0xF5, 0xA9, 0xC0, 0xED}};

#ifndef PONTIS_RESERVED_SLOT
// A slot whose operation no caller uses. It exists only to keep the named slots in place.
#define PONTIS_RESERVED_SLOT(nn) virtual HRESULT STDMETHODCALLTYPE Reserved##nn() = 0
#endif

// Generation 1: slots 7-54.
struct IRunnerAutomation : public IDispatch {
  /* 07 */ PONTIS_RESERVED_SLOT(07);
  /* 08 */ virtual HRESULT STDMETHODCALLTYPE OpenTest(BSTR path, BSTR mode, long, long, long* rc) = 0;
  /* 09 */ virtual HRESULT STDMETHODCALLTYPE OpenArcheonTestById(long id, BSTR, BSTR mode, long, long, long* rc) = 0;
  /* 10 */ PONTIS_RESERVED_SLOT(10);
  /* 11 */ PONTIS_RESERVED_SLOT(11);
  /* 12 */ PONTIS_RESERVED_SLOT(12);
  /* 13 */ PONTIS_RESERVED_SLOT(13);
  /* 14 */ virtual HRESULT STDMETHODCALLTYPE SetRunnerOption(BSTR name, BSTR value, long, long* rc) = 0;
  /* 15 */ virtual HRESULT STDMETHODCALLTYPE SetArcheonRun(BSTR runName, BSTR testSet, long runMode, long, long, long* rc) = 0;
  /* 16 */ virtual HRESULT STDMETHODCALLTYPE SetResultsLocation(BSTR path, long runMode, long, long, long* rc) = 0;
  /* 17 */ PONTIS_RESERVED_SLOT(17);
  /* 18 */ PONTIS_RESERVED_SLOT(18);
  /* 19 */ PONTIS_RESERVED_SLOT(19);
  /* 20 */ PONTIS_RESERVED_SLOT(20);
  /* 21 */ virtual HRESULT STDMETHODCALLTYPE GetLastErrorText(BSTR* text, long, long* rc) = 0;
  /* 22 */ virtual HRESULT STDMETHODCALLTYPE GetRunnerOption(BSTR name, BSTR* value, long, long* rc) = 0;
  /* 23 */ virtual HRESULT STDMETHODCALLTYPE GetRunResult(long* failed, long, long* rc) = 0;
  /* 24 */ virtual HRESULT STDMETHODCALLTYPE GetLoadedAddins(BSTR* list, long, long* rc) = 0;
  /* 25 */ virtual HRESULT STDMETHODCALLTYPE ShowRunReport(long testId, long runId, BSTR testPath, BSTR resultsPath, BSTR, BSTR, long, long* rc) = 0;
  /* 26 */ PONTIS_RESERVED_SLOT(26);
  /* 27 */ virtual HRESULT STDMETHODCALLTYPE LoadModule(BSTR path, long, long* rc) = 0;
  // The runner may rewrite the elements of the argument array in place (out arguments).
  /* 28 */ virtual HRESULT STDMETHODCALLTYPE CallModuleFunction(BSTR name, VARIANT* args, BSTR* value, long, long* rc) = 0;
  /* 29 */ virtual HRESULT STDMETHODCALLTYPE IsStarting(long, long* flag) = 0;
  /* 30 */ virtual HRESULT STDMETHODCALLTYPE SetCallTimeout(long milliseconds, long* rc) = 0;
  /* 31 */ virtual HRESULT STDMETHODCALLTYPE ReleaseRunner(long* stillHeld) = 0;
  /* 32 */ PONTIS_RESERVED_SLOT(32);
  // kind 1: "READY", "BUSY", or empty while the runner is not up;
  // kind 3: "LOGICAL_RUNNING", "END_OF_TEST" or "STOPPED".
  /* 33 */ virtual HRESULT STDMETHODCALLTYPE GetRunnerStatus(long kind, long, BSTR* text) = 0;
  /* 34 */ virtual HRESULT STDMETHODCALLTYPE GetRunnerWindow(long, long* window) = 0;
  /* 35 */ PONTIS_RESERVED_SLOT(35);
  /* 36 */ virtual HRESULT STDMETHODCALLTYPE AbortRun(long, long* rc) = 0;
  /* 37 */ PONTIS_RESERVED_SLOT(37);
  /* 38 */ virtual HRESULT STDMETHODCALLTYPE CloseRunner(long, long, long* rc) = 0;
  /* 39 */ PONTIS_RESERVED_SLOT(39);
  /* 40 */ PONTIS_RESERVED_SLOT(40);
  /* 41 */ PONTIS_RESERVED_SLOT(41);
  /* 42 */ PONTIS_RESERVED_SLOT(42);
  /* 43 */ virtual HRESULT STDMETHODCALLTYPE ConnectArcheon(BSTR server, BSTR database, BSTR user, BSTR password, BSTR, long, long* rc) = 0;
  /* 44 */ PONTIS_RESERVED_SLOT(44);
  /* 45 */ PONTIS_RESERVED_SLOT(45);
  /* 46 */ PONTIS_RESERVED_SLOT(46);
  /* 47 */ PONTIS_RESERVED_SLOT(47);
  /* 48 */ PONTIS_RESERVED_SLOT(48);
  /* 49 */ virtual HRESULT STDMETHODCALLTYPE LaunchRunner(BSTR commandLine) = 0;
  /* 50 */ virtual HRESULT STDMETHODCALLTYPE RunOpenTest(VARIANT* parameters, long, long* rc) = 0;
  /* 51 */ PONTIS_RESERVED_SLOT(51);
  // Names come back tab-separated.
  /* 52 */ virtual HRESULT STDMETHODCALLTYPE GetTestParams(BSTR path, long, BSTR* names) = 0;
  /* 53 */ virtual HRESULT STDMETHODCALLTYPE GetFunctionParams(BSTR function, long, BSTR* names) = 0;
  /* 54 */ virtual HRESULT STDMETHODCALLTYPE GetHomeFolder(long, BSTR* folder) = 0;
};

// Generation 2: slots 55-72.
struct IRunnerAutomation2 : public IRunnerAutomation {
  /* 55 */ PONTIS_RESERVED_SLOT(55);
  /* 56 */ virtual HRESULT STDMETHODCALLTYPE RunOpenTestEx(long flags, long, long count, BSTR text, long, long* rc) = 0;
  /* 57 */ PONTIS_RESERVED_SLOT(57);
  /* 58 */ PONTIS_RESERVED_SLOT(58);
  /* 59 */ PONTIS_RESERVED_SLOT(59);
  // The list comes back comma-separated, as with GetLoadedAddins.
  /* 60 */ virtual HRESULT STDMETHODCALLTYPE GetTestAddins(BSTR path, BSTR* list, long, long* rc) = 0;
  /* 61 */ PONTIS_RESERVED_SLOT(61);
  /* 62 */ PONTIS_RESERVED_SLOT(62);
  /* 63 */ PONTIS_RESERVED_SLOT(63);
  /* 64 */ PONTIS_RESERVED_SLOT(64);
  /* 65 */ PONTIS_RESERVED_SLOT(65);
  /* 66 */ PONTIS_RESERVED_SLOT(66);
  /* 67 */ PONTIS_RESERVED_SLOT(67);
  /* 68 */ virtual HRESULT STDMETHODCALLTYPE OpenArcheonTest(BSTR path, BSTR mode, long, long, long* rc) = 0;
  /* 69 */ virtual HRESULT STDMETHODCALLTYPE SetArcheonRunEx(BSTR runName, BSTR testSet, long flag, long runMode, long, long, long* rc) = 0;
  /* 70 */ PONTIS_RESERVED_SLOT(70);
  /* 71 */ PONTIS_RESERVED_SLOT(71);
  /* 72 */ virtual HRESULT STDMETHODCALLTYPE LoadModuleEx(BSTR path, long flag, long, long* rc) = 0;
};

// Generation 3: slot 73.
struct IRunnerAutomation3 : public IRunnerAutomation2 {
  /* 73 */ virtual HRESULT STDMETHODCALLTYPE SetLastReportPath(BSTR path, long, long* rc) = 0;
};

namespace pontis {

// A call that fails this way means the runner is gone (its process ended, or ended while the
// call was in flight): no use asking it again. A runner that raised inside a call
// (RPC_E_SERVERFAULT) is still there, and so is one that refused a call.
inline bool RunnerIsGone(HRESULT hr) noexcept {
  return hr == RPC_E_DISCONNECTED || hr == RPC_E_SERVER_DIED || hr == RPC_E_SERVER_DIED_DNE ||
         hr == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE) || hr == HRESULT_FROM_WIN32(RPC_S_CALL_FAILED) ||
         hr == HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE) || hr == CO_E_OBJNOTCONNECTED;
}

}  // namespace pontis
